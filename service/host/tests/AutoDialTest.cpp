// The dial-up keeper on a dial-up layer without entries, its event log
// file, the connection check and the dynamic-DNS update against loopback
// HTTP and HTTPS peers.
#include "service/host/tests/HostTestSupport.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "service/host/AutoDialRasThread.h"
#include "service/host/tests/PeerProcess.h"

namespace {

std::mutex g_PostedLock;
std::vector<std::string> g_Posted;

void Capture(int32_t code, const CQelString& text) {
    std::lock_guard<std::mutex> hold(g_PostedLock);
    g_Posted.push_back(std::to_string(code) + " " + std::string(text.View()));
}

class AutoDial : public CHostTest {
protected:
    void SetUp() override {
        CHostTest::SetUp();
        QelSetZTNotifyHook(&Capture);
        g_Posted.clear();
    }
    std::string Url(const CPeerProcess& peer, const std::string& rest) {
        return "http://127.0.0.1:" + std::to_string(peer.Port()) + rest;
    }
    CQelAutoDialRasThread m_Keeper;
};

TEST_F(AutoDial, SettingsAreBoundedAndTheSwitchIsExact) {
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse("<Settings AutoDialRas=\"True\" AutoDialRasConnectionStatusCheckingTime=\"5\" "
                          "AutoDialRasCheckConnectionFailedCountUntilDisconnectingToReconnect=\"0\" "
                          "AutoDialRasCheckConnectionPeriod=\"x\"/>"));
    SZtAutoDialSettings s = SZtAutoDialSettings::Read(doc.GetRootElement());
    EXPECT_FALSE(s.m_On) << "\"True\" is not \"true\"";
    EXPECT_EQ(s.m_StatusSeconds, 10);
    EXPECT_EQ(s.m_FailuresToReconnect, 1);
    EXPECT_EQ(s.m_CheckSeconds, 120);

    // The event log file stays in the program folder.
    for (const char* name : {"../x", "/var/log/ras.txt", "Logs\\ras.txt", "ZT.xml"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(doc.Parse(CQelString("<Settings AutoDialRasLogFileName=\"") + name + "\"/>"));
        EXPECT_EQ(SZtAutoDialSettings::Read(doc.GetRootElement()).m_LogFile, CQelString());
    }
    ASSERT_TRUE(doc.Parse("<Settings AutoDialRasLogFileName=\"ras.txt\"/>"));
    EXPECT_EQ(SZtAutoDialSettings::Read(doc.GetRootElement()).m_LogFile, CQelString("ras.txt"));
}

TEST_F(AutoDial, ThereIsNoEntryToDial) {
    EXPECT_FALSE(GetRasConnStatus("Provider", nullptr, nullptr, nullptr));
    EXPECT_FALSE(m_Keeper.Dial("Provider"));
    EXPECT_EQ(m_Keeper.m_hRasConn, 0u);
    EXPECT_EQ(CHostLog::Count("RasGetEntryDialParams() for Provider: windows ras error(623) message is "), 1)
        << CHostLog::All();
    EXPECT_FALSE(m_Keeper.IsConnected());
    EXPECT_FALSE(m_Keeper.HangUp(false));
}

TEST_F(AutoDial, EventFileStartsWithTheMarkAndEndsLinesWithCrLf) {
    m_Keeper.m_LogFileName = m_Home.File("dial.log").c_str();
    m_Keeper.m_EntryName = "Provider";
    m_Keeper.LogEvent(2, CQelString());
    m_Keeper.LogEvent(7, "two\nlines");
    m_Keeper.LogEvent(9, "ignored");
    std::string file = m_Home.ReadFile("dial.log");
    ASSERT_GE(file.size(), 3u);
    EXPECT_EQ(file.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(file.find("\xEF\xBB\xBF", 3), std::string::npos) << "one mark only";
    EXPECT_NE(file.find("15.03.2024 12:00:00 connected to Provider\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find(" two\r\nlines\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("ignored"), std::string::npos);
}

TEST_F(AutoDial, ConnectionCheckCountsAnyAnswer) {
    CPeerProcess peer(m_Home.File("check.txt"), {"404 gone"});
    ASSERT_GT(peer.Port(), 0);
    EXPECT_EQ(m_Keeper.CheckConnection(("GET " + Url(peer, "/index.html")).c_str()), 1);
    EXPECT_EQ(m_Keeper.CheckConnection(("  " + Url(peer, "")).c_str()), 1);
    std::string got = peer.Recorded();
    EXPECT_NE(got.find("GET /index.html HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(peer.Port())),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("HEAD / HTTP/1.1\n"), std::string::npos) << got;
    EXPECT_NE(got.find("User-Agent: Zeltrane connection checker"), std::string::npos);
    for (const char* unusable : {"ftp://127.0.0.1/", "http:///path", "", "HEAD "}) {
        SCOPED_TRACE(unusable);
        EXPECT_EQ(m_Keeper.CheckConnection(unusable), 0);
    }
    EXPECT_EQ(m_Keeper.CheckConnection("http://127.0.0.1:1/"), -1) << "nobody listens";
}

struct DnsCase {
    const char* body;
    const char* posted; // "" for none
};

TEST_F(AutoDial, DynamicDnsAnswersArePostedAndLogged) {
    const DnsCase cases[] = {
        {"good 10.1.2.3", "39 good 10.1.2.3"},
        {"nochg   10.1.2.3\\n", "39 nochg 10.1.2.3"},
        {"ok: x=10.1.2.3", "39 good 10.1.2.3"},
        {"abuse", "39 abuse"},
        {"badauth", ""},
    };
    std::vector<std::string> answers;
    for (const DnsCase& c : cases)
        answers.push_back(std::string("200 ") + c.body);
    CPeerProcess peer(m_Home.File("ddns.txt"), answers);
    ASSERT_GT(peer.Port(), 0);
    m_Keeper.m_DnsServer = Url(peer, "").c_str();
    m_Keeper.m_LogFileName = m_Home.File("dial.log").c_str();
    for (const DnsCase& c : cases) {
        SCOPED_TRACE(c.body);
        g_Posted.clear();
        EXPECT_EQ(m_Keeper.UpdateDynamicDns("user", "s3cret", "home.example"), 1);
        if (*c.posted)
            EXPECT_EQ(g_Posted, std::vector<std::string>{c.posted});
        else
            EXPECT_TRUE(g_Posted.empty());
    }
    EXPECT_NE(m_Home.ReadFile("dial.log").find("Zeltrane Dynamic DNS message: badauth"), std::string::npos);
    std::string got = peer.Recorded();
    EXPECT_NE(got.find("GET /dyndns/update.cgi?hostname=home.example&TimeToLive=240000 HTTP/1.1"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("Authorization: Basic dXNlcjpzM2NyZXQ="), std::string::npos) << got;
    EXPECT_EQ(CHostLog::All().find("s3cret"), std::string::npos) << "the password never reaches the log";
    EXPECT_EQ(CHostLog::All().find("dXNlcjpzM2NyZXQ="), std::string::npos);

    EXPECT_EQ(m_Keeper.UpdateDynamicDns("user", "", "home.example"), 1);
    EXPECT_NE(peer.Recorded().find("Authorization: Basic dXNlcjo="), std::string::npos)
        << "an empty password";
    EXPECT_EQ(m_Keeper.UpdateDynamicDns("", "x", "home.example"), 0);
    EXPECT_EQ(m_Keeper.UpdateDynamicDns("user", "x", ""), 0);
    m_Keeper.m_DnsServer = CQelString();
    EXPECT_EQ(m_Keeper.UpdateDynamicDns("user", "x", "home.example"), 0) << "no server set: off";
}

TEST_F(AutoDial, DynamicDnsOverHttpsChecksTheServer) {
    std::string cert = m_Home.File("cert.pem"), key = m_Home.File("key.pem");
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -addext "
                      "subjectAltName=DNS:localhost -keyout " +
                      key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    CPeerProcess peer(m_Home.File("tls.txt"), {"--tls", cert, key, "200 good 10.9.8.7"});
    ASSERT_GT(peer.Port(), 0);
    m_Keeper.m_DnsServer = ("https://localhost:" + std::to_string(peer.Port())).c_str();
    m_Keeper.m_DnsCaFile = cert.c_str();
    EXPECT_EQ(m_Keeper.UpdateDynamicDns("user", "s3cret", "home.example"), 1) << CHostLog::All();
    EXPECT_EQ(g_Posted, std::vector<std::string>{"39 good 10.9.8.7"});
    EXPECT_NE(peer.Recorded().find("Authorization: Basic dXNlcjpzM2NyZXQ="), std::string::npos);

    g_Posted.clear();
    m_Keeper.m_DnsCaFile = CQelString(); // the system's authorities do not know it
    EXPECT_EQ(m_Keeper.UpdateDynamicDns("user", "s3cret", "home.example"), -1);
    EXPECT_TRUE(g_Posted.empty());
    EXPECT_GE(CHostLog::Count("certificate is refused"), 1) << CHostLog::All();
}

// The certificate must name the server as the URL names it, an address
// literal by an address entry and a host name by a name entry.
TEST_F(AutoDial, DynamicDnsOverHttpsChecksTheNameOrAddressOfTheUrl) {
    struct Case {
        const char* names; // the certificate's subjectAltName
        const char* host;  // as the URL gives it
        int32_t result;
    } cases[] = {
        {"IP:127.0.0.1", "127.0.0.1", 1},
        {"DNS:localhost", "127.0.0.1", -1},
        {"DNS:127.0.0.1", "127.0.0.1", -1},
        {"IP:127.0.0.1", "localhost", -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.names) + " for " + c.host);
        std::string cert = m_Home.File("c" + std::to_string(n) + ".pem");
        std::string key = m_Home.File("k" + std::to_string(n++) + ".pem");
        std::string cmd = std::string("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=zr-test") +
                          " -addext subjectAltName=" + c.names + " -keyout " + key + " -out " + cert +
                          " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        CPeerProcess peer(m_Home.File("tls.txt"), {"--tls", cert, key, "200 good 10.9.8.7"});
        ASSERT_GT(peer.Port(), 0);
        m_Keeper.m_DnsServer = (std::string("https://") + c.host + ":" + std::to_string(peer.Port())).c_str();
        m_Keeper.m_DnsCaFile = cert.c_str();
        EXPECT_EQ(m_Keeper.UpdateDynamicDns("user", "s3cret", "home.example"), c.result) << CHostLog::All();
    }
}

} // namespace

namespace {

TEST_F(AutoDial, StopEndsTheKeeperInItsFirstWait) {
    auto keeper = std::make_unique<CQelAutoDialRasThread>();
    ASSERT_TRUE(keeper->Start());
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(keeper->Stop(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    keeper.reset();
    EXPECT_EQ(CHostLog::Count("stopping thread"), 1);
}

} // namespace

namespace {

TEST_F(AutoDial, SwitchedOnItTriesToDialAndLogsEachRefusal) {
    // The log file is named relative to the current folder, the program
    // folder in the service.
    std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(m_Home.Path());
    std::string config =
        "<Config><Settings AutoDialRas=\"true\" AutoDialRasPhonebookName=\"Provider\" "
        "AutoDialRasLogFileName=\"keeper.log\" AutoDialRasConnectionStatusCheckingTime=\"10\"/></Config>";
    FILE* f = std::fopen(m_Home.File("ZT.xml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(config.c_str(), f);
    std::fclose(f);
    auto store = std::make_unique<CConfig>();
    g_pConfig = store.get();
    auto keeper = std::make_unique<CQelAutoDialRasThread>();
    keeper->m_FirstWaitMs = 10;
    ASSERT_TRUE(keeper->Start());
    for (int i = 0; i < 100 && CHostLog::Count("RasGetEntryDialParams() for Provider:") == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(keeper->Stop(3000)) << "the pause after a failed dial is cut short";
    keeper.reset();
    g_pConfig = nullptr;
    std::filesystem::current_path(previous);
    EXPECT_EQ(CHostLog::Count("RasGetEntryDialParams() for Provider:"), 1) << CHostLog::All();
    std::string events = m_Home.ReadFile("keeper.log");
    EXPECT_NE(events.find("service is restarted\r\n"), std::string::npos) << events;
    EXPECT_NE(events.find("stopping thread\r\n"), std::string::npos) << events;
    EXPECT_EQ(events.find("connected to"), std::string::npos);
}

} // namespace
