#include "service/vpn/VpnPrimaryProcessing.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "foundation/crypto/Wipe.h"
#include "service/vpn/VpnServices.h"
#include "service/vpn/core/VpnRecord.h"

namespace {

bool AllZero(const VpnKey& key) {
    uint8_t any = 0;
    for (uint8_t b : key)
        any |= b;
    return any == 0;
}

// The key of a generation number: table A for the generation in force, B
// for the newest; false when the number is neither or the key is missing.
bool KeyOfGeneration(const IVpnPrimaryLink& link, int32_t id, uint8_t generation, uint8_t keyNo,
                     uint8_t maxKeyNo, VpnKey& key) {
    const VpnKey* found = nullptr;
    if (generation == keyNo)
        found = link.LinkKey(id, false);
    else if (generation == maxKeyNo)
        found = link.LinkKey(id, true);
    if (!found || AllZero(*found))
        return false;
    key = *found;
    return true;
}

// Data from a logged-in member: unchanged to the receiver's link, or with
// receiver -1 (TCP only) to every other logged-in link.
int32_t ForwardData(IVpnPrimaryLink& from, VpnRecord record, IVpnPrimaryRouting& routing, bool allowAll) {
    const uint8_t* begin = record.Data();
    const uint8_t* end = begin + record.Size();
    if (allowAll && record.ReceiverId() == kVpnAllMembers) {
        int32_t sent = 0;
        for (IVpnPrimaryLink* d : routing.Links())
            if (d != &from && d->LinkLoggedIn() && d->LinkSend(begin, end, false))
                sent++;
        return sent;
    }
    IVpnPrimaryLink* d = routing.LinkById(record.ReceiverId());
    if (!d || d == &from || !d->LinkLoggedIn())
        return kVpnRecordDropped;
    return d->LinkSend(begin, end, false) ? 1 : 0;
}

// A broadcast from a logged-in member, checked with its session key, sealed
// again for every other logged-in link. Called with hold taken; with
// unlockForCipher the lock is let go for each copy's copying and cipher
// work. spare holds spareSize bytes.
int32_t FanOutBroadcast(IVpnPrimaryLink& from, VpnRecord record, IVpnPrimaryRouting& routing, CVpnHold& hold,
                        bool unlockForCipher, uint8_t* spare, size_t spareSize) {
    if (!from.LinkLoggedIn() || record.ReceiverId() != kVpnServerId || record.SenderId() != from.LinkUserId())
        return kVpnRecordDropped;
    uint8_t keyNo = 0, maxKeyNo = 0, current = 0;
    routing.KeyNumbers(&keyNo, &maxKeyNo, &current);
    VpnKey key;
    if (!KeyOfGeneration(from, record.SenderId(), record.KeyNo(), keyNo, maxKeyNo, key))
        return kVpnRecordDropped;
    const int32_t n = CheckVpnRecord(record.Data(), key.data(), -1, routing.Salts());
    QelWipe(key.data(), key.size());
    // the originating member's id comes first, then at least one byte
    if (n < 5)
        return kVpnRecordDropped;
    if (routing.LinkById(int32_t(VpnRecord::LoadBe32(record.Payload()))) != &from)
        return kVpnRecordDropped;
    const size_t whole = size_t(kVpnHeaderSize) + size_t(n);
    if (!spare || spareSize < whole)
        return kVpnRecordDropped;
    record.SetSenderId(kVpnServerId);

    std::vector<int32_t> ids;
    for (IVpnPrimaryLink* d : routing.Links())
        if (d != &from)
            ids.push_back(d->LinkLoggedIn() ? d->LinkUserId() : -1);

    int32_t sent = 0;
    for (int32_t id : ids) {
        if (routing.StopRequested())
            break;
        hold.CopyOutside(unlockForCipher, spare, record.Data(), whole);
        IVpnPrimaryLink* d = routing.LinkById(id);
        if (!d || d == &from || !d->LinkLoggedIn())
            continue;
        routing.KeyNumbers(&keyNo, &maxKeyNo, &current);
        VpnKey theirs;
        if (!KeyOfGeneration(*d, d->LinkUserId(), current, keyNo, maxKeyNo, theirs))
            continue;
        VpnRecord copy(spare);
        copy.SetReceiverId(d->LinkUserId());
        copy.SetKeyNo(current);
        copy.SetMaxKeyNo(maxKeyNo);
        copy.SetSalt(d->LinkNextSalt());
        copy.SetMac(0);
        SealVpnRecord(spare, spare + whole, theirs.data(), n, unlockForCipher ? routing.Lock() : nullptr);
        QelWipe(theirs.data(), theirs.size());
        // the lock was let go for the cipher: only the same link gets the copy
        if (routing.LinkById(id) == d && d->LinkSend(spare, spare + whole, false))
            sent++;
    }
    return sent;
}

} // namespace

int32_t VpnPrimaryProcessRecord(IVpnPrimaryLink& link, VpnRecord record, IVpnPrimaryRouting& routing) {
    switch (record.Kind()) {
    case eVpnKeepAliveToServer:
        // the link restarts its idle time with every record it reads
        return 0;
    case eVpnData: {
        CVpnHold hold(routing.Lock());
        if (!link.LinkLoggedIn())
            return kVpnRecordDropped;
        return ForwardData(link, record, routing, true);
    }
    case eVpnBroadcast: {
        CVpnHold hold(routing.Lock());
        // on this path the cipher work is done with the lock held
        std::vector<uint8_t> spare(size_t(record.Size()));
        return FanOutBroadcast(link, record, routing, hold, false, spare.data(), spare.size());
    }
    default:
        return kVpnRecordDropped;
    }
}

int32_t VpnPrimaryProcessDatagram(uint8_t* data, size_t size, IVpnPrimaryRouting& routing,
                                  sVpnDataPacket* spare) {
    if (!data || size < size_t(kVpnHeaderSize))
        return kVpnRecordDropped;
    VpnRecord record(data);
    CVpnHold hold(routing.Lock());
    IVpnPrimaryLink* from = routing.LinkById(record.SenderId());
    if (!from || size != size_t(record.Size()))
        return kVpnRecordDropped;
    switch (record.Kind()) {
    case eVpnData:
        if (!from->LinkLoggedIn())
            return kVpnRecordDropped;
        return ForwardData(*from, record, routing, false);
    case eVpnBroadcast:
        if (!spare || !spare->Reserve(uint32_t(size)))
            return kVpnRecordDropped;
        return FanOutBroadcast(*from, record, routing, hold, true, spare->m_Data.get(), spare->m_Capacity);
    default:
        return kVpnRecordDropped;
    }
}

void VpnPrimaryCipherWork(sVpnDataPacket& packet, IVpnPrimaryRouting& routing, CVpnPacketPool& pool) {
    VpnWorkWithSpare(packet, pool, [&routing](sVpnDataPacket& p, sVpnDataPacket* spare) {
        VpnPrimaryProcessDatagram(p.m_Data.get(), p.m_Length, routing, spare);
    });
}

class CPrimaryVpnCryptPool::CStopAware : public IVpnPrimaryRouting {
public:
    explicit CStopAware(IVpnPrimaryRouting& inner) : m_Inner(inner) {}
    CQelWin32Lock* Lock() override { return m_Inner.Lock(); }
    IVpnPrimaryLink* LinkById(int32_t id) override { return m_Inner.LinkById(id); }
    std::vector<IVpnPrimaryLink*> Links() override { return m_Inner.Links(); }
    void KeyNumbers(uint8_t* k, uint8_t* m, uint8_t* c) override { m_Inner.KeyNumbers(k, m, c); }
    CVpnSalts& Salts() override { return m_Inner.Salts(); }
    bool StopRequested() override {
        return m_Stopping.load(std::memory_order_relaxed) || m_Inner.StopRequested();
    }
    std::atomic<bool> m_Stopping{false};

private:
    IVpnPrimaryRouting& m_Inner;
};

CPrimaryVpnCryptPool::CPrimaryVpnCryptPool(IVpnPrimaryRouting& routing, int32_t packets, int32_t threads)
    : m_pRouting(std::make_unique<CStopAware>(routing)) {
    CStopAware* r = m_pRouting.get();
    // The work reaches the pool's packets through this object, made before
    // any thread runs. The records leave in the order they came (the
    // forwarding is light work; the threads take turns at it), so that the
    // streams between members see no reordering the network did not make.
    m_pPool = std::make_unique<CVpnCipherPool>(
        packets, CVpnCipherPool::Work(),
        [this, r](sVpnDataPacket& p) { VpnPrimaryCipherWork(p, *r, m_pPool->Packets()); }, threads);
}

CPrimaryVpnCryptPool::~CPrimaryVpnCryptPool() {
    m_pRouting->m_Stopping.store(true, std::memory_order_relaxed);
    // the threads end while the work can still reach the pool
    m_pPool->Stop();
    m_pPool.reset();
}
