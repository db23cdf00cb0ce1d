#pragma once
// A typical condition set of one shaper, for the allocation check and the
// benchmark: rates and traffic over windows, URL and host patterns, counters,
// variables and a printf that check mode skips. None of them moves the
// connection, so every pass evaluates the whole list.

#include "foundation/core/QelXmlNode.h"
#include "foundation/net/QelTcpShaper.h"
#include "service/shaper/ZTTcpShapersCondition.h"

struct STypicalCondition {
    const char* m_Condition;
    const char* m_Type;
    const char* m_Send;
    const char* m_Recv;
    const char* m_JumpTo;
};

inline constexpr STypicalCondition kTypicalConditions[] = {
    {"time() > 5 && v(send+recv, 10s) > 100 kb/s", "SetConnectionSpeedLimit", "50 kb/s", "50 kb/s", nullptr},
    {"traffic(connection, send+recv) > 10 tb", "Jump", nullptr, nullptr, "q"},
    {"host(incasesensitive, \"*.example.com\")", "SetConnectionSpeedLimit", "200 kb/s", "unchanged", nullptr},
    {"url(\"*.iso\", \"*.rar\")", "SetConnectionSpeedLimit", "1 mb/s", "unchanged", nullptr},
    {"shaperconnections(recursive) > 5000 ? ruleconnections(web) > 100 : false",
     "SetShaperConnectionsSpeedLimit", "2 mbit/s", "unlimited", nullptr},
    {"time(connection) % 60 == 0 && getvar(peak) == 1", "SetConnectionSpeedLimit",
     "traffic(send, 1m) > 10 mb ? 20 kb/s : unchanged", "unchanged", nullptr},
    {"false && printf(\"never %1\", time())", nullptr, nullptr, nullptr, nullptr},
    {"time() > 1 12:00:00 && break", nullptr, nullptr, nullptr, nullptr},
};

// Gives the shaper the typical set.
inline void SetTypicalConditions(CQelTcpShaper* shaper) {
    CQelDListAD<CQelTcpShaper::Condition> list;
    for (const STypicalCondition& t : kTypicalConditions) {
        CQelXmlNode e(CQelXmlNode::eKindElement, "Shaper");
        e.SetAttribute("Type", "Condition");
        e.SetAttribute("Condition", t.m_Condition);
        if (t.m_Type)
            e.SetAttribute("ConditionType", t.m_Type);
        if (t.m_Send)
            e.SetAttribute("CSMaxSpeed", t.m_Send);
        if (t.m_Recv)
            e.SetAttribute("CRMaxSpeed", t.m_Recv);
        if (t.m_JumpTo)
            e.SetAttribute("JumpTo", t.m_JumpTo);
        list.AddTail(new CZTTcpShapersCondition(e, nullptr, nullptr, 0));
    }
    shaper->SetConditions(list, true);
}
