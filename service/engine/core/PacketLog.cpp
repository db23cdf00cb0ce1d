#include "service/engine/core/PacketLog.h"

#include "foundation/core/QelFormat.h"
#include "foundation/core/QelGlobalLocks.h"
#include "platform/Clock.h"
#include "service/engine/base/EngineLog.h"
#include "service/engine/base/ZeltranePacket.h"

CQelString FormatConnText(const CTcpHashKey& k, bool reversed) {
    if (reversed)
        return CQelString::Format("%I:%d --> %I:%d", k.ip_b, int32_t(k.port_b), k.ip_a, int32_t(k.port_a));
    return CQelString::Format("%I:%d --> %I:%d", k.ip_a, int32_t(k.port_a), k.ip_b, int32_t(k.port_b));
}

CQelString TcpFlagsText(const uint8_t* tcp) {
    static const struct {
        uint8_t bit;
        const char* name;
    } kFlags[] = {{0x02, "syn"}, {0x10, "ack"}, {0x01, "fin"},  {0x04, "rst"},
                  {0x08, "psh"}, {0x20, "urg"}, {0x40, "0x40"}, {0x80, "0x80"}};
    CQelString text;
    for (const auto& f : kFlags) {
        if (!(tcp[13] & f.bit))
            continue;
        if (text.Length())
            text += CQelString("+");
        text += CQelString(f.name);
    }
    return text.Length() ? text : CQelString("(NoFlags)");
}

const char* IcmpTypeText(uint32_t type, uint32_t code) {
    static const char* const kUnreachable[] = {
        "Net Unreachable",
        "Host Unreachable",
        "Protocol Unreachable",
        "Port Unreachable",
        "Fragmentation Needed and Don't Fragment was Set",
        "Source Route Failed",
        "Destination Network Unknown",
        "Destination Host Unknown",
        "Source Host Isolated",
        "Communication with Destination Network is Administratively Prohibited",
        "Communication with Destination Host is Administratively Prohibited",
        "Destination Network Unreachable for Type of Service",
        "Destination Host Unreachable for Type of Service",
    };
    static const char* const kParameter[] = {"Pointer indicates the error", "Missing a Required Option",
                                             "Bad Length"};
    switch (type) {
    case 0:
        return code == 0 ? "Echo Reply" : "";
    case 3:
        return code < 13 ? kUnreachable[code] : "";
    case 8:
        return code == 0 ? "Echo Request" : "";
    case 11:
        return code == 0   ? "Time to Live exceeded in Transit"
               : code == 1 ? "Fragment Reassembly Time Exceeded"
                           : "";
    case 12:
        return code < 3 ? kParameter[code] : "";
    case 13:
        return code == 0 ? "Timestamp" : "";
    case 14:
        return code == 0 ? "Timestamp Reply" : "";
    case 30:
        return "Traceroute";
    default:
        return "";
    }
}

namespace {

CQelString TypeSuffix(const CTcpHashKey& k) {
    const char* t = IcmpTypeText(k.port_a, k.port_b);
    return *t ? CQelString::Format(" (%s)", t) : CQelString("");
}

} // namespace

CQelString FormatIcmpText(const CTcpHashKey& k, bool reversed) {
    return FormatConnText(k, reversed) + TypeSuffix(k);
}

CQelString FormatIcmpConnText(const CTcpHashKey& k, const CQelString* source, const CQelString* destination,
                              bool reversed) {
    if (!source)
        return FormatConnText(k, reversed);
    CQelString text = FormatConnText(k, reversed) + TypeSuffix(k) + ", source adapter = " + *source;
    if (destination && destination->Length())
        text += CQelString(", destination adapter = ") + *destination;
    return text;
}

CQelString FormatRuleText(const RuleMatchInfo& m) {
    CQelString text = CQelString("rule: ") + m.RuleName;
    if (m.SplitterIndex >= 0)
        text += CQelString::Format("#%d ", m.SplitterIndex);
    text += CQelString(", protocol: ") + m.ProtocolName;
    if (m.HasFilter)
        text += CQelString(", filter: ") + m.Filter;
    return text;
}

CQelString FormatConnTextWithAdapters(const CTcpHashKey& k, const RuleMatchInfo* m, bool reversed) {
    if (!m)
        return FormatConnText(k, reversed);
    CQelString text = FormatConnText(k, reversed) + ", source adapter = " + m->SourceAdapterName;
    if (m->DestinationAdapterName.Length())
        text += CQelString(", destination adapter = ") + m->DestinationAdapterName;
    return text;
}

CQelString FormatIcmpConnText(const CTcpHashKey& k, const RuleMatchInfo* m, bool reversed) {
    return m ? FormatIcmpConnText(k, &m->SourceAdapterName, &m->DestinationAdapterName, reversed)
             : FormatConnText(k, reversed);
}

void PacketCounters::Init(const char* name, uint32_t processedIntervalMs, uint32_t blockedIntervalMs) {
    CQelString prefix = (name && *name) ? CQelString::Format("%s ", name) : CQelString("");
    uint32_t now = PlatformTickCount();
    const char* kinds[2] = {"Processing", "Blocked"};
    uint32_t intervals[2] = {processedIntervalMs, blockedIntervalMs};
    for (int i = 0; i < 2; ++i) {
        Set& s = m_Set[i];
        s.m_Time = now;
        s.m_Sent = s.m_SentLast = s.m_Received = s.m_ReceivedLast = 0;
        s.m_Interval = intervals[i];
        s.m_Text = CQelString::Format("%s %Spackets: s/r: %%1/%%2, delta: %%3/%%4\n", kinds[i], prefix);
    }
}

void PacketCounters::SetProcessedText(const char* layout) {
    m_Set[0].m_Text = CQelString(layout);
}

void PacketCounters::Count(const CZeltrane_Packet& frame, bool processed) {
    Count(frame.IsUp(), processed);
}

void PacketCounters::Count(bool received, bool processed) {
    Set& s = m_Set[processed ? 0 : 1];
    (received ? s.m_Received : s.m_Sent).fetch_add(1, std::memory_order_relaxed);
    uint32_t now = PlatformTickCount();
    uint32_t last = s.m_Time.load(std::memory_order_relaxed);
    if (now - last < s.m_Interval || !s.m_Time.compare_exchange_strong(last, now))
        return; // not due, or another thread writes this summary
    int64_t sent = int64_t(s.m_Sent.load()), recv = int64_t(s.m_Received.load());
    CQelString line =
        CQelString::FormatPositional("%D%D%D%D", s.m_Text, sent, recv, sent - int64_t(s.m_SentLast.load()),
                                     recv - int64_t(s.m_ReceivedLast.load()));
    s.m_SentLast = uint64_t(sent);
    s.m_ReceivedLast = uint64_t(recv);
    {
        CQelErrorLockScope lock;
        m_Last = line;
    }
    ZeLog(0, "%S", line);
}

CQelString PacketCounters::LastSummary() const {
    return LockedCopyText(m_Last);
}
