// The host's housekeeping duties in the housekeeping thread's round: the
// system DNS servers are read again each round from a resolv.conf of the
// test's own, a change is logged once, and removed duties no longer run.
#include "service/host/tests/HostTestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "service/config/EngineSwitches.h"
#include "service/config/ResolvConf.h"
#include "service/engine/core/Cleaner.h"
#include "service/host/Housekeeping.h"

namespace {

class Housekeeping : public CHostTest {
protected:
    void SetUp() override {
        CHostTest::SetUp();
        ZtSetResolvConfPath(CQelString(m_Home.File("resolv.conf").c_str()));
        std::memset(g_DnsServers, 0, sizeof g_DnsServers);
        g_DnsServersCount = 0;
    }
    void TearDown() override {
        ZtRemoveHousekeepingDuties();
        ZtSetResolvConfPath(CQelString("/etc/resolv.conf"));
        CHostTest::TearDown();
    }
    void WriteResolvConf(const std::string& text) { std::ofstream(m_Home.File("resolv.conf")) << text; }
    std::vector<uint32_t> Servers() const {
        return std::vector<uint32_t>(g_DnsServers, g_DnsServers + g_DnsServersCount);
    }
};

TEST_F(Housekeeping, EachRoundRefreshesTheSystemDnsServers) {
    WriteResolvConf("search lab.test\nnameserver 192.0.2.1\nnameserver 2001:db8::1\nnameserver 192.0.2.2\n");
    ZtInstallHousekeepingDuties();
    ZtInstallHousekeepingDuties(); // installing twice runs the duty once a round
    CMyCleaner::Round();
    EXPECT_EQ(Servers(), (std::vector<uint32_t>{0xC0000201, 0xC0000202}));
    EXPECT_EQ(CHostLog::Count("DNS Servers: 192.0.2.1 192.0.2.2\n"), 1);

    CMyCleaner::Round(); // unchanged: the quiet refresh logs nothing
    EXPECT_EQ(CHostLog::Count("DNS Servers:"), 1);

    WriteResolvConf("nameserver 198.51.100.7\n");
    CMyCleaner::Round();
    EXPECT_EQ(Servers(), std::vector<uint32_t>{0xC6336407});
    EXPECT_EQ(CHostLog::Count("DNS Servers: 198.51.100.7\n"), 1);

    WriteResolvConf("search lab.test\n");
    CMyCleaner::Round();
    EXPECT_TRUE(Servers().empty());
    EXPECT_EQ(CHostLog::Count("There are no DNS servers known by system.\n"), 1);

    // an unreadable file keeps the list and, in the quiet refresh, says nothing
    WriteResolvConf("nameserver 203.0.113.9\n");
    CMyCleaner::Round();
    std::remove(m_Home.File("resolv.conf").c_str());
    int lines = int(CHostLog::Count(""));
    CMyCleaner::Round();
    EXPECT_EQ(Servers(), std::vector<uint32_t>{0xCB007109});
    EXPECT_EQ(CHostLog::Count(""), lines);
}

TEST_F(Housekeeping, RemovedDutiesNoLongerRun) {
    WriteResolvConf("nameserver 192.0.2.1\n");
    ZtInstallHousekeepingDuties();
    ZtRemoveHousekeepingDuties();
    CMyCleaner::Round();
    EXPECT_TRUE(Servers().empty());
}

// The thread itself runs the duties in its rounds.
TEST_F(Housekeeping, TheHousekeepingThreadRunsTheDuty) {
    WriteResolvConf("nameserver 192.0.2.5\n");
    ZtInstallHousekeepingDuties();
    auto* cleaner = new CMyCleaner(20);
    for (int i = 0; i < 500 && CHostLog::Count("DNS Servers: 192.0.2.5\n") == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    delete cleaner;
    EXPECT_EQ(CHostLog::Count("DNS Servers: 192.0.2.5\n"), 1);
}

} // namespace
