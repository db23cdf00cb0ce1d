#include "service/vpn/VpnPacketPath.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "foundation/core/QelLogging.h"
#include "foundation/crypto/Wipe.h"
#include "platform/Clock.h"
#include "service/records/base/DropCounters.h"
#include "service/vpn/VpnCipherPool.h"
#include "service/vpn/VpnClientData.h"
#include "service/vpn/VpnLink.h"
#include "service/vpn/VpnSecondaryServer.h"

namespace {

// A CVpnSendBurst lives on the thread: queued packets wait for its end.
thread_local bool t_bSendBurst = false;
// The thread holds its wake-ups (VpnHoldSendWakes); the data whose lane is
// owed one, with a reference of its own.
thread_local bool t_bWakesHeld = false;
thread_local CVpnClientData* t_pOwedWake = nullptr;

void WakeOwed() {
    if (CVpnClientData* data = std::exchange(t_pOwedWake, nullptr)) {
        data->WakeSendLane();
        data->Release();
    }
}

std::mutex g_SinkLock;
VpnPacketSink g_Sink;

bool Deliver(const uint8_t* packet, int32_t length, int32_t peer, int32_t kind) {
    VpnPacketSink sink;
    {
        std::lock_guard<std::mutex> hold(g_SinkLock);
        sink = g_Sink;
    }
    return sink && sink(packet, length, peer, kind);
}

// A dropped data record counts with the engine's drops by its reason; the
// log gets a line of each reason at most every 10 s, with the drops since.
constexpr uint32_t kDropLogMs = 10000;
constexpr EZeDropReason kDropReasons[] = {eZeDropVpnBadMac, eZeDropVpnReplayed, eZeDropVpnNoKey};

struct SDropLog {
    std::atomic<bool> m_bLogged{false};
    std::atomic<uint32_t> m_LastMs{0};
    std::atomic<uint64_t> m_Since{0};
};
SDropLog g_DropLogs[std::size(kDropReasons)];

void Dropped(EZeDropReason reason, int32_t sender) {
    ZeDrop(reason);
    size_t which = 0;
    while (kDropReasons[which] != reason)
        which++;
    SDropLog& log = g_DropLogs[which];
    log.m_Since.fetch_add(1, std::memory_order_relaxed);
    const uint32_t now = PlatformTickCount();
    uint32_t last = log.m_LastMs.load();
    const bool first = !log.m_bLogged.load();
    if (!first && now - last < kDropLogMs)
        return;
    // one thread writes the line of the interval
    if (!log.m_LastMs.compare_exchange_strong(last, now) || (first && log.m_bLogged.exchange(true)))
        return;
    const uint64_t n = log.m_Since.exchange(0);
    LogPrintf(nullptr, "VPN: %D data record(s) dropped: %s (the last from %d)\n", int64_t(n),
              ZeDropText(reason), sender);
}

} // namespace

void VpnSetPacketSink(VpnPacketSink sink) {
    std::lock_guard<std::mutex> hold(g_SinkLock);
    g_Sink = std::move(sink);
}

int32_t VpnOpenData(VpnRecord record, CVpnClientData& data, bool loggedIn, CQelWin32Lock* lock) {
    if (!loggedIn)
        return -1;
    const uint8_t kind = record.Kind();
    if (kind != eVpnData && kind != eVpnBroadcast)
        return -3;
    sIdKeyData key;
    {
        CVpnHold hold(lock);
        if (record.ReceiverId() != data.m_OwnId ||
            !data.KeyOfGeneration(record.SenderId(), record.KeyNo(), key)) {
            hold.Release();
            Dropped(eZeDropVpnNoKey, record.SenderId());
            return -2;
        }
    }
    const int32_t n = OpenVpnRecord(record.Data(), key.m_Key, -1);
    QelWipe(key.m_Key, sizeof key.m_Key);
    if (n < 0)
        Dropped(eZeDropVpnBadMac, record.SenderId());
    return n;
}

int32_t VpnDeliverOpened(VpnRecord record, int32_t opened, CVpnClientData& data) {
    const int32_t n = TakeVpnRecord(record.Data(), opened, data.m_Salts);
    if (n < 0) {
        if (opened >= 0)
            Dropped(eZeDropVpnReplayed, record.SenderId());
        return n;
    }
    if (record.Kind() == eVpnData)
        Deliver(record.Payload(), n, record.SenderId(), record.ReceiverId());
    else if (n >= 4)
        Deliver(record.Payload() + 4, n - 4, int32_t(VpnRecord::LoadBe32(record.Payload())), -1);
    return n;
}

int32_t VpnDeliverData(VpnRecord record, CVpnClientData& data, bool loggedIn, CQelWin32Lock* lock) {
    // a refusal before the check passes through untaken
    return VpnDeliverOpened(record, VpnOpenData(record, data, loggedIn, lock), data);
}

void VpnFillLocalRecord(VpnRecord r, uint8_t kind, uint8_t keyNo, uint8_t maxKeyNo, int32_t sender,
                        int32_t receiver, uint32_t salt, const uint8_t* packet, size_t size) {
    r.Clear();
    r.SetKind(kind);
    r.SetKeyNo(keyNo);
    r.SetMaxKeyNo(maxKeyNo);
    r.SetSenderId(sender);
    r.SetReceiverId(receiver);
    r.SetSalt(salt);
    uint8_t* out = r.Payload();
    if (kind == eVpnBroadcast) {
        VpnRecord::StoreBe32(out, uint32_t(sender));
        out += 4;
    }
    memcpy(out, packet, size);
}

void VpnQueueLocalPacket(CVpnCipherPool& lane, const uint8_t* packet, size_t size, uint8_t keyNo,
                         uint8_t maxKeyNo, int32_t ownId, int32_t receiver, uint32_t salt) {
    uint8_t record[kVpnMaxDatagram];
    if (size > sizeof record - size_t(kVpnHeaderSize))
        return;
    VpnRecord r(record);
    VpnFillLocalRecord(r, eVpnData, keyNo, maxKeyNo, ownId, receiver, salt, packet, size);
    r.SetLength(int32_t(size));
    lane.Enqueue(record, size_t(kVpnHeaderSize) + size, 0, 0, !t_bSendBurst);
}

CVpnSendBurst::CVpnSendBurst(CVpnClientData& data)
    : m_Data(data), m_bOuter(std::exchange(t_bSendBurst, true)) {}

CVpnSendBurst::~CVpnSendBurst() {
    t_bSendBurst = m_bOuter;
    if (m_bOuter)
        return;
    if (!t_bWakesHeld) {
        m_Data.WakeSendLane();
        return;
    }
    if (t_pOwedWake == &m_Data)
        return;
    WakeOwed(); // another member's data (a new login): its lane's wake-up goes now
    m_Data.AddRef();
    t_pOwedWake = &m_Data;
}

void VpnHoldSendWakes() {
    t_bWakesHeld = true;
}

void VpnReleaseSendWakes() {
    t_bWakesHeld = false;
    WakeOwed();
}

void VpnSealQueued(sVpnDataPacket& packet, CVpnClientData& data) {
    VpnRecord r(packet.m_Data.get());
    sIdKeyData key;
    bool haveKey;
    {
        CVpnHold hold(data.Lock());
        haveKey = data.KeyOfGeneration(r.ReceiverId(), r.KeyNo(), key);
    }
    packet.m_nOpened = haveKey ? 0 : -1;
    if (!haveKey) {
        LogPrintf(nullptr, "CVpnClientData::SendPacket(): discard IP packet, no key for Id=%d\n",
                  r.ReceiverId());
        return;
    }
    SealVpnRecord(r.Data(), r.Data() + packet.m_Length, key.m_Key, -1);
    QelWipe(key.m_Key, sizeof key.m_Key);
}

void VpnSendQueued(sVpnDataPacket& packet, CVpnClientData& data) {
    if (packet.m_nOpened < 0)
        return;
    const uint8_t* begin = packet.m_Data.get();
    const uint8_t* end = begin + packet.m_Length;
    const int32_t receiver = VpnRecord(packet.m_Data.get()).ReceiverId();
    sVpnDatagramTarget target;
    {
        CVpnHold hold(data.Lock());
        IVpnPacketRoute* route = data.m_pRoute;
        if (!route || !route->ClientLoggedIn())
            return;
        // a record for the server goes as a datagram sent without the lock:
        // the packet threads and the other cipher threads take it per
        // packet, and would wait for the system call. The lane sends on one
        // thread at a time, so the records still leave in order.
        if (data.m_SecondaryServer || !route->DatagramToServer(receiver, &target)) {
            data.SendSealed(*route, receiver, begin, end);
            return;
        }
    }
    target.Send(begin, end); // a refused datagram counts as not sent, as SendToServer's
}
