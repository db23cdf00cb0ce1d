// The key types of the configuration's tables: their hashes and equality.
#include <gtest/gtest.h>

#include "foundation/core/QelUnivHash_New.h"
#include "service/config/Config.h"
#include "service/config/DrvMac6.h"
#include "service/config/TcpHashKey.h"

namespace {

CDrvMac6 Mac(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
    return CDrvMac6{{a, b, c, d, e, f}};
}

TEST(ConfigKeys, MacAddressHashes) {
    EXPECT_EQ(Mac(1, 0, 0, 0, 1, 0).Hash(), 0u);             // the two words cancel
    EXPECT_EQ(Mac(0, 0, 0, 0, 0, 0x80).Hash(), 0xFFFF8000u); // the 16-bit word is sign-extended
    EXPECT_EQ(Mac(0, 0, 0, 0x80, 0, 0x80).Hash(), 0x7FFF8000u);
    // A plain table hashes the bytes.
    EXPECT_EQ(QelUnivHashKey(Mac(0, 0, 0, 0, 0, 1)), 1u);
    EXPECT_EQ(QelUnivHashKey(Mac(0, 0, 0, 0, 1, 0)), 128u);
    EXPECT_FALSE(Mac(1, 2, 3, 4, 5, 6) == Mac(1, 2, 3, 4, 5, 7));
    CQelUnivHash_New_KeyIsClass<CDrvMac6, int32_t> table(16);
    table.Add(Mac(1, 0, 0, 0, 1, 0), 7);
    table.Add(Mac(0, 0, 0, 0, 0, 0), 8); // the same hash, another key
    int32_t v = 0;
    EXPECT_EQ(table.Find(Mac(1, 0, 0, 0, 1, 0), &v), 0);
    EXPECT_EQ(v, 7);
}

TEST(ConfigKeys, RuleKeys) {
    CConfig::UserAndRuleKey empty{CQelString(), 0};
    EXPECT_EQ(empty.Hash(), 0u);
    CQelUnivHash_New_KeyIsClass<CConfig::UserAndRuleKey, int32_t> pairs(16);
    EXPECT_EQ(pairs.Add(empty, 1), 0);
    EXPECT_EQ(pairs.Find(CConfig::UserAndRuleKey{CQelString(""), 0}), 0);
    EXPECT_EQ((CConfig::UserAndRuleKey{"rule", 5}.Hash()), CQelString("rule").Hash() ^ 5u);
    CConfig::sCount15Key k{"r", 0x01020304, 0x0A000001};
    EXPECT_EQ(k.Hash(), 0x0100000Au ^ CQelString("r").Hash() ^ 0x01020304u);
    EXPECT_FALSE(k == (CConfig::sCount15Key{"r", 0x01020304, 0x0A000002}));
    CTcpHashKey a{1, 2, 3, 4};
    EXPECT_EQ(QelUnivHashKey(a), QelUnivHashKey(CTcpHashKey{1, 2, 3, 4}));
}

} // namespace

#include "service/config/ShaperConditionPool.h"

namespace {

TEST(ShaperConditionPool, FillsAndGoesWithItsLastNode) {
    using Pool = CZtShaperConditionPool<48>;
    EXPECT_EQ(Pool::Slot(), nullptr);
    unsigned char* a = static_cast<unsigned char*>(Pool::Alloc());
    unsigned char* b = static_cast<unsigned char*>(Pool::Alloc());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a[47], 0xDD);
    ASSERT_NE(Pool::Slot(), nullptr);
    EXPECT_TRUE(Pool::Slot()->IsPrivate());
    Pool::Free(a);
    EXPECT_EQ(a[47], 0xEE); // the block stays while b is out
    Pool::Free(b);
    EXPECT_EQ(Pool::Slot(), nullptr);
    Pool::Free(nullptr);
}

} // namespace
