#include "service/vpn/Vpn.h"

#include <exception>
#include <stdexcept>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/ZTNotify.h"
#include "platform/EventLog.h"
#include "platform/Random.h"
#include "service/config/Config.h"
#include "service/config/ConfigValues.h"
#include "service/config/TrString.h"
#include "service/vpn/VpnKeyThreads.h"
#include "service/config/VpnPassword.h"
#include "service/vpn/VpnRenew.h"
#include "service/vpn/VpnServices.h"

CQelWin32Lock g_VpnLock;
CVpn* g_Vpn = nullptr;

namespace {

// Holds the VPN lock from construction to destruction, or between Lock and UnLock.
class CVpnHold {
public:
    explicit CVpnHold(const char* name) : m_Locker(&g_VpnLock, CQelString(name)) { Lock(); }
    ~CVpnHold() {
        while (m_Locker.GetX() > 0)
            m_Locker.UnLock();
    }
    CVpnHold(const CVpnHold&) = delete;
    CVpnHold& operator=(const CVpnHold&) = delete;
    void Lock() { m_Locker.Lock(-1); }
    void UnLock() { m_Locker.UnLock(); }

private:
    CQelWin32Locker m_Locker;
};

// The service's own host: its configuration store and main object.
class CServiceVpnHost : public IZtVpnHost {
public:
    bool FirewallStartError() override { return false; }
    void ReadConfig(const std::function<void(const CQelXmlDocument&)>& read) override {
        CZtGlobalHold hold("CVpn::ReadConfig()");
        if (g_pConfig)
            read(g_pConfig->GetDocument());
    }
    void Notify(int32_t code) override { PostZTNotify(code, CQelString()); }
};

CServiceVpnHost g_ServiceHost;
IZtVpnHost* g_Host = &g_ServiceHost;
IZtVpnRoleFactory* g_Factory = nullptr;

void RandomKey(sIdKeyData& out) {
    PlatformRandomBytes(out.m_Key, sizeof out.m_Key);
}

} // namespace

void ZtSetVpnRoleFactory(IZtVpnRoleFactory* factory) {
    g_Factory = factory;
}
IZtVpnRoleFactory* ZtVpnRoleFactory() {
    return g_Factory;
}
void ZtSetVpnHost(IZtVpnHost* host) {
    g_Host = host ? host : &g_ServiceHost;
}
IZtVpnHost& ZtVpnHost() {
    return *g_Host;
}

int32_t VpnClientModeOfRole(const CQelString& role) {
    if (role == kVpnRolePrimary || role == kVpnRoleClient)
        return 1;
    if (role == kVpnRoleSecondary)
        return 2;
    return 0;
}

void VpnReadSettings(const CQelXmlDocument& document, CQelString& role, CVpnClientSettings& s) {
    CQelXmlNode root = document.GetRootElement();
    CQelXmlNode vpn = root.IsNull() ? root : root.FindChild("VpnRole");
    CQelXmlNode settings = root.IsNull() ? root : root.FindChild("Settings");
    auto attr = [](const CQelXmlNode& node, const char* name) {
        return node.IsNull() ? CQelString() : node.GetAttribute(name);
    };
    role = attr(vpn, "Type");
    s = CVpnClientSettings();
    s.m_ServerIp = attr(vpn, "ServerIp");
    s.m_Login = attr(vpn, "Login");
    // stored in the encoded form the VPN role page writes
    s.m_Password = CQelString(DecodeVpnPassword(std::string(attr(vpn, "Password").View())).c_str());
    s.m_GatewayIp = attr(vpn, "VpnGatewayIp");
    s.m_LanRanges = attr(vpn, "LanIpRangeToVpnBridge");
    s.m_Mode = VpnClientModeOfRole(role);
    if (role == kVpnRoleClient) {
        s.m_TcpOnly = attr(settings, "TcpOnlyVpn") == "true";
        s.m_NoBroadcasts = attr(settings, "VpnNoBroadcasts") == "true";
        CQelString proxy = attr(settings, "HttpProxyVpnConnect");
        if (proxy.View().find(':') != std::string_view::npos) {
            s.m_Proxy = proxy;
            s.m_TcpOnly = true;
            s.m_ProxyLogin = attr(settings, "HttpProxyVpnLogin");
            s.m_ProxyPassword = CQelString(
                DecodeVpnPassword(std::string(attr(settings, "HttpProxyVpnPassword").View())).c_str());
        }
    }
}

CVpn::CVpn() {
    ImportRsaKeys();
}

CVpn::~CVpn() {
    m_Stopping = true;
    StopAll();
    {
        CVpnHold hold("CVpn::~CVpn()");
        if (m_RsaKeys)
            m_RsaKeys->Release();
        m_RsaKeys = nullptr;
    }
    m_SecondaryCrypt.reset();
    m_PrimaryCrypt.reset();
}

void CVpn::ImportRsaKeys() {
    CVpnRsaKeys* keys = new CVpnRsaKeys();
    {
        CVpnHold hold("CVpn::ImportRsaKeys()");
        ZtVpnHost().ReadConfig([&](const CQelXmlDocument& document) {
            keys->ReadKeys(document);
            CQelXmlNode root = document.GetRootElement();
            CQelXmlNode vpn = root.IsNull() ? root : root.FindChild("VpnRole");
            CQelXmlNode pub = vpn.IsNull() ? vpn : vpn.FindChild("RsaPublicKey");
            if (!pub.IsNull())
                m_ServerPublicKey.ReadPublicKey(pub);
        });
    }
    auto* test = new CRsaKeysTestThread(*this, keys);
    {
        CVpnHold hold("CVpn::ImportRsaKeys() - 2");
        m_RsaKeysTest = test;
    }
    if (!test->Start()) {
        // No thread: the set is tested here.
        {
            CVpnHold hold("CVpn::ImportRsaKeys() - 3");
            m_RsaKeysTest = nullptr;
        }
        keys->AddRef();
        delete test; // releases the reference it was given
        bool passed = TestRsaKeyPair(*keys);
        if (passed) {
            PutRsaKeysInForce(keys);
            VpnStatusText("RSA keys are loaded successfully");
        }
        keys->Release();
        if (!passed)
            VpnStatusText("RSA keys are failed to loaded or test");
    }
}

void CVpn::PutRsaKeysInForce(CVpnRsaKeys* keys) {
    CVpnRsaKeys* old;
    {
        CVpnHold hold("CVpn::PutRsaKeysInForce()");
        keys->AddRef();
        old = m_RsaKeys;
        m_RsaKeys = keys;
        // the portal's secure logon uses the VPN's key set from now on
        VpnSetPortalKeys(keys);
    }
    if (old)
        old->Release();
}

CVpnKeysRef CVpn::RsaKeys() {
    CVpnHold hold("CVpn::RsaKeys()");
    return CVpnKeysRef(m_RsaKeys);
}

bool CVpn::ImportPublicKey(const CQelXmlNode& element) {
    CVpnHold hold("CVpn::ImportPublicKey()");
    return m_ServerPublicKey.ReadPublicKey(element);
}

void CVpn::WriteRsaKeys(CQelXmlDocument& document) {
    try {
        CVpnKeysRef keys = RsaKeys();
        if (keys)
            keys->WriteKeys(document);
    } catch (...) {
    }
}

void CVpn::WriteServerPublicKey(CQelXmlDocument& document) {
    CQelXmlNode root = document.GetRootElement();
    CQelXmlNode vpn = root.IsNull() ? root : root.FindChild("VpnRole");
    CQelXmlNode pub = vpn.IsNull() ? vpn : vpn.FindChild("RsaPublicKey");
    if (pub.IsNull())
        return;
    CVpnHold hold("CVpn::WriteServerPublicKey()");
    if (m_ServerPublicKey.HasPublicKey())
        m_ServerPublicKey.WritePublicKey(pub);
}

bool CVpn::GetServerPublicKey(CQelString& n, CQelString& e) {
    CVpnKeysRef keys = RsaKeys();
    if (!keys || !keys->HasPublicKey())
        return false;
    n = VpnHex(keys->m_N);
    e = VpnHex(keys->m_E);
    return true;
}

CQelString CVpn::Role() {
    CVpnHold hold("CVpn::Role()");
    return m_Role;
}

bool CVpn::HasPrimaryServer() {
    CVpnHold hold("CVpn::HasPrimaryServer()");
    return m_PrimaryServer != nullptr;
}

bool CVpn::HasClient() {
    CVpnHold hold("CVpn::HasClient()");
    return m_Client != nullptr;
}

bool CVpn::WaitRsaKeysTest(int32_t ms) {
    CRsaKeysTestThread* test;
    {
        CVpnHold hold("CVpn::WaitRsaKeysTest()");
        test = m_RsaKeysTest;
    }
    return !test || test->WaitFinished(ms);
}

bool CVpn::WaitKeyGeneration(int32_t ms) {
    CGenVpnRsaKeysThread* gen;
    {
        CVpnHold hold("CVpn::WaitKeyGeneration()");
        gen = m_GenKeysThread;
    }
    return !gen || gen->DoneEvent().Wait(ms) == 0;
}

// Each thread part is asked to stop under the lock and awaited outside it.
void CVpn::StopPart(std::unique_ptr<IZtVpnPrimaryServer>& part) {
    std::unique_ptr<IZtVpnPrimaryServer> stopping;
    {
        CVpnHold hold("CVpn::StopAll()");
        if (!part)
            return;
        // every link closes itself on its own thread before the server's thread ends
        CloseAllLinks();
        part->RequestStop();
        stopping = std::move(part);
    }
    stopping->WaitStopped(kVpnThreadStopMs);
    stopping.reset();
}

void CVpn::StopPart(std::unique_ptr<IZtVpnClient>& part) {
    std::unique_ptr<IZtVpnClient> stopping;
    {
        CVpnHold hold("CVpn::StopAll() - 2");
        if (!part)
            return;
        part->RequestStop();
        stopping = std::move(part);
    }
    stopping->WaitStopped(kVpnThreadStopMs);
    stopping.reset();
}

void CVpn::StopAll() {
    StopPart(m_PrimaryServer);
    std::unique_ptr<IZtVpnCipherPool> pool;
    {
        CVpnHold hold("CVpn::StopAll() - 3");
        pool = std::move(m_PrimaryCrypt);
    }
    pool.reset();
    StopPart(m_Client);
    {
        CVpnHold hold("CVpn::StopAll() - 4");
        pool = std::move(m_SecondaryCrypt);
    }
    pool.reset();
    if (!m_Stopping)
        return;
    CGenVpnRsaKeysThread* gen;
    CRsaKeysTestThread* test;
    {
        CVpnHold hold("CVpn::StopAll() - 5");
        gen = m_GenKeysThread;
        test = m_RsaKeysTest;
        m_GenKeysThread = nullptr;
        m_RsaKeysTest = nullptr;
    }
    // A generation that does not end in time is left to its thread rather
    // than freed under it.
    if (gen && gen->Stop(kVpnKeyThreadStopMs))
        delete gen;
    if (test) {
        test->WaitFinished(-1);
        delete test;
    }
}

void CVpn::Shutdown() {
    m_Stopping = true;
    StopAll();
}

void CVpn::GenerateRsaVpnKeys() {
    if (m_Stopping)
        return;
    LogPrintf(nullptr, "CVpn::GenerateRsaVpnKeys()\n");
    CGenVpnRsaKeysThread* old;
    {
        CVpnHold hold("CVpn::GenerateRsaVpnKeys()");
        old = m_GenKeysThread;
        m_GenKeysThread = nullptr;
    }
    if (old && old->Stop(kVpnKeyThreadStopMs))
        delete old;
    auto* gen = new CGenVpnRsaKeysThread(*this);
    {
        CVpnHold hold("CVpn::GenerateRsaVpnKeys() - 2");
        m_GenKeysThread = gen;
    }
    gen->Start();
}

bool CVpn::StartUpdateKeys() {
    CVpnHold hold("CVpn::StartUpdateKeys()");
    if (m_MaxKeyNo != m_KeyNo || !m_PrimaryServer)
        return false;
    m_NextPairKeys.Clear();
    m_PairKeys.ForEach([this](const sIdKey& pair, const sIdKeyData&) {
        sIdKeyData fresh;
        RandomKey(fresh);
        m_NextPairKeys.Put(pair, fresh);
    });
    m_PrimaryServer->StartLinksKeyUpdate();
    m_MaxKeyNo = uint8_t(m_MaxKeyNo + 1 == kVpnKeyNumbers ? 0 : m_MaxKeyNo + 1);
    LogPrintf(nullptr, "CVpn::StartUpdateKeys(): UpdateKeys is started\n");
    VpnLog("CVpn::StartUpdateKeys(): UpdateKeys is started, current m_KeyNo == m_MaxKeyNo == %d\n",
           int32_t(m_KeyNo));
    return true;
}

void CVpn::OnTxKeysDoneCheck() {
    CVpnHold hold("CVpn::OnTxKeysDoneCheck()");
    if (!m_PrimaryServer || m_KeyNo == m_MaxKeyNo || m_CurrentKeyNo == m_MaxKeyNo ||
        m_PrimaryServer->LinksHaveUpdateData())
        return;
    m_PrimaryServer->SendSetCurKeyNo(m_MaxKeyNo, m_KeyNo);
    m_CurrentKeyNo = m_MaxKeyNo;
    m_PrimaryServer->ArmKeyResetTimer(300);
}

void CVpn::OnTxKeysMakeReset() {
    CVpnHold hold("CVpn::OnTxKeysMakeReset()");
    m_CurrentKeyNo = m_KeyNo = m_MaxKeyNo;
    m_PairKeys.Swap(m_NextPairKeys);
    m_NextPairKeys.Clear();
    if (m_PrimaryServer) {
        m_PrimaryServer->SwapLinksKeys();
        m_PrimaryServer->SendSetCurKeyNo(m_MaxKeyNo, m_MaxKeyNo);
    }
    VpnLog("CVpn::OnTxKeysMakeReset() done\n");
}

void CVpn::StartClient(const CVpnClientSettings& settings) {
    IZtVpnRoleFactory* factory = ZtVpnRoleFactory();
    try {
        if (!factory)
            throw std::runtime_error("no VPN client is built in");
        {
            CVpnHold hold("CVpn::RestartVpn() - pool");
            if (!m_SecondaryCrypt)
                m_SecondaryCrypt = factory->MakeCipherPool(false, kVpnPoolPackets);
        }
        std::unique_ptr<IZtVpnClient> client = factory->MakeClient(settings);
        CVpnHold hold("CVpn::RestartVpn() - client");
        m_Client = std::move(client);
    } catch (const XVRKSockErr& e) {
        CQelString text(e.GetMsg() ? e.GetMsg() : "");
        LogPrintf(nullptr, "Error %s while VpnClient creation\n", text);
        SetVpnConnectStatus(TrString("Error %1 while VpnClient creation", "vpn"), "%s", text);
        {
            CVpnHold hold("CVpn::RestartVpn() - failure");
            m_ClientFailures++;
        }
        ZtVpnHost().Notify(6);
    } catch (...) {
        LogPrintf(nullptr, "catch(...) while VpnClient creation\n");
        VpnStatusText("Unknown error while creating VPN Client");
    }
}

void CVpn::RestartVpn() {
    if (m_Stopping || ZtVpnHost().FirewallStartError())
        return;
    {
        CVpnHold hold("CVpn::RestartVpn()");
        if (m_RsaKeysTest) {
            if (!m_RsaKeysTest->WaitFinished(0))
                return; // the caller tries again once the test has ended
            delete m_RsaKeysTest;
            m_RsaKeysTest = nullptr;
        }
    }
    CQelString role;
    CVpnClientSettings settings;
    ZtVpnHost().ReadConfig(
        [&](const CQelXmlDocument& document) { VpnReadSettings(document, role, settings); });
    int32_t mode = settings.m_Mode;
    CQelString current = Role();
    if (role == current && mode != 0) {
        std::unique_ptr<IZtVpnClient> replaced;
        bool ended = false;
        {
            CVpnHold hold("CVpn::RestartVpn() - 2");
            ended = m_Client && m_Client->LinkEnded();
            if (m_Client && !ended && m_Client->Reconfigure(settings)) {
                mode = 0;
            } else if (m_Client) {
                if (!ended)
                    PlatformReportEvent("ZTSvc", ePlatformEventInformation, 0, 0, "CVpn::RestartVpn() - 1");
                m_Client->RequestStop();
                replaced = std::move(m_Client);
            }
        }
        if (replaced) {
            if (!ended)
                PlatformReportEvent("ZTSvc", ePlatformEventInformation, 0, 0,
                                    "CVpn::RestartVpn() - 2 (4000)");
            replaced->WaitStopped(kVpnThreadStopMs);
            if (!ended)
                PlatformReportEvent("ZTSvc", ePlatformEventInformation, 0, 0, "CVpn::RestartVpn() - 3");
            replaced.reset();
            // a client whose link ended is replaced as a further attempt:
            // its failures keep counting toward the longer waits
            if (!ended) {
                PlatformReportEvent("ZTSvc", ePlatformEventInformation, 0, 0, "CVpn::RestartVpn() - 4");
                CVpnHold hold("CVpn::RestartVpn() - 3");
                m_ClientFailures = 0;
            }
        }
    } else if (role != current) {
        StopAll();
        {
            CVpnHold hold("CVpn::RestartVpn() - 4");
            m_Role = role;
        }
        if (role == kVpnRolePrimary) {
            IZtVpnRoleFactory* factory = ZtVpnRoleFactory();
            try {
                if (!factory)
                    throw std::runtime_error("no primary VPN server is built in");
                std::unique_ptr<IZtVpnCipherPool> pool = factory->MakeCipherPool(true, kVpnPoolPackets);
                std::unique_ptr<IZtVpnPrimaryServer> server = factory->MakePrimaryServer(kVpnServerPort);
                CVpnHold hold("CVpn::RestartVpn() - 5");
                m_Salts.Clear();
                m_PrimaryCrypt = std::move(pool);
                m_PrimaryServer = std::move(server);
            } catch (...) {
                LogPrintf(nullptr, "catch(...) while PrimaryVpnServer creation\n");
                mode = 0;
            }
        }
        // The VPN adapter takes the gateway's member address now, as a DHCP
        // client on it would at the adapter's start.
        if (VpnClientModeOfRole(role) != 0)
            StartIpconfig_renew(3);
    }
    if (mode != 0)
        StartClient(settings);
}

namespace {
// The manager, made under the VPN lock when there is none yet; null when it
// cannot be made.
CVpn* EnsureVpn(const char* place) {
    CQelWin32Locker locker(&g_VpnLock, CQelString(place));
    locker.Lock(-1);
    if (!g_Vpn) {
        try {
            g_Vpn = new CVpn();
        } catch (...) {
            g_Vpn = nullptr;
        }
    }
    CVpn* vpn = g_Vpn;
    locker.UnLock();
    return vpn;
}
} // namespace

void EnsureVpnAndGenerateKeys() {
    if (ZtVpnHost().FirewallStartError())
        return;
    if (CVpn* vpn = EnsureVpn("EnsureVpnAndGenerateKeys()"))
        vpn->GenerateRsaVpnKeys();
}

void EnsureVpnAndRestart() {
    if (CVpn* vpn = EnsureVpn("EnsureVpnAndRestart()"))
        vpn->RestartVpn();
}

void ZtDeleteVpn() {
    CVpn* vpn;
    {
        CQelWin32Locker locker(&g_VpnLock, CQelString("ZtDeleteVpn()"));
        locker.Lock(-1);
        vpn = g_Vpn;
        locker.UnLock();
    }
    if (!vpn)
        return;
    vpn->Shutdown();
    {
        CQelWin32Locker locker(&g_VpnLock, CQelString("ZtDeleteVpn() - 2"));
        locker.Lock(-1);
        g_Vpn = nullptr;
        locker.UnLock();
    }
    delete vpn;
}
