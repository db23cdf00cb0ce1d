#pragma once
// The fast path: TCP connections registered by the service are rewritten
// (Ethernet and IP addresses, ports, checksums, optionally the time-to-live)
// and forwarded by the daemon itself while the user they were approved for
// is still logged on at their address; forwarded bytes are counted into
// journal records that the service drains. All tables are used under the
// driver's global lock; the rewrite runs outside it on a record that only the
// calling path owns.

#include <atomic>
#include <cstdint>
#include <list>

#include "driver/ZtHashTable.h"
#include "driver/ZeltraneIoctl.h"
#include "driver/ZtOffload.h"

class CZtDriver;
class CQelService;
struct MyPacket;

struct CZtConnKeyTraits {
    static uint32_t Hash(const ZTConnKey& k) { return ZtRotateXorHash(&k, sizeof k); }
    static bool Equal(const ZTConnKey& a, const ZTConnKey& b) {
        return a.m_SrcAddr == b.m_SrcAddr && a.m_DstAddr == b.m_DstAddr && a.m_SrcPort == b.m_SrcPort &&
               a.m_DstPort == b.m_DstPort;
    }
};

struct CZtJournalKey {
    int32_t m_JournalId;
    uint32_t m_UserId;
    uint32_t m_Address;
};

struct CZtJournalKeyTraits {
    static uint32_t Hash(const CZtJournalKey& k) { return ZtRotateXorHash(&k, sizeof k); }
    static bool Equal(const CZtJournalKey& a, const CZtJournalKey& b) {
        return a.m_JournalId == b.m_JournalId && a.m_UserId == b.m_UserId && a.m_Address == b.m_Address;
    }
};

struct CZtJournalCounters {
    uint32_t m_Counter[2];
};

using CZtRecordList = std::list<ZTTcpOptRecord>;

// A key table entry: which of the record's four keys matched, and the record.
struct CZtKeyRef {
    uint32_t m_KeyIndex = 0;
    CZtRecordList::iterator m_Record{};
};

class CZtFastPath {
public:
    explicit CZtFastPath(CZtDriver& driver);

    // Operations of the control device (global lock held by the caller).
    uint32_t Register(const ZTTcpOptRecord& record);
    uint32_t Remove(const ZTTcpOptRecord& record);
    void Clear();
    bool Lookup(const ZTTcpOptRecord& query, ZTTcpOptRecord& out);
    void LoginLogout(uint32_t address, uint32_t userId);
    uint32_t DrainJournal(ZTJournalReply& reply);
    uint32_t RecordCount() const { return m_RecordCount.load(std::memory_order_relaxed); }

    // A parsed frame: true when the fast path took it (forwarded or dropped).
    bool FastPathTcp(CQelService& service, MyPacket* packet);
    // A frame with its offload state in an edge's own buffer (a segment of
    // up to 64 KB, a partial checksum): rewritten in place once and passed
    // to its target edge whole, or cut there when that edge cannot take it.
    // true when the fast path took it (forwarded or dropped).
    bool FastPathSegment(CQelService& service, uint8_t* frame, uint32_t length, const CZtOffload& offload,
                         bool fromWire);

private:
    struct CZtFastDecision {
        uint32_t m_Target = 0;
        bool m_Up = false;
    };
    // Looks the frame's connection up and, when it is registered, rewrites
    // it in place (its length trimmed to the datagram's) and says where it goes.
    bool Decide(uint8_t* frame, uint32_t& length, bool fromWire, const CZtOffload* offload,
                CZtFastDecision& d);
    using CZtKeyTable = CZtHashTable<ZTConnKey, CZtKeyRef, CZtConnKeyTraits>;

    static const ZTConnKey& Key(const ZTTcpOptRecord& r, uint32_t i);
    // A key with no target has no way out (a side whose connection is not
    // made, such as the server side of an answer the gateway gives itself):
    // it goes in no table, so that such keys of several records never meet.
    static bool KeyLearnt(const ZTTcpOptRecord& r, uint32_t i);
    CZtKeyTable& TableFor(const ZTTcpOptRecord& r, uint32_t i) {
        return (r.m_KeySides & (0x10 << i)) ? m_OwnKeys : m_ReceivedKeys;
    }
    void RemoveRecord(CZtRecordList::iterator it);
    void CountJournal(int32_t journalId, uint32_t userId, uint32_t address, uint32_t bytes, bool second);
    void ForwardFastPathPacket(CQelService& target, MyPacket* packet, bool up, CQelService& source);

    CZtDriver& m_Driver;
    CZtRecordList m_Records;
    // The size of m_Records, readable without the lock: with no record
    // registered, frames skip the look-up (and the lock) altogether.
    std::atomic<uint32_t> m_RecordCount{0};
    CZtKeyTable m_OwnKeys{16};
    CZtKeyTable m_ReceivedKeys{16};
    CZtHashTable<uint32_t, uint32_t, CZtU32Traits> m_Logins{16};
    CZtHashTable<CZtJournalKey, CZtJournalCounters, CZtJournalKeyTraits> m_Journal{16};
};
