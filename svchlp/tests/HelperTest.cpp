// The helper service: its command parser against bad input, its work over a
// scripted DHCP client (matching, attempts, the "/renew2" fallback), its
// start-request loop with its refusals, and its switches against a scratch
// system root with a systemctl of the test's own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/DeviceIo.h"
#include "platform/EventLog.h"
#include "platform/LastError.h"
#include "platform/ServiceControl.h"
#include "platform/ServiceStartPipe.h"
#include "svchlp/HelperRequest.h"
#include "svchlp/HelperService.h"
#include "svchlp/HelperWork.h"
#include "tests/support/ScratchFolder.h"

namespace {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

TEST(HelperRequest, TakesOnlyKnownCommandsAndPlainAdapterNames) {
    struct Case {
        Args m_Args;
        bool m_Ok;
        EZtHelperCommand m_Command;
    };
    const Case cases[] = {
        {{"/renew", "eth0"}, true, eZtHelperRenew},
        {{"/RELEASE", "VPN"}, true, eZtHelperRelease},
        {{"/Renew2", "*"}, true, eZtHelperRenew2},
        {{"/renew", "wan.10"}, true, eZtHelperRenew},
        {{"/renew", "veth-a_1@x+"}, true, eZtHelperRenew},
        {{"/renew", "abcdefghijklmno"}, true, eZtHelperRenew}, // 15 characters, the longest
        {{}, false, eZtHelperRenew},
        {{"/renew"}, false, eZtHelperRenew},
        {{"/renew", "eth0", "more"}, false, eZtHelperRenew},
        {{"/renewx", "eth0"}, false, eZtHelperRenew},
        {{"renew", "eth0"}, false, eZtHelperRenew},
        {{"/renew", ""}, false, eZtHelperRenew},
        {{"/renew", "abcdefghijklmnop"}, false, eZtHelperRenew}, // 16
        {{"/renew", std::string(4096, 'a')}, false, eZtHelperRenew},
        {{"/renew", "eth0;reboot"}, false, eZtHelperRenew},
        {{"/renew", "$(id)"}, false, eZtHelperRenew},
        {{"/renew", "`id`"}, false, eZtHelperRenew},
        {{"/renew", "a b"}, false, eZtHelperRenew},
        {{"/renew", "a|b"}, false, eZtHelperRenew},
        {{"/renew", "a&b"}, false, eZtHelperRenew},
        {{"/renew", "a>b"}, false, eZtHelperRenew},
        {{"/renew", "eth0\n"}, false, eZtHelperRenew},
        {{"/renew", "../x"}, false, eZtHelperRenew},
        {{"/renew", ".."}, false, eZtHelperRenew},
        {{"/renew", "-s"}, false, eZtHelperRenew}, // an option of the client
        {{"/renew", "**"}, false, eZtHelperRenew},
        {{"/renew", std::string("et\0h", 4)}, false, eZtHelperRenew},
        {{"/renew", "\xd0\xb2\xd0\xbf"}, false, eZtHelperRenew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Args.empty() ? "(none)" : c.m_Args.back());
        ZtHelperRequest request;
        std::string reason;
        EXPECT_EQ(ZtParseHelperRequest(c.m_Args, request, reason), c.m_Ok) << reason;
        if (c.m_Ok) {
            EXPECT_EQ(request.m_Command, c.m_Command);
            EXPECT_EQ(request.m_ConnectionName, c.m_Args[1]);
        } else {
            EXPECT_FALSE(reason.empty());
        }
    }
}

TEST(HelperRequest, StartArgumentsAreZeroEndedTextsOfBoundedSize) {
    Args args;
    const uint8_t two[] = {'/', 'r', 0, 'x', 0};
    EXPECT_TRUE(PlatformParseServiceStartArgs(two, sizeof two, args));
    EXPECT_EQ(args, (Args{"/r", "x"}));
    const uint8_t open[] = {'/', 'r', 0, 'x'};
    EXPECT_FALSE(PlatformParseServiceStartArgs(open, sizeof open, args)) << "the last text is not ended";
    std::vector<uint8_t> many(kPlatformServiceMaxArgs + 1, 0);
    EXPECT_FALSE(PlatformParseServiceStartArgs(many.data(), many.size(), args));
    std::vector<uint8_t> huge(kPlatformServiceMaxArgBytes + 1, 'a');
    huge.back() = 0;
    EXPECT_FALSE(PlatformParseServiceStartArgs(huge.data(), huge.size(), args));
    EXPECT_TRUE(PlatformParseServiceStartArgs(nullptr, 0, args));
    EXPECT_TRUE(args.empty());
}

// A DHCP client that fails the first N passes per adapter and verb, records
// each pass, and can be held in a pass until released.
class CScriptedClient : public IZtDhcpClient {
public:
    bool Release(const std::string& adapter, int32_t& error) override {
        return Pass("release " + adapter, error);
    }
    bool Renew(const std::string& adapter, int32_t& error) override {
        return Pass("renew " + adapter, error);
    }

    bool Pass(const std::string& call, int32_t& error) {
        std::unique_lock<std::mutex> hold(m_Lock);
        m_Calls.push_back(call);
        m_Changed.notify_all();
        m_Changed.wait(hold, [this] { return !m_Hold; });
        int32_t& left = m_FailuresLeft[call];
        if (m_Always.count(call) || left > 0) {
            left--;
            error = 121;
            return false;
        }
        return true;
    }
    Lines Calls() {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Calls;
    }
    void SetHold(bool on) {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Hold = on;
        m_Changed.notify_all();
    }
    void WaitForCalls(size_t n) {
        std::unique_lock<std::mutex> hold(m_Lock);
        m_Changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_Calls.size() >= n; });
    }

    std::map<std::string, int32_t> m_FailuresLeft;
    std::set<std::string> m_Always;

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    Lines m_Calls;
    bool m_Hold = false;
};

std::vector<PlatformAdapterEntry> Table() {
    return {{2, "eth0"}, {3, "VPN"}, {4, "wan"}};
}

struct CRecords {
    std::mutex m_Lock;
    Lines m_Lines;
    void Add(bool error, const std::string& text) {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Lines.push_back((error ? "E " : "I ") + text);
    }
    size_t Count(const std::string& part) {
        std::lock_guard<std::mutex> hold(m_Lock);
        return size_t(std::count_if(m_Lines.begin(), m_Lines.end(),
                                    [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
};

ZtHelperRequest Request(const std::string& command, const std::string& name) {
    ZtHelperRequest r;
    std::string reason;
    EXPECT_TRUE(ZtParseHelperRequest({command, name}, r, reason)) << reason;
    return r;
}

TEST(HelperWork, MatchesByNameAndRunsTheCommandWithItsAttempts) {
    struct Case {
        const char* m_Command;
        const char* m_Name;
        std::map<std::string, int32_t> m_Fail;
        std::set<std::string> m_Always;
        Lines m_Calls;
        int32_t m_Matched, m_Failures;
        size_t m_ErrorRecords;
    };
    const Lines renew4 = {"renew VPN", "renew VPN", "renew VPN", "renew VPN"};
    auto join = [](Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        // another case of the name matches; one pass suffices
        {"/renew", "vpn", {}, {}, {"renew VPN"}, 1, 0, 0},
        {"/renew", "nosuch", {}, {}, {}, 0, 0, 0},
        // the third attempt succeeds after two logged failures
        {"/renew", "VPN", {{"renew VPN", 2}}, {}, {"renew VPN", "renew VPN", "renew VPN"}, 1, 0, 2},
        // every adapter; one without DHCP fails its four attempts
        {"/release",
         "*",
         {},
         {"release wan"},
         {"release eth0", "release VPN", "release wan", "release wan", "release wan", "release wan"},
         3,
         1,
         4},
        // renewal fails four times: release, then one more renewal
        {"/renew2",
         "VPN",
         {{"renew VPN", 4}},
         {},
         join(join(renew4, {"release VPN"}), {"renew VPN"}),
         1,
         0,
         4},
        // and when the release fails too, no renewal follows it
        {"/renew2",
         "VPN",
         {},
         {"renew VPN", "release VPN"},
         join(renew4, {"release VPN", "release VPN", "release VPN", "release VPN"}),
         1,
         1,
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.m_Command) + " " + c.m_Name);
        CScriptedClient client;
        client.m_FailuresLeft = c.m_Fail;
        client.m_Always = c.m_Always;
        CRecords records;
        CZtHelperWork work(
            client, [&](bool e, const std::string& t) { records.Add(e, t); }, Table);
        int32_t failures = -1;
        EXPECT_EQ(work.Run("ZTSvcHlp", Request(c.m_Command, c.m_Name), &failures), c.m_Matched);
        EXPECT_EQ(failures, c.m_Failures);
        EXPECT_EQ(client.Calls(), c.m_Calls);
        EXPECT_EQ(records.Count("E Error 00000079(121) while "), c.m_ErrorRecords);
        EXPECT_EQ(records.Count(std::string("I ZTSvcHlp ") + c.m_Command + " " + c.m_Name), 1u);
    }
}

TEST(HelperWork, WritesTheAttemptRecords) {
    CScriptedClient client;
    client.m_FailuresLeft = {{"renew VPN", 4}};
    CRecords records;
    CZtHelperWork work(
        client, [&](bool e, const std::string& t) { records.Add(e, t); }, Table);
    work.Run("ZTSvcHlp", Request("/renew2", "VPN"));
    EXPECT_EQ(records.m_Lines,
              (Lines{"I ZTSvcHlp /renew2 VPN", "I renewing IP address for adapter VPN",
                     "E Error 00000079(121) while renewing IP address for adapter VPN, retrying...",
                     "I renewing IP address for adapter VPN, retry 1",
                     "E Error 00000079(121) while renewing IP address for adapter VPN, retrying...",
                     "I renewing IP address for adapter VPN, retry 2",
                     "E Error 00000079(121) while renewing IP address for adapter VPN, retrying...",
                     "I renewing IP address for adapter VPN, retry 3",
                     "E Error 00000079(121) while renewing IP address for adapter VPN, retrying...",
                     "I releasing IP address for adapter VPN", "I renewing IP address for adapter VPN"}));
}

std::mutex g_EventsLock;
Lines g_Events;

void EventSink(const std::string& source, int32_t type, uint32_t, const std::string& text) {
    std::lock_guard<std::mutex> hold(g_EventsLock);
    g_Events.push_back(source + "|" + (type == ePlatformEventError ? "error" : "info") + "|" + text);
}

bool HasEvent(const std::string& part) {
    std::lock_guard<std::mutex> hold(g_EventsLock);
    for (const std::string& e : g_Events)
        if (e.find(part) != std::string::npos)
            return true;
    return false;
}

// The service in this process on a scratch run folder, over the scripted
// client; requests go through the same call the firewall service makes.
class HelperLoop : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(g_EventsLock);
            g_Events.clear();
        }
        PlatformSetEventSink(&EventSink);
        m_Thread = std::thread([this] { m_Ran = m_Service.Run("ZTSvcHlp /noservice"); });
        // the default work of the start finds no "VPN" here and ends at once
        for (int i = 0; i < 500 && !std::filesystem::exists(m_Run.File("ZTSvcHlp.sock")); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(m_Run.File("ZTSvcHlp.sock")));
        // a request while that work runs would be refused as busy
        for (int i = 0; i < 500 && (!HasEvent("ZTSvcHlp: ZTSvcHlp /renew2 VPN") || m_Service.Busy()); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(m_Service.Busy());
    }
    void TearDown() override {
        m_Client.SetHold(false);
        m_Service.Stop();
        m_Thread.join();
        EXPECT_TRUE(m_Ran);
        EXPECT_FALSE(std::filesystem::exists(m_Run.File("ZTSvcHlp.sock")));
        PlatformSetEventSink(nullptr);
    }
    // The start's status: 0, or the refusal.
    int32_t Start(const Args& args, bool wait) {
        return PlatformServiceStartWithArgs("ZTSvcHlp", args, wait, 10000) ? 0 : PlatformGetLastError();
    }

    CScratchFolder m_Run{CScratchFolder::eRun, "zt-svchlp"};
    CScriptedClient m_Client;
    CZtHelperService m_Service{m_Client, [] {
                                   return std::vector<PlatformAdapterEntry>{{2, "eth0"}, {4, "wan"}};
                               }};
    std::thread m_Thread;
    bool m_Ran = false;
};

TEST_F(HelperLoop, AcceptsKnownAdaptersAndRefusesTheRest) {
    EXPECT_TRUE(HasEvent("ZTSvcHlp|info|ZTSvcHlp: default arguments: /renew2 VPN"));
    struct Case {
        Args m_Args;
        bool m_Wait;
        int32_t m_Status;
    };
    const Case cases[] = {
        {{"/renew", "ETH0"}, true, 0},
        {{"/release", "*"}, true, 0},
        {{"/renew", "eth1"}, true, kZtHelperUnknownAdapter},
        {{"/renew", "eth0;id"}, true, kPlatformServiceBadArguments},
        {{"/renew", std::string(200, 'e')}, false, kPlatformServiceBadArguments},
        {{"/format", "eth0"}, false, kPlatformServiceBadArguments},
        {{"/renew"}, false, kPlatformServiceBadArguments},
        {{"/renew", "eth0"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Args.size() > 1 ? c.m_Args[1] : "(one)");
        EXPECT_EQ(Start(c.m_Args, c.m_Wait), c.m_Status);
    }
    m_Client.WaitForCalls(4);
    EXPECT_EQ(m_Client.Calls(), (Lines{"renew eth0", "release eth0", "release wan", "renew eth0"}));
    EXPECT_TRUE(HasEvent("ZTSvcHlp|error|ZTSvcHlp: refused: no adapter eth1"));
    EXPECT_TRUE(HasEvent("ZTSvcHlp|info|ZTSvcHlp: arguments: /release *"));

    // a malformed datagram (its last text not ended) is refused too
    int fd = PlatformDeviceOpen("ZTSvcHlp");
    ASSERT_GE(fd, 0);
    uint32_t returned = 0;
    EXPECT_EQ(
        PlatformDeviceIoControl(fd, kPlatformServiceStart, "/renew", 6, nullptr, 0, &returned, -1, 5000),
        uint32_t(kPlatformServiceBadArguments));
    PlatformDeviceClose(fd);
}

TEST_F(HelperLoop, OneWorkAtATimeAndAFailedWorkAnswersAWaitingCaller) {
    m_Client.SetHold(true);
    EXPECT_EQ(Start({"/renew", "eth0"}, false), 0);
    m_Client.WaitForCalls(1);
    EXPECT_EQ(Start({"/renew", "wan"}, false), kZtHelperBusy) << "refused while the first work runs";
    EXPECT_EQ(Start({"/release", "wan"}, true), kZtHelperBusy);
    m_Client.SetHold(false);
    m_Client.m_Always = {"renew wan"};
    // the first work's thread ends after its answer: a retry gets through
    int32_t status = kZtHelperBusy;
    for (int i = 0; i < 200 && status == kZtHelperBusy; i++) {
        status = Start({"/renew", "wan"}, true);
        if (status == kZtHelperBusy)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, kZtHelperWorkFailed);
    EXPECT_EQ(m_Client.Calls(), (Lines{"renew eth0", "renew wan", "renew wan", "renew wan", "renew wan"}));
}

TEST_F(HelperLoop, RefusesPeersOtherThanRootAndItsOwnUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer under another user";
    // The socket's mode already keeps others out; open it to see the
    // credential check itself.
    chmod(m_Run.Path().c_str(), 0755);
    chmod(m_Run.File("ZTSvcHlp.sock").c_str(), 0666);
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        bool ok = PlatformServiceStartWithArgs("ZTSvcHlp", {"/renew", "eth0"}, false, 5000);
        _exit(ok ? 11 : PlatformGetLastError() == kPlatformServiceAccessDenied ? 0 : 12);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(m_Client.Calls().empty());
}

// The switches where systemd runs in a scratch root: each becomes the
// systemctl command lines that the fake systemctl on PATH records.
class HelperSwitches : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZELTRANE_SYSTEM_ROOT", m_Root.Path().c_str(), 1);
        ZtHelperSkeleton().SetWaitScale(0);
        ZtHelperSkeleton().SetBinary("/bin/true");
        PlatformSetEventSink(&EventSink);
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
    }
    void TearDown() override {
        setenv("PATH", m_Path.c_str(), 1);
        unsetenv("ZT_FAKE_SYSTEMCTL_LOG");
        unsetenv("ZT_FAKE_SYSTEMCTL_REFUSE");
        unsetenv("ZELTRANE_SYSTEM_ROOT");
        ZtHelperSkeleton().SetWaitScale(100);
        ZtHelperSkeleton().SetBinary("");
        PlatformSetEventSink(nullptr);
    }
    int Run(std::vector<const char*> words) {
        words.insert(words.begin(), "ZTSvcHlp");
        return ZtHelperServiceMain(int(words.size()), const_cast<char**>(words.data()));
    }
    Lines Commands() {
        Lines lines;
        std::istringstream in(m_Root.ReadFile("systemctl.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::filesystem::remove(m_Root.File("systemctl.log"));
        return lines;
    }
    bool Installed() { return PlatformServiceIsInstalled("ZTSvcHlp"); }

    CScratchFolder m_Root{CScratchFolder::eHome | CScratchFolder::eRun, "zt-svchlp-root"};
    std::string m_Path;
};

TEST_F(HelperSwitches, InstallStartStopUninstallAndReinstall) {
    EXPECT_EQ(Run({"/install"}), 0);
    EXPECT_EQ(Commands(),
              (Lines{"daemon-reload", "--quiet enable ZTSvcHlp.service", "--quiet start ZTSvcHlp.service"}));
    std::string unit = m_Root.ReadFile("etc/systemd/system/ZTSvcHlp.service");
    for (const char* line :
         {"# Orvenco Zeltrane helper\n", "\nDescription=Zeltrane helper\n",
          "\nEnvironment=ZELTRANE_SERVICE=ZTSvcHlp\n", "\nExecStart=\"/bin/true\" /noservice\n",
          "\nCapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW CAP_NET_BIND_SERVICE\n",
          "\nWantedBy=multi-user.target\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line << " in\n" << unit;
    EXPECT_EQ(unit.find("CAP_SYS_ADMIN"), std::string::npos)
        << "the helper gets less than the firewall service";

    EXPECT_EQ(Run({"/install"}), 1) << "it exists";
    EXPECT_EQ(Run({"/install", "-opt:other"}), 1);
    EXPECT_EQ(Commands(), Lines{});
    EXPECT_EQ(Run({"/INSTALL", "-OPT:Reinstall"}), 0);
    EXPECT_EQ(Commands(),
              (Lines{"--quiet stop ZTSvcHlp.service", "--quiet disable ZTSvcHlp.service", "daemon-reload",
                     "daemon-reload", "--quiet enable ZTSvcHlp.service", "--quiet start ZTSvcHlp.service"}));

    EXPECT_EQ(Run({"/stop"}), 0);
    EXPECT_EQ(Commands(), Lines{"--quiet stop ZTSvcHlp.service"});
    EXPECT_EQ(Run({"word", "/Start"}), 0) << "unknown words are skipped";
    EXPECT_EQ(Commands(), Lines{"--quiet start ZTSvcHlp.service"});
    setenv("ZT_FAKE_SYSTEMCTL_REFUSE", "start", 1);
    EXPECT_EQ(Run({"/start"}), 1) << "a refused start fails the switch";
    unsetenv("ZT_FAKE_SYSTEMCTL_REFUSE");
    Commands();

    EXPECT_EQ(Run({"/uninstall", "/install"}), 0) << "only the first switch acts";
    EXPECT_EQ(Commands(),
              (Lines{"--quiet stop ZTSvcHlp.service", "--quiet disable ZTSvcHlp.service", "daemon-reload"}));
    EXPECT_FALSE(Installed());
    EXPECT_EQ(Run({"/uninstall"}), 0) << "not installed: quietly done";
    EXPECT_EQ(Run({"/stop"}), 0);
    EXPECT_EQ(Run({"/start"}), 1) << "not installed";
    EXPECT_TRUE(Commands().empty());

    EXPECT_EQ(Run({"/nothing"}), 0);
    EXPECT_TRUE(HasEvent("ZTSvcHlp|error|ZTSvcHlp: StartServiceCtrlDispatcher():"));
}

} // namespace
