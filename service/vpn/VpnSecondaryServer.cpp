#include "service/vpn/VpnSecondaryServer.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "service/vpn/VpnClientData.h"
#include "service/vpn/VpnSecondaryProcessing.h"

namespace {
std::vector<CSecondaryVpnServer*> g_Live; // under the VPN lock, oldest first
} // namespace

CSecondaryVpnServer* CSecondaryVpnServer::Running() {
    return g_Live.empty() ? nullptr : g_Live.back();
}

bool CSecondaryVpnServer::IsLive(const CSecondaryVpnServer* server) {
    return server && std::find(g_Live.begin(), g_Live.end(), server) != g_Live.end();
}

CSecondaryVpnServer::CSecondaryVpnServer(CQelFdSockets* set, CVpnClientData* data, int32_t port, uint32_t ip,
                                         int32_t udpPort, CQelWin32Lock* lock)
    : CQelUnivServer(set, port, "CSecondaryVpnServer", ip), m_pLock(lock), m_pData(nullptr),
      m_CloseTimer(this, 0) {
    m_CloseTimer.Attach(set);
    if (udpPort >= 0) {
        // a failure here passes to the caller, which logs it; the listener goes with the exception
        auto* udp = new CSecondaryUdpVpnServer(set, udpPort, ip, lock, &g_SecondaryCipherPool);
        CVpnHold hold(m_pLock);
        udp->SetOwner(this);
        m_pUdp = udp;
    }
    CVpnHold hold(m_pLock);
    CQelWin32Locker global(g_QelGlobalLock, "CSecondaryVpnServer::CSecondaryVpnServer()");
    global.Lock(-1);
    m_pData = data;
    if (data)
        data->m_SecondaryServer = this;
    global.UnLock();
    g_Live.push_back(this);
}

CSecondaryVpnServer::~CSecondaryVpnServer() {
    {
        CVpnHold hold(m_pLock);
        if (CSecondaryUdpVpnServer* udp = m_pUdp) {
            m_pUdp = nullptr;
            udp->SetOwner(nullptr);
            // the UDP socket lives in this server's set: deleting it here is on its thread
            delete udp;
        }
        CQelWin32Locker global(g_QelGlobalLock, "CSecondaryVpnServer::~CSecondaryVpnServer()");
        global.Lock(-1);
        if (m_pData && m_pData->m_SecondaryServer == this)
            m_pData->m_SecondaryServer = nullptr;
        m_pData = nullptr;
        global.UnLock();
        for (CSecondaryVpn* link : m_Links) {
            link->ForgetSide();
            link->CloseSoon("The secondary VPN server closed");
        }
        m_Links.clear();
        m_LinksByAnyId.clear();
        m_LinksByMember.clear();
        m_LinksByAddress.clear();
        g_Live.erase(std::remove(g_Live.begin(), g_Live.end(), this), g_Live.end());
    }
    m_CloseTimer.Detach();
}

void CSecondaryVpnServer::OnUdpServerGone(CVpnUdpServer* server) {
    if (server == m_pUdp)
        m_pUdp = nullptr;
}

CQelTcpSocket* CSecondaryVpnServer::CreateConnection(CQelFdSockets* set) {
    auto* link = new CSecondaryVpn(set, m_pLock, this);
    link->SetTimerPeriods(CVpnLink::kHandshakeMicros, m_Periods.m_KeepAlive, m_Periods.m_Idle);
    link->SetPreLoginPeriod(m_Periods.m_PreLogin);
    CVpnHold hold(m_pLock);
    m_Links.push_back(link);
    EnterTemporary(link);
    return link;
}

void CSecondaryVpnServer::OnTimer(int32_t number) {
    if (number == 0)
        RaiseError("OnTimer(0)");
}

CVpnClientData* CSecondaryVpnServer::TakeData() {
    CQelWin32Locker global(g_QelGlobalLock, "CSecondaryVpnServer::TakeData()");
    global.Lock(-1);
    CVpnClientData* data = m_pData;
    if (data)
        data->AddRef();
    global.UnLock();
    return data;
}

void CSecondaryVpnServer::OnDataGone() {
    m_pData = nullptr;
    CloseSoon();
}

// --- the tables ------------------------------------------------------------

template <typename K>
void CSecondaryVpnServer::Erase(std::unordered_map<K, CSecondaryVpn*>& table, CSecondaryVpn* link) {
    for (auto it = table.begin(); it != table.end();)
        it = it->second == link ? table.erase(it) : std::next(it);
}

void CSecondaryVpnServer::EnterTemporary(CSecondaryVpn* link) {
    if (auto it = m_LinksByAnyId.find(link->m_nMemberId); it != m_LinksByAnyId.end() && it->second == link)
        m_LinksByAnyId.erase(it);
    // the next id is kept after a successful entry: the next link tries it first
    while (m_LinksByAnyId.count(m_nNextTemporaryId)) {
        m_nNextTemporaryId--;
        if (m_nNextTemporaryId < kLastTemporaryId)
            m_nNextTemporaryId = kFirstTemporaryId;
    }
    link->m_nMemberId = m_nNextTemporaryId;
    m_LinksByAnyId[m_nNextTemporaryId] = link;
}

void CSecondaryVpnServer::SetLinkId(CSecondaryVpn* link, int32_t id) {
    if (auto it = m_LinksByAnyId.find(link->m_nMemberId); it != m_LinksByAnyId.end() && it->second == link)
        m_LinksByAnyId.erase(it);
    link->m_nMemberId = id;
    m_LinksByAnyId.emplace(id, link);
}

CSecondaryVpn* CSecondaryVpnServer::LinkByAnyId(int32_t id) const {
    auto it = m_LinksByAnyId.find(id);
    return it == m_LinksByAnyId.end() ? nullptr : it->second;
}

CSecondaryVpn* CSecondaryVpnServer::LinkByMember(int32_t id) const {
    auto it = m_LinksByMember.find(id);
    return it == m_LinksByMember.end() ? nullptr : it->second;
}

CSecondaryVpn* CSecondaryVpnServer::LinkByAddress(uint32_t ip) const {
    auto it = m_LinksByAddress.find(ip);
    return it == m_LinksByAddress.end() ? nullptr : it->second;
}

void CSecondaryVpnServer::EstablishLink(CSecondaryVpn* link, int32_t id, uint32_t flags) {
    if (link->m_nState < CSecondaryVpn::eEstablished) {
        SetLinkId(link, id);
        link->m_nState = CSecondaryVpn::eEstablished;
        link->StartKeepAlive(id);
        m_Waiting.Unwait(link);
    }
    m_LinksByMember[id] = link;
    if (CVpnClientData* data = TakeData()) {
        data->m_LinkFlags[id] = flags;
        data->Release();
    }
    CSecondaryVpn*& byAddress = m_LinksByAddress[link->GetPeerAddress()];
    if (byAddress && byAddress != link)
        byAddress->CloseSoon("Another direct link of the address was established");
    byAddress = link;
}

void CSecondaryVpnServer::ForgetMember(int32_t id) {
    m_LinksByMember.erase(id);
}

bool CSecondaryVpnServer::SendDirect(int32_t member, const uint8_t* begin, const uint8_t* end, bool force) {
    CSecondaryVpn* link = LinkByMember(member);
    if (!link || link->m_nState != CSecondaryVpn::eEstablished)
        return false;
    link->Send(begin, end, force);
    return true;
}

std::vector<int32_t> CSecondaryVpnServer::DirectMembers() const {
    std::vector<int32_t> members;
    for (CSecondaryVpn* link : m_Links)
        if (link->m_nState == CSecondaryVpn::eEstablished)
            members.push_back(link->m_nMemberId);
    return members;
}

// --- what the links ask -------------------------------------------------------

uint32_t CSecondaryVpnServer::ReceiverFlags(int32_t receiverId) {
    uint32_t flags = 0;
    if (CVpnClientData* data = TakeData()) {
        auto it = data->m_LinkFlags.find(receiverId);
        flags = it == data->m_LinkFlags.end() ? 0 : it->second;
        data->Release();
    }
    return flags;
}

bool CSecondaryVpnServer::GetClientIds(int32_t* ownId, uint8_t* maxKeyNo) {
    CVpnClientData* data = TakeData();
    if (!data)
        return false;
    const bool client = data->m_pRoute && data->m_pRoute->ClientLoggedIn();
    *ownId = data->m_OwnId;
    *maxKeyNo = data->m_MaxKeyNo;
    data->Release();
    return client;
}

void CSecondaryVpnServer::OnRecord(CSecondaryVpn* link, VpnRecord record) {
    VpnSecondaryProcessRecord(*this, *link, record);
}

void CSecondaryVpnServer::OnLinkGone(CSecondaryVpn* link) {
    std::vector<int32_t> members;
    for (const auto& [id, to] : m_LinksByMember)
        if (to == link)
            members.push_back(id);
    std::sort(members.begin(), members.end());
    Erase(m_LinksByAnyId, link);
    Erase(m_LinksByMember, link);
    Erase(m_LinksByAddress, link);
    m_Links.erase(std::remove(m_Links.begin(), m_Links.end(), link), m_Links.end());
    m_Waiting.Unwait(link);
    if (members.empty())
        return;
    // the primary server logs out the members that were reached this way
    if (CVpnClientData* data = TakeData()) {
        if (data->m_pRoute)
            data->m_pRoute->OnDirectLinkGone(members);
        data->Release();
    }
}

// --- on a thread of its own -------------------------------------------------------

CSecondaryVpnServerPart::CSecondaryVpnServerPart(CVpnClientData* data, int32_t port, uint32_t ip,
                                                 int32_t udpPort)
    : m_pThread(std::make_unique<CQelSockThread>()) {
    m_pServer = new CSecondaryVpnServer(m_pThread->GetSockets(), data, port, ip, udpPort);
    m_nPort = m_pServer->GetLocalPort();
    if (!m_pThread->Start())
        throw std::runtime_error("the secondary VPN server's thread did not start");
}

CSecondaryVpnServerPart::~CSecondaryVpnServerPart() {
    {
        CVpnHold hold(&g_VpnLock);
        if (CSecondaryVpnServer::IsLive(m_pServer))
            for (CSecondaryVpn* link : m_pServer->Links())
                link->CloseSoon("The secondary VPN server stops");
    }
    // the thread deletes the listener with its sockets
    m_pThread->PostCommand(-1, m_pThread.get(), 0);
    m_pThread->WaitFinished(kVpnThreadStopMs);
    m_pThread.reset();
}

std::unique_ptr<CSecondaryVpnServerPart> CSecondaryVpnServerPart::Start(CVpnClientData* data) {
    try {
        return std::make_unique<CSecondaryVpnServerPart>(data);
    } catch (...) {
        LogPrintf(nullptr, "catch(...) while SecondaryVpnServer creation\n");
        return nullptr;
    }
}

CSecondaryVpnServer* CSecondaryVpnServerPart::Server() const {
    return CSecondaryVpnServer::IsLive(m_pServer) ? m_pServer : nullptr;
}
