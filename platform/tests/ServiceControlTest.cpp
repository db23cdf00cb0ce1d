// Service control without systemd: units written under a scratch root, the
// one-instance lock on the pid file, stop by the pid file and SIGTERM; the
// dial-up layer that reports no entries; events reaching the copy sink.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/DialUp.h"
#include "platform/EventLog.h"
#include "platform/LastError.h"
#include "platform/ServiceControl.h"
#include "platform/StopSignal.h"
#include "tests/support/ScratchFolder.h"

namespace {

class ServiceControl : public ::testing::Test {
protected:
    void SetUp() override { setenv("ZELTRANE_SYSTEM_ROOT", m_Root.Path().c_str(), 1); }
    void TearDown() override { unsetenv("ZELTRANE_SYSTEM_ROOT"); }
    CScratchFolder m_Root{CScratchFolder::eRun, "zr-svc"};
};

TEST_F(ServiceControl, InstallWritesTheUnitOnceAndDeleteRemovesIt) {
    PlatformServiceSpec spec{"ZrSvc", "Zr display", "Zr description", "/usr/bin/true", ""};
    ASSERT_FALSE(PlatformServiceUsesSystemd());
    ASSERT_TRUE(PlatformServiceInstall(spec, false));
    std::string unit = m_Root.ReadFile("etc/systemd/system/ZrSvc.service");
    EXPECT_NE(unit.find("Description=Zr display\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=\"/usr/bin/true\" /noservice\n"), std::string::npos);
    for (const char* line :
         {"\nNoNewPrivileges=yes\n", "\nProtectSystem=strict\n", "\nProtectHome=yes\n", "\nPrivateTmp=yes\n",
          "\nCapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW ", "\nReadWritePaths=\""})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    // Up before the network, so that no interface comes up ahead of the
    // firewall; the run folder is systemd's; no capability it does not use.
    for (const char* line :
         {"\nBefore=network-pre.target\n", "\nWants=network-pre.target\n", "\nExecStartPre=+/bin/mkdir -p "})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    EXPECT_EQ(unit.find("After=network-pre.target"), std::string::npos);
    EXPECT_EQ(unit.find("CAP_FOWNER"), std::string::npos);
    EXPECT_FALSE(PlatformServiceInstall(spec, false));
    EXPECT_EQ(PlatformGetLastError(), kPlatformServiceExists);
    ASSERT_TRUE(PlatformServiceDelete("ZrSvc"));
    EXPECT_FALSE(PlatformServiceIsInstalled("ZrSvc"));
    EXPECT_FALSE(PlatformServiceDelete("ZrSvc"));
    EXPECT_EQ(PlatformGetLastError(), kPlatformServiceMissing);
    EXPECT_FALSE(PlatformServiceStart("ZrSvc", "/usr/bin/true"));
    EXPECT_EQ(PlatformGetLastError(), kPlatformServiceMissing);
}

// A run folder directly under /run is the unit's RuntimeDirectory; any
// other is made before the start.
TEST_F(ServiceControl, TheRunFolderIsSystemdsWhenItLiesUnderRun) {
    PlatformServiceSpec spec{"ZrSvc", "Zr display", "Zr description", "/usr/bin/true", ""};
    struct {
        const char* m_Run;
        const char* m_Has;
        const char* m_HasNot;
    } cases[] = {
        {"/run/zeltrane",
         "\nRuntimeDirectory=zeltrane\nRuntimeDirectoryMode=0755\nRuntimeDirectoryPreserve=yes\n",
         "mkdir -p \"/run/zeltrane\""},
        {"/run/zt/deeper", "mkdir -p \"/run/zt/deeper\" /run/netns\n", "RuntimeDirectory="},
        {"/var/run-elsewhere", "mkdir -p \"/var/run-elsewhere\" /run/netns\n", "RuntimeDirectory="},
    };
    const char* saved = std::getenv("ZELTRANE_RUN");
    std::string savedRun = saved ? saved : "";
    for (const auto& c : cases) {
        setenv("ZELTRANE_RUN", c.m_Run, 1);
        ASSERT_TRUE(PlatformServiceInstall(spec, false));
        std::string unit = m_Root.ReadFile("etc/systemd/system/ZrSvc.service");
        EXPECT_NE(unit.find(c.m_Has), std::string::npos) << c.m_Run << "\n" << unit;
        EXPECT_EQ(unit.find(c.m_HasNot), std::string::npos) << c.m_Run << "\n" << unit;
        ASSERT_TRUE(PlatformServiceDelete("ZrSvc"));
    }
    setenv("ZELTRANE_RUN", savedRun.c_str(), 1);
}

TEST_F(ServiceControl, SecondInstanceIsRefusedAndStopEndsTheHolder) {
    std::string pidPath = PlatformServicePidPath("ZrSvc");
    EXPECT_FALSE(PlatformServiceStop("ZrSvc", 100));
    EXPECT_EQ(PlatformGetLastError(), kPlatformServiceNotActive);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CPlatformInstanceLock lock;
        char c = lock.Take(pidPath) ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        pause(); // SIGTERM ends it
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(PlatformServiceRunningPid("ZrSvc"), int32_t(child));
    CPlatformInstanceLock second;
    EXPECT_FALSE(second.Take(pidPath));
    EXPECT_EQ(PlatformGetLastError(), kPlatformServiceRunning);

    // stop waits for the end; the reaper here is this test, so reap in parallel
    std::thread reaper([child] {
        int status;
        waitpid(child, &status, 0);
    });
    EXPECT_TRUE(PlatformServiceStop("ZrSvc", 5000));
    reaper.join();
    EXPECT_TRUE(second.Take(pidPath)) << "the lock is free once the holder ended";
    close(ready[0]);
    close(ready[1]);
}

// A pid file left by a killed service may name an unrelated process by now:
// only a file whose lock is held names the service, so nothing else is
// signalled. Pid files are never written through a link.
TEST_F(ServiceControl, AStalePidFileSignalsNobodyAndLinksAreNotFollowed) {
    std::string pidPath = PlatformServicePidPath("ZrSvc");
    std::filesystem::create_directories(std::filesystem::path(pidPath).parent_path());
    pid_t bystander = fork();
    ASSERT_GE(bystander, 0);
    if (bystander == 0) {
        pause();
        _exit(0);
    }
    { std::ofstream(pidPath) << bystander << "\n"; }
    EXPECT_EQ(PlatformServiceRunningPid("ZrSvc"), 0);
    EXPECT_FALSE(PlatformServiceStop("ZrSvc", 100));
    EXPECT_EQ(PlatformGetLastError(), kPlatformServiceNotActive);
    EXPECT_EQ(kill(bystander, 0), 0) << "the unrelated process was signalled";
    kill(bystander, SIGKILL);
    int status;
    waitpid(bystander, &status, 0);

    std::string victim = m_Root.Path() + "/victim.txt";
    { std::ofstream(victim) << "keep"; }
    unlink(pidPath.c_str());
    ASSERT_EQ(symlink(victim.c_str(), pidPath.c_str()), 0);
    CPlatformInstanceLock lock;
    EXPECT_FALSE(lock.Take(pidPath));
    EXPECT_FALSE(PlatformWritePidFile(pidPath.c_str()));
    EXPECT_EQ(m_Root.ReadFile("victim.txt"), "keep");

    unlink(pidPath.c_str());
    mode_t old = umask(077);
    ASSERT_TRUE(PlatformWritePidFile(pidPath.c_str()));
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(pidPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(DialUp, ReportsNoEntriesAndRefusesToDial) {
    std::vector<PlatformDialConnection> list(1);
    EXPECT_EQ(PlatformDialEnumConnections(list), 0);
    EXPECT_TRUE(list.empty());
    PlatformDialParams params;
    EXPECT_EQ(PlatformDialGetEntryParams("Provider", params), kPlatformDialNoEntry);
    PlatformDialHandle h = 1;
    EXPECT_NE(PlatformDialStart(params, h), 0);
    EXPECT_EQ(h, 0u);
    uint32_t state = 0;
    EXPECT_EQ(PlatformDialGetStatus(0, state), kPlatformDialInvalidHandle);
    EXPECT_FALSE(PlatformDialErrorText(kPlatformDialNoEntry).empty());
}

std::string g_Seen;
TEST(EventLog, EventsReachTheCopySink) {
    PlatformSetEventSink([](const std::string& source, int32_t type, uint32_t id, const std::string& text) {
        g_Seen = source + "|" + std::to_string(type) + "|" + std::to_string(id) + "|" + text;
    });
    EXPECT_TRUE(PlatformReportEvent("ZrSvc", ePlatformEventError, 3, 0xC0000103u, "boom"));
    EXPECT_EQ(g_Seen, "ZrSvc|1|3221225731|boom");
    EXPECT_FALSE(PlatformReportEvent("", ePlatformEventError, 3, 1, "x"));
    PlatformSetEventSink(nullptr);
}

} // namespace
