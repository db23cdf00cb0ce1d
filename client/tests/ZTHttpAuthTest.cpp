// The logon session against the landed web server in this process (key
// load, key mismatch, bad and good logons, keep-alives on an injected
// clock, logout) and against scripted peers (reply framing, limits,
// labels, the counter's wrap, time-outs).
#include <gtest/gtest.h>

#include <memory>

#include "client/ClientConfig.h"
#include "client/tests/ClientFolder.h"
#include "client/tests/ClientPeers.h"
#include "client/tests/ClientSession.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "gui/shell/ShellHelpers.h"
#include "platform/Clock.h"
#include "service/vpn/core/VpnRecord.h"

namespace {

using Codes = std::vector<int32_t>;

// A clock that moves only when the test says, read by the socket threads
// while the test moves it.
class CSharedFakeClock : public IPlatformClock {
public:
    int64_t MonotonicMicroseconds() override { return m_Micro.load(); }
    int64_t WallSeconds() override { return 1'700'000'000 + m_Micro.load() / 1000000; }
    void AdvanceMs(int64_t ms) { m_Micro += ms * 1000; }

private:
    std::atomic<int64_t> m_Micro{1'000'000};
};

// Installed before the sockets library (and every thread) starts.
struct SFakeClock {
    SFakeClock() { PlatformSetClock(&m_Clock); }
    ~SFakeClock() { PlatformSetClock(nullptr); }
    CSharedFakeClock m_Clock;
};

class SessionTestBase : public ::testing::Test {
protected:
    SessionTestBase() {
        m_Connection = m_Doc.CreateElement(CQelString("Connection"));
        Set("Name", "lab");
        Set("Address", "127.0.0.1");
    }
    void Set(const char* name, const std::string& value) {
        m_Connection.SetAttribute(CQelString(name), CQelString(value.c_str()));
    }
    std::string Get(const CQelXmlElement& e, const char* name) {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        return std::string(e.GetAttribute(CQelString(name)).View());
    }
    void Login(const char* login, const char* password) {
        ASSERT_TRUE(CZTClientConfig::StoreLogin(m_Connection, CQelString(login), CQelString(password), true));
    }
    // Runs something on the live session under the client lock; false without one.
    bool WithSession(const std::function<void(CZTHttpAuth&)>& f) {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        if (!m_Dialog.m_pSession)
            return false;
        f(*m_Dialog.m_pSession);
        return true;
    }
    int32_t Replies() {
        int32_t n = -1;
        WithSession([&](CZTHttpAuth& s) { n = s.Replies(); });
        return n;
    }
    bool WaitReplies(int32_t n) {
        for (int i = 0; i < 3000; i++) {
            if (Replies() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    CClientFolder m_Folder;
    CQelXmlDocument m_Doc;
    CQelXmlElement m_Connection;
    CRecordingDialog m_Dialog;
};

class SessionTest : public SessionTestBase {
protected:
    SessionTest() { Set("Port", std::to_string(m_Server.Port())); }
    void StoreKey() {
        Set("n", m_Server.N());
        Set("e", m_Server.E());
    }
    CQelSocketsLibrary m_Library;
    CPortalServer m_Server;
};

TEST_F(SessionTest, UpdateKeysStoresTheKeyWithoutLoggingOn) {
    ASSERT_TRUE(m_Server.Started());
    Login("alice", "secret");
    {
        CSessionRun run(m_Dialog, m_Connection, CZTHttpAuth::eLoadKey);
        ASSERT_FALSE(run.Failed());
        ASSERT_TRUE(m_Dialog.WaitEnd());
    }
    EXPECT_EQ(m_Dialog.Codes(), (Codes{eAuthKeyLoaded, eAuthQuietEnd}));
    EXPECT_EQ(Get(m_Dialog.m_KeyExchange, "n"), m_Server.N());
    EXPECT_EQ(Get(m_Dialog.m_KeyExchange, "e"), m_Server.E());
    EXPECT_EQ(StatusText(), "Rsa Key are updated");
    EXPECT_EQ(m_Server.m_Users.m_nLoginCalls, 0);
}

TEST_F(SessionTest, AKeyThatDiffersSendsNoCredentials) {
    ASSERT_TRUE(m_Server.Started());
    Login("alice", "secret");
    std::string other = m_Server.N();
    other[10] = other[10] == 'A' ? 'B' : 'A';
    struct {
        const char* m_What;
        std::string m_N, m_E;
    } cases[] = {{"no stored key", "", ""},
                 {"another modulus", other, m_Server.E()},
                 {"another exponent", m_Server.N(), "010001"}};
    for (auto& c : cases) {
        CRecordingDialog dialog;
        m_Connection.RemoveAttribute(CQelString("n"));
        m_Connection.RemoveAttribute(CQelString("e"));
        if (!c.m_N.empty()) {
            Set("n", c.m_N);
            Set("e", c.m_E);
        }
        {
            CSessionRun run(dialog, m_Connection, CZTHttpAuth::eLogon);
            ASSERT_TRUE(dialog.WaitEnd()) << c.m_What;
        }
        EXPECT_EQ(dialog.Codes(), (Codes{eAuthKeyMismatch, eAuthQuietEnd})) << c.m_What;
        EXPECT_EQ(StatusText(), "Rsa public key mismatch") << c.m_What;
    }
    EXPECT_EQ(m_Server.m_Users.m_nLoginCalls, 0);
    // a stored key that is not hexadecimal makes no session
    Set("n", "not hex");
    CSessionRun run(m_Dialog, m_Connection, CZTHttpAuth::eLogon);
    EXPECT_TRUE(run.Failed());
}

TEST_F(SessionTest, AWrongPasswordOpensTheLoginDialog) {
    ASSERT_TRUE(m_Server.Started());
    StoreKey();
    Login("alice", "wrong");
    {
        CSessionRun run(m_Dialog, m_Connection, CZTHttpAuth::eLogon);
        ASSERT_TRUE(m_Dialog.WaitEnd());
    }
    EXPECT_EQ(m_Dialog.Codes(), (Codes{eAuthBadLogin, eAuthQuietEnd}));
    EXPECT_EQ(StatusText(), "Bad Login");
    EXPECT_EQ(m_Server.m_Users.m_nLoginCalls, 1);
    EXPECT_EQ(m_Server.m_Users.LogonOf(kClientLoopback), -1);
}

TEST_F(SessionTest, AGoodLogonRunsUntilTheLogout) {
    ASSERT_TRUE(m_Server.Started());
    StoreKey();
    Login("alice", "secret");
    Set("StartupPage", "http://www.zeltrane.lab/");
    CSessionRun run(m_Dialog, m_Connection, CZTHttpAuth::eLogon);
    ASSERT_TRUE(m_Dialog.WaitCount(eAuthStateChanged, 1));
    // the login page, the login block and the first keep-alive answered
    ASSERT_TRUE(WaitReplies(3));
    EXPECT_EQ(m_Server.m_Users.LogonOf(kClientLoopback), 7);
    bool loggedOn = false;
    WithSession([&](CZTHttpAuth& s) { loggedOn = s.IsLoggedOn(); });
    EXPECT_TRUE(loggedOn);
    EXPECT_NE(StatusText().find(", login is successful"), std::string::npos) << StatusText();
    EXPECT_NE(StatusText().find("Connected to 127.0.0.1 (127.0.0.1:"), std::string::npos) << StatusText();
    Codes codes = m_Dialog.Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), int32_t(eAuthOpenStartPage)), codes.end());

    run.Disconnect();
    ASSERT_TRUE(m_Dialog.WaitEnd());
    EXPECT_EQ(m_Dialog.Codes().back(), eAuthClosed);
    EXPECT_EQ(StatusText(), "Connection is closed");
    for (int i = 0; i < 200 && m_Server.m_Users.LogonOf(kClientLoopback) != -1; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_Server.m_Users.LogonOf(kClientLoopback), -1);
}

std::vector<std::vector<std::string>> g_Launched;

bool RecordingLauncher(const std::vector<std::string>& argv, int* pid) {
    g_Launched.push_back(argv);
    *pid = 0;
    return true;
}

TEST_F(SessionTest, TheGatewayBecomesTheDefaultRouteInOneStep) {
    ASSERT_TRUE(m_Server.Started());
    const QelProcessLauncher saved = g_ProcessLauncher;
    g_ProcessLauncher = RecordingLauncher;
    struct {
        const char* m_Gateway;
        bool m_Routed;
    } cases[] = {{"10.77.1.1", true},
                 {"", false},
                 {"gw.lab", false},
                 {"10.0.0.1; reboot", false},
                 {"10.0.0.256", false}};
    for (auto& c : cases) {
        g_Launched.clear();
        CRecordingDialog dialog;
        Set("Gateway", c.m_Gateway);
        {
            CSessionRun run(dialog, m_Connection, CZTHttpAuth::eLoadKey);
            ASSERT_TRUE(dialog.WaitEnd()) << c.m_Gateway;
        }
        if (!c.m_Routed) {
            EXPECT_TRUE(g_Launched.empty()) << c.m_Gateway;
            continue;
        }
        std::vector<std::string> route = {"ip",  "route",     "replace", "default",
                                          "via", c.m_Gateway, "metric",  "20"};
        if (::geteuid() != 0)
            route.insert(route.begin(), "pkexec");
        ASSERT_EQ(g_Launched.size(), 1u);
        EXPECT_EQ(g_Launched[0], route);
    }
    g_ProcessLauncher = saved;
}

TEST_F(SessionTest, ALoginLongerThan255BytesIsCutBeforeItIsSent) {
    ASSERT_TRUE(m_Server.Started());
    StoreKey();
    const std::string name(255, 'n');
    m_Server.m_Users.m_Users[name] = {std::string(255, 'p'), 11};
    Login((name + "tail beyond the limit").c_str(), (std::string(255, 'p') + "more").c_str());
    CSessionRun run(m_Dialog, m_Connection, CZTHttpAuth::eLogon);
    ASSERT_TRUE(WaitReplies(3));
    EXPECT_EQ(m_Server.m_Users.LogonOf(kClientLoopback), 11);
}

// The keep-alives on the injected clock: each 120 s, each taken by the gateway.
class KeepAliveTest : public SFakeClock, public SessionTest {};

TEST_F(KeepAliveTest, KeepAlivesComeEvery120SecondsWithTheCounterTheGatewayExpects) {
    ASSERT_TRUE(m_Server.Started());
    StoreKey();
    Login("alice", "secret");
    CSessionRun run(m_Dialog, m_Connection, CZTHttpAuth::eLogon);
    ASSERT_TRUE(WaitReplies(3));
    uint32_t counter = 0;
    for (int round = 1; round <= 3; round++) {
        int64_t due = -1;
        WithSession([&](CZTHttpAuth& s) {
            due = s.KeepAliveDueIn();
            counter = s.Counter();
        });
        EXPECT_EQ(due, kZTKeepAliveMicros) << round;
        m_Clock.AdvanceMs(kZTKeepAliveMicros / 1000);
        run.Wake();
        // a keep-alive the gateway refused would close the connection: the
        // reply says it took the counter
        ASSERT_TRUE(WaitReplies(3 + round)) << round;
        uint32_t next = 0;
        ASSERT_TRUE(WithSession([&](CZTHttpAuth& s) { next = s.Counter(); }));
        EXPECT_EQ(next, VpnNextSalt(counter));
        EXPECT_EQ(m_Server.m_Users.LogonOf(kClientLoopback), 7);
    }
    const Codes codes = m_Dialog.Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), int32_t(eAuthStateChanged)), 4);
}

// Scripted gateways: one connection each, the bytes a case gives.
class ScriptedSessionTest : public SessionTestBase {
protected:
    void Use(const CScriptPeer& peer) {
        Set("Port", std::to_string(peer.Port()));
        Set("n", PortalKeyText(ZwTestPortalKeys()->m_N));
        Set("e", PortalKeyText(ZwTestPortalKeys()->m_E));
    }
    static std::string Page(const std::string& salt = "0000ABCD") {
        return "RSA.n=" + PortalKeyText(ZwTestPortalKeys()->m_N) +
               "<br>RSA.e=" + PortalKeyText(ZwTestPortalKeys()->m_E) + "<br>Salt=" + salt + "<br>";
    }
    CQelSocketsLibrary m_Library;
};

TEST_F(ScriptedSessionTest, LoginPagesAndTheirLimits) {
    const std::string page = Page();
    const std::string whole = CScriptPeer::Reply("200 OK", page);
    struct {
        const char* m_What;
        std::vector<std::string> m_Chunks;
        std::string m_Status;
        Codes m_Codes;
    } cases[] = {
        {"split over reads",
         {whole.substr(0, 10), whole.substr(10, 40), whole.substr(50)},
         "Rsa Key are updated",
         {eAuthKeyLoaded, eAuthQuietEnd}},
        {"length in capitals",
         {CScriptPeer::Reply("200 OK", page, "CONTENT-LENGTH: ")},
         "Rsa Key are updated",
         {eAuthKeyLoaded, eAuthQuietEnd}},
        {"no blank after the colon: no body",
         {CScriptPeer::Reply("200 OK", page, "Content-Length:")},
         "RSA.n=",
         {eAuthClosed}},
        {"no length: no body", {"HTTP/1.1 200 OK\r\n\r\n" + page}, "RSA.n=", {eAuthClosed}},
        {"no <br> after the salt",
         {CScriptPeer::Reply("200 OK", page.substr(0, page.size() - 4))},
         "Salt=",
         {eAuthClosed}},
        {"a salt that is not hexadecimal",
         {CScriptPeer::Reply("200 OK", Page("0000XYZW"))},
         "Salt=",
         {eAuthClosed}},
        {"a negative length", {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n"}, "Error", {eAuthClosed}},
        {"a length above 200 KB",
         {"HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + page},
         "Too big answer (> 200KB)",
         {eAuthClosed}},
        {"a head above 200 KB",
         {"HTTP/1.1 200 OK\r\nX: " + std::string(210000, 'x')},
         "Too big answer (> 200KB)",
         {eAuthClosed}},
    };
    for (auto& c : cases) {
        CRecordingDialog dialog;
        CScriptPeer peer([&](CScriptPeer& p, int fd) {
            if (p.ReadRequest(fd).rfind("GET /Login2.html?rnd=", 0) != 0)
                return;
            for (const std::string& chunk : c.m_Chunks) {
                CScriptPeer::Write(fd, chunk);
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // apart, so that reads split them
            }
        });
        Use(peer);
        {
            CSessionRun run(dialog, m_Connection, CZTHttpAuth::eLoadKey);
            ASSERT_TRUE(dialog.WaitEnd()) << c.m_What;
        }
        EXPECT_EQ(StatusText(), c.m_Status) << c.m_What;
        EXPECT_EQ(dialog.Codes(), c.m_Codes) << c.m_What;
    }
}

TEST_F(ScriptedSessionTest, RequestsCarryTheFormsTheGatewayReads) {
    Login("bob", "pw");
    std::string page, login, keepAlive;
    CScriptPeer peer([&](CScriptPeer& p, int fd) {
        page = p.ReadRequest(fd);
        CScriptPeer::Write(fd, CScriptPeer::Reply("200 OK", Page("FFFFFFFF")));
        login = p.ReadRequest(fd);
        CScriptPeer::Write(fd, CScriptPeer::Reply("200 OK", "welcome"));
        keepAlive = p.ReadRequest(fd);
        // two replies in one write: the second is read at once, not at the next read
        CScriptPeer::Write(fd,
                           CScriptPeer::Reply("200 OK", "ok") + CScriptPeer::Reply("404 Not Found", "gone"));
    });
    Use(peer);
    {
        CSessionRun run(m_Dialog, m_Connection, CZTHttpAuth::eLogon);
        ASSERT_TRUE(m_Dialog.WaitEnd());
    }
    // a 404 to a keep-alive is no bad login
    EXPECT_EQ(StatusText(), "Status <> 200");
    const Codes codes = m_Dialog.Codes();
    EXPECT_EQ(codes.back(), eAuthClosed);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), int32_t(eAuthBadLogin)), 0);

    EXPECT_EQ(page.rfind("GET /Login2.html?rnd=", 0), 0u) << page;
    EXPECT_NE(page.find("\r\nHost: 127.0.0.1:" + std::to_string(peer.Port()) + "\r\n"), std::string::npos);
    EXPECT_NE(page.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos);
    EXPECT_NE(page.find("\r\nUser-Agent: ZeltraneClient/1.0\r\n"), std::string::npos);
    ASSERT_EQ(login.rfind("POST /login2 HTTP/1.1\r\n", 0), 0u) << login;
    const std::string body = login.substr(login.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.rfind("Code=", 0), 0u);
    EXPECT_NE(body.find("&rnd="), std::string::npos);
    EXPECT_EQ(body.find("pw"), std::string::npos);
    EXPECT_NE(login.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);

    // the keep-alive after a salt of FFFFFFFF carries counter 1: 39 bytes, the last byte first
    const std::string kaBody = keepAlive.substr(keepAlive.find("\r\n\r\n") + 4);
    ASSERT_EQ(kaBody.rfind("KeepAlive=", 0), 0u) << keepAlive;
    const std::string hex = kaBody.substr(10, kaBody.find('&') - 10);
    ASSERT_EQ(hex.size(), 78u);
    std::string record(39, '\0');
    for (size_t i = 0; i < 39; i++)
        record[38 - i] = char(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    const auto* r = reinterpret_cast<const uint8_t*>(record.data());
    EXPECT_EQ(VpnRecord::LoadBe32(r + 13), 1u);
    EXPECT_EQ(r[3] << 8 | r[4], 14);
}

class ScriptedClockTest : public SFakeClock, public ScriptedSessionTest {};

TEST_F(ScriptedClockTest, AnAnswerThatDoesNotComeEndsTheSession) {
    struct {
        const char* m_What;
        int32_t m_Answered; // requests answered before the silence
    } cases[] = {{"the login page", 0}, {"the login block", 1}, {"a keep-alive", 2}};
    Login("bob", "pw");
    for (auto& c : cases) {
        CRecordingDialog dialog;
        std::atomic<int32_t> asked{0};
        CScriptPeer peer([&](CScriptPeer& p, int fd) {
            for (int32_t i = 0;; i++) {
                if (p.ReadRequest(fd).empty())
                    return;
                asked++;
                if (i >= c.m_Answered)
                    continue;
                CScriptPeer::Write(fd, CScriptPeer::Reply("200 OK", i == 0 ? Page() : "ok"));
            }
        });
        Use(peer);
        CSessionRun run(dialog, m_Connection, CZTHttpAuth::eLogon);
        for (int i = 0; i < 3000 && asked.load() <= c.m_Answered; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(asked.load(), c.m_Answered + 1) << c.m_What;
        m_Clock.AdvanceMs(kZTAnswerMicros / 1000);
        run.Wake();
        ASSERT_TRUE(dialog.WaitEnd()) << c.m_What;
        EXPECT_EQ(StatusText(), "TimeOut") << c.m_What;
        EXPECT_EQ(dialog.Codes().back(), eAuthClosed) << c.m_What;
    }
}

} // namespace
