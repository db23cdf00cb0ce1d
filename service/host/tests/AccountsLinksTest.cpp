// The accounts and journals as the service plugs them in, through a stop in
// the service's order: the main object saves the configuration, a last
// packet is charged while the engine still runs, the configuration store
// goes, then the journals part writes its last records. The saved balance
// is the start balance less the charge of every record in the day files,
// and the next start has exactly that balance, whether ZT.xml could take
// the final balances or the balances file had to keep them.
#include "service/host/tests/HostTestSupport.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "service/accounts/BalanceCheckpoint.h"
#include "service/accounts/Journals.h"
#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"
#include "service/config/ConfigHooks.h"
#include "service/engine/core/FirewallParts.h"
#include "service/engine/core/Journals.h"
#include "service/engine/frame/PassThrough.h"
#include "service/host/AccountsLinks.h"

namespace {

constexpr double kStart = 1000, kIn = 3, kOut = 5;
constexpr uint32_t kClient = 0x0A4D0102;

const char* const kAccountsConfig =
    "<Config>\n"
    " <UsersLists><User Login=\"anna\" Id=\"7\" Balance=\"1000\" MinimumBalance=\"-1000000\"/></UsersLists>\n"
    " <Journals><Journal Name=\"lab\" Period=\"60\" BillingScheme=\"lab\"/></Journals>\n"
    " <TrafficCost><Entry Name=\"lab\"><Item Dates=\"Sun Mon Tue Wed Thu Fri Sat\" In=\"3\" Out=\"5\"/>"
    "</Entry></TrafficCost>\n"
    "</Config>\n";

class AccountsStop : public CHostTest {
protected:
    void SetUp() override {
        CHostTest::SetUp();
        ZtInstallAccountsLinks();
    }
    void TearDown() override {
        m_Part.reset();
        m_Config.reset();
        g_pConfig = nullptr;
        RemoveAllUsers();
        ZeRegisterFirewallPart(eZeJournals, nullptr);
        ZtConfigHooks().m_pAccounts = nullptr;
        ZtConfigHooks().m_pJournals = nullptr;
        ZeSetJournals(nullptr);
        ZeSetFrameHooks(nullptr);
        ZtSetLogonEnv(nullptr);
        ZtSetJournalEnv(nullptr);
        ZtSetLogons(nullptr);
        CHostTest::TearDown();
    }
    // The firewall object's start: the journals part, then the store, which
    // reads ZT.xml and makes the account and the journal.
    void Start() {
        m_Part = ZeFirewallPartMakerOf(eZeJournals)();
        m_Config = std::make_unique<CConfig>();
        ASSERT_FALSE(m_Config->HasLoadFailed());
        g_pConfig = m_Config.get();
    }
    // The firewall object's end: the store goes before the journals part.
    void Stop() {
        g_pConfig = nullptr;
        m_Config.reset();
        m_Part.reset();
    }
    // What the day files say user 7 was charged.
    double JournalCharge() {
        double charge = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_Home.File("Journals/lab"))) {
            if (e.path().extension() != ".zt")
                continue;
            std::ifstream f(e.path(), std::ios::binary);
            CJournals::CJournal::Rec r;
            while (f.read(reinterpret_cast<char*>(&r), sizeof r)) {
                EXPECT_EQ(r.m_UserId, 7);
                charge += (double(r.m_Counter1) * kIn + double(r.m_Counter2) * kOut) / 1048576;
            }
        }
        return charge;
    }
    double SavedBalance() {
        std::smatch m;
        const std::string file = m_Home.ReadFile("ZT.xml");
        if (!std::regex_search(file, m, std::regex("<User [^>]* Balance=\"([^\"]+)\"")))
            return NAN;
        return std::stod(m[1]);
    }

    std::unique_ptr<IZeFirewallPart> m_Part;
    std::unique_ptr<CConfig> m_Config;
};

TEST_F(AccountsStop, AChargeAfterTheStopsSaveReachesTheSavedBalance) {
    struct Case {
        const char* what;
        bool configWritable; // ZT.xml can take the final balances
    } cases[] = {{"ZT.xml takes them", true}, {"the balances file keeps them", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(m_Home.File("Journals"));
        { std::ofstream(m_Home.File("ZT.xml")) << kAccountsConfig; }
        Start();
        Main();
        ASSERT_TRUE(g_pJournals->Add("lab", 7, kClient, 2000000, 400000, true));
        delete m_Main; // the stop's save
        m_Main = nullptr;
        const std::string stopSave = m_Home.ReadFile("ZT.xml");
        // the last ACK of a download, after the save
        ASSERT_TRUE(g_pJournals->Add("lab", 7, kClient, 52, 52, true));
        if (!k.configWritable) {
            std::filesystem::remove(m_Home.File("ZT.xml"));
            std::filesystem::create_directory(m_Home.File("ZT.xml"));
        }
        Stop();
        const double expected = kStart - JournalCharge();
        SZtBalanceCheckpoint c;
        CQelString error;
        ASSERT_TRUE(ZtLoadBalanceCheckpoint(&c, &error)) << error.CStr();
        EXPECT_EQ(c.m_CleanStop, k.configWritable);
        if (k.configWritable) {
            EXPECT_NEAR(SavedBalance(), expected, 1e-6) << m_Home.ReadFile("ZT.xml");
            EXPECT_EQ(CHostLog::Count("User balances are inserted into config and saved"), 1);
        } else {
            std::filesystem::remove(m_Home.File("ZT.xml"));
            { std::ofstream(m_Home.File("ZT.xml")) << stopSave; }
            ASSERT_EQ(c.m_Balances.size(), 1u);
            EXPECT_NEAR(c.m_Balances[0].m_Balance, expected, 1e-9);
        }

        // the next start: no charge lost, none twice
        Start();
        double balance = NAN;
        EXPECT_TRUE(GetBalance(7, &balance, nullptr));
        EXPECT_NEAR(balance, expected, 1e-6);
        Stop();
        CHostLog::Start();
    }
}

// The engine's look-up of the user at an address, through the links as the
// service installs them: the configuration's fixed addresses (compiled at
// each apply) tell it which addresses to log on, a disabled user's none,
// and an apply that moves them is followed at once.
TEST_F(AccountsStop, TheEnginesLookUpLogsFixedAddressesOnAsEachApplyNamesThem) {
    auto config = [](const char* annaIp, const char* bobDisabled) {
        return std::string("<Config>\n <IpAddressesLists><List name=\"a\"><Ip value=\"") + annaIp +
               "\"/></List><List name=\"b\"><Ip value=\"10.77.1.3\"/></List></IpAddressesLists>\n"
               " <UsersLists><User Login=\"anna\" Id=\"7\" FixedIp=\"a\"/>"
               "<User Login=\"bob\" Id=\"8\" Disabled=\"" +
               bobDisabled + "\" FixedIp=\"b\"/></UsersLists>\n</Config>\n";
    };
    constexpr uint32_t kBob = 0x0A4D0103, kMoved = 0x0A4D0109;
    { std::ofstream(m_Home.File("ZT.xml")) << config("10.77.1.2", "true"); }
    Start();
    EXPECT_EQ(ZeUserOfAddress(kClient), 7);
    EXPECT_EQ(GetLoggedOnUserByIp(kClient), 7);
    EXPECT_EQ(ZeUserOfAddress(kBob), -1) << "a disabled user's fixed address";
    EXPECT_EQ(ZeUserOfAddress(kMoved), -1);
    ASSERT_TRUE(m_Config->SetConfig(CQelString(config("10.77.1.9", "false").c_str()), nullptr, true));
    EXPECT_EQ(ZeUserOfAddress(kBob), 8);
    EXPECT_EQ(ZeUserOfAddress(kMoved), 7);
    EXPECT_EQ(ZeUserOfAddress(kClient), 7) << "a logon stays when its fixed address goes";
    EXPECT_EQ(ZeUserOfAddress(0x0A4D0104), -1);
    Stop();
}

} // namespace
