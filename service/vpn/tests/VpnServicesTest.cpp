// The VPN's small services: the log's line ends and stamp, the status text,
// the datagram pool (only whole records, the oldest overwritten when the
// threads fall behind, a waiting thread woken by work and by the stop), and
// the LAN range look-up at the edges of its entries.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "service/vpn/VpnServices.h"
#include "service/vpn/core/VpnRecord.h"
#include "tests/support/ScratchFolder.h"

namespace {

std::vector<uint8_t> Datagram(int32_t payload, uint8_t mark) {
    std::vector<uint8_t> d(size_t(25 + payload), mark);
    VpnRecord(d.data()).SetLength(payload);
    return d;
}

TEST(VpnServices, TheLogEndsLinesWithCarriageReturnAndLineFeed) {
    CScratchFolder home(CScratchFolder::eHome, "zt-vpnlog");
    std::filesystem::create_directories(home.Path() + "/Logs");
    VpnLogLine("CPrimaryVpn: user bob is logged in\n");
    VpnLog("already %d\r\n", 2);
    VpnLog("no end %s", "here");
    std::ifstream in(home.Path() + "/Logs/vpnlog.txt", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    EXPECT_NE(text.find(" CPrimaryVpn: user bob is logged in\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" already 2\r\n"), std::string::npos);
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 12), " no end here") << text;
    // each line starts with the date and time: "dd.mm.yyyy hh:mm:ss "
    EXPECT_EQ(text[2], '.');
    EXPECT_EQ(text[13], ':');
}

TEST(VpnServices, TheStatusTextIsReplacedWhole) {
    SetVpnConnectStatus("VPN Client: connected to %1 (%2:%3)", "%s%I%d", "gw", uint32_t(0x0A000001), 10005);
    EXPECT_STREQ(GetVpnConnectStatus().CStr(), "VPN Client: connected to gw (10.0.0.1:10005)");
    CQelString copy;
    QelLockedAssignText(&copy, "Server has no RSA keys");
    EXPECT_STREQ(copy.CStr(), "Server has no RSA keys");
    EXPECT_STREQ(GetVpnConnectStatus().CStr(), "Server has no RSA keys");
}

TEST(VpnServices, ThePoolTakesWholeRecordsAndOverwritesTheOldest) {
    CVpnPacketPool pool(100);
    EXPECT_EQ(pool.Free(), 100u);
    std::vector<uint8_t> small(24, 0), big = Datagram(1848, 1), wrong = Datagram(100, 1);
    EXPECT_FALSE(pool.Enqueue(small.data(), small.size(), 1, 1));
    EXPECT_FALSE(pool.Enqueue(big.data(), big.size(), 1, 1));
    EXPECT_FALSE(pool.Enqueue(wrong.data(), wrong.size() - 1, 1, 1));
    for (int i = 0; i < 100; i++) {
        std::vector<uint8_t> d = Datagram(1400, uint8_t(i));
        ASSERT_TRUE(pool.Enqueue(d.data(), d.size(), uint32_t(i), 10004));
    }
    EXPECT_EQ(pool.Queued(), 100u);
    std::vector<uint8_t> newest = Datagram(1847, 0xEE); // the largest record a datagram carries
    ASSERT_TRUE(pool.Enqueue(newest.data(), newest.size(), 777, 10004));
    EXPECT_EQ(pool.Queued(), 100u);
    EXPECT_EQ(pool.Overwritten(), 1u);
    sVpnDataPacket* first = pool.Take(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_Address, 1u); // datagram 0 was the one lost
    pool.Release(first);
    for (int i = 0; i < 98; i++)
        pool.Release(pool.Take(0));
    sVpnDataPacket* last = pool.Take(0);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->m_Address, 777u);
    EXPECT_EQ(last->m_Length, newest.size());
    EXPECT_GE(last->m_Capacity, newest.size());
    EXPECT_EQ(last->m_Data[newest.size() - 1], 0xEE);
    pool.Release(last);
    EXPECT_EQ(pool.Take(0), nullptr);
    EXPECT_EQ(pool.Free(), 100u);
}

TEST(VpnServices, AWaitingThreadWakesForWorkAndForTheStop) {
    CVpnPacketPool pool(4);
    sVpnDataPacket* got = nullptr;
    std::thread worker([&] { got = pool.Take(10000); });
    std::vector<uint8_t> d = Datagram(10, 3);
    while (!pool.Enqueue(d.data(), d.size(), 5, 6)) {
    }
    worker.join();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->m_Port, 6u);
    pool.Release(got);
    sVpnDataPacket* none = reinterpret_cast<sVpnDataPacket*>(1);
    std::thread waiter([&] { none = pool.Take(10000); });
    pool.Stop();
    waiter.join();
    EXPECT_EQ(none, nullptr);
}

TEST(VpnServices, LanRangesAreFoundAtTheirEdges) {
    const std::vector<VpnLanRange> table = {
        {0x0A000000, 0x0A0000FF, 5}, {0x0A000200, 0x0A0002FF, 6}, {0xC0A80000, 0xC0A8FFFF, 7}};
    struct Case {
        uint32_t address;
        int32_t index, id;
    } cases[] = {
        {0x0A000000, 0, 5},  {0x0A0000FF, 0, 5}, {0x0A000100, 1, -1}, {0x0A000200, 1, 6},
        {0x09FFFFFF, 0, -1}, {0xC0A8FFFF, 2, 7}, {0xC0A90000, 3, -1},
    };
    for (const Case& c : cases) {
        int32_t id = 0;
        EXPECT_EQ(FindVpnLanRange(table, c.address, &id), c.index) << std::hex << c.address;
        EXPECT_EQ(id, c.id) << std::hex << c.address;
    }
    int32_t id = 0;
    EXPECT_EQ(FindVpnLanRange({}, 0x0A000000, &id), 0);
    EXPECT_EQ(id, -1);
}

} // namespace
