// ZTSvc's switches against a scratch system root, without systemd and with
// a systemctl of the test's own, the events they write, and the service
// body's start and stop order with a fake engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "foundation/core/QelLogging.h"
#include "platform/EventLog.h"
#include "platform/ServiceControl.h"
#include "service/records/base/EngineLog.h"
#include "service/loglists/LogLists.h"
#include "service/host/HostLinks.h"
#include "service/host/HostLog.h"
#include "service/host/LogListLinks.h"
#include "service/host/Service.h"
#include "service/host/ServiceBody.h"
#include "service/host/ZTSheetEmulator.h"
#include "service/host/ZtDnsLogons.h"
#include "service/host/tests/HostTestSupport.h"

namespace {

std::mutex g_EventsLock;
std::vector<std::string> g_Events;

void EventSink(const std::string& source, int32_t type, uint32_t id, const std::string& text) {
    std::lock_guard<std::mutex> hold(g_EventsLock);
    g_Events.push_back(source + "|" + (type == ePlatformEventError ? "error" : "info") + "|" + text);
    (void)id;
}

bool HasEvent(const std::string& part) {
    std::lock_guard<std::mutex> hold(g_EventsLock);
    for (const std::string& e : g_Events)
        if (e.find(part) != std::string::npos)
            return true;
    return false;
}

class Switches : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZELTRANE_SYSTEM_ROOT", m_Root.Path().c_str(), 1);
        ZtSetServiceWaitScale(0);
        ZtSetServiceBinary("/bin/true");
        PlatformSetEventSink(&EventSink);
        g_Events.clear();
        CHostLog::Start();
    }
    void TearDown() override {
        unsetenv("ZELTRANE_SYSTEM_ROOT");
        ZtSetServiceWaitScale(100);
        ZtSetServiceBinary("");
        PlatformSetEventSink(nullptr);
        QelSetLogSink(nullptr);
    }
    int Run(std::vector<const char*> words) {
        words.insert(words.begin(), "ZTSvc");
        return ZtServiceMain(int(words.size()), const_cast<char**>(words.data()));
    }
    bool Installed() { return PlatformServiceIsInstalled("ZTSvc"); }
    CScratchFolder m_Root{CScratchFolder::eHome | CScratchFolder::eRun, "zr-switch"};
};

TEST_F(Switches, InstallReinstallAndUninstall) {
    EXPECT_EQ(Run({"/TEST"}), 0);
    EXPECT_FALSE(Installed()) << "/test touches no service";
    EXPECT_EQ(Run({"/install"}), 0);
    ASSERT_TRUE(Installed());
    std::string unit = m_Root.ReadFile("etc/systemd/system/ZTSvc.service");
    EXPECT_NE(unit.find("Description=Zeltrane firewall service"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStart=\"/bin/true\" /noservice"), std::string::npos) << unit;
    EXPECT_EQ(Run({"/install"}), 1) << "it exists";
    EXPECT_EQ(Run({"/install", "-opt:something"}), 1);
    EXPECT_EQ(Run({"/install", "-OPT:Reinstall"}), 0);
    EXPECT_TRUE(Installed());
    EXPECT_EQ(Run({"/stop"}), 1) << "installed but not running";
    EXPECT_EQ(Run({"/uninstall"}), 0);
    EXPECT_FALSE(Installed());
    EXPECT_EQ(Run({"/uninstall"}), 0) << "not installed: quietly done";
    EXPECT_EQ(Run({"/stop"}), 0) << "not installed: quietly done";
    EXPECT_EQ(Run({"/start"}), 1) << "not installed";
    EXPECT_EQ(Run({"/INSTALL", "/uninstall"}), 0) << "only the first switch acts";
    EXPECT_TRUE(Installed());
}

TEST_F(Switches, UnknownWordsOnlyTryTheServiceManager) {
    EXPECT_EQ(Run({"/unknown", "word"}), 0);
    EXPECT_TRUE(HasEvent("ZTSvc|error|ZTSvc: StartServiceCtrlDispatcher():"));
}

// The same switches where systemd runs in the root: each one becomes the
// systemctl command lines below, which the fake systemctl on PATH records
// (one line each) and answers with 0, or 1 for a verb it is told to refuse.
class SystemdSwitches : public Switches {
protected:
    void SetUp() override {
        Switches::SetUp();
        std::filesystem::create_directories(m_Root.File("run/systemd/system"));
        std::filesystem::create_directories(m_Root.File("bin"));
        std::ofstream(m_Root.File("bin/systemctl"))
            << "#!/bin/sh\necho \"$*\" >> \"$ZT_FAKE_SYSTEMCTL_LOG\"\n"
               "for a in \"$@\"; do [ \"$a\" = \"$ZT_FAKE_SYSTEMCTL_REFUSE\" ] && exit 1; done\nexit 0\n";
        std::filesystem::permissions(m_Root.File("bin/systemctl"), std::filesystem::perms(0755));
        const char* path = std::getenv("PATH");
        m_Path = path ? path : "/usr/bin:/bin";
        setenv("PATH", (m_Root.File("bin") + ":" + m_Path).c_str(), 1);
        setenv("ZT_FAKE_SYSTEMCTL_LOG", m_Root.File("systemctl.log").c_str(), 1);
        unsetenv("ZT_FAKE_SYSTEMCTL_REFUSE");
        unsetenv("ZELTRANE_SERVICE");
    }
    void TearDown() override {
        setenv("PATH", m_Path.c_str(), 1);
        unsetenv("ZT_FAKE_SYSTEMCTL_LOG");
        unsetenv("ZT_FAKE_SYSTEMCTL_REFUSE");
        unsetenv("ZELTRANE_SERVICE");
        ZtSetHostEngine(nullptr);
        Switches::TearDown();
    }
    // The command lines since the last call.
    std::vector<std::string> Commands() {
        std::vector<std::string> lines;
        std::istringstream in(m_Root.ReadFile("systemctl.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::filesystem::remove(m_Root.File("systemctl.log"));
        return lines;
    }
    using Lines = std::vector<std::string>;
    std::string m_Path;
};

TEST_F(SystemdSwitches, SwitchesSendTheirSystemctlCommands) {
    ASSERT_TRUE(PlatformServiceUsesSystemd());
    EXPECT_EQ(Run({"/install"}), 0);
    EXPECT_EQ(Commands(),
              (Lines{"daemon-reload", "--quiet enable ZTSvc.service", "--quiet start ZTSvc.service"}));
    std::string unit = m_Root.ReadFile("etc/systemd/system/ZTSvc.service");
    EXPECT_NE(unit.find("\nEnvironment=ZELTRANE_SERVICE=ZTSvc\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nExecStart=\"/bin/true\" /noservice\n"), std::string::npos) << unit;

    EXPECT_EQ(Run({"/stop"}), 0);
    EXPECT_EQ(Commands(), Lines{"--quiet stop ZTSvc.service"});
    EXPECT_EQ(Run({"/start"}), 0);
    EXPECT_EQ(Commands(), Lines{"--quiet start ZTSvc.service"});

    // refused by systemctl: the switch fails with the service's own error text
    setenv("ZT_FAKE_SYSTEMCTL_REFUSE", "start", 1);
    EXPECT_EQ(Run({"/start"}), 1);
    EXPECT_EQ(Commands(), Lines{"--quiet start ZTSvc.service"});
    setenv("ZT_FAKE_SYSTEMCTL_REFUSE", "stop", 1);
    EXPECT_EQ(Run({"/stop"}), 1);
    EXPECT_EQ(Commands(), Lines{"--quiet stop ZTSvc.service"});
    unsetenv("ZT_FAKE_SYSTEMCTL_REFUSE");

    EXPECT_EQ(Run({"/uninstall"}), 0);
    EXPECT_EQ(Commands(),
              (Lines{"--quiet stop ZTSvc.service", "--quiet disable ZTSvc.service", "daemon-reload"}));
    EXPECT_FALSE(Installed());
    EXPECT_EQ(Run({"/stop"}), 0) << "not installed: quietly done";
    EXPECT_EQ(Run({"/start"}), 1) << "not installed";
    EXPECT_TRUE(Commands().empty()) << "nothing asked of systemctl without a unit";
}

// "/noservice" run by hand stops the installed service first; run by systemd
// (the unit's ZELTRANE_SERVICE) it is that service and stops nothing. Each
// runs in a child process, the body ending at once on an engine that fails.
TEST_F(SystemdSwitches, NoServiceStopsTheInstalledCopyOnlyWhenRunByHand) {
    GTEST_FLAG_SET(death_test_style, "fast"); // the child keeps this fixture's folders
    ASSERT_EQ(Run({"/install"}), 0);
    Commands();
    CFakeEngine engine;
    engine.m_StartResult = -1;
    ZtSetHostEngine(&engine);
    EXPECT_EXIT(std::exit(Run({"/noservice"})), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Commands(), Lines{"--quiet stop ZTSvc.service"});
    setenv("ZELTRANE_SERVICE", "ZTSvc", 1);
    EXPECT_EXIT(std::exit(Run({"/noservice"})), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(Commands().empty()) << "the service stopped itself";
}

class Body : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        CHostLog::Start();
        ZtSetHostEngine(&m_Engine);
        PlatformSetEventSink(&EventSink);
        g_Events.clear();
        FillServiceIdentity();
        m_Cwd = std::filesystem::current_path();
    }
    void TearDown() override {
        std::filesystem::current_path(m_Cwd); // the body moves to the program folder
        ZtSetHostEngine(nullptr);
        PlatformSetEventSink(nullptr);
        QelSetLogSink(nullptr);
        g_pConfig = nullptr;
    }
    CScratchFolder m_Home{CScratchFolder::eHome | CScratchFolder::eRun, "zr-body"};
    CFakeEngine m_Engine;
    std::filesystem::path m_Cwd;
};

TEST_F(Body, StopsInItsOrder) {
    std::thread body(RunService);
    bool up = false;
    for (int i = 0; i < 200 && !up; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        up = HasEvent("Main thread is started");
    }
    ASSERT_TRUE(up);
    EXPECT_EQ(ZtServiceState(), uint32_t(eServiceRunning));
    ServiceCtrlHandler(1);
    body.join();
    EXPECT_EQ(ZtServiceState(), uint32_t(eServiceStopped));
    EXPECT_EQ(m_Engine.m_Steps, "start;cleanup;");
    // The DNS responder had the service's logons from the engine's start
    // (ZtDnsLogons.h) and has none after its clean-up.
    EXPECT_NE(dynamic_cast<CZtDnsLogons*>(m_Engine.m_DnsDirectoryAtStart), nullptr);
    EXPECT_EQ(ZeDnsDirectory(), nullptr);
    EXPECT_EQ(g_pZTSheetEmulator, nullptr);
    std::string all = CHostLog::All();
    const char* order[] = {"Zeltrane service, version 1.9.6",
                           "Service: starting the packet engine",
                           "Service: creating the main object",
                           "Service: stop requested",
                           "Service: ending the main object",
                           "Service: stopping the main socket thread",
                           "Service: cleaning up the packet engine",
                           "lock holds of the global lock: ",
                           "Service is stopped"};
    size_t at = 0;
    for (const char* step : order) {
        size_t p = all.find(step, at);
        EXPECT_NE(p, std::string::npos) << step << "\n" << all;
        if (p != std::string::npos)
            at = p;
    }
    EXPECT_TRUE(HasEvent("info|ZTSvc: Zeltrane 1.9.6 service is starting, initializing..."));
    EXPECT_TRUE(HasEvent("info|ZTSvc: Service is stopped"));
}

TEST_F(Body, AFailedEngineStartStopsTheService) {
    m_Engine.m_StartResult = -1;
    RunService();
    EXPECT_EQ(m_Engine.m_Steps, "start;cleanup;");
    EXPECT_TRUE(HasEvent("error|ZTSvc: Zeltrane firewall is not ready to run, error = -1."));
    EXPECT_FALSE(HasEvent("Main thread is started"));
    EXPECT_EQ(CHostLog::Count("Now you are viewing error log."), 1);
    EXPECT_EQ(ZtServiceState(), uint32_t(eServiceStopped));
}

} // namespace

namespace {

TEST_F(Body, WithoutItsGuiServerTheServiceStopsAgain) {
    ZtSetGuiServerMaker([](CQelSockThread*, int32_t) -> IZtGuiLink* { return nullptr; });
    RunService();
    ZtSetGuiServerMaker(nullptr);
    EXPECT_TRUE(HasEvent("error|ZTSvc: Can't create GUI server"));
    EXPECT_FALSE(HasEvent("Main thread is started"));
    EXPECT_EQ(g_pZTSheetEmulator, nullptr) << "the main object was deleted again";
    EXPECT_EQ(m_Engine.m_Steps, "start;cleanup;");
    EXPECT_TRUE(HasEvent("info|ZTSvc: Service is stopped"));
}

} // namespace

// The service's log sink puts every line into the common log the GUI link
// streams, beside the standard error stream.
TEST(ServiceLog, EveryLineReachesTheCommonLog) {
    ZtInstallStderrLog();
    const int32_t row = LogPrintf(nullptr, "common log probe %d\n", 7);
    QelSetLogSink(nullptr);
    ASSERT_GE(row, 0);
    QelNamedLock(g_QelGlobalLock, -1);
    const CProtocolListRow* newest = g_ProtocolLog.Row(row);
    ASSERT_NE(newest, nullptr);
    EXPECT_STREQ(newest->text.CStr(), "common log probe 7");
    EXPECT_TRUE(g_ProtocolLog.NewestComplete());
    QelNamedUnLock(g_QelGlobalLock);
}

// At the default level the detail lines stay off standard error but reach
// the common log all the same: it shows every line of the service.
TEST(ServiceLog, DetailLinesReachTheCommonLogAtTheDefaultLevel) {
    const EQelLogLevel level = QelGetLogLevel();
    QelSetLogLevel(EQelLogLevel::eDecisions);
    ZtInstallStderrLog();
    ZtInstallLogListLinks();
    QelNamedLock(g_QelGlobalLock, -1);
    const int32_t before = g_ProtocolLog.GetRowNumberBase() + g_ProtocolLog.GetRowCount();
    QelNamedUnLock(g_QelGlobalLock);
    ZeLog(5, "engine detail probe %d\n", 5);
    LogDetailPrintf(nullptr, "detail probe %s\n", "two");
    QelSetLogSink(nullptr);
    QelSetLogListSink(nullptr);
    QelSetLogLevel(level);
    QelNamedLock(g_QelGlobalLock, -1);
    std::vector<std::string> texts;
    const int32_t end = g_ProtocolLog.GetRowNumberBase() + g_ProtocolLog.GetRowCount();
    for (int32_t n = before; n < end; n++)
        if (const CProtocolListRow* r = g_ProtocolLog.Row(n))
            texts.emplace_back(r->text.CStr());
    QelNamedUnLock(g_QelGlobalLock);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "engine detail probe 5"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "detail probe two"), texts.end());
}
