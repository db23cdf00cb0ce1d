#include "foundation/core/QelIp.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(QelIpTest, ParsesDottedAddresses) {
    struct Case {
        const char* m_Text;
        int m_Result;
        uint32_t m_Address;
    } cases[] = {
        {"192.168.0.1", 0, 0xC0A80001},
        {"192.168.000.001", 0, 0xC0A80001},
        {"010.0.0.1", 0, 0x0A000001},
        {"0.0.0.0", 0, 0},
        {"255.255.255.255", 0, 0xFFFFFFFF},
        {"256.1.1.1", -1, 0},
        {"1.2.3", -1, 0},
        {"1.2.3.4 ", -1, 0},
        {"1..2.3", -1, 0},
        {" 1.2.3.4", -1, 0},
        {"1.2.3.4.5", -1, 0},
        {"+1.2.3.4", -1, 0},
        {"1.2.3.0400", -1, 0},
        {"", -1, 0},
        {"1.2.3.", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Text);
        uint32_t address = 0x12345678;
        EXPECT_EQ(QelParseIp(c.m_Text, address), c.m_Result);
        EXPECT_EQ(address, c.m_Result == 0 ? c.m_Address : 0x12345678u);
        uint32_t other = 0x12345678;
        EXPECT_EQ(QelParseIp(CQelString(c.m_Text), other), c.m_Result);
        EXPECT_EQ(other, address);
    }
    uint32_t none = 7;
    EXPECT_EQ(QelParseIp(static_cast<const char*>(nullptr), none), -1);
    EXPECT_EQ(none, 7u);
}

TEST(QelIpTest, ParsesAddressesBeforeTerminators) {
    struct Case {
        const char* m_Text;
        const char* m_Terminators;
        int m_Result;
        uint32_t m_Address;
    } cases[] = {
        {"10.0.0.1:8080", ":", 8, 0x0A000001},
        {"10.0.0.1:8080", "/", -1, 0},
        {"10.0.0.1", "/", 8, 0x0A000001},
        {"10.0.0.1/24", ":/", 8, 0x0A000001},
        {"1.2.3.4.5", ".", 7, 0x01020304},
        {"1.2.3.4x", nullptr, -1, 0},
        {"1.2.3:4", ":", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Text);
        uint32_t address = 99;
        EXPECT_EQ(QelParseIpAt(c.m_Text, address, c.m_Terminators), c.m_Result);
        EXPECT_EQ(address, c.m_Result >= 0 ? c.m_Address : 99u);
    }
    // A shared substring is read by its length, not to a zero byte.
    CQelString text("x10.0.0.1:80");
    uint32_t address = 0;
    EXPECT_EQ(QelParseIpAt(text.MidShared(1, 8), address, ":"), 8);
    EXPECT_EQ(address, 0x0A000001u);
}

TEST(QelIpTest, WritesAddressesMasksAndOctets) {
    char buffer[kQelIpTextSize];
    EXPECT_STREQ(QelIpToString(buffer, 0x0A000001), "10.0.0.1");
    EXPECT_STREQ(QelIpToString(buffer, 0x0A000001, true), "010.000.000.001");
    EXPECT_STREQ(QelIpToString(buffer, 0xFFFFFFFF, true), "255.255.255.255");
    EXPECT_EQ(QelIpToString(nullptr, 1), nullptr);
    EXPECT_STREQ(QelIpToStaticString(0xC0A80001), "192.168.0.1");
    EXPECT_EQ(QelMakeIp(192, 168, 0, 1), 0xC0A80001u);
    EXPECT_EQ(QelMakeIp(256 + 10, -1, 0, 513), 0x0AFF0001u);
    const std::pair<int, uint32_t> masks[] = {{0, 0},           {1, 0x80000000},  {24, 0xFFFFFF00},
                                              {31, 0xFFFFFFFE}, {32, 0xFFFFFFFF}, {-3, 0},
                                              {40, 0xFFFFFFFF}};
    for (auto [prefix, mask] : masks)
        EXPECT_EQ(QelPrefixToMask(prefix), mask) << prefix;
}

// Each thread keeps its own text: other threads' calls never change it.
TEST(QelIpTest, StaticStringBelongsToItsThread) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int n = 0; n < 8; ++n) {
        threads.emplace_back([n, &wrong] {
            uint32_t mine = QelMakeIp(10, n, n, n);
            const char* text = QelIpToStaticString(mine);
            std::string expected =
                "10." + std::to_string(n) + "." + std::to_string(n) + "." + std::to_string(n);
            for (int i = 0; i < 20000; ++i) {
                QelIpToStaticString(mine);
                if (expected != text)
                    ++wrong[size_t(n)];
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(wrong[size_t(n)], 0) << n;
}
