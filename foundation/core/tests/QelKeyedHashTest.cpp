// The keyed hash and the keyed table: equal keys hash alike, every byte and
// the key of the process change the hash, and a growing keyed table keeps
// every entry where its lookups find it.
#include "foundation/core/QelKeyedHash.h"

#include <gtest/gtest.h>
#include <set>
#include <unordered_map>

namespace {

TEST(QelKeyedHash, DependsOnEveryByteAndOnTheKey) {
    const CQelHashKey& key = QelHashKey();
    EXPECT_TRUE(key.k0 != 0 || key.k1 != 0);
    EXPECT_EQ(&key, &QelHashKey()); // drawn once
    unsigned char bytes[24] = {};
    const uint64_t base = QelSipHash13(key, bytes, sizeof(bytes));
    EXPECT_EQ(base, QelSipHash13(key, bytes, sizeof(bytes)));
    std::set<uint64_t> seen{base};
    for (size_t i = 0; i < sizeof(bytes); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            bytes[i] ^= uint8_t(1u << bit);
            EXPECT_TRUE(seen.insert(QelSipHash13(key, bytes, sizeof(bytes))).second) << i << ":" << bit;
            bytes[i] ^= uint8_t(1u << bit);
        }
    // The length is part of the input: a shorter run of zero bytes differs.
    for (size_t n = 0; n < sizeof(bytes); ++n)
        EXPECT_TRUE(seen.insert(QelSipHash13(key, bytes, n)).second) << n;
    // Another key, another hash.
    CQelHashKey other = key;
    other.k1 ^= 1;
    EXPECT_NE(QelSipHash13(other, bytes, sizeof(bytes)), base);
}

TEST(QelKeyedHash, KeyedTableGrowsAndFindsEveryEntry) {
    struct Rec {
        uint32_t a, b;
        uint16_t c, d;
        bool operator==(const Rec&) const = default;
    };
    CQelUnivHash_Keyed<Rec, int32_t> t(4);
    for (int32_t i = 0; i < 5000; ++i)
        ASSERT_EQ(t.Add(Rec{uint32_t(i), 7, uint16_t(i), 80}, i), 0);
    EXPECT_GT(t.GetThreshold(), 4u);
    for (int32_t i = 0; i < 5000; ++i) {
        int32_t v = -1;
        ASSERT_EQ(t.Find(Rec{uint32_t(i), 7, uint16_t(i), 80}, &v), 0) << i;
        EXPECT_EQ(v, i);
    }
    EXPECT_EQ(t.Add(Rec{3, 7, 3, 80}, 1), 1);
    EXPECT_EQ(t.Remove(Rec{3, 7, 3, 80}), 0);
    EXPECT_EQ(t.Find(Rec{3, 7, 3, 80}), 1);

    CQelUnivHash_Keyed<CQelString, int32_t> names(2);
    for (int32_t i = 0; i < 100; ++i)
        names.Add(CQelString::Format("name%d", i), i);
    int32_t v = -1;
    EXPECT_EQ(names.Find(CQelString("name42"), &v), 0);
    EXPECT_EQ(v, 42);

    std::unordered_map<uint32_t, int32_t, QelKeyedHasher<uint32_t>> map;
    for (uint32_t i = 0; i < 1000; ++i)
        map[i << 16] = int32_t(i);
    EXPECT_EQ(map.at(5u << 16), 5);
}

} // namespace
