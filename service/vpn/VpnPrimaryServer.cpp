#include "service/vpn/VpnPrimaryServer.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "foundation/core/QelLogging.h"
#include "foundation/crypto/Wipe.h"
#include "platform/Clock.h"
#include "foundation/crypto/QelGostCipher.h"
#include "service/config/Config.h"
#include "service/config/ConfigValues.h"
#include "service/vpn/VpnClientRole.h"
#include "service/vpn/VpnPrimaryProcessing.h"
#include "service/vpn/VpnRelayedLogins.h"
#include "service/vpn/VpnSecondaryProcessing.h"
#include "service/vpn/VpnServices.h"

namespace {

int64_t ConfigCheck(const std::string& login, const std::string& password, int32_t* id, bool* secondary) {
    CZtGlobalHold hold("CPrimaryVpnServer::CheckLogin()");
    if (!g_pConfig)
        return 0;
    const uint32_t address =
        g_pConfig->CheckVpnUser(CQelString(login.c_str()), CQelString(password.c_str()), id, secondary);
    return address == 0xFFFFFFFFu ? -1 : int64_t(address);
}

std::string ConfigName(int32_t id) {
    CZtGlobalHold hold("CPrimaryVpnServer::DescribeUser()");
    CQelString name = g_pConfig ? g_pConfig->GetUserName(id) : CQelString();
    if (name.Length() == 0)
        return "Unknown user Id=" + std::to_string(id);
    return std::string(name.View());
}

} // namespace

CPrimaryVpnSide::~CPrimaryVpnSide() {
    CVpnHold hold(&g_VpnLock);
    if (CVpnUdpServer* udp = m_pUdp) {
        m_pUdp = nullptr;
        udp->SetOwner(nullptr);
    }
}

void CPrimaryVpnSide::OnUdpServerGone(CVpnUdpServer* server) {
    if (server == m_pUdp)
        m_pUdp = nullptr;
}

CPrimaryVpnServer::CPrimaryVpnServer(CQelFdSockets* set, CPrimaryVpnSide& side, int32_t port, uint32_t ip,
                                     int32_t udpPort)
    : CQelUnivServer(set, port, "CPrimaryVpnServer", ip), m_Side(side), m_Timer5(this, 5), m_Timer7(this, 7),
      m_Timer14(this, 14), m_nLastUpdate(PlatformTickCount()) {
    {
        CVpnHold hold(&g_VpnLock);
        m_Side.Vpn().m_Salts.Clear();
    }
    if (udpPort >= 0) {
        auto* udp =
            new CPrimaryUdpVpnServer(set, udpPort, ip, &g_VpnLock, &m_Side.m_pPool, &m_Side.m_pRouting);
        CVpnHold hold(&g_VpnLock);
        udp->SetOwner(&m_Side);
        m_Side.SetUdpServer(udp);
    }
    m_Timer5.Attach(set);
    m_Timer7.Attach(set);
    m_Timer14.Attach(set);
    m_Timer14.SetTimer(m_Side.m_Periods.m_RotationCheck, 1);
    CVpnHold hold(&g_VpnLock);
    m_Side.SetServer(this);
}

CPrimaryVpnServer::~CPrimaryVpnServer() {
    {
        CVpnHold hold(&g_VpnLock);
        m_Side.SetServer(nullptr);
    }
    m_Timer5.Detach();
    m_Timer7.Detach();
    m_Timer14.Detach();
}

CQelTcpSocket* CPrimaryVpnServer::CreateConnection(CQelFdSockets* set) {
    auto* link = new CPrimaryVpn(set, &g_VpnLock, &m_Side);
    const CPrimaryVpnSide::SPeriods& p = m_Side.m_Periods;
    link->SetTimerPeriods(CVpnLink::kHandshakeMicros, p.m_KeepAlive, p.m_Idle);
    link->SetLoginPeriods(p.m_PreLogin, p.m_LoginDelay);
    link->SetKeyRoundPeriods(p.m_TxKeysWait, p.m_TxKeysDone);
    CVpnHold hold(&g_VpnLock);
    m_Side.Vpn().AddLink(link);
    return link;
}

void CPrimaryVpnServer::ArmKeyReset(int32_t seconds) {
    m_Timer7.SetTimer(int64_t(seconds) * 1000000, 2);
}

void CPrimaryVpnServer::ArmTxKeysDoneCheck(int64_t micros) {
    m_Timer5.SetTimer(micros, 2);
}

void CPrimaryVpnSide::TxKeysDone() {
    if (m_pServer)
        m_pServer->ArmTxKeysDoneCheck(m_Periods.m_TxKeysCheck);
}

void CPrimaryVpnSide::NextPairKeys(int32_t x, std::vector<std::pair<int32_t, VpnKey>>& out) {
    out.clear();
    for (const auto& [y, ip] : m_Vpn.m_UserIps) {
        if (y == x)
            continue;
        if (const sIdKeyData* k = m_Vpn.m_NextPairKeys.Find(sIdKey::Of(x, y))) {
            VpnKey key;
            std::memcpy(key.data(), k->m_Key, key.size());
            out.emplace_back(y, key);
        }
    }
}

void CPrimaryVpnServer::OnTimer(int32_t number) {
    CVpn& vpn = m_Side.Vpn();
    switch (number) {
    case 14: {
        const uint32_t now = PlatformTickCount();
        if (now - m_nLastUpdate >= m_Side.m_Periods.m_RotationDueMs && vpn.StartUpdateKeys())
            m_nLastUpdate = now;
        return;
    }
    case 5:
        m_Timer5.Stop();
        vpn.OnTxKeysDoneCheck();
        return;
    case 7:
        m_Timer7.Stop();
        vpn.OnTxKeysMakeReset();
        return;
    default:
        return;
    }
}

uint32_t CPrimaryVpnSide::ReceiverFlags(int32_t receiverId) {
    auto it = m_Vpn.m_ClientFlags.find(receiverId);
    return it == m_Vpn.m_ClientFlags.end() ? 0 : it->second;
}

CVpnRsaKeys* CPrimaryVpnSide::TakeKeySet() {
    if (m_Vpn.m_RsaKeys)
        m_Vpn.m_RsaKeys->AddRef();
    return m_Vpn.m_RsaKeys;
}

void CPrimaryVpnSide::GetKeyNumbers(uint8_t* keyNo, uint8_t* maxKeyNo, uint8_t* currentKeyNo) {
    *keyNo = m_Vpn.m_KeyNo;
    *maxKeyNo = m_Vpn.m_MaxKeyNo;
    *currentKeyNo = m_Vpn.m_CurrentKeyNo;
}

int64_t CPrimaryVpnSide::CheckLogin(const std::string& login, const std::string& password, int32_t* id) {
    bool secondary = false;
    const int64_t address = (m_pChecker ? m_pChecker : ConfigCheck)(login, password, id, &secondary);
    if (address > 0) {
        CVpnHold hold(&g_VpnLock);
        m_CheckedSecondary[*id] = secondary;
    }
    return address;
}

bool CPrimaryVpnSide::LogIn(CPrimaryVpn* link, int32_t id, uint32_t address, uint32_t flags,
                            const std::string& ranges) {
    CVpnHold hold(&g_VpnLock);
    if (!LogInRelayed(link, id, address, flags, ranges, std::string()))
        return false;
    m_Waiting.Unwait(link);
    return true;
}

bool CPrimaryVpnSide::LogInRelayed(CPrimaryVpn* link, int32_t id, uint32_t address, uint32_t flags,
                                   const std::string& ranges, const std::string& relayIds) {
    CVpnHold hold(&g_VpnLock);
    bool secondary = false;
    if (auto it = m_CheckedSecondary.find(id); it != m_CheckedSecondary.end()) {
        secondary = it->second;
        m_CheckedSecondary.erase(it);
    }
    // a path through a member that may not relay is refused before the
    // user's live login is touched
    if (!m_Vpn.RelaysAllowed(relayIds))
        return false;
    m_Vpn.RemoveUser(id, address, link, true);
    const CQelString text = ranges.empty() ? CQelString() : CQelString(ranges.data(), int32_t(ranges.size()));
    const CQelString relays =
        relayIds.empty() ? CQelString() : CQelString(relayIds.data(), int32_t(relayIds.size()));
    return m_Vpn.AddUser(id, address, link, secondary, flags, relays, text);
}

void CPrimaryVpnSide::OnRecord(CPrimaryVpn* link, VpnRecord record) {
    if (VpnPrimaryRelayedRecord(*link, *this, record))
        return;
    if (m_pRecordHandler)
        m_pRecordHandler(link, record);
}

void CPrimaryVpnSide::OnLinkGone(CPrimaryVpn* link) {
    std::vector<int32_t> ids;
    for (const auto& [id, ip] : link->m_Ids)
        ids.push_back(id);
    for (int32_t id : ids)
        m_Vpn.RemoveUser(id, 0, link, true);
    m_Vpn.RemoveLink(link);
    m_Waiting.Unwait(link);
}

bool CPrimaryVpnSide::AdmitLink(CPrimaryVpn* link, uint32_t address) {
    return m_Waiting.Admit(link, address);
}

int32_t CPrimaryVpnSide::CountLoginFailure(uint32_t address) {
    return m_Failures.Count(address, PlatformTickCount());
}

uint32_t CPrimaryVpnSide::IssueChallenge() {
    return m_Challenges.Issue(PlatformTickCount(), VpnRandomSalt);
}

void CPrimaryVpnSide::DescribeUser(int32_t target, int32_t id, uint8_t pairKey[32], uint8_t nextPairKey[32],
                                   std::string& name, std::string& ranges) {
    std::memset(pairKey, 0, 32);
    std::memset(nextPairKey, 0, 32);
    if (const sIdKeyData* k = m_Vpn.m_PairKeys.Find(sIdKey::Of(target, id)))
        std::memcpy(pairKey, k->m_Key, 32);
    if (const sIdKeyData* k = m_Vpn.m_NextPairKeys.Find(sIdKey::Of(target, id)))
        std::memcpy(nextPairKey, k->m_Key, 32);
    name = (m_pNamer ? m_pNamer : ConfigName)(id);
    auto r = m_Vpn.m_LanRanges.find(id);
    ranges = r == m_Vpn.m_LanRanges.end() ? std::string() : std::string(r->second.View());
}

// --- what the manager holds --------------------------------------------------

CPrimaryVpnServerPart::CPrimaryVpnServerPart(CVpn& vpn, int32_t port, uint32_t ip, int32_t udpPort,
                                             const CPrimaryVpnSide::SPeriods& periods)
    : m_Vpn(vpn), m_pSide(std::make_unique<CPrimaryVpnSide>(vpn)),
      m_pThread(std::make_unique<CQelSockThread>()) {
    m_pSide->m_Periods = periods;
    m_pServer = new CPrimaryVpnServer(m_pThread->GetSockets(), *m_pSide, port, ip, udpPort);
    m_nPort = m_pServer->GetLocalPort();
    if (!m_pThread->Start())
        throw std::runtime_error("the primary VPN server's thread did not start");
}

CPrimaryVpnServerPart::~CPrimaryVpnServerPart() {
    if (!m_bStopped) {
        {
            CVpnHold hold(&g_VpnLock);
            m_Vpn.CloseAllLinks();
        }
        RequestStop();
        WaitStopped(kVpnThreadStopMs);
    }
    m_pThread.reset();
}

void CPrimaryVpnServerPart::RequestStop() {
    // the thread deletes the listener with its sockets
    m_pServer = nullptr;
    m_pThread->PostCommand(-1, m_pThread.get(), 0);
}

bool CPrimaryVpnServerPart::WaitStopped(int32_t timeoutMs) {
    m_bStopped = true;
    return m_pThread->WaitFinished(timeoutMs);
}

void CPrimaryVpnServerPart::StartLinksKeyUpdate() {
    for (CPrimaryVpn* link : m_Vpn.m_Links) {
        for (auto& [id, key] : link->m_KeysB)
            QelWipe(key.data(), key.size());
        link->m_KeysB.clear();
        for (const auto& [id, key] : link->m_KeysA) {
            VpnKey fresh{};
            CQelGostCipher::RandomKey(fresh.data());
            link->m_KeysB[id] = fresh;
            QelWipe(fresh.data(), fresh.size());
        }
        link->m_Timers[CPrimaryVpn::eUpdateKeysTimer].SetTimer(1, 2);
    }
}

bool CPrimaryVpnServerPart::LinksHaveUpdateData() {
    for (CPrimaryVpn* link : m_Vpn.m_Links)
        if (link->UnsentUpdate() > 0)
            return true;
    return false;
}

void CPrimaryVpnServerPart::SendSetCurKeyNo(uint8_t newKeyNo, uint8_t oldKeyNo) {
    for (CPrimaryVpn* link : m_Vpn.m_Links)
        link->SendSetCurKeyNo(newKeyNo, oldKeyNo);
}

void CPrimaryVpnServerPart::ArmKeyResetTimer(int32_t seconds) {
    const int32_t reset = m_pSide->m_Periods.m_KeyResetSeconds;
    if (!m_bStopped && m_pServer)
        m_pServer->ArmKeyReset(reset > 0 ? reset : seconds);
}

void CPrimaryVpnServerPart::SwapLinksKeys() {
    for (CPrimaryVpn* link : m_Vpn.m_Links) {
        link->m_KeysA.swap(link->m_KeysB);
        for (auto& [id, key] : link->m_KeysB)
            QelWipe(key.data(), key.size());
        link->m_KeysB.clear();
    }
}

// --- the factory -------------------------------------------------------------------

namespace {

// The manager's tables as the primary processing reads them.
class CVpnPrimaryRouting : public IVpnPrimaryRouting {
public:
    CQelWin32Lock* Lock() override { return &g_VpnLock; }
    IVpnPrimaryLink* LinkById(int32_t id) override {
        if (!g_Vpn)
            return nullptr;
        auto it = g_Vpn->m_LinksById.find(id);
        return it == g_Vpn->m_LinksById.end() ? nullptr : it->second;
    }
    std::vector<IVpnPrimaryLink*> Links() override {
        std::vector<IVpnPrimaryLink*> links;
        if (g_Vpn)
            links.assign(g_Vpn->m_Links.begin(), g_Vpn->m_Links.end());
        return links;
    }
    void KeyNumbers(uint8_t* keyNo, uint8_t* maxKeyNo, uint8_t* currentKeyNo) override {
        *keyNo = g_Vpn ? g_Vpn->m_KeyNo : 0;
        *maxKeyNo = g_Vpn ? g_Vpn->m_MaxKeyNo : 0;
        *currentKeyNo = g_Vpn ? g_Vpn->m_CurrentKeyNo : 0;
    }
    CVpnSalts& Salts() override { return m_Salts; }

private:
    CVpnSalts m_Salts; // has a lock of its own
};

CVpnPrimaryRouting g_PrimaryRouting;

void ProcessPrimaryRecord(CPrimaryVpn* link, VpnRecord record) {
    VpnPrimaryProcessRecord(*link, record, g_PrimaryRouting);
}
} // namespace

std::unique_ptr<IZtVpnCipherPool> CZtVpnPrimaryFactory::MakeCipherPool(bool primary, int32_t packets) {
    if (!primary)
        return std::make_unique<CSecondaryVpnCryptPool>(packets);
    auto pool = std::make_unique<CPrimaryVpnCryptPool>(g_PrimaryRouting, packets);
    m_pPrimaryPool = &pool->Pool();
    return pool;
}

std::unique_ptr<IZtVpnPrimaryServer> CZtVpnPrimaryFactory::MakePrimaryServer(int32_t port) {
    if (!g_Vpn)
        throw std::runtime_error("no VPN object");
    CPrimaryVpnSide::SPeriods periods;
    SVpnClientRoleOptions unused;
    if (m_pTimes)
        m_pTimes(periods, unused);
    auto server = std::make_unique<CPrimaryVpnServerPart>(*g_Vpn, port, 0, kVpnServerPort, periods);
    CVpnHold hold(&g_VpnLock);
    server->Side().m_pRecordHandler = ProcessPrimaryRecord;
    server->Side().m_pPool = std::exchange(m_pPrimaryPool, nullptr);
    server->Side().m_pRouting = &g_PrimaryRouting;
    return server;
}

std::unique_ptr<IZtVpnClient> CZtVpnPrimaryFactory::MakeClient(const CVpnClientSettings& settings) {
    CPrimaryVpnSide::SPeriods unused;
    SVpnClientRoleOptions options;
    if (m_pTimes)
        m_pTimes(unused, options);
    return MakeVpnClientRole(settings, options);
}
