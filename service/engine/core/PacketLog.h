#pragma once
// The shared texts of the engine's log lines (connections, ICMP exchanges,
// TCP flags, ICMP types) and the per-kind frame counters that write a
// summary line at most once per interval.

#include <atomic>
#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/records/base/EngineLog.h"
#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"

struct CZeltrane_Packet;

// "rule: <name>[#<splitter member> ], protocol: <name>[, filter: <filter>]".
CQelString FormatRuleText(const RuleMatchInfo& match);
// The connection text with the match's adapters (null match: the plain text).
CQelString FormatConnTextWithAdapters(const CTcpHashKey& key, const RuleMatchInfo* match, bool reversed);
// A decision on a connection, "<format>" with the kind text ("send", "recv"
// or "route", a text that lives to the process's end), the connection's
// text with the match's adapters and the rule's text for its three %s. A
// thread that holds the global lock keeps copies of what the texts need
// (the key, shared strings: a copy is a reference count), and the line is
// formatted and written once it lets the lock go (ZeWriteKeptLines); a
// thread without the lock writes it at once. Neither is done when the level
// does not write the kind.
#define ZeLogDecision(kind, format, kindText, key, match)                                                    \
    do {                                                                                                     \
        if (ZeLogOn(kind))                                                                                   \
            ZeLogDecisionLine(kind, format, kindText, key, match);                                           \
    } while (0)
void ZeLogDecisionLine(unsigned kind, CQelFormatString<const char*, const char*, const char*> format,
                       const char* kindText, const CTcpHashKey& key, const RuleMatchInfo& match);
// The ICMP text with the match's adapters.
CQelString FormatIcmpConnText(const CTcpHashKey& key, const RuleMatchInfo* match, bool reversed);
// "%I:%d --> %I:%d", source first (destination first when reversed).
CQelString FormatConnText(const CTcpHashKey& key, bool reversed);
// The set flags joined by "+", "(NoFlags)" when none.
CQelString TcpFlagsText(const uint8_t* tcpHeader);
// The RFC 792 text of a type and code; empty when not in the table.
const char* IcmpTypeText(uint32_t type, uint32_t code);
// The key's text with the ICMP type text of its two 16-bit fields.
CQelString FormatIcmpText(const CTcpHashKey& key, bool reversed);
// The same with the adapters of a rule match: with null names the plain
// connection text; the destination adapter only when not empty.
CQelString FormatIcmpConnText(const CTcpHashKey& key, const CQelString* sourceAdapter,
                              const CQelString* destinationAdapter, bool reversed);
// The TCP path's hook for a second fast-path attempt: does nothing.
inline bool TryToOptimize() {
    return false;
}

// Counts frames of one kind, processed or blocked, sent or received, and
// writes "<name> packets: s/r: sent/received, delta: ..." when the interval
// has passed since the last summary of that set. Any thread, no lock.
class PacketCounters {
public:
    void Init(const char* name, uint32_t processedIntervalMs, uint32_t blockedIntervalMs);
    // Replaces the processed summary's layout (%1..%4 as above).
    void SetProcessedText(const char* layout);
    void Count(const CZeltrane_Packet& frame, bool processed);
    void Count(bool received, bool processed);
    uint64_t Sent(bool processed) const { return m_Set[processed ? 0 : 1].m_Sent; }
    uint64_t Received(bool processed) const { return m_Set[processed ? 0 : 1].m_Received; }
    // The last summary written (for tests).
    CQelString LastSummary() const;

private:
    struct Set {
        std::atomic<uint32_t> m_Time{0};
        std::atomic<uint64_t> m_Sent{0}, m_SentLast{0}, m_Received{0}, m_ReceivedLast{0};
        uint32_t m_Interval = 60000;
        CQelString m_Text;
    };
    Set m_Set[2];
    CQelString m_Last;
};
