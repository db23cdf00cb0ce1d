#include "platform/Random.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

TEST(RandomTest, FillsWholeBuffersWithFreshBytes) {
    // Large requests cross the kernel's per-call limit of 32 MiB in pieces.
    std::vector<uint8_t> a(40u << 20), b(64);
    ASSERT_TRUE(PlatformRandomBytes(a.data(), a.size()));
    ASSERT_TRUE(PlatformRandomBytes(b.data(), b.size()));
    std::array<size_t, 256> counts{};
    for (uint8_t v : a)
        counts[v]++;
    for (size_t c : counts)
        EXPECT_GT(c, a.size() / 256 * 9 / 10); // every byte value occurs about equally
    EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + 64), b);
    EXPECT_TRUE(PlatformRandomBytes(nullptr, 0));
}
