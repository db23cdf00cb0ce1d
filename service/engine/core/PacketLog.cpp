#include "service/engine/core/PacketLog.h"

#include <memory>

#include "foundation/core/QelFormat.h"
#include "foundation/core/QelGlobalLocks.h"
#include "foundation/core/QelWin32Lock.h"
#include "platform/Clock.h"
#include "service/records/base/EngineLog.h"
#include "service/records/base/ZeltranePacket.h"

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

namespace {

// What a decision's connection and rule texts are made of.
struct CDecisionTexts {
    CTcpHashKey m_Key;
    CQelString m_SourceAdapter, m_DestinationAdapter, m_Rule, m_Protocol, m_Filter;
    int32_t m_Splitter = -1;
    bool m_bFilter = false;

    CDecisionTexts(const CTcpHashKey& key, const RuleMatchInfo& m)
        : m_Key(key), m_SourceAdapter(m.SourceAdapterName), m_DestinationAdapter(m.DestinationAdapterName),
          m_Rule(m.RuleName), m_Protocol(m.ProtocolName), m_Filter(m.Filter), m_Splitter(m.SplitterIndex),
          m_bFilter(m.HasFilter != 0) {}
};

CQelString RuleText(const CQelString& rule, int32_t splitter, const CQelString& protocol, bool hasFilter,
                    const CQelString& filter) {
    CQelString text = CQelString("rule: ") + rule;
    if (splitter >= 0)
        text += CQelString::Format("#%d ", splitter);
    text += CQelString(", protocol: ") + protocol;
    if (hasFilter)
        text += CQelString(", filter: ") + filter;
    return text;
}

CQelString ConnText(const CTcpHashKey& k, const CQelString& source, const CQelString& destination,
                    bool reversed) {
    CQelString text = FormatConnText(k, reversed) + ", source adapter = " + source;
    if (destination.Length())
        text += CQelString(", destination adapter = ") + destination;
    return text;
}

// A decision's text, made from its copies when it is written.
class CDecisionText : public IZeKeptText {
public:
    CDecisionText(const char* format, const char* kindText, const CTcpHashKey& key, const RuleMatchInfo& m)
        : m_Format(format), m_KindText(kindText), m_Texts(key, m) {}
    CQelString Text() const override {
        CQelString conn =
            ConnText(m_Texts.m_Key, m_Texts.m_SourceAdapter, m_Texts.m_DestinationAdapter, false);
        CQelString rule = RuleText(m_Texts.m_Rule, m_Texts.m_Splitter, m_Texts.m_Protocol, m_Texts.m_bFilter,
                                   m_Texts.m_Filter);
        CQelString line;
        QelVFormat(line, -1, "unknown", m_Format, QelFormatArgList(m_KindText, conn.CStr(), rule.CStr()));
        return line;
    }

private:
    const char* m_Format;
    const char* m_KindText;
    CDecisionTexts m_Texts;
};

} // namespace

CQelString FormatRuleText(const RuleMatchInfo& m) {
    return RuleText(m.RuleName, m.SplitterIndex, m.ProtocolName, m.HasFilter != 0, m.Filter);
}

CQelString FormatConnTextWithAdapters(const CTcpHashKey& k, const RuleMatchInfo* m, bool reversed) {
    if (!m)
        return FormatConnText(k, reversed);
    return ConnText(k, m->SourceAdapterName, m->DestinationAdapterName, reversed);
}

void ZeLogDecisionLine(unsigned kind, CQelFormatString<const char*, const char*, const char*> format,
                       const char* kindText, const CTcpHashKey& key, const RuleMatchInfo& match) {
    if (!ZeLogAllowed(kind, format.Text()))
        return;
    try {
        ZeKeepLine(CZeKeptLine{kind, CQelString(),
                               std::make_unique<CDecisionText>(format.Text(), kindText, key, match)});
    } catch (...) {
    }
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
