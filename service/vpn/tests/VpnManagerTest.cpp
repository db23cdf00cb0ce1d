// The VPN manager: the start and stop order of the roles' parts (each on a
// thread of its own, none left behind by a role switch), the role texts,
// what a role logs when its parts cannot be made, the key rotation's
// numbers, the key generation on its low-priority worker with its cancel,
// the load test of the configured key set, and the address renewal's
// attempts.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/XVRKError.h"
#include "service/vpn/Vpn.h"
#include "service/config/VpnPassword.h"
#include "service/vpn/VpnKeyThreads.h"
#include "service/vpn/VpnRenew.h"
#include "service/vpn/VpnServices.h"

namespace {

std::mutex g_EventsLock;
std::vector<std::string> g_Events;
std::vector<std::string> g_LogLines;

void Event(const std::string& e) {
    std::lock_guard<std::mutex> g(g_EventsLock);
    g_Events.push_back(e);
}
void ClearEvents() {
    std::lock_guard<std::mutex> g(g_EventsLock);
    g_Events.clear();
}
std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(g_EventsLock);
    return g_Events;
}
bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(g_EventsLock);
    for (const auto& l : g_LogLines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}
int32_t LogSink(CProtocolListData*, const CQelString& line) {
    std::lock_guard<std::mutex> g(g_EventsLock);
    g_LogLines.emplace_back(line.CStr());
    return 0;
}

// A part with a thread of its own that runs until it is asked to stop.
template <typename Base> class CFakePart : public Base {
public:
    explicit CFakePart(std::string name) : m_Name(std::move(name)) {
        Event("start " + m_Name);
        m_Thread = std::thread([this] {
            while (!m_Stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    ~CFakePart() override {
        m_Stop = true;
        m_Thread.join();
        Event("delete " + m_Name);
    }
    void RequestStop() override {
        Event("stop " + m_Name);
        m_Stop = true;
    }
    bool WaitStopped(int32_t) override {
        m_Thread.join();
        m_Thread = std::thread([] {});
        Event("ended " + m_Name);
        return true;
    }

protected:
    std::string m_Name;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

class CFakeServer : public CFakePart<IZtVpnPrimaryServer> {
public:
    CFakeServer() : CFakePart("server") {}
    void StartLinksKeyUpdate() override { Event("links update"); }
    bool LinksHaveUpdateData() override { return m_Pending; }
    void SendSetCurKeyNo(uint8_t n, uint8_t o) override {
        Event("set key " + std::to_string(n) + " " + std::to_string(o));
    }
    void ArmKeyResetTimer(int32_t s) override { Event("reset in " + std::to_string(s)); }
    void SwapLinksKeys() override { Event("links swap"); }
    bool m_Pending = false;
};

class CFakeClient : public CFakePart<IZtVpnClient> {
public:
    explicit CFakeClient(const CVpnClientSettings& s)
        : CFakePart("client " + std::to_string(s.m_Mode)), m_Settings(s) {}
    bool Reconfigure(const CVpnClientSettings& s) override {
        return s.m_ServerIp == m_Settings.m_ServerIp && s.m_Login == m_Settings.m_Login &&
               s.m_Password == m_Settings.m_Password;
    }
    CVpnClientSettings m_Settings;
};

class CFakePool : public IZtVpnCipherPool {
public:
    explicit CFakePool(bool primary) : m_Name(primary ? "primary pool" : "secondary pool") {
        Event("start " + m_Name);
    }
    ~CFakePool() override { Event("delete " + m_Name); }
    std::string m_Name;
};

class CFakeFactory : public IZtVpnRoleFactory {
public:
    std::unique_ptr<IZtVpnCipherPool> MakeCipherPool(bool primary, int32_t packets) override {
        EXPECT_EQ(packets, kVpnPoolPackets);
        return std::make_unique<CFakePool>(primary);
    }
    std::unique_ptr<IZtVpnPrimaryServer> MakePrimaryServer(int32_t port) override {
        EXPECT_EQ(port, 10005);
        auto s = std::make_unique<CFakeServer>();
        m_Server = s.get();
        return s;
    }
    std::unique_ptr<IZtVpnClient> MakeClient(const CVpnClientSettings& s) override {
        m_LastSettings = s;
        if (s.m_ServerIp == "unresolvable")
            throw XVRKSockErr("gethostbyname()", nullptr, "unresolvable", 11001);
        if (s.m_ServerIp == "broken")
            throw std::bad_alloc();
        return std::make_unique<CFakeClient>(s);
    }
    CFakeServer* m_Server = nullptr;
    CVpnClientSettings m_LastSettings;
};

class CFakeHost : public IZtVpnHost {
public:
    bool FirewallStartError() override { return m_StartError; }
    void ReadConfig(const std::function<void(const CQelXmlDocument&)>& read) override {
        std::lock_guard<std::mutex> g(m_Lock);
        read(m_Doc);
    }
    void Notify(int32_t code) override {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Notes.push_back(code);
    }
    void Set(const std::string& text) {
        std::lock_guard<std::mutex> g(m_Lock);
        ASSERT_TRUE(m_Doc.Parse(CQelString(text.c_str())));
    }
    int32_t Count(int32_t code) {
        std::lock_guard<std::mutex> g(m_Lock);
        return int32_t(std::count(m_Notes.begin(), m_Notes.end(), code));
    }
    std::mutex m_Lock;
    CQelXmlDocument m_Doc;
    std::vector<int32_t> m_Notes;
    bool m_StartError = false;
};

std::string Config(const std::string& role, const std::string& server = "10.9.9.9",
                   const std::string& keys = "", const std::string& settings = "") {
    return "<Config><VpnRole Type=\"" + role + "\" ServerIp=\"" + server +
           "\" Login=\"gw\" Password=\"pw\">" + keys + "</VpnRole><Settings " + settings + "/></Config>";
}

// A key set made once by GenerateRsaKeyPair, d protected under the
// cipher's built-in key (no key file in the test's program folder), so that
// no test spends a generation on its fixture.
const std::string& KeysElement() {
    static const std::string text = std::string("<RsaKeys n=\"") +
                                    "C57144DDAED56E2533E0D3449BC4EF284A4D5CF74E3F3C9C476C11FA866E4294"
                                    "80F8AAC465D5797A4C95A8E869534EAC053A2F7AFED567031226CAB7AAC058D6"
                                    "FF64A21925225DE100B5665E249DD859A7881560E7D424FB7D143650F7D865D8"
                                    "FF94889E784016D52B26AA82FA65345071AE659198BA85BEAB514B6AB2D5DF15"
                                    "\" e=\"" +
                                    "002BD788CC1584EE059A9FA87973A80A1979E45737EE6637D4D7F2F2BF641777"
                                    "838EA6AD6797BC1C7ECC0CED6B20B90D171992FD8B46DCAA54D3003997BCB079"
                                    "004FB3A5A15FD7728FF54A8190C0446A8859D129EB45FE3085C9B5FBFCA57B33"
                                    "09CFF375CEBD0887810BA154B7ED112BF4C95B1DA4FD6082AE36FCF26AD084D7"
                                    "\" d=\"" +
                                    "61FC06D663E2B7C3D49144703495D2EC2B805D69E871DAE98133AFC7CA6A5D4F"
                                    "89CC0B00EC48528D2E42ACE70CFD1BB713C28706CA89C7CC54871E4C9ECAA14C"
                                    "D8F009BF5C8C08BE54C7FA1F2F8CACDC32524DF7B1BAB60FAD0EB1E32D37B69D"
                                    "8BBF19F29E5BB5964CA3FC6B3163FD2436EB53D08FE22281D71A7551D4C3F59C"
                                    "BEB2D1CD0FA5E3B3CF28098A5939B83E"
                                    "\"/>";
    return text;
}

// Generation runs some hundred times slower under ThreadSanitizer than the
// tests' time allows.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSlowBigNumbers = true;
#else
constexpr bool kSlowBigNumbers = false;
#endif

class VpnManager : public ::testing::Test {
protected:
    void SetUp() override {
        {
            ClearEvents();
            std::lock_guard<std::mutex> g(g_EventsLock);
            g_LogLines.clear();
        }
        QelSetLogSink(LogSink);
        m_Host.Set(Config(kVpnRoleStandAlone));
        ZtSetVpnHost(&m_Host);
        ZtSetVpnRoleFactory(&m_Factory);
    }
    void TearDown() override {
        m_Vpn.reset();
        ZtSetVpnRoleFactory(nullptr);
        ZtSetVpnHost(nullptr);
        QelSetLogSink(nullptr);
    }
    CVpn& Make() {
        m_Vpn = std::make_unique<CVpn>();
        EXPECT_TRUE(m_Vpn->WaitRsaKeysTest(60000));
        return *m_Vpn;
    }
    CFakeHost m_Host;
    CFakeFactory m_Factory;
    std::unique_ptr<CVpn> m_Vpn;
};

using Steps = std::vector<std::string>;

void WaitForProgress() {
    QelLockedAssignText(nullptr, "");
    for (int i = 0; i < 5000 && !GetVpnConnectStatus().View().starts_with("Generating prime"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(VpnManager, RolesStartTheirPartsAndASwitchStopsThemInOrder) {
    CVpn& vpn = Make();
    m_Host.Set(Config(kVpnRolePrimary, "10.9.9.9", "",
                      "TcpOnlyVpn=\"true\" VpnNoBroadcasts=\"true\" HttpProxyVpnConnect=\"p:8080\""));
    vpn.RestartVpn();
    EXPECT_EQ(Events(),
              (Steps{"start primary pool", "start server", "start secondary pool", "start client 1"}));
    EXPECT_TRUE(vpn.HasPrimaryServer());
    // the server roles switch the client's options off
    EXPECT_FALSE(m_Factory.m_LastSettings.m_TcpOnly);
    EXPECT_FALSE(m_Factory.m_LastSettings.m_NoBroadcasts);
    EXPECT_EQ(m_Factory.m_LastSettings.m_Proxy, "");

    ClearEvents();
    m_Host.Set(Config(kVpnRoleSecondary));
    vpn.RestartVpn();
    EXPECT_EQ(Events(), (Steps{"stop server", "ended server", "delete server", "delete primary pool",
                               "stop client 1", "ended client 1", "delete client 1", "delete secondary pool",
                               "start secondary pool", "start client 2"}));
    EXPECT_FALSE(vpn.HasPrimaryServer());

    ClearEvents();
    m_Host.Set(Config(kVpnRoleClient, "10.9.9.9", "", "HttpProxyVpnConnect=\"proxy:3128\""));
    vpn.RestartVpn();
    EXPECT_TRUE(m_Factory.m_LastSettings.m_TcpOnly); // a proxy forces TCP only
    EXPECT_EQ(m_Factory.m_LastSettings.m_Proxy, "proxy:3128");

    // the same role with the same settings keeps the client
    ClearEvents();
    vpn.RestartVpn();
    EXPECT_EQ(Events(), Steps{});
    // a changed password replaces it
    // (stored in its encoded form)
    m_Host.Set("<Config><VpnRole Type=\"VPN Client\" ServerIp=\"10.9.9.9\" Login=\"gw\" Password=\"" +
               EncodeVpnPassword("new") + "\"/></Config>");
    vpn.RestartVpn();
    EXPECT_EQ(Events(), (Steps{"stop client 1", "ended client 1", "delete client 1", "start client 1"}));

    // a role text that differs in case or spacing stops everything
    for (const char* role : {"vpn client", "VPN  Client", "", "StandAlone router"}) {
        SCOPED_TRACE(role);
        m_Host.Set(Config(kVpnRoleClient));
        vpn.RestartVpn();
        ClearEvents();
        m_Host.Set(Config(role));
        vpn.RestartVpn();
        EXPECT_FALSE(vpn.HasClient());
        EXPECT_EQ(Events().back(), "delete secondary pool");
    }
    m_Vpn.reset();
    EXPECT_EQ(Events().back(), "delete secondary pool");
}

TEST_F(VpnManager, RolesWhosePartsCannotBeMadeSayWhy) {
    CVpn& vpn = Make();
    ZtSetVpnRoleFactory(nullptr);
    m_Host.Set(Config(kVpnRolePrimary));
    vpn.RestartVpn();
    EXPECT_TRUE(Logged("catch(...) while PrimaryVpnServer creation\n"));
    EXPECT_FALSE(Logged("while VpnClient creation")); // no client follows a failed server
    m_Host.Set(Config(kVpnRoleClient));
    vpn.RestartVpn();
    EXPECT_TRUE(Logged("catch(...) while VpnClient creation\n"));
    EXPECT_EQ(GetVpnConnectStatus(), "Unknown error while creating VPN Client");
    EXPECT_EQ(vpn.m_ClientFailures, 0);

    ZtSetVpnRoleFactory(&m_Factory);
    m_Host.Set(Config(kVpnRoleSecondary, "unresolvable"));
    vpn.RestartVpn();
    EXPECT_TRUE(Logged("while VpnClient creation\n"));
    EXPECT_EQ(vpn.m_ClientFailures, 1);
    EXPECT_EQ(m_Host.Count(6), 1);
    EXPECT_TRUE(GetVpnConnectStatus().View().starts_with("Error ")) << GetVpnConnectStatus().CStr();
    vpn.RestartVpn(); // same role, no client: tried again
    EXPECT_EQ(vpn.m_ClientFailures, 2);

    m_Host.Set(Config(kVpnRoleClient, "broken"));
    vpn.RestartVpn();
    EXPECT_EQ(vpn.m_ClientFailures, 2);
    EXPECT_EQ(m_Host.Count(6), 2);
}

TEST_F(VpnManager, NothingRestartsAfterShutdownOrAFailedFirewallStart) {
    m_Host.m_StartError = true;
    m_Host.Set(Config(kVpnRoleClient));
    CVpn& vpn = Make();
    vpn.RestartVpn();
    EXPECT_FALSE(vpn.HasClient());
    m_Host.m_StartError = false;
    vpn.Shutdown();
    vpn.RestartVpn();
    vpn.GenerateRsaVpnKeys();
    EXPECT_FALSE(vpn.HasClient());
    EXPECT_EQ(vpn.m_GenKeysThread, nullptr);
}

TEST_F(VpnManager, KeyRotationNumbers) {
    CVpn& vpn = Make();
    EXPECT_FALSE(vpn.StartUpdateKeys()); // no primary server
    m_Host.Set(Config(kVpnRolePrimary));
    vpn.RestartVpn();
    sIdKeyData key;
    key.m_Key[0] = 7;
    vpn.m_PairKeys.Put(sIdKey::Of(5, 3), key);
    EXPECT_EQ(sIdKey::Of(5, 3), (sIdKey{3, 5}));
    ClearEvents();
    ASSERT_TRUE(vpn.StartUpdateKeys());
    EXPECT_EQ(vpn.m_MaxKeyNo, 1);
    EXPECT_EQ(vpn.m_KeyNo, 0);
    ASSERT_EQ(vpn.m_NextPairKeys.Size(), 1u);
    EXPECT_NE(vpn.m_NextPairKeys.Find(sIdKey{3, 5}), nullptr);
    EXPECT_FALSE(vpn.StartUpdateKeys()); // a rotation runs
    EXPECT_EQ(vpn.m_MaxKeyNo, 1);
    EXPECT_TRUE(Logged("CVpn::StartUpdateKeys(): UpdateKeys is started\n"));

    m_Factory.m_Server->m_Pending = true;
    vpn.OnTxKeysDoneCheck();
    EXPECT_EQ(vpn.m_CurrentKeyNo, 0);
    m_Factory.m_Server->m_Pending = false;
    vpn.OnTxKeysDoneCheck();
    EXPECT_EQ(vpn.m_CurrentKeyNo, 1);
    const sIdKeyData next = *vpn.m_NextPairKeys.Find(sIdKey{3, 5});
    vpn.OnTxKeysMakeReset();
    EXPECT_EQ(vpn.m_KeyNo, 1);
    EXPECT_EQ(vpn.m_NextPairKeys.Size(), 0u);
    EXPECT_EQ(memcmp(vpn.m_PairKeys.Find(sIdKey{3, 5})->m_Key, next.m_Key, 32), 0);
    EXPECT_EQ(Events(), (Steps{"links update", "set key 1 0", "reset in 300", "links swap", "set key 1 1"}));

    vpn.m_KeyNo = vpn.m_MaxKeyNo = vpn.m_CurrentKeyNo = 31;
    ASSERT_TRUE(vpn.StartUpdateKeys());
    EXPECT_EQ(vpn.m_MaxKeyNo, 0);
}

TEST_F(VpnManager, KeyGenerationRunsOnALowPriorityWorkerAndASecondRequestCancelsTheFirst) {
    if (kSlowBigNumbers)
        GTEST_SKIP() << "a whole key generation takes minutes under ThreadSanitizer";
    CVpn& vpn = Make();
    EXPECT_FALSE(vpn.RsaKeys());
    vpn.GenerateRsaVpnKeys();
    WaitForProgress();
    vpn.GenerateRsaVpnKeys(); // the first ends cancelled and is awaited
    ASSERT_TRUE(vpn.WaitKeyGeneration(120000));
    CVpnKeysRef keys = vpn.RsaKeys();
    ASSERT_TRUE(keys);
    EXPECT_TRUE(TestRsaKeyPair(*keys.Get()));
    EXPECT_TRUE(keys->m_P.IsZero() || keys->m_Generated);
    EXPECT_EQ(vpn.m_GenKeysThread->Nice(), 19);
    EXPECT_EQ(vpn.m_GenKeysThread->Generated(), 1);
    EXPECT_EQ(m_Host.Count(1), 1 + (Logged("RSA keys generation is cancelled") ? 0 : 1));
    EXPECT_EQ(GetVpnConnectStatus(), "RSA keys are generated successfully");
    // the portal's secure logon uses the same set
    EXPECT_EQ(VpnPortalKeys().Get(), keys.Get());
    VpnSetPortalKeys(nullptr);
}

TEST_F(VpnManager, AStopCancelsAGenerationAtItsNextProgressReport) {
    CVpn& vpn = Make();
    vpn.GenerateRsaVpnKeys();
    WaitForProgress();
    vpn.Shutdown();
    EXPECT_EQ(vpn.m_GenKeysThread, nullptr);
    if (!vpn.RsaKeys()) {
        EXPECT_TRUE(Logged("RSA keys generation is cancelled\n"));
        EXPECT_EQ(GetVpnConnectStatus(), "RSA keys generation is cancelled");
        EXPECT_EQ(m_Host.Count(1), 0);
    }
}

TEST_F(VpnManager, TheConfiguredKeySetIsTestedBeforeItIsPutInForce) {
    struct Case {
        const char* name;
        bool damage;
        bool passes;
    } cases[] = {{"whole", false, true}, {"a digit of d changed", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string keys = KeysElement();
        if (c.damage) {
            size_t d = keys.find("d=\"") + 3 + 100;
            keys[d] = keys[d] == '0' ? '1' : '0';
        }
        m_Host.Set(Config(kVpnRoleStandAlone, "", keys));
        m_Host.m_Notes.clear();
        CVpn& vpn = Make();
        EXPECT_EQ(bool(vpn.RsaKeys()), c.passes);
        EXPECT_EQ(GetVpnConnectStatus(),
                  c.passes ? "RSA keys are loaded successfully" : "RSA keys are failed to test");
        EXPECT_EQ(m_Host.Count(2), 1);
        CQelString n, e;
        EXPECT_EQ(vpn.GetServerPublicKey(n, e), c.passes);
        // the restart after the test takes the finished thread away
        vpn.RestartVpn();
        EXPECT_EQ(vpn.m_RsaKeysTest, nullptr);
        m_Vpn.reset();
    }
    VpnSetPortalKeys(nullptr);
}

TEST_F(VpnManager, EnsureMakesTheObjectOnceAndTheStopDeletesIt) {
    ASSERT_EQ(g_Vpn, nullptr);
    EnsureVpnAndRestart();
    CVpn* first = g_Vpn;
    ASSERT_NE(first, nullptr);
    EnsureVpnAndRestart();
    EXPECT_EQ(g_Vpn, first);
    ZtDeleteVpn();
    EXPECT_EQ(g_Vpn, nullptr);
    m_Host.m_StartError = true;
    EnsureVpnAndGenerateKeys();
    EXPECT_EQ(g_Vpn, nullptr);
}

// --- the address renewal

struct CRenewFake : IZtVpnRenewSource, IZtVpnRenewer {
    bool VpnAdapter(CQelString& name) override {
        name = "ztvpn";
        return m_Configured;
    }
    bool ShuttingDown() override { return false; }
    bool AdapterAddress(const CQelString&, uint32_t& a) override {
        a = m_Address;
        return m_Present;
    }
    uint32_t ExpectedAddress() override { return 0x0A01FFFD; }
    uint32_t VpnMask() override { return 0xFFFF0000; }
    bool Renew(const CQelString& adapter, uint32_t address, uint32_t mask) override {
        EXPECT_EQ(adapter, "ztvpn");
        EXPECT_EQ(address, 0x0A01FFFDu);
        EXPECT_EQ(mask, 0xFFFF0000u);
        m_Renewals++;
        return true;
    }
    bool m_Configured = true, m_Present = true;
    uint32_t m_Address = 0;
    int32_t m_Renewals = 0;
};
uint32_t g_Now = 0;
uint32_t Now() {
    return g_Now;
}

TEST(VpnRenew, AttemptsAreSpacedAndEndWhenTheAdapterShowsItsAddress) {
    CRenewFake fake;
    ZtSetVpnRenewSource(&fake);
    ZtSetVpnRenewer(&fake);
    ZtSetVpnRenewClock(Now);
    g_Now = 0xFFFFF000; // across the tick count's wrap

    VpnRenewReset();
    fake.m_Configured = false;
    StartIpconfig_renew(3);
    EXPECT_EQ(fake.m_Renewals, 0);
    EXPECT_EQ(VpnRenewAttemptsLeft(), 0);

    fake.m_Configured = true;
    StartIpconfig_renew(3);
    EXPECT_EQ(fake.m_Renewals, 1);
    EXPECT_EQ(VpnRenewAttemptsLeft(), 3);
    g_Now += 9999;
    StartIpconfig_renew(-1); // not yet 10 s
    EXPECT_EQ(fake.m_Renewals, 1);
    g_Now += 1;
    fake.m_Address = 0x0A010001;
    StartIpconfig_renew(-1); // a wrong address: renewed again
    EXPECT_EQ(fake.m_Renewals, 2);
    EXPECT_EQ(VpnRenewAttemptsLeft(), 2);
    g_Now += 10000;
    fake.m_Address = 0x0A01FFFD;
    StartIpconfig_renew(-1); // the expected address: done
    EXPECT_EQ(fake.m_Renewals, 2);
    EXPECT_EQ(VpnRenewAttemptsLeft(), 0);

    // a missing adapter uses the attempts up without a renewal
    StartIpconfig_renew(3);
    fake.m_Present = false;
    for (int i = 0; i < 5; i++) {
        g_Now += 10000;
        StartIpconfig_renew(-1);
    }
    EXPECT_EQ(fake.m_Renewals, 3);
    EXPECT_EQ(VpnRenewAttemptsLeft(), 0);

    ZtSetVpnRenewSource(nullptr);
    ZtSetVpnRenewer(nullptr);
    ZtSetVpnRenewClock(nullptr);
}

} // namespace
