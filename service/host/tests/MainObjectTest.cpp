// The main object: the notification queue and its order, dialogs and their
// results, applying and saving the configuration text, the scheduled tasks
// with their catch-up, the update check against a loopback server, the
// daily log files and the process statistics.
#include "service/host/tests/HostTestSupport.h"

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "service/host/DailyLogs.h"
#include "service/host/tests/PeerProcess.h"
#include "service/host/VpnLinks.h"
#include "service/host/ZTSheetEmulator.h"
#include "service/vpn/Vpn.h"

namespace {

using MainObject = CHostTest;

TEST_F(MainObject, NotificationsRunInPostingOrder) {
    CZTSheetEmulator& m = Main();
    PostZTNotify(37, "first");
    PostZTNotify(38, "second");
    PostZTNotify(39, "good 10.1.2.3");
    m.DrainQueue();
    EXPECT_EQ(m.m_Dialogs[37].m_Id, 1) << "the first dialog ever gets id 1";
    EXPECT_EQ(m.m_Dialogs[38].m_Id, 2);
    EXPECT_EQ(m.m_Dialogs[39].m_Id, 3);
    EXPECT_EQ(m.m_Dialogs[37].m_Param[0], "first");
    std::string dialogs(m.m_DialogsText.View());
    EXPECT_NE(dialogs.find("<dialog Idx=\"38\" Type=\"1\" Id=\"2\" Param0=\"second\""), std::string::npos)
        << dialogs;
    EXPECT_TRUE(g_ZTNotifyDrained.Wait(0));
}

// A failed VPN connection schedules the next attempt unless a dialog of
// the VPN client waits for the administrator; another part's dialog holds
// nothing back.
TEST_F(MainObject, OnlyTheVpnClientsOwnDialogsHoldItsReconnectionBack) {
    CZTSheetEmulator& m = Main();
    const std::pair<int32_t, bool> cases[] = {{-1, false}, {3, true},   {4, true},   {5, false},
                                              {7, false},  {15, false}, {39, false}, {12, false}};
    for (const auto& [slot, held] : cases) {
        SCOPED_TRACE(slot);
        for (auto& d : m.m_Dialogs)
            d.m_Type = 0;
        if (slot >= 0)
            m.m_Dialogs[slot].m_Type = 1;
        m.m_LastVpnReconnectSeconds = 0;
        m.OnZTNotify(6, CQelString());
        EXPECT_EQ(m.m_LastVpnReconnectSeconds, held ? 0 : ZtVpnReconnectSeconds());
    }
    for (auto& d : m.m_Dialogs)
        d.m_Type = 0;
}

TEST_F(MainObject, DynamicDnsRepliesBecomeDialogTypes) {
    CZTSheetEmulator& m = Main();
    const std::pair<const char*, int32_t> cases[] = {
        {"good 10.1.2.3", 1}, {"nochg 10.1.2.3", 2}, {"abuse", 3}, {"badauth", 256}, {"goodbye", 256}};
    for (const auto& [text, type] : cases) {
        SCOPED_TRACE(text);
        m.OnZTNotify(39, text);
        EXPECT_EQ(m.m_Dialogs[39].m_Type, type);
        EXPECT_EQ(m.m_Dialogs[39].m_Param[0], text);
    }
}

TEST_F(MainObject, DialogResultsAreCheckedThenCloseTheSlot) {
    CZTSheetEmulator& m = Main();
    m.RequestDialog(13, 1);
    int64_t id = m.m_Dialogs[13].m_Id;
    EXPECT_FALSE(m.StoreDialogResult(13, id + 1, -1, nullptr)) << "another id";
    EXPECT_FALSE(m.StoreDialogResult(13, id, 1, nullptr)) << "a positive result";
    EXPECT_FALSE(m.StoreDialogResult(12, m.m_Dialogs[12].m_Id, -1, nullptr)) << "a slot not shown";
    EXPECT_FALSE(m.StoreDialogResult(300, id, -1, nullptr));
    EXPECT_TRUE(m.StoreDialogResult(13, id, -2, nullptr));
    EXPECT_FALSE(m.StoreDialogResult(13, id, -1, nullptr)) << "a result is pending";
    m.DrainQueue(); // action 254
    EXPECT_EQ(m.m_Dialogs[13].m_Type, -2);
    EXPECT_EQ(m.m_Dialogs[13].m_Result, CZTSheetEmulator::kNoResult);
    EXPECT_EQ(std::string(m.m_DialogsText.View()).find("Idx=\"13\""), std::string::npos);
}

const char* const kConfig =
    "<Config>\n <Settings Proxy=\"\"/>\n <VpnRole Password=\"secret\" SavePassword=\"false\"/>\n"
    "</Config>\n";

TEST_F(MainObject, ApplyWritesTheFileOnlyWhenItChanged) {
    CZTSheetEmulator& m = Main(kConfig);
    m.OnZTNotify(32, CQelString());
    std::string file = m_Home.ReadFile("ZT.xml");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.find("secret"), std::string::npos) << "a password not to be saved stays out of the file";
    EXPECT_NE(std::string(m.m_ConfigText.View()).find("secret"), std::string::npos)
        << "but stays in the running configuration";
    EXPECT_EQ(CHostLog::Count("New config is applyed and saved"), 1);
    struct stat before {};
    stat(m_Home.File("ZT.xml").c_str(), &before);
    chmod(m_Home.File("ZT.xml").c_str(), 0600);
    m.OnZTNotify(32, CQelString());
    EXPECT_EQ(CHostLog::Count("Config was not modified"), 1);
    struct stat after {};
    stat(m_Home.File("ZT.xml").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "the file was not replaced";
    EXPECT_EQ(after.st_mode & 0777, 0600u);

    m.m_ConfigText = "<Config><Settings></Config>";
    m.OnZTNotify(32, CQelString());
    EXPECT_EQ(CHostLog::Count("Error in config to be applied"), 1);
    EXPECT_EQ(m_Home.ReadFile("ZT.xml"), file) << "a text that does not parse changes nothing";
}

// A damaged ZT.xml is kept through the service's own applies (the balance
// saves and the one at the end), so the next start finds it as it was; a
// configuration that arrives to be applied is saved.
TEST_F(MainObject, ADamagedFileOutlivesTheServicesOwnApplies) {
    const std::string damaged = "<?xml version=\"1.0\"?>\n<Config>\n <Rules>\n  <Rule Name=\"a\"\n";
    { std::ofstream(m_Home.File("ZT.xml")) << damaged; }
    CConfig config;
    ASSERT_TRUE(config.HasLoadFailed());
    g_pConfig = &config;
    CZTSheetEmulator& m = Main();
    m.OnZTNotify(32, CQelString());
    m.OnZTNotify(34, CQelString());
    delete m_Main; // the end applies and saves once more
    m_Main = nullptr;
    EXPECT_EQ(m_Home.ReadFile("ZT.xml"), damaged);
    EXPECT_EQ(m_Home.ReadFile("ZT.xml.bad"), damaged);
    EXPECT_TRUE(config.HasLoadFailed());

    CZTSheetEmulator& again = Main();
    again.m_ConfigText = kConfig;
    again.OnZTNotify(32, CQelString());
    EXPECT_FALSE(config.HasLoadFailed());
    EXPECT_NE(m_Home.ReadFile("ZT.xml").find("<Settings"), std::string::npos);
    delete m_Main;
    m_Main = nullptr;
    g_pConfig = nullptr;
}

// A key set generated by the VPN reaches the configuration and its file
// (notification 1) and loads back to the same exponent; the imported server
// key goes the same way.
TEST_F(MainObject, AGeneratedVpnKeySetIsWrittenIntoTheConfiguration) {
    CZTSheetEmulator& m = Main(
        "<Config>\n <VpnRole Type=\"StandAlone router\"><RsaKeys/><RsaPublicKey/></VpnRole>\n</Config>\n");
    EnsureVpnAndGenerateKeys();
    ASSERT_NE(g_Vpn, nullptr);
    ASSERT_TRUE(g_Vpn->WaitKeyGeneration(120000));
    m.OnZTNotify(1, CQelString());
    CQelXmlDocument saved;
    ASSERT_TRUE(saved.Parse(m_Home.ReadFile("ZT.xml").c_str()));
    CVpnRsaKeys loaded;
    loaded.ReadKeys(saved);
    CVpnKeysRef inForce = g_Vpn->RsaKeys();
    ASSERT_TRUE(inForce);
    EXPECT_TRUE(loaded.IsComplete());
    EXPECT_TRUE(loaded.m_D == inForce->m_D);
    EXPECT_EQ(saved.GetRootElement().FindChild("VpnRole").FindChild("RsaKeys").GetAttribute("d").Length(),
              288);

    CQelXmlDocument command;
    ASSERT_TRUE(command.Parse(CQelString("<Command n=\"") + VpnHex(inForce->m_N) + "\" e=\"" +
                              VpnHex(inForce->m_E) + "\"/>"));
    ASSERT_TRUE(g_Vpn->ImportPublicKey(command.GetRootElement()));
    ZtVpnWriteKeysIntoMainObject(true);
    m.OnZTNotify(32, CQelString());
    ASSERT_TRUE(saved.Parse(m_Home.ReadFile("ZT.xml").c_str()));
    EXPECT_EQ(saved.GetRootElement().FindChild("VpnRole").FindChild("RsaPublicKey").GetAttribute("n"),
              VpnHex(inForce->m_N));
    inForce.Reset();
    delete m_Main; // the main object's end stops and deletes the VPN
    m_Main = nullptr;
    EXPECT_EQ(g_Vpn, nullptr);
    VpnSetPortalKeys(nullptr);
}

const char* const kCronTab =
    "<Config><CronTab LastTime=\"1710493200\">"
    "<Item id=\"a\" Minute=\"0\" Hour=\"11\" DayOfMonth=\"*\" Month=\"*\" DayOfWeek=\"*\" "
    "Task=\"TaskA\" AtStartupIfInactive=\"true\"/>"
    "<Item id=\"b\" Minute=\"30\" Hour=\"10\" DayOfMonth=\"*\" Month=\"*\" DayOfWeek=\"*\" Task=\"TaskB\" "
    "AtStartupIfInactive=\"true\"/>"
    "<Item id=\"c\" Minute=\"*\" Hour=\"*\" DayOfMonth=\"*\" Month=\"*\" DayOfWeek=\"*\" Task=\"TaskC\" "
    "AtStartupIfInactive=\"true\" Disable=\"true\"/>"
    "<Item id=\"d\" Minute=\"*/1\" Hour=\"*\" DayOfMonth=\"*\" Month=\"*\" DayOfWeek=\"*\" "
    "Task=\"InsertBalancesIntoConfigFile\"/>"
    "<Item id=\"e\" Minute=\"0\" Hour=\"8\" DayOfMonth=\"*\" Month=\"*\" DayOfWeek=\"*\" Task=\"TaskE\" "
    "AtStartupIfInactive=\"true\"/>"
    "</CronTab></Config>";

size_t Where(const std::string& all, const std::string& part) {
    return all.find(part);
}

TEST_F(MainObject, MissedItemsCatchUpAfterTheFirstMinuteInTheirOrder) {
    CZTSheetEmulator& m = Main(kCronTab); // LastTime 09:00, now 12:00
    m.OnCronTabTimer();
    m_Clock.AdvanceMs(30000);
    m_Clock.m_Wall += 30;
    m.OnCronTabTimer();
    EXPECT_EQ(CHostLog::Count("from crontab"), 0) << "nothing runs in the first minute";
    m_Clock.AdvanceMs(30000);
    m_Clock.m_Wall += 30; // 12:01:00
    m.OnCronTabTimer();
    std::string all = CHostLog::All();
    size_t b = Where(all, "TaskB, from crontab id=b"), a = Where(all, "TaskA, from crontab id=a"),
           d = Where(all, "InsertBalancesIntoConfigFile, from crontab id=d");
    ASSERT_NE(b, std::string::npos) << all;
    ASSERT_NE(a, std::string::npos) << all;
    ASSERT_NE(d, std::string::npos) << all;
    EXPECT_LT(b, a) << "10:30 was missed before 11:00";
    EXPECT_LT(a, d) << "the catch-up items come before the item due now";
    EXPECT_EQ(Where(all, "id=c"), std::string::npos) << "a disabled item neither runs nor catches up";
    EXPECT_EQ(Where(all, "id=e"), std::string::npos) << "08:00 was before the last run";
    EXPECT_EQ(CHostLog::Count("Insertion of user balances into disk config file performed by cron tab"), 1);
    EXPECT_GE(CHostLog::Count("User balances are inserted into config and saved"), 1)
        << "and saved once more";

    int before = CHostLog::Count("from crontab");
    m_Clock.m_Wall += 30; // 12:01:30: the same minute
    m.OnCronTabTimer();
    EXPECT_EQ(CHostLog::Count("from crontab"), before);
    m_Clock.m_Wall += 30; // 12:02:00
    m.OnCronTabTimer();
    EXPECT_EQ(CHostLog::Count("InsertBalancesIntoConfigFile, from crontab id=d"), 2);
}

TEST_F(MainObject, UpdateCheckActsOnTheServersAnswers) {
    CPeerProcess peer(m_Home.File("requests.txt"), {"200 <Updates><Zeltrane version=\"1.9.6\"/></Updates>",
                                                    "200 <Updates><Other/></Updates>", "404 missing"});
    ASSERT_GT(peer.Port(), 0);
    std::string config =
        "<Config><Settings UpdateCheckServer=\"http://127.0.0.1:" + std::to_string(peer.Port()) +
        "\"/></Config>";
    CZTSheetEmulator& m = Main(config);
    auto finish = [&] {
        for (int i = 0; i < 100 && g_pUpdateRequest; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m.DrainQueue();
        }
        return g_pUpdateRequest == nullptr;
    };
    m.OnZTNotify(33, CQelString());
    ASSERT_TRUE(finish());
    EXPECT_EQ(CHostLog::Count("Checking for updates: got 200 status code"), 1) << CHostLog::All();
    EXPECT_EQ(CHostLog::Count("Current version of Zeltrane is up to date."), 1);
    EXPECT_EQ(m.m_Dialogs[15].m_Type, 1);
    EXPECT_EQ(m.m_Dialogs[15].m_Param[0], "1.9.6");
    std::string request = peer.Recorded();
    EXPECT_NE(request.find("GET /cgi-bin/updates.cgi?p=Zeltrane&v=1.9.6&l=Eng&pl="), std::string::npos)
        << request;
    EXPECT_NE(request.find("&drv=2.00-74&rnd="), std::string::npos) << request;

    m.OnZTNotify(33, CQelString());
    ASSERT_TRUE(finish());
    EXPECT_EQ(m.m_Dialogs[12].m_Type, 1) << "a reply without the element";
    m.OnZTNotify(33, CQelString());
    ASSERT_TRUE(finish());
    EXPECT_EQ(m.m_Dialogs[12].m_Type, 2) << "an HTTP error";

    m_Engine.m_FirewallUp = false;
    m.OnZTNotify(33, CQelString());
    EXPECT_EQ(g_pUpdateRequest, nullptr) << "no check without the firewall object";
}

// Checks started at once share the one request slot: one request goes out,
// the others find the slot taken.
TEST_F(MainObject, UpdateChecksStartedAtOnceMakeOneRequest) {
    CPeerProcess peer(m_Home.File("requests.txt"),
                      std::vector<std::string>(8, "200 <Updates><Other/></Updates>"));
    ASSERT_GT(peer.Port(), 0);
    CZTSheetEmulator& m =
        Main("<Config><Settings UpdateCheckServer=\"http://127.0.0.1:" + std::to_string(peer.Port()) +
             "\"/></Config>");
    std::vector<std::thread> checks;
    for (int i = 0; i < 8; ++i)
        checks.emplace_back([&] { m.OnZTNotify(33, CQelString()); });
    for (std::thread& t : checks)
        t.join();
    for (int i = 0; i < 100 && g_pUpdateRequest; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m.DrainQueue();
    }
    ASSERT_EQ(g_pUpdateRequest, nullptr);
    std::string requests = peer.Recorded();
    size_t count = 0;
    for (size_t at = requests.find("GET /cgi-bin/"); at != std::string::npos;
         at = requests.find("GET /cgi-bin/", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << requests;
}

// A test authority and a server certificate it signs for the names given
// (a subjectAltName value), made with the openssl tool in the test's folder.
struct STestPki {
    std::string ca, cert, key;
};
bool MakeTestPki(CScratchFolder& home, const std::string& tag, const std::string& names, STestPki& out) {
    out.ca = home.File(tag + "-ca.pem");
    out.cert = home.File(tag + "-cert.pem");
    out.key = home.File(tag + "-key.pem");
    std::string caKey = home.File(tag + "-ca-key.pem"), csr = home.File(tag + ".csr"),
                ext = home.File(tag + ".ext");
    std::ofstream(ext) << "subjectAltName=" << names << "\n";
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=zr-test-ca -keyout " + caKey + " -out " +
        out.ca + " >/dev/null 2>&1 && openssl req -new -newkey rsa:2048 -nodes " +
        "-subj /CN=zr-update -keyout " + out.key + " -out " + csr +
        " >/dev/null 2>&1 && openssl x509 -req -days 1 -in " + csr + " -CA " + out.ca + " -CAkey " + caKey +
        " -CAcreateserial -extfile " + ext + " -out " + out.cert + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Over https:// the update check verifies the server: it acts on the answer
// of a server whose certificate the configured authority signed for the
// URL's host, and refuses (logged, nothing announced) a certificate for
// another name or one no trusted authority signed.
TEST_F(MainObject, UpdateCheckOverHttpsChecksTheServer) {
    STestPki pki, other;
    ASSERT_TRUE(MakeTestPki(m_Home, "good", "DNS:localhost,IP:127.0.0.1", pki));
    ASSERT_TRUE(MakeTestPki(m_Home, "name", "DNS:elsewhere.example", other));
    const std::string answer = "200 <Updates><Zeltrane version=\"9.9.9\"/></Updates>";
    CPeerProcess good(m_Home.File("good.txt"), {"--tls", pki.cert, pki.key, answer});
    CPeerProcess named(m_Home.File("name.txt"), {"--tls", other.cert, other.key, answer});
    ASSERT_GT(good.Port(), 0);
    ASSERT_GT(named.Port(), 0);
    struct Case {
        const char* what;
        CPeerProcess* peer;
        std::string caFile; // UpdateCheckCaFile
        bool verified;
    } cases[] = {
        {"the test authority trusted", &good, pki.ca, true},
        {"a certificate for another name", &named, other.ca, false},
        {"an authority that is not trusted", &good, "", false},
        {"another authority trusted", &good, other.ca, false},
    };
    CZTSheetEmulator& m = Main();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CHostLog::Start();
        m.m_Dialogs[12].m_Type = m.m_Dialogs[15].m_Type = 0;
        CPeerProcess& peer = *c.peer;
        size_t recorded = peer.Recorded().size();
        m.m_ConfigText =
            ("<Config><Settings UpdateCheckServer=\"https://localhost:" + std::to_string(peer.Port()) +
             "/\" UpdateCheckCaFile=\"" + c.caFile + "\"/></Config>")
                .c_str();
        m.m_Doc.Parse(m.m_ConfigText);
        m.OnZTNotify(33, CQelString());
        ASSERT_NE(g_pUpdateRequest, nullptr) << CHostLog::All();
        for (int i = 0; i < 200 && g_pUpdateRequest; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m.DrainQueue();
        }
        ASSERT_EQ(g_pUpdateRequest, nullptr);
        std::string all = CHostLog::All();
        if (c.verified) {
            EXPECT_EQ(CHostLog::Count("Checking for updates: got 200 status code"), 1) << all;
            EXPECT_EQ(CHostLog::Count("New version 9.9.9 of Zeltrane is available"), 1) << all;
            EXPECT_EQ(m.m_Dialogs[15].m_Type, 2);
            EXPECT_NE(peer.Recorded().find("GET /cgi-bin/updates.cgi?p=Zeltrane&v=1.9.6", recorded),
                      std::string::npos);
            EXPECT_NE(peer.Recorded().find("Host: localhost:" + std::to_string(peer.Port())),
                      std::string::npos)
                << peer.Recorded();
        } else {
            EXPECT_EQ(CHostLog::Count("Checking for updates: TLS: the server's certificate is refused"), 1)
                << all;
            EXPECT_EQ(CHostLog::Count("got -1 status code"), 1) << all;
            EXPECT_EQ(CHostLog::Count("New version"), 0) << all;
            EXPECT_EQ(m.m_Dialogs[15].m_Type, 0) << "nothing is announced";
            EXPECT_EQ(m.m_Dialogs[12].m_Type, 2) << "the check asked for reports its failure";
            EXPECT_EQ(peer.Recorded().find("GET /cgi-bin/", recorded), std::string::npos)
                << "no request crossed";
        }
    }
}

TEST_F(MainObject, UpdateCheckRefusesABadHttpsServer) {
    CZTSheetEmulator& m = Main();
    for (const char* server : {"https://", "https://host:0", "https://host:99999", "https://host:8a",
                               "https://|4433", "https://a b"}) {
        SCOPED_TRACE(server);
        CHostLog::Start();
        m.m_ConfigText =
            (std::string("<Config><Settings UpdateCheckServer=\"") + server + "\"/></Config>").c_str();
        m.m_Doc.Parse(m.m_ConfigText);
        m.OnZTNotify(33, CQelString());
        EXPECT_EQ(g_pUpdateRequest, nullptr);
        EXPECT_EQ(CHostLog::Count("Checking for updates: no update server is set") +
                      CHostLog::Count("is not https://host[:port]"),
                  1)
            << CHostLog::All();
    }
}

TEST_F(MainObject, UpdateCheckIsOffWithoutAServer) {
    CZTSheetEmulator& m = Main("<Config><Settings/></Config>");
    m.OnZTNotify(33, CQelString());
    EXPECT_EQ(g_pUpdateRequest, nullptr);
    EXPECT_EQ(CHostLog::Count("no update server is set"), 1);
}

TEST_F(MainObject, DailyLogsGoToTheFileOfTheirDay) {
    CZTSheetEmulator& m = Main();
    m.WriteDailyLogs();
    struct stat st {};
    EXPECT_NE(stat(m_Home.File("Logs").c_str(), &st), 0) << "no traffic, no file";
    ZtAppendDailyLog(eZtHttpLog, "GET http://a/\n");
    ZtAppendDailyLog(eZtTcpLog, "tcp 1\n");
    m.WriteDailyLogs();
    EXPECT_EQ(m_Home.ReadFile("Logs/Http/2024/03/15.txt"), "GET http://a/\n");
    EXPECT_EQ(m_Home.ReadFile("Logs/Tcp/2024/03/15.txt"), "tcp 1\n");
    EXPECT_NE(stat(m_Home.File("Logs/Ftp").c_str(), &st), 0);
    m_Clock.m_Wall = kNoon + 12 * 3600 + 5; // just past midnight
    ZtAppendDailyLog(eZtHttpLog, "GET http://b/\n");
    m.WriteDailyLogs();
    EXPECT_EQ(m_Home.ReadFile("Logs/Http/2024/03/16.txt"), "GET http://b/\n");
    EXPECT_EQ(m_Home.ReadFile("Logs/Http/2024/03/15.txt"), "GET http://a/\n");

    // Crossing 64 KiB writes at once (action 8), not at the next minute.
    ZtAppendDailyLog(eZtFtpLog, std::string(70000, 'x').c_str());
    m.DrainQueue();
    EXPECT_EQ(m_Home.ReadFile("Logs/Ftp/2024/03/16.txt").size(), 70000u);
    // A text at its limit takes no more.
    ZtAppendDailyLog(eZtFtpLog, std::string(kZtDailyLogLimit, 'y').c_str());
    ZtAppendDailyLog(eZtFtpLog, "z");
    m.WriteDailyLogs();
    EXPECT_EQ(m_Home.ReadFile("Logs/Ftp/2024/03/16.txt").size(), 70000u + kZtDailyLogLimit);
}

TEST_F(MainObject, ProcessStatisticsFollowTheProcess) {
    CZTSheetEmulator& m = Main();
    m_Clock.m_Micro += 1000000;
    m.UpdateProcessStats();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    volatile uint64_t spin = 0;
    while (std::chrono::steady_clock::now() < end)
        spin = spin + 1;
    m_Clock.m_Micro += 1000000; // one second of the main object's clock
    m.UpdateProcessStats();
    EXPECT_GE(m.m_Processors, 1);
    EXPECT_GT(m.m_PageFileUsage, 0);
    EXPECT_GE(m.m_PeakPageFileUsage, m.m_PageFileUsage);
    EXPECT_EQ(m.m_dElapsed, 10000000);
    EXPECT_GT(m.m_dKernel + m.m_dUser, 0);
    EXPECT_GT(m.m_CurTotal, 0.0);
    EXPECT_NEAR(m.m_CurTotal, double(m.m_dKernel + m.m_dUser) / 1e7 * 100 / m.m_Processors, 1e-9);
    EXPECT_NEAR(m.m_CurTotal, m.m_CurKernel + m.m_CurUser, 1e-9);
}

} // namespace

namespace {

class CRecordingGui : public IZtGuiLink {
public:
    void NotifyAll(uint32_t what) override { m_Seen.push_back(what); }
    std::vector<uint32_t> m_Seen;
};

TEST_F(CHostTest, FlagBitsReachTheGuiBeforeTheAction) {
    CRecordingGui gui;
    ZtSetGuiLink(&gui);
    CZTSheetEmulator& m = Main();
    m.OnZTNotify(0x300, CQelString()); // the engine after re-reading adapters and routes
    m.OnZTNotify(0x100 | 13, CQelString());
    ZtSetGuiLink(nullptr);
    EXPECT_EQ(gui.m_Seen, (std::vector<uint32_t>{0x100, 0x200, 0x100, 0x4000000}));
    EXPECT_EQ(m.m_Dialogs[13].m_Type, 1);
}

} // namespace

namespace {

class CFakeLogons : public IZtLogons {
public:
    std::vector<SZtLogon> CurrentLogons() override { return m_Logons; }
    void LoginUser(int32_t userId, uint32_t ip, int64_t loginTime, uint32_t lastActivityTick) override {
        m_Restored.push_back({userId, ip, loginTime, lastActivityTick});
    }
    std::vector<SZtLogon> m_Logons, m_Restored;
};

const char* const kUsers =
    "<Config><UsersLists>"
    "<User Id=\"5\" AutomaticRelogon=\"true\"><AutomaticRelogon Ip=\"10.0.0.9\" LoginTime=\"1\" "
    "LastActivity=\"2\"/>"
    "</User>"
    "<User Id=\"6\"><AutomaticRelogon Ip=\"10.0.0.8\" LoginTime=\"1\" LastActivity=\"2\"/></User>"
    "</UsersLists></Config>";

TEST_F(CHostTest, LogonsAreSavedInOrderAndRestoredOnce) {
    CFakeLogons logons;
    ZtSetLogons(&logons);
    ZtSetRestorePending(true);
    m_Clock.m_Micro = 1000000000; // tick 1000000
    CZTSheetEmulator& m = Main(kUsers);
    // the saved record comes back once, its idle time kept
    m.DrainQueue();
    m.DrainQueue();
    ASSERT_EQ(logons.m_Restored.size(), 1u);
    EXPECT_EQ(logons.m_Restored[0].m_UserId, 5);
    EXPECT_EQ(logons.m_Restored[0].m_Ip, 0x0A000009u);
    EXPECT_EQ(logons.m_Restored[0].m_LastActivityTick, uint32_t(1000000 + (2 - kNoon) * 1000));

    const int64_t after2038 = 2208988800; // logons past 2038 keep their times
    logons.m_Logons = {{5, 0x0A000001, kNoon - 100, 1000000 - 30000},
                       {6, 0x0A000002, kNoon, 1000000},
                       {5, 0x0A000003, after2038, 1000000},
                       {5, 0x0A000004, kNoon - 50, 1000000 - 1000}};
    m.OnZTNotify(32, CQelString());
    std::string file = m_Home.ReadFile("ZT.xml");
    size_t a = file.find("Ip=\"10.0.0.1\" LoginTime=\"1710503900\" LastActivity=\"1710503970\"");
    size_t b = file.find("Ip=\"10.0.0.3\" LoginTime=\"2208988800\" LastActivity=\"1710504000\"");
    size_t c = file.find("Ip=\"10.0.0.4\"");
    EXPECT_NE(a, std::string::npos) << file;
    EXPECT_NE(b, std::string::npos) << file;
    EXPECT_TRUE(a < b && b < c) << "in logon order\n" << file;
    EXPECT_EQ(file.find("10.0.0.9"), std::string::npos) << "the stale record went";
    EXPECT_EQ(file.find("10.0.0.2"), std::string::npos) << "user 6 keeps no logons";
    EXPECT_EQ(file.find("10.0.0.8"), std::string::npos) << "nor its stale one";
    ZtSetLogons(nullptr);
}

// The congestion-control list the GUI receives: one server per answered
// link directly under the root, an algorithm usable only with both ports.
TEST(CongestionList, OneServerPerAnsweredLinkWithItsAlgorithms) {
    SZtRelayReport r;
    r.m_Name = CQelString("relay1");
    r.m_Ip = 0x0A000002;
    r.m_Port = 7000;
    r.m_HostOnlyIp = 0x0A000102;
    r.m_PortRange = CQelString("3000-3999");
    r.m_System = CQelString("Linux 6.1");
    r.m_Algorithms.push_back({CQelString("bbr"), CQelString("BBR"), CQelString("one\ntwo"), 3001, 3002});
    r.m_Algorithms.push_back({CQelString("reno"), CQelString("Reno"), CQelString(""), 3003, -1});
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse(ZtCongestionListText({r, r})));
    const CQelXmlNode root = doc.GetRootElement();
    EXPECT_EQ(root.GetName(), "FlowPacingServers");
    int32_t servers = 0;
    const CQelXmlNode server = root.FindChild("CCTcpServer", &servers);
    EXPECT_EQ(servers, 2);
    EXPECT_EQ(server.GetAttribute("Name"), "relay1");
    EXPECT_EQ(server.GetAttribute("ServerBridgedIpPort"), "10.0.0.2:7000");
    EXPECT_EQ(server.GetAttribute("ServerHostOnlyIp"), "10.0.1.2");
    EXPECT_EQ(server.GetAttribute("HostOnlyServersPortRange"), "3000-3999");
    const CQelXmlNode list = server.FindChild("List");
    EXPECT_EQ(list.GetAttribute("System"), "Linux 6.1");
    const CQelXmlNode bbr = list.FindChild("FlowPacing");
    EXPECT_EQ(bbr.GetAttribute("ccName"), "bbr");
    EXPECT_EQ(bbr.GetAttribute("ccLongDescription"), "one\ntwo");
    EXPECT_EQ(bbr.GetAttribute("AcceptServerPort"), "3001");
    EXPECT_EQ(bbr.GetAttribute("ConnectServerPort"), "3002");
    EXPECT_EQ(bbr.GetAttribute("bEnabled"), "true");
    const CQelXmlNode reno = bbr.NextWithSameName();
    EXPECT_EQ(reno.GetAttribute("ccName"), "reno");
    bool found = true;
    reno.GetAttribute("bEnabled", &found);
    EXPECT_FALSE(found) << "no connect port: not usable";
    reno.GetAttribute("ConnectServerPort", &found);
    EXPECT_FALSE(found);
    // no answered link: an empty list
    ASSERT_TRUE(doc.Parse(ZtCongestionListText({})));
    EXPECT_TRUE(doc.GetRootElement().GetFirstChild().IsNull());
}

} // namespace
