#include "service/vpn/VpnClientRole.h"

#include <cstring>
#include <stdexcept>

#include "foundation/core/QelIp.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "foundation/crypto/Wipe.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelTcpSocket.h"
#include "service/config/TrString.h"
#include "service/vpn/VpnCipherPool.h"
#include "service/vpn/VpnClientProxy.h"
#include "service/vpn/VpnPacketPath.h"
#include "service/vpn/VpnRelayedLogins.h"
#include "service/vpn/VpnRenew.h"
#include "service/vpn/VpnSecondaryProcessing.h"
#include "service/vpn/VpnSecondaryServer.h"
#include "service/vpn/VpnServices.h"
#include "service/vpn/VpnUserRegistry.h"

namespace {

VpnClientPublisher g_Publisher = nullptr;
SVpnClientPublished g_Published; // under the VPN lock

// Under the VPN lock.
void Publish() {
    if (g_Publisher)
        g_Publisher(g_Published);
}

bool IsZero(const uint8_t* p, size_t n) {
    uint8_t any = 0;
    for (size_t i = 0; i < n; i++)
        any |= p[i];
    return any == 0;
}

void CopyKey(sIdKeyData& to, const VpnKey& from) {
    std::memcpy(to.m_Key, from.data(), sizeof to.m_Key);
}

void CopyKey(VpnKey& to, const sIdKeyData& from) {
    std::memcpy(to.data(), from.m_Key, to.size());
}

// The server text's port: the number after its first ':', else the default.
int32_t ServerPort(const CQelString& server, int32_t port) {
    if (port <= 0)
        port = kVpnServerPort;
    const std::string_view text = server.View();
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos)
        port = std::atoi(std::string(text.substr(colon + 1)).c_str());
    return port;
}

} // namespace

void ZtSetVpnClientPublisher(VpnClientPublisher publisher) {
    CVpnHold hold(&g_VpnLock);
    g_Publisher = publisher;
}

// --- the link's side ---------------------------------------------------------------

class CVpnClientRole::CSide : public IVpnClientSide, public IVpnPacketRoute {
public:
    CSide(CVpn* vpn, CVpnClientData& data, bool noBroadcasts) : m_pVpn(vpn), m_Data(data) {
        m_Data.m_NoBroadcasts = noBroadcasts;
        // The member's unicast datagrams are deciphered on these threads, at
        // once, and delivered in the order they came: the socket thread only
        // receives them.
        m_pReceive = std::make_unique<CVpnCipherPool>(
            kReceivePackets,
            [this](sVpnDataPacket& p) {
                p.m_nOpened = VpnOpenData(VpnRecord(p.m_Data.get()), m_Data, true, &g_VpnLock);
            },
            [this](sVpnDataPacket& p) { VpnDeliverOpened(VpnRecord(p.m_Data.get()), p.m_nOpened, m_Data); },
            0);
        // and the member's own unicast packets sealed at once, sent in the
        // order of their counters
        m_pSend = std::make_unique<CVpnCipherPool>(
            kReceivePackets, [this](sVpnDataPacket& p) { VpnSealQueued(p, m_Data); },
            [this](sVpnDataPacket& p) { VpnSendQueued(p, m_Data); }, 0);
        CVpnHold hold(&g_VpnLock);
        m_Data.m_pSendLane = m_pSend.get();
    }
    ~CSide() override {
        {
            CVpnHold hold(&g_VpnLock);
            m_Data.m_pSendLane = nullptr;
        }
        m_Data.AwaitSendLaneWakers();
        // the threads end while the data they deliver to is still there
        m_pReceive.reset();
        m_pSend.reset();
    }

    // IVpnClientSide
    const CVpnRsaKeys& ServerPublicKey() override { return m_pVpn ? m_pVpn->m_ServerPublicKey : m_NoKey; }
    void SetReceivedServerKey(const CVpnRsaKeys& key) override {
        if (!m_pVpn)
            return;
        m_pVpn->m_ReceivedServerKey.m_N = key.m_N;
        m_pVpn->m_ReceivedServerKey.m_E = key.m_E;
    }
    void Notify(int32_t code) override {
        if (code == 7) {
            CVpnHold hold(&g_VpnLock);
            m_bLoginError = true;
        }
        ZtVpnHost().Notify(code);
    }
    void OnLoggedIn(CVpnClient* client, const CVpnLoginResult& result) override;
    void OnRecord(CVpnClient* client, VpnRecord record, bool datagram) override;
    void OnDatagramBurst(bool begin) override {
        m_bInBurst = begin;
        if (!begin && m_pReceive)
            m_pReceive->WakeQueued();
    }
    void OnClientGone(CVpnClient* client, bool countFailure) override;

    // IVpnPacketRoute, under the VPN lock
    bool ClientLoggedIn() override { return m_pClient && m_pClient->GetState() == CVpnClient::eLoggedIn; }
    void SendToServer(const uint8_t* begin, const uint8_t* end) override {
        if (m_pClient)
            m_pClient->Send(begin, end, false);
    }
    bool DatagramToServer(int32_t receiver, sVpnDatagramTarget* target) override {
        return m_pClient && m_pClient->DatagramTarget(receiver, target);
    }
    // what this gateway's secondary server asks of its client
    void SendToServerForced(const uint8_t* begin, const uint8_t* end) override {
        if (m_pClient)
            m_pClient->Send(begin, end, true);
    }
    bool ServerSalt(uint8_t salt[4]) override {
        if (!m_pClient)
            return false;
        m_pClient->GetServerSalt(salt);
        return true;
    }
    const CVpnRsaKeys* PrimaryPublicKey() override { return m_pVpn ? &m_pVpn->m_ServerPublicKey : nullptr; }
    void OnDirectLinkGone(const std::vector<int32_t>& members) override {
        if (m_pClient)
            m_pClient->SendRelayedUsersGone(members);
    }

    // Under the VPN lock.
    CVpnClient* m_pClient = nullptr;
    bool m_bGone = false;      // the link ended
    bool m_bStopping = false;  // the manager stops the client: its end is no failure
    bool m_bStarted = false;   // the link is under way: its end is the client's own
    bool m_bSecondary = false; // mode 2: a secondary server follows the login
    // The secondary server, made after the first login in mode 2; it ends
    // with the role, outside the VPN lock (its thread is awaited).
    std::unique_ptr<CSecondaryVpnServerPart> m_pSecondary;

private:
    void OnNotices(CVpnClient* client, VpnRecord record);
    void OnUpdateKeys(VpnRecord record);
    void OnChangeKeys(VpnRecord record);
    // The server's record checked with its key by KeyNo; the payload
    // length, or below 0.
    int32_t CheckFromServer(VpnRecord record);
    // Under the VPN lock: the link's copy of the key numbers and session keys.
    void SyncLink();

    // Datagrams that may wait for the cipher threads, as many as a server's
    // pool holds.
    static constexpr int32_t kReceivePackets = kVpnPoolPackets;

    CVpn* m_pVpn;
    CVpnClientData& m_Data;
    CVpnRsaKeys m_NoKey;
    bool m_bLoginError = false;
    std::unique_ptr<CVpnCipherPool> m_pReceive, m_pSend;
    // In a burst of the UDP server: the cipher threads are woken once at
    // its end (the client's socket thread only).
    bool m_bInBurst = false;
};

void CVpnClientRole::CSide::SyncLink() {
    if (!m_pClient)
        return;
    m_pClient->m_KeyNo = m_Data.m_KeyNo;
    m_pClient->m_MaxKeyNo = m_Data.m_MaxKeyNo;
    m_pClient->m_CurrentKeyNo = m_Data.m_CurrentKeyNo;
    CopyKey(m_pClient->m_KeyA, m_Data.m_ServerKeyA);
    CopyKey(m_pClient->m_KeyB, m_Data.m_ServerKeyB);
}

void CVpnClientRole::CSide::OnLoggedIn(CVpnClient* client, const CVpnLoginResult& result) {
    // the client holds the VPN lock
    m_Data.m_KeyNo = result.m_KeyNo;
    m_Data.m_MaxKeyNo = result.m_MaxKeyNo;
    m_Data.m_CurrentKeyNo = result.m_CurrentKeyNo;
    m_Data.m_ServerId = result.m_ServerId;
    CopyKey(m_Data.m_ServerKeyA, client->m_KeyA);
    CopyKey(m_Data.m_ServerKeyB, client->m_KeyB);
    m_Data.SetOwnAddress(result.m_Id, result.m_Address);
    m_Data.m_pRoute = this;
    if (m_pVpn)
        m_pVpn->m_ClientFailures = 0;
    m_bLoginError = false;
    g_Published.m_OwnIp = result.m_Address;
    Publish();
    LogPrintf(nullptr, "VPN Login success. Id=%d Ip=%I\n", result.m_Id, result.m_Address);
    VpnLog("VPN Login success. Id=%d Ip=%I\n", result.m_Id, result.m_Address);
    SetVpnConnectStatus(TrString("VPN Client: logged in to %1 as %2", "vpn"), "%S%I",
                        CQelString::Format("%I", client->GetPeerAddress()), result.m_Address);
    ZtVpnHost().Notify(14);
    // the VPN adapter takes the member's address
    StartIpconfig_renew(3);
    if (m_bSecondary && !m_pSecondary && !m_Data.m_SecondaryServer)
        m_pSecondary = CSecondaryVpnServerPart::Start(&m_Data);
}

void CVpnClientRole::CSide::OnClientGone(CVpnClient* client, bool countFailure) {
    // from the client's destructor, under the VPN lock
    if (client != m_pClient)
        return;
    m_pClient = nullptr;
    m_bGone = true;
    m_Data.m_pRoute = nullptr;
    m_Data.SetOwnAddress(-1, 0);
    g_Published.m_OwnIp = 0;
    Publish();
    if (m_bStopping || !m_bStarted || !m_pVpn)
        return;
    if (m_bLoginError) {
        // The error record carries no seal, so anyone on the path can forge
        // it: it must not stop the reconnection for good. The next attempt
        // comes after the longest normal wait.
        m_pVpn->m_ClientFailures = 3;
    } else if (countFailure) {
        m_pVpn->m_ClientFailures++;
    } else {
        return;
    }
    ZtVpnHost().Notify(6);
}

int32_t CVpnClientRole::CSide::CheckFromServer(VpnRecord record) {
    sIdKeyData key;
    {
        CVpnHold hold(&g_VpnLock);
        if (!m_Data.KeyOfGeneration(kVpnServerId, record.KeyNo(), key))
            return -3;
    }
    const int32_t n = CheckVpnRecord(record.Data(), key.m_Key, -1, m_Data.m_Salts);
    QelWipe(key.m_Key, sizeof key.m_Key);
    return n;
}

void CVpnClientRole::CSide::OnRecord(CVpnClient* client, VpnRecord record, bool datagram) {
    int32_t own;
    {
        CVpnHold hold(&g_VpnLock);
        if (client != m_pClient || client->GetState() != CVpnClient::eLoggedIn)
            return;
        own = m_Data.m_OwnId;
    }
    const uint8_t kind = record.Kind();
    if (kind == eVpnData || kind == eVpnBroadcast) {
        // records for another member go on over this gateway's secondary
        // server's direct link to it, or are dropped
        if (datagram && kind == eVpnData && record.ReceiverId() == own && m_pReceive) {
            // the pool is the side's own, guarded by its own lock
            m_pReceive->Enqueue(record.Data(), size_t(record.Size()), 0, 0, !m_bInBurst);
        } else if (record.ReceiverId() == own) {
            const int32_t n = VpnDeliverData(record, m_Data, true, &g_VpnLock);
            // and on to the members of this gateway's direct links
            CVpnHold hold(&g_VpnLock);
            if (kind == eVpnBroadcast)
                VpnSecondaryPassBroadcast(m_Data, record, n);
        } else if (kind == eVpnData) {
            CVpnHold hold(&g_VpnLock);
            if (m_Data.m_SecondaryServer)
                m_Data.m_SecondaryServer->SendDirect(record.ReceiverId(), record.Data(),
                                                     record.Data() + record.Size());
        }
        return;
    }
    // the relayed logins and departures of the secondary server
    if (!datagram && VpnClientRelayedRecord(m_Data, record))
        return;
    if (!datagram && record.ReceiverId() != own) {
        // the notices and keys of a member behind this gateway's secondary
        // server go on to it unchanged
        CVpnHold hold(&g_VpnLock);
        if (m_Data.m_SecondaryServer)
            m_Data.m_SecondaryServer->SendDirect(record.ReceiverId(), record.Data(),
                                                 record.Data() + record.Size(), true);
        return;
    }
    if (datagram)
        return;
    switch (kind) {
    case eVpnLoggedInUsers:
        if (record.SenderId() == kVpnServerId)
            OnNotices(client, record);
        return;
    case eVpnUpdateKeys:
        OnUpdateKeys(record);
        return;
    case eVpnChangeKeys:
        OnChangeKeys(record);
        return;
    default:
        return;
    }
}

void CVpnClientRole::CSide::OnNotices(CVpnClient* client, VpnRecord record) {
    const int32_t n = CheckFromServer(record);
    if (n < 0) {
        LogPrintf(nullptr, "eVpnLoggedInUsers: Gost decrypt error\n");
        client->CloseSoon("eVpnLoggedInUsers: Gost decrypt error");
        return;
    }
    if (n < 3)
        return;
    const uint8_t* p = record.Payload();
    const uint8_t* end = p + n;
    const uint8_t keyNo = p[0], maxKeyNo = p[1], currentKeyNo = p[2];
    const bool rotation = keyNo != maxKeyNo;
    p += 3;
    int32_t entries = 0;
    for (;;) {
        const size_t fixed = 8 + 32 + (rotation ? 32 : 0);
        if (size_t(end - p) < fixed + 1)
            break;
        const uint8_t* name = p + fixed + 1;
        const size_t nameLength = p[fixed];
        if (size_t(end - name) < nameLength + 1)
            break;
        const uint8_t* ranges = name + nameLength + 1;
        const size_t rangeLength = name[nameLength];
        if (size_t(end - ranges) < rangeLength)
            break;
        const int32_t id = int32_t(VpnRecord::LoadBe32(p));
        const uint32_t ip = VpnRecord::LoadBe32(p + 4);
        sIdKeyData keyA, keyB;
        std::memcpy(keyA.m_Key, p + 8, 32);
        if (rotation)
            std::memcpy(keyB.m_Key, p + 40, 32);
        std::string hostRanges;
        for (size_t at = 0; at + 4 <= rangeLength / 8 * 8; at += 4) {
            const uint32_t v = VpnRecord::LoadBe32(ranges + at);
            hostRanges.append(reinterpret_cast<const char*>(&v), 4);
        }
        const CQelString nameText(reinterpret_cast<const char*>(name), int32_t(nameLength));
        bool noKey;
        {
            CVpnHold hold(&g_VpnLock);
            if (id == m_Data.m_OwnId) {
                QelWipe(keyA.m_Key, sizeof keyA.m_Key);
                QelWipe(keyB.m_Key, sizeof keyB.m_Key);
            }
            noKey = IsZero(keyA.m_Key, 32) && id != m_Data.m_OwnId;
            if (id == kVpnServerId) {
                // a key of zeros counts as none: the session key stays
                if (!IsZero(keyA.m_Key, 32))
                    m_Data.m_ServerKeyA = keyA;
                if (rotation && !IsZero(keyB.m_Key, 32))
                    m_Data.m_ServerKeyB = keyB;
                SyncLink();
            } else {
                m_Data.ApplyLoginNotice(id, ip, keyA, keyB, nameText, hostRanges);
            }
        }
        QelWipe(keyA.m_Key, sizeof keyA.m_Key);
        QelWipe(keyB.m_Key, sizeof keyB.m_Key);
        LogPrintf(nullptr, "VPN user login/logout notificaion: Id=%d, Ip=%I, Name=%S%s\n", id, ip, nameText,
                  noKey ? ", no key " : "");
        entries++;
        p = ranges + rangeLength;
    }
    if (entries == 0)
        return;
    {
        CVpnHold hold(&g_VpnLock);
        m_Data.m_KeyNo = keyNo;
        m_Data.m_MaxKeyNo = maxKeyNo;
        m_Data.m_CurrentKeyNo = currentKeyNo;
        SyncLink();
    }
    ZtVpnHost().Notify(5);
}

void CVpnClientRole::CSide::OnUpdateKeys(VpnRecord record) {
    const int32_t n = CheckFromServer(record);
    if (n < 0) {
        LogPrintf(nullptr, "Gost decrypt error or no key for decrypt, event = eVpnUpdateKeys\n");
        return;
    }
    const uint8_t* p = record.Payload();
    int32_t stored = 0;
    {
        CVpnHold hold(&g_VpnLock);
        if (n >= 36 && int32_t(VpnRecord::LoadBe32(p)) == kVpnServerId)
            m_Data.m_KeysB.Clear();
        for (int32_t at = 0; at + 36 <= n; at += 36, stored++) {
            const int32_t id = int32_t(VpnRecord::LoadBe32(p + at));
            sIdKeyData key;
            std::memcpy(key.m_Key, p + at + 4, 32);
            if (id == kVpnServerId)
                m_Data.m_ServerKeyB = key;
            else
                m_Data.m_KeysB.Put(id, key);
            QelWipe(key.m_Key, sizeof key.m_Key);
        }
        m_Data.m_MaxKeyNo = record.MaxKeyNo();
        SyncLink();
    }
    QelWipe(record.Payload(), size_t(n));
    LogPrintf(nullptr, "CVpnClient::Process(): received new keys for %d users\n", stored);
    VpnLog("CVpnClient::Process(): received new keys for %d users\n", stored);
}

void CVpnClientRole::CSide::OnChangeKeys(VpnRecord record) {
    const int32_t n = CheckFromServer(record);
    if (n < 0) {
        LogPrintf(nullptr, "Gost decrypt error or no key for decrypt, event = eVpnChangeKeys, KeyNo = %d\n",
                  int32_t(record.KeyNo()));
        return;
    }
    if (n != 2)
        return;
    const uint8_t first = record.Payload()[0], second = record.Payload()[1];
    {
        CVpnHold hold(&g_VpnLock);
        if (first == m_Data.m_MaxKeyNo) {
            if (second != first && second == m_Data.m_KeyNo) {
                // the new generation is sent with from now on
                m_Data.m_CurrentKeyNo = first;
            } else if (second == first && m_Data.m_KeyNo != first) {
                // the old generation is gone: the new one becomes A
                m_Data.m_KeyNo = m_Data.m_CurrentKeyNo = first;
                m_Data.m_ServerKeyA = m_Data.m_ServerKeyB;
                QelWipe(m_Data.m_ServerKeyB.m_Key, sizeof m_Data.m_ServerKeyB.m_Key);
                m_Data.m_KeysA.Swap(m_Data.m_KeysB);
                m_Data.m_KeysB.Clear();
            }
            SyncLink();
        }
    }
    LogPrintf(nullptr,
              "CVpnClient::Process(): eVpnChangeKeys: setting CurrentKeyNo = %d and SupportedKeyNo = %d\n",
              int32_t(first), int32_t(second));
    VpnLog("CVpnClient::Process(): eVpnChangeKeys: setting CurrentKeyNo = %d and SupportedKeyNo = %d\n",
           int32_t(first), int32_t(second));
}

// --- the role -----------------------------------------------------------------------

CVpnClientRole::CVpnClientRole(CVpn* vpn, const CVpnClientSettings& settings,
                               const SVpnClientRoleOptions& options)
    : m_Settings(settings) {
    VpnLog("CVpnClient::CVpnClient() for %S, login %S is started\n", settings.m_ServerIp, settings.m_Login);
    uint32_t gateway = 0;
    bool gatewayOutside = false;
    if (QelParseIp(settings.m_GatewayIp, gateway) != 0)
        gateway = 0;
    {
        CVpnHold hold(&g_VpnLock);
        const SVpnAddressPlan plan = ZtVpnAddressPlan();
        if (gateway != 0 && (gateway < plan.m_First || gateway > plan.m_Last)) {
            gateway = 0;
            gatewayOutside = true;
        }
    }
    if (gatewayOutside)
        ZtVpnHost().Notify(13);

    m_pData = new CVpnClientData(&g_VpnLock);
    m_pSide = std::make_unique<CSide>(vpn, *m_pData, settings.m_NoBroadcasts);
    m_pSide->m_bSecondary = settings.m_Mode == 2;
    m_pThread = std::make_unique<CQelSockThread>();
    try {
        SetVpnConnectStatus(TrString("VPN Client: connecting to %1...", "vpn"), "%S", settings.m_ServerIp);
        const int32_t port = ServerPort(settings.m_ServerIp, options.m_ServerPort);
        SVpnClientSettings link;
        link.m_Server = settings.m_ServerIp;
        link.m_Login = std::string(settings.m_Login.View());
        link.m_Password = std::string(settings.m_Password.View());
        link.m_Ranges = std::string(settings.m_LanRanges.View());
        const bool proxy = settings.m_Proxy.Length() > 0;
        const bool tcpOnly = settings.m_TcpOnly || proxy;
        link.m_Flags = (tcpOnly ? uint32_t(eVpnTcpOnly) : 0u) |
                       (settings.m_NoBroadcasts ? uint32_t(eVpnNoBroadcasts) : 0u);
        link.m_UdpPort = options.m_UdpPort;
        link.m_ProxyWaitMicros = options.m_ProxyWaitMicros;
        if (proxy) {
            std::string password(settings.m_ProxyPassword.View());
            link.m_ProxyRequest = VpnProxyConnectRequest(settings.m_ServerIp, port,
                                                         std::string(settings.m_ProxyLogin.View()), password);
            QelWipe(password.data(), password.size());
        }
        // the address the link connects to: the proxy's, or the server's
        std::string host(proxy ? settings.m_Proxy.View() : settings.m_ServerIp.View());
        int32_t connectPort = port;
        if (proxy) {
            connectPort = 0;
        } else if (size_t colon = host.find(':'); colon != std::string::npos) {
            host.resize(colon);
        }
        const uint32_t address = QelResolveAddress(nullptr, host.c_str(), &connectPort, nullptr, nullptr);
        auto* client = new CVpnClient(m_pThread->GetSockets(), &g_VpnLock, m_pSide.get(), link);
        QelWipe(link.m_Password.data(), link.m_Password.size());
        QelWipe(link.m_ProxyRequest.data(), link.m_ProxyRequest.size());
        client->SetTimerPeriods(CVpnLink::kHandshakeMicros, options.m_KeepAliveMicros, options.m_IdleMicros);
        {
            CVpnHold hold(&g_VpnLock);
            m_pSide->m_pClient = client;
            g_Published.m_OwnIp = 0;
            g_Published.m_ServerIp = address;
            g_Published.m_ServerPort = connectPort;
            g_Published.m_GatewayIp = gateway;
            Publish();
        }
        if (options.m_LocalIp) {
            client->Bind(0, options.m_LocalIp, false);
            client->m_bBound = 0; // an address of its own, not a listener
        }
        client->Connect(address, connectPort);
        {
            // from here on the link's end is the client's own: it may come
            // before this constructor returns
            CVpnHold hold(&g_VpnLock);
            m_pSide->m_bStarted = true;
        }
        if (!m_pThread->Start()) {
            CVpnHold hold(&g_VpnLock);
            m_pSide->m_bStarted = false;
            throw std::runtime_error("the VPN client's thread did not start");
        }
    } catch (...) {
        // the thread deletes the link (the side must outlive it)
        m_pThread.reset();
        m_pSide.reset();
        m_pData->Release();
        m_pData = nullptr;
        throw;
    }
}

CVpnClientRole::~CVpnClientRole() {
    if (!m_bStopped) {
        {
            CVpnHold hold(&g_VpnLock);
            RequestStop();
        }
        WaitStopped(kVpnThreadStopMs);
    }
    m_pThread.reset();
    m_pSide->m_pSecondary.reset();
    m_pSide.reset();
    if (m_pData)
        m_pData->Release();
}

void CVpnClientRole::RequestStop() {
    CVpnHold hold(&g_VpnLock);
    m_pSide->m_bStopping = true;
    if (m_pSide->m_pClient)
        m_pSide->m_pClient->CloseSoon();
    m_pThread->PostCommand(-1, m_pThread.get(), 0);
}

bool CVpnClientRole::WaitStopped(int32_t timeoutMs) {
    m_bStopped = true;
    return m_pThread->WaitFinished(timeoutMs);
}

CVpnClient* CVpnClientRole::Client() {
    return m_pSide->m_pClient;
}

bool CVpnClientRole::LinkEnded() {
    CVpnHold hold(&g_VpnLock);
    return m_pSide->m_bGone;
}

bool CVpnClientRole::Reconfigure(const CVpnClientSettings& s) {
    CVpnHold hold(&g_VpnLock);
    const CVpnClientSettings& o = m_Settings;
    if (m_pSide->m_bGone || !m_pSide->m_pClient)
        return false;
    const bool sameLink =
        s.m_ServerIp == o.m_ServerIp && s.m_GatewayIp == o.m_GatewayIp && s.m_LanRanges == o.m_LanRanges &&
        s.m_TcpOnly == o.m_TcpOnly && s.m_NoBroadcasts == o.m_NoBroadcasts && s.m_Proxy == o.m_Proxy &&
        s.m_ProxyLogin == o.m_ProxyLogin && s.m_ProxyPassword == o.m_ProxyPassword && s.m_Mode == o.m_Mode;
    if (!sameLink)
        return false;
    if (s.m_Login == o.m_Login && s.m_Password == o.m_Password)
        return true;
    // a new account is tried on the same link while the old one is refused
    if (!m_pSide->m_pClient->TryNewLogin(std::string(s.m_Login.View()), std::string(s.m_Password.View())))
        return false;
    m_Settings.m_Login = s.m_Login;
    m_Settings.m_Password = s.m_Password;
    return true;
}

std::unique_ptr<IZtVpnClient> MakeVpnClientRole(const CVpnClientSettings& settings,
                                                const SVpnClientRoleOptions& options) {
    return std::make_unique<CVpnClientRole>(g_Vpn, settings, options);
}
