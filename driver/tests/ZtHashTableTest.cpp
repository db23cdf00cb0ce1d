#include "driver/ZtHashTable.h"

#include <gtest/gtest.h>

TEST(DriverHashTest, RotateXorVectors) {
    const uint8_t twelve[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(ZtRotateXorHash(twelve, 12), 0x720A517Au);
    EXPECT_EQ(ZtRotateXorHash("abc", 3), 0x00187163u);
    EXPECT_EQ(ZtRotateXorHash("", 0), 0u);
    // A name hashes over its UTF-16 bytes and the terminating zero unit.
    const uint8_t ab[6] = {'a', 0, 'b', 0, 0, 0};
    EXPECT_EQ(CZtNameTraits::Hash(u"ab"), ZtRotateXorHash(ab, 6));
}

TEST(DriverHashTest, GrowsWhenFullAndKeepsEntries) {
    CZtHashTable<uint32_t, uint32_t, CZtU32Traits> t(16);
    EXPECT_EQ(t.BucketCount(), 17u);
    for (uint32_t k = 0; k < 16; ++k)
        ASSERT_EQ(t.Insert(k * 1000, k, false), eHashStored);
    EXPECT_EQ(t.Capacity(), 16u);
    ASSERT_EQ(t.Insert(99999, 16, false), eHashStored);
    EXPECT_EQ(t.Capacity(), 32u);
    EXPECT_EQ(t.BucketCount(), 35u);
    EXPECT_EQ(t.Count(), 17u);
    for (uint32_t k = 0; k < 16; ++k) {
        ASSERT_NE(t.Find(k * 1000), nullptr) << k;
        EXPECT_EQ(*t.Find(k * 1000), k);
    }
}

TEST(DriverHashTest, InsertReplaceRemove) {
    CZtHashTable<std::u16string, uint32_t, CZtNameTraits> t(2);
    EXPECT_EQ(t.Capacity(), 2u);
    EXPECT_EQ(t.Insert(u"eth0", 2, false), eHashStored);
    EXPECT_EQ(t.Insert(u"eth0", 7, false), eHashPresent);
    EXPECT_EQ(*t.Find(u"eth0"), 2u);
    EXPECT_EQ(t.Insert(u"eth0", 7, true), eHashStored);
    EXPECT_EQ(*t.Find(u"eth0"), 7u);
    EXPECT_EQ(t.Count(), 1u);
    EXPECT_EQ(t.Insert(u"", 9, false), eHashStored); // two empty names are equal
    EXPECT_EQ(t.Insert(u"", 9, false), eHashPresent);
    EXPECT_EQ(t.Remove(u"wlan0"), 1);
    EXPECT_EQ(t.Remove(u"eth0"), 0);
    EXPECT_EQ(t.Find(u"eth0"), nullptr);
    // A full table grows on any insert, even one of a present key.
    EXPECT_EQ(t.Capacity(), 4u);
    // A freed node is reused without growing.
    EXPECT_EQ(t.Insert(u"eth1", 3, false), eHashStored);
    EXPECT_EQ(t.Insert(u"eth2", 3, false), eHashStored);
    EXPECT_EQ(t.Capacity(), 4u);
    t.MakeEmpty(1024);
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_EQ(t.Capacity(), 1024u);
}
