#include "service/vpn/VpnSecondaryProcessing.h"

#include <cstring>
#include <vector>

#include "foundation/crypto/Wipe.h"
#include "service/vpn/VpnClientData.h"
#include "service/vpn/VpnPacketPath.h"
#include "service/vpn/VpnSecondaryServer.h"
#include "service/vpn/VpnServices.h"

CVpnCipherPool* g_SecondaryCipherPool = nullptr;

namespace {

// The longest record a direct link relays up: its wrapper (a header, the
// hop header and the record) stays within what a Length can give.
constexpr int32_t kRelayMostLength = 65411;
static_assert(37 + kRelayMostLength <= kVpnMaxPayload, "the wrapper of the longest relayed record fits");

// A reference to the client data for the length of one record.
class CDataRef {
public:
    explicit CDataRef(CVpnClientData* data) : m_p(data) {}
    ~CDataRef() {
        if (m_p)
            m_p->Release();
    }
    CDataRef(const CDataRef&) = delete;
    CDataRef& operator=(const CDataRef&) = delete;
    CVpnClientData* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    CVpnClientData& operator*() const { return *m_p; }

private:
    CVpnClientData* m_p;
};

bool ClientLoggedIn(CVpnClientData& data) {
    return data.m_pRoute && data.m_pRoute->ClientLoggedIn();
}

// The client's check and delivery of a record for this gateway, with the
// lock let go for the cipher and the packet engine.
int32_t Deliver(VpnRecord record, CVpnClientData& data, CVpnHold& hold) {
    const bool loggedIn = ClientLoggedIn(data);
    hold.Release();
    const int32_t n = VpnDeliverData(record, data, loggedIn, &g_VpnLock);
    hold.Take();
    return n;
}

// Data from an established link: to its receiver's direct link, to this
// gateway, or up to the client's server.
int32_t ForwardData(CSecondaryVpnServer& server, CSecondaryVpn& from, VpnRecord record, CVpnClientData& data,
                    CVpnHold& hold) {
    const int32_t receiver = record.ReceiverId();
    if (receiver == kVpnAllMembers)
        return kVpnRecordDropped;
    const uint8_t* begin = record.Data();
    const uint8_t* end = begin + record.Size();
    if (CSecondaryVpn* d = server.LinkByMember(receiver)) {
        if (d == &from)
            return kVpnRecordDropped;
        return d->Send(begin, end, false) ? 1 : 0;
    }
    if (receiver == data.m_OwnId)
        return Deliver(record, data, hold) >= 0 ? 1 : kVpnRecordDropped;
    if (!ClientLoggedIn(data))
        return kVpnRecordDropped;
    data.m_pRoute->SendToServer(begin, end);
    return 1;
}

// A broadcast from an established link: delivered here, then sealed again
// up to the client's server and for every other direct link. Called with
// hold taken; with unlockForCipher the lock is let go for each copy's
// copying and cipher work. spare holds spareSize bytes.
int32_t FanOutBroadcast(CSecondaryVpnServer& server, CSecondaryVpn& from, VpnRecord record,
                        CVpnClientData& data, CVpnHold& hold, bool unlockForCipher, uint8_t* spare,
                        size_t spareSize, const std::atomic<bool>* stop) {
    if (record.ReceiverId() != data.m_OwnId)
        return kVpnRecordDropped;
    const int32_t fromId = from.m_nMemberId;
    const int32_t n = Deliver(record, data, hold);
    // the originating member's id comes first, then at least one byte
    if (n <= 4 || !CSecondaryVpnServer::IsLive(&server))
        return kVpnRecordDropped;
    // a member passes on only its own broadcasts
    if (int32_t(VpnRecord::LoadBe32(record.Payload())) != fromId)
        return kVpnRecordDropped;
    const size_t whole = size_t(kVpnHeaderSize) + size_t(n);
    if (!spare || spareSize < whole)
        return kVpnRecordDropped;
    CQelWin32Lock* unlock = unlockForCipher ? &g_VpnLock : nullptr;
    const uint8_t current = data.m_CurrentKeyNo, maxKeyNo = data.m_MaxKeyNo;
    record.SetSenderId(data.m_OwnId);
    record.SetKeyNo(current);
    record.SetMaxKeyNo(maxKeyNo);
    record.SetMac(0);
    int32_t sent = 0;

    // up to the server, which fans it out to the members it holds
    sIdKeyData key;
    if (data.KeyOfGeneration(kVpnServerId, current, key)) {
        const int32_t serverId = data.m_ServerId;
        const uint32_t salt = data.StepSendCounter(serverId);
        memcpy(spare, record.Data(), whole);
        VpnRecord copy(spare);
        copy.SetReceiverId(serverId);
        copy.SetSalt(salt);
        SealVpnRecord(spare, spare + whole, key.m_Key, n, unlock);
        QelWipe(key.m_Key, sizeof key.m_Key);
        if (!CSecondaryVpnServer::IsLive(&server))
            return sent;
        if (ClientLoggedIn(data)) {
            data.m_pRoute->SendToServer(spare, spare + whole);
            sent++;
        }
    }

    std::vector<int32_t> ids;
    for (CSecondaryVpn* d : server.Links())
        if (d != &from)
            ids.push_back(d->m_nMemberId);
    for (int32_t id : ids) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        hold.CopyOutside(unlockForCipher, spare, record.Data(), whole);
        if (!CSecondaryVpnServer::IsLive(&server))
            return sent;
        CSecondaryVpn* d = server.LinkByAnyId(id);
        sIdKeyData theirs;
        if (!d || d == &from || !data.KeyOfGeneration(id, data.m_CurrentKeyNo, theirs))
            continue;
        VpnRecord copy(spare);
        copy.SetReceiverId(id);
        copy.SetKeyNo(data.m_CurrentKeyNo);
        copy.SetMaxKeyNo(data.m_MaxKeyNo);
        copy.SetSalt(data.StepSendCounter(id));
        SealVpnRecord(spare, spare + whole, theirs.m_Key, n, unlock);
        QelWipe(theirs.m_Key, sizeof theirs.m_Key);
        // the lock may have been let go: only the same link gets the copy
        if (CSecondaryVpnServer::IsLive(&server) && server.LinkByAnyId(id) == d &&
            d->Send(spare, spare + whole, false))
            sent++;
    }
    return sent;
}

void AnswerPublicKey(CSecondaryVpn& link, VpnRecord request, CVpnClientData* data) {
    uint8_t buffer[kVpnHeaderSize + 2 * CVpnRsaKeys::kNumberBytes];
    VpnRecord answer(buffer);
    answer.Clear();
    answer.SetKind(eVpnPublicKey);
    answer.SetKeyNo(data ? data->m_CurrentKeyNo : 0xFF);
    answer.SetMaxKeyNo(data ? data->m_MaxKeyNo : 0xFF);
    answer.SetSenderId(kVpnServerId);
    answer.SetReceiverId(request.SenderId());
    // repeated requests get the same challenge: the login names it
    answer.SetSalt(link.m_nChallenge);
    int32_t length = 0;
    const CVpnRsaKeys* key = data && data->m_pRoute ? data->m_pRoute->PrimaryPublicKey() : nullptr;
    if (key && key->HasPublicKey()) {
        key->GetPublicBytes(answer.Payload());
        length = 2 * CVpnRsaKeys::kNumberBytes;
    }
    answer.SetLength(length);
    if (link.m_nState == CSecondaryVpn::eAccepted)
        link.m_nState = CSecondaryVpn::eKeyAsked;
    link.Send(buffer, buffer + kVpnHeaderSize + length, true);
}

// A login of the link's member, or a relayed one from a secondary server
// behind it, wrapped for the primary server and sent up over the client's link.
int32_t RelayLogin(CSecondaryVpn& link, VpnRecord request, CVpnClientData& data) {
    if (request.Length() > kRelayMostLength)
        return kVpnRecordDropped;
    uint8_t salt[4];
    sIdKeyData key;
    if (!ClientLoggedIn(data) || !data.m_pRoute->ServerSalt(salt) ||
        !data.KeyOfGeneration(kVpnServerId, data.m_CurrentKeyNo, key))
        return kVpnRecordDropped;
    if (request.Kind() == eVpnLogin) {
        // one guess at a time: a login while the last one has no answer yet
        // is not passed on, and one while a failed login's answer is held
        // back ends the link
        if (link.AnswerHeld()) {
            QelWipe(key.m_Key, sizeof key.m_Key);
            link.CloseSoon("Login while a failed login is answered");
            return kVpnRecordDropped;
        }
        if (link.m_bLoginPending) {
            QelWipe(key.m_Key, sizeof key.m_Key);
            return kVpnRecordDropped;
        }
        link.m_bLoginPending = true;
    }
    std::vector<uint8_t> buffer(size_t(37) + size_t(request.Size()));
    VpnRecord wrapper(buffer.data());
    wrapper.Clear();
    wrapper.SetKind(eVpnRelayedLogin);
    wrapper.SetKeyNo(data.m_CurrentKeyNo);
    wrapper.SetMaxKeyNo(data.m_MaxKeyNo);
    wrapper.SetSenderId(data.m_OwnId);
    wrapper.SetReceiverId(kVpnServerId);
    // the counter of what this gateway seals for its server: the primary
    // server checks every wrapper of one secondary server in one window
    wrapper.SetSalt(data.StepSendCounter(data.m_ServerId));
    VpnRecord::StoreBe32(wrapper.Payload(), uint32_t(link.m_nMemberId));
    memcpy(wrapper.Payload() + 4, salt, 4);
    VpnRecord::StoreBe32(wrapper.Payload() + 8, link.m_nChallenge);
    memcpy(wrapper.Payload() + 12, request.Data(), size_t(request.Size()));
    SealVpnRecord(buffer.data(), buffer.data() + buffer.size(), key.m_Key, 37 + request.Length());
    QelWipe(key.m_Key, sizeof key.m_Key);
    data.m_pRoute->SendToServerForced(buffer.data(), buffer.data() + buffer.size());
    return 1;
}

} // namespace

int32_t VpnSecondaryProcessRecord(CSecondaryVpnServer& server, CSecondaryVpn& link, VpnRecord record) {
    CVpnHold hold(&g_VpnLock);
    if (!CSecondaryVpnServer::IsLive(&server))
        return kVpnRecordDropped;
    CDataRef data(server.TakeData());
    const bool established = link.m_nState == CSecondaryVpn::eEstablished;
    switch (record.Kind()) {
    case eVpnGetPublicKey:
        AnswerPublicKey(link, record, data ? &*data : nullptr);
        return 1;
    case eVpnLogin:
        return data ? RelayLogin(link, record, *data) : kVpnRecordDropped;
    case eVpnRelayedLogin:
        return data && established ? RelayLogin(link, record, *data) : kVpnRecordDropped;
    case eVpnData:
        return data && established ? ForwardData(server, link, record, *data, hold) : kVpnRecordDropped;
    case eVpnBroadcast: {
        if (!data || !established)
            return kVpnRecordDropped;
        // on this path the cipher work is done with the lock held
        std::vector<uint8_t> spare(size_t(record.Size()));
        return FanOutBroadcast(server, link, record, *data, hold, false, spare.data(), spare.size(), nullptr);
    }
    case eVpnKeepAliveToServer:
        // the link restarts its idle time itself
        return 0;
    default:
        return kVpnRecordDropped;
    }
}

int32_t VpnSecondaryProcessDatagram(uint8_t* bytes, size_t size, sVpnDataPacket* spare,
                                    const std::atomic<bool>* stop) {
    if (!bytes || size < size_t(kVpnHeaderSize))
        return kVpnRecordDropped;
    VpnRecord record(bytes);
    CVpnHold hold(&g_VpnLock);
    CSecondaryVpnServer* server = CSecondaryVpnServer::Running();
    if (!server)
        return kVpnRecordDropped;
    CDataRef data(server->TakeData());
    if (!data)
        return kVpnRecordDropped;
    CSecondaryVpn* from = server->LinkByMember(record.SenderId());
    if (!from || size != size_t(record.Size()) || from->m_nState != CSecondaryVpn::eEstablished)
        return kVpnRecordDropped;
    switch (record.Kind()) {
    case eVpnData:
        return ForwardData(*server, *from, record, *data, hold);
    case eVpnBroadcast:
        if (spare && !spare->Reserve(uint32_t(size)))
            spare = nullptr;
        return FanOutBroadcast(*server, *from, record, *data, hold, true,
                               spare ? spare->m_Data.get() : nullptr, spare ? spare->m_Capacity : 0, stop);
    default:
        return kVpnRecordDropped;
    }
}

int32_t VpnSecondaryPassBroadcast(CVpnClientData& data, VpnRecord record, int32_t n) {
    CSecondaryVpnServer* server = data.m_SecondaryServer;
    if (!server || n <= 4)
        return 0;
    const size_t whole = size_t(kVpnHeaderSize) + size_t(n);
    std::vector<uint8_t> copy(whole);
    int32_t sent = 0;
    for (CSecondaryVpn* d : server->Links()) {
        const int32_t id = d->m_nMemberId;
        sIdKeyData key;
        if (d->m_nState != CSecondaryVpn::eEstablished || !data.KeyOfGeneration(id, record.KeyNo(), key))
            continue;
        memcpy(copy.data(), record.Data(), whole);
        VpnRecord c(copy.data());
        c.SetSenderId(data.m_OwnId);
        c.SetReceiverId(id);
        c.SetSalt(data.StepSendCounter(id));
        c.SetMac(0);
        SealVpnRecord(copy.data(), copy.data() + whole, key.m_Key, n);
        QelWipe(key.m_Key, sizeof key.m_Key);
        if (d->Send(copy.data(), copy.data() + whole, false))
            sent++;
    }
    return sent;
}

CSecondaryVpnCryptPool::CSecondaryVpnCryptPool(int32_t packets, int32_t threads) {
    std::atomic<bool>* stop = &m_Stopping;
    m_pPool = std::make_unique<CVpnCipherPool>(
        packets,
        [this, stop](sVpnDataPacket& packet) {
            VpnWorkWithSpare(packet, m_pPool->Packets(), [stop](sVpnDataPacket& p, sVpnDataPacket* spare) {
                VpnSecondaryProcessDatagram(p.m_Data.get(), p.m_Length, spare, stop);
            });
        },
        threads);
    CVpnHold hold(&g_VpnLock);
    g_SecondaryCipherPool = m_pPool.get();
}

CSecondaryVpnCryptPool::~CSecondaryVpnCryptPool() {
    m_Stopping.store(true, std::memory_order_relaxed);
    {
        CVpnHold hold(&g_VpnLock);
        if (g_SecondaryCipherPool == m_pPool.get())
            g_SecondaryCipherPool = nullptr;
    }
    // the threads end while the work can still reach the pool
    m_pPool->Stop();
    m_pPool.reset();
}
