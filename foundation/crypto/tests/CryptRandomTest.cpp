#include "foundation/crypto/CryptRandom.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_Calls{0};

bool CountingSource(void* buf, size_t len) {
    g_Calls++;
    auto* p = static_cast<uint8_t*>(buf);
    static uint8_t next = 1;
    for (size_t i = 0; i < len; i++)
        p[i] = next++;
    return true;
}

bool FailingSource(void*, size_t) {
    g_Calls++;
    return false;
}

bool ZeroSource(void* buf, size_t len) {
    memset(buf, 0, len);
    return true;
}

bool AaSource(void* buf, size_t len) {
    memset(buf, 0xAA, len);
    return true;
}

// Exposes the counter so a test can place it at its wrap-around.
class CTestRandom : public CCryptRandom {
public:
    using CCryptRandom::CCryptRandom;
    uint64_t& Counter() { return m_Seed.m_Counter; }
};

} // namespace

TEST(CryptRandomTest, SystemGeneratorServesAfterOneSeedFill) {
    g_Calls = 0;
    CCryptRandom r(CCryptRandom::eGuardCounter, &CountingSource);
    uint8_t a[16], b[16];
    ASSERT_TRUE(r.GetBytes(a, 16));
    EXPECT_EQ(g_Calls, 2); // the seed, then the request
    ASSERT_TRUE(r.GetBytes(b, 16));
    EXPECT_EQ(g_Calls, 3);
    EXPECT_NE(memcmp(a, b, 16), 0);
}

TEST(CryptRandomTest, FailingOrMissingGeneratorFailsWithoutFallback) {
    for (CCryptRandom::Source source : {CCryptRandom::Source(nullptr), &FailingSource, &ZeroSource}) {
        for (uint32_t flags : {0u, uint32_t(CCryptRandom::eUseKeystream)}) {
            CCryptRandom r(flags, source);
            uint8_t buf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
            EXPECT_FALSE(r.GetBytes(buf, 8));
            EXPECT_FALSE(r.GetBytes(buf, 8)); // and again: every request tries to seed
            EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), std::vector<uint8_t>(8, 9));
        }
    }
    // A generator that works again later seeds then.
    CCryptRandom r(0, &FailingSource);
    uint8_t buf[8];
    EXPECT_FALSE(r.GetBytes(buf, 8));
    r.SetSource(CCryptRandom::DefaultSource());
    EXPECT_TRUE(r.GetBytes(buf, 8));
}

TEST(CryptRandomTest, KeystreamMovesOnAndSkipsCounterZero) {
    CTestRandom r(CCryptRandom::eUseKeystream | CCryptRandom::eGuardCounter, &CountingSource);
    std::vector<uint8_t> a(37), b(37);
    ASSERT_TRUE(r.GetBytes(a.data(), 37));
    ASSERT_TRUE(r.GetBytes(b.data(), 37));
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<uint8_t>(37, 0));
    // From all ones the counter goes to 1, past 0: two generators whose
    // counters start at all ones and at 0 produce the same next bytes.
    CTestRandom x(CCryptRandom::eUseKeystream, &AaSource), y(CCryptRandom::eUseKeystream, &AaSource);
    uint8_t seedX[1], seedY[1];
    ASSERT_TRUE(x.GetBytes(seedX, 0));
    ASSERT_TRUE(y.GetBytes(seedY, 0));
    x.Counter() = ~uint64_t(0);
    y.Counter() = 0;
    uint8_t ox[16], oy[16];
    ASSERT_TRUE(x.GetBytes(ox, 16));
    ASSERT_TRUE(y.GetBytes(oy, 16));
    EXPECT_EQ(memcmp(ox, oy, 16), 0);
    EXPECT_NE(x.Counter(), 1u); // stored counter was moved on after use
}

TEST(CryptRandomTest, IvsAndKeysAreFreshAndNeverZero) {
    uint8_t iv1[8], iv2[8], key1[32], key2[32];
    CQelGostCipher::RandomIv(iv1);
    CQelGostCipher::RandomIv(iv2);
    CQelGostCipher::RandomKey(key1);
    CQelGostCipher::RandomKey(key2);
    EXPECT_NE(memcmp(iv1, iv2, 8), 0);
    EXPECT_NE(memcmp(key1, key2, 32), 0);
    // A generator that answers only zeros still gives nonzero IVs and keys.
    g_QelCryptRandom.SetSource(&ZeroSource);
    // The global was already seeded by the calls above, so requests are served.
    CQelGostCipher::RandomIv(iv1);
    CQelGostCipher::RandomKey(key1);
    EXPECT_EQ(iv1[0], 1);
    EXPECT_EQ(key1[0], 1);
    for (int i = 1; i < 8; i++)
        EXPECT_EQ(iv1[i], 0);
    g_QelCryptRandom.SetSource(CCryptRandom::DefaultSource());
}

TEST(CryptRandomTest, FailureThrowsFromTheGlobalHelpers) {
    CCryptRandom::Source failing = &FailingSource;
    g_QelCryptRandom.SetSource(failing);
    uint8_t buf[8];
    EXPECT_THROW(QelGenRandom(buf, 8), const char*);
    EXPECT_THROW(CQelGostCipher::RandomIv(buf), const char*);
    g_QelCryptRandom.SetSource(CCryptRandom::DefaultSource());
    EXPECT_TRUE(QelGenRandom(buf, 8));
}

// Concurrent keystream requests each take their own counter value.
TEST(CryptRandomTest, ConcurrentKeystreamRequestsNeverRepeat) {
    CCryptRandom r(CCryptRandom::eUseKeystream | CCryptRandom::eGuardCounter);
    std::vector<std::string> outputs[4];
    std::vector<std::thread> threads;
    for (auto& out : outputs)
        threads.emplace_back([&r, &out] {
            for (int i = 0; i < 500; i++) {
                char buf[16];
                EXPECT_TRUE(r.GetBytes(buf, 16));
                out.emplace_back(buf, 16);
            }
        });
    for (auto& t : threads)
        t.join();
    std::set<std::string> all;
    for (auto& out : outputs)
        all.insert(out.begin(), out.end());
    EXPECT_EQ(all.size(), 4u * 500u);
}
