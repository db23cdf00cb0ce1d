#include "driver/ZtFastPath.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "driver/ZtAdapter.h"
#include "driver/Checksum.h"
#include "driver/ZtDriver.h"
#include "driver/QelService.h"

namespace {

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | p[2] << 8 | p[3];
}
uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
void Put32(uint8_t* p, uint32_t v) {
    memcpy(p, &v, 4);
} // record fields are little-endian, as the host

} // namespace

CZtFastPath::CZtFastPath(CZtDriver& driver) : m_Driver(driver) {}

const ZTConnKey& CZtFastPath::Key(const ZTTcpOptRecord& r, uint32_t i) {
    switch (i) {
    case 0:
        return r.m_Key0;
    case 1:
        return r.m_Key1;
    case 2:
        return r.m_Key2;
    default:
        return r.m_Key3;
    }
}

bool CZtFastPath::KeyLearnt(const ZTTcpOptRecord& r, uint32_t i) {
    return uint32_t(r.m_Target[i]) != 0xFFFFFFFF;
}

void CZtFastPath::RemoveRecord(CZtRecordList::iterator it) {
    for (uint32_t i = 0; i < 4; ++i)
        if (KeyLearnt(*it, i))
            TableFor(*it, i).Remove(Key(*it, i));
    m_Records.erase(it);
    m_RecordCount.store(uint32_t(m_Records.size()), std::memory_order_relaxed);
}

uint32_t CZtFastPath::Register(const ZTTcpOptRecord& record) {
    bool replaced = false;
    if (CZtKeyRef* old = TableFor(record, 1).Find(record.m_Key1)) {
        RemoveRecord(old->m_Record);
        replaced = true;
    }
    CZtRecordList::iterator it;
    try {
        it = m_Records.insert(m_Records.end(), record);
    } catch (const std::bad_alloc&) {
        return 0xFFFFFFFF;
    }
    for (uint32_t i = 0; i < 4; ++i)
        if (KeyLearnt(*it, i))
            TableFor(*it, i).Insert(Key(*it, i), CZtKeyRef{i, it}, true);
    m_RecordCount.store(uint32_t(m_Records.size()), std::memory_order_relaxed);
    return replaced ? 0 : 1;
}

uint32_t CZtFastPath::Remove(const ZTTcpOptRecord& record) {
    CZtKeyRef* found = TableFor(record, 1).Find(record.m_Key1);
    if (!found)
        return 0xFFFFFFFF;
    RemoveRecord(found->m_Record);
    return 0;
}

void CZtFastPath::Clear() {
    while (!m_Records.empty())
        RemoveRecord(m_Records.begin());
    m_Logins.MakeEmpty(1024);
    m_Journal.MakeEmpty(m_Journal.Capacity());
}

bool CZtFastPath::Lookup(const ZTTcpOptRecord& query, ZTTcpOptRecord& out) {
    CZtKeyRef* found = m_OwnKeys.Find(query.m_Key1);
    if (!found)
        return false;
    out = *found->m_Record;
    return true;
}

void CZtFastPath::LoginLogout(uint32_t address, uint32_t userId) {
    if (userId == ZT_NO_USER)
        m_Logins.Remove(address);
    else
        m_Logins.Insert(address, userId, true);
}

uint32_t CZtFastPath::DrainJournal(ZTJournalReply& reply) {
    uint32_t written = 0, seen = 0;
    m_Journal.Walk([&](const CZtJournalKey& key, CZtJournalCounters& counters) {
        ++seen;
        if (written >= ZT_JOURNAL_BATCH)
            return false;
        ZTJournalRec rec{key.m_JournalId, key.m_UserId, key.m_Address, counters.m_Counter[0],
                         counters.m_Counter[1]};
        memcpy(&reply.m_Recs[written++], &rec, sizeof rec);
        return true;
    });
    reply.m_Count = seen < ZT_JOURNAL_BATCH ? seen : ZT_JOURNAL_BATCH;
    return reply.m_Count;
}

void CZtFastPath::CountJournal(int32_t journalId, uint32_t userId, uint32_t address, uint32_t bytes,
                               bool second) {
    if (journalId < 1)
        return;
    CZtJournalKey key{journalId, userId, userId == ZT_NO_USER ? 0u : address};
    CZtJournalCounters counters{{0, 0}};
    if (CZtJournalCounters* old = m_Journal.Find(key))
        counters = *old;
    counters.m_Counter[second ? 1 : 0] += bytes;
    m_Journal.Insert(key, counters, true);
}

bool CZtFastPath::FastPathTcp(CQelService& service, MyPacket* packet) {
    if (packet->m_EtherType != 0x0800)
        return false;
    CZtFastDecision d;
    if (!Decide(packet->m_Data, packet->m_Length, (packet->m_Flags & ZT_PKT_UP) != 0, nullptr, d))
        return false;
    if (d.m_Target == service.m_Info.m_Index) {
        ForwardFastPathPacket(service, packet, d.m_Up, service);
        return true;
    }
    CQelService* other = m_Driver.ReferenceAdapter(d.m_Target);
    if (!other) {
        service.ReturnPacket(packet);
        m_Driver.DropFrame(&service, eDropFastPathNoTarget);
        return true;
    }
    ForwardFastPathPacket(*other, packet, d.m_Up, service);
    m_Driver.DereferenceAdapter(*other);
    return true;
}

bool CZtFastPath::Decide(uint8_t* f, uint32_t& length, bool fromWire, const CZtOffload* offload,
                         CZtFastDecision& d) {
    if (length < 34 || RecordCount() == 0)
        return false;
    uint8_t* ip = f + ZT_ETHER_HEADER;
    uint32_t ipLength = Get16(ip + 2);
    uint32_t ipHeader = (ip[0] & 0x0F) * 4u;
    if (ipHeader < 20 || (Get16(ip + 6) & 0x3FFF) != 0 || ip[9] != 6 || ipLength + ZT_ETHER_HEADER > length ||
        ipHeader + 20 > ipLength)
        return false;
    uint8_t* tcp = ip + ipHeader;
    // A data offset below the header's 20 bytes or beyond the datagram would
    // make the sequence bookkeeping wrong: such a frame is the service's.
    uint32_t tcpHeader = (tcp[12] >> 4) * 4u;
    if (tcpHeader < 20 || ipHeader + tcpHeader > ipLength)
        return false;
    bool partial = offload && offload->NeedsChecksum();
    // A partial checksum must lie where this rewrite keeps it: the TCP field.
    if (partial && (offload->m_CsumStart != ZT_ETHER_HEADER + ipHeader || offload->m_CsumOffset != 16))
        return false;
    // A segment's packets are what the connection's limit on datagrams holds.
    uint32_t packetLength = ipLength;
    if (offload && offload->IsSegment()) {
        uint32_t kind = offload->m_GsoType & ~CZtOffload::ZT_GSO_ECN_BIT;
        if (kind != ZT_GSO_TCPV4 || !offload->m_GsoSize)
            return false;
        packetLength = std::min<uint32_t>(ipLength, ipHeader + tcpHeader + offload->m_GsoSize);
    }
    ZTConnKey key{Get32(ip + 12), Get32(ip + 16), Get16(tcp), Get16(tcp + 2)};

    ZTConnKey partner;
    int32_t ttl = -1;
    {
        CZtGlobalLocker lock(m_Driver.m_GlobalLock, "FastPathTcp()");
        CZtKeyRef* ref = (fromWire ? m_ReceivedKeys : m_OwnKeys).Find(key);
        if (!ref)
            return false;
        uint32_t i = ref->m_KeyIndex;
        ZTTcpOptRecord& r = *ref->m_Record;
        // A SYN without ACK on a key that has an acknowledgement stored (its
        // connection is past its opening, or was registered so) opens a new
        // connection on the same four numbers: the service decides on it, as
        // the registered connection's socket would only answer it with a
        // reset. A record registered ahead of its connection still carries
        // the connection's first SYN.
        if ((tcp[13] & 0x12) == 0x02 && uint32_t(r.m_Ack[i]) != 0)
            return false;
        static const uint32_t partnerOf[4] = {1, 0, 3, 2};
        partner = Key(r, partnerOf[i]);
        const uint8_t upBytes[4] = {r.m_Key0Up, r.m_Key1Up, r.m_Key2Up, r.m_Key3Up};
        d.m_Up = upBytes[i] != 0;
        bool counted = (i < 2) ? r.m_CountPair23 == 0 : r.m_CountPair23 != 0;
        bool second = i == 0   ? r.m_Direction0 != 0
                      : i == 1 ? r.m_Direction0 == 0
                      : i == 2 ? r.m_Direction2 != 0
                               : r.m_Direction2 == 0;
        if (i == 2)
            ttl = r.m_Ttl2;
        uint32_t payload = ipLength - ipHeader - tcpHeader;
        uint8_t* rec = reinterpret_cast<uint8_t*>(&r);
        Put32(rec + offsetof(ZTTcpOptRecord, m_NextSeq) + 4 * i, Get32(tcp + 4) + payload);
        Put32(rec + offsetof(ZTTcpOptRecord, m_Ack) + 4 * i, Get32(tcp + 8));
        uint32_t address = r.m_UserAddress;
        uint32_t* user = m_Logins.Find(address);
        uint32_t userId = user ? *user : ZT_NO_USER;
        if (userId != r.m_UserId || r.m_MaxIpLength[i] < int32_t(packetLength))
            return false;
        memcpy(f, r.m_Mac[i], 12);
        if (r.m_CountJournal && counted)
            CountJournal(r.m_JournalId, userId, r.m_UserAddress, ipLength, second);
        d.m_Target = r.m_Target[i];
    }
    length = ipLength + ZT_ETHER_HEADER;
    if (partial)
        RewriteTcpHeaderPartial(ip, tcp, key, partner, ttl);
    else
        RewriteTcpHeader(ip, tcp, key, partner, ttl);
    return true;
}

bool CZtFastPath::FastPathSegment(CQelService& service, uint8_t* frame, uint32_t length,
                                  const CZtOffload& offload, bool fromWire) {
    if (length < 14 || frame[12] != 0x08 || frame[13] != 0x00)
        return false;
    CZtFastDecision d;
    if (!Decide(frame, length, fromWire, &offload, d))
        return false;
    CQelService* target =
        d.m_Target == service.m_Info.m_Index ? &service : m_Driver.ReferenceAdapter(d.m_Target);
    if (!target) {
        m_Driver.DropFrame(&service, eDropFastPathNoTarget);
        return true;
    }
    CZtAdapter& info = target->m_Info;
    bool ready;
    {
        std::lock_guard<std::mutex> adapterLock(info.m_Lock);
        ready = !info.m_Unbinding && info.m_LowerPower == 1 && (!d.m_Up || info.m_VirtualPower == 1);
    }
    if (!ready) {
        m_Driver.DropFrame(target, eDropAdapterNotReady);
    } else {
        {
            CZtGlobalLocker lock(m_Driver.m_GlobalLock, "FastPathSegment()");
            info.AddTraffic(d.m_Up ? eRingIndicatedUp : eRingSentDown, length);
        }
        m_Driver.PassOffloaded(*target, d.m_Up, frame, length, offload);
    }
    if (target != &service)
        m_Driver.DereferenceAdapter(*target);
    return true;
}

void CZtFastPath::ForwardFastPathPacket(CQelService& target, MyPacket* packet, bool up, CQelService& source) {
    if (&target != &source) {
        MyPacket* copy = target.GetFreePacket(up ? 2 : 0);
        if (!copy) {
            source.ReturnPacket(packet);
            m_Driver.DropFrame(&target, eDropNoRecord);
            return;
        }
        memcpy(copy->m_Data, packet->m_Data, packet->m_Length);
        copy->m_Length = packet->m_Length;
        source.ReturnPacket(packet);
        packet = copy;
    }
    packet->m_NdisFlags = 0;
    if (up)
        IndicateReceiveMyPacket(target.m_Info, packet);
    else
        SendMyPacket(target.m_Info, packet);
}
