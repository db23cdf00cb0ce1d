// Rule matching: matching through the compiled rule table, and the walk over
// the rules of the current document that the table is compiled to equal (the
// per-rule tests: adapters, address lists, users, protocols, time tables,
// splitter groups and 15-minute counters, and filling the rule-match record).
// The walk stays as the reference the table is tested against.
#include <cctype>
#include <string>
#include <string_view>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelIp.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ConfigValues.h"
#include "service/config/EngineSwitches.h"
#include "service/config/RuleTable.h"

namespace {

const char kSplitterPosition[] = "LSP#";
const char kPrimary[] = "Primary";
const char kNewTtl[] = "NewTTL";
constexpr uint32_t kBroadcastBit = 0x80000000u;
constexpr uint32_t kLoopback = 0x7F000001u;

const CQelString& SplitterPosition() {
    static const CQelString name(kSplitterPosition);
    return name;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads the decimal number at p; false when there is no digit.
bool ReadNumber(const std::string& s, size_t& p, long& value) {
    if (p >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p])))
        return false;
    value = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
        if (value < 100000000)
            value = value * 10 + (s[p] - '0');
        ++p;
    }
    return true;
}

void SkipBlanks(const std::string& s, size_t& p) {
    while (p < s.size() && IsBlank(s[p]))
        ++p;
}

// Reads "N" or "N-M" at p (blanks around the dash, and after it); an unreadable
// upper bound counts as N. False when there is no number at p.
bool ReadRange(const std::string& s, size_t& p, long& lo, long& hi) {
    if (!ReadNumber(s, p, lo))
        return false;
    hi = lo;
    SkipBlanks(s, p);
    if (p < s.size() && s[p] == '-') {
        ++p;
        SkipBlanks(s, p);
        if (!ReadNumber(s, p, hi))
            hi = lo;
        SkipBlanks(s, p);
    }
    return true;
}

bool Is(const CQelXmlNode& node, const CQelString& attribute, const CQelString& value) {
    return node.GetAttribute(attribute) == value;
}

} // namespace

// One field of a time-table record: a comma list of N, N-M or "*" (0 to 59),
// each optionally with "/step". An empty field matches nothing.
bool TimeFieldMatches(const CQelString& field, int value) {
    std::string s(field.View());
    size_t p = 0;
    for (;;) {
        SkipBlanks(s, p);
        long lo, hi;
        if (p < s.size() && s[p] == '*') {
            lo = 0;
            hi = 59;
            ++p;
        } else if (!ReadRange(s, p, lo, hi)) {
            return false;
        }
        SkipBlanks(s, p);
        long step = 0;
        if (p < s.size() && s[p] == '/') {
            ++p;
            SkipBlanks(s, p);
            ReadNumber(s, p, step);
        }
        if (value >= lo && value <= hi && (step <= 0 || (value - lo) % step == 0))
            return true;
        SkipBlanks(s, p);
        if (p >= s.size() || s[p] != ',')
            return false;
        ++p;
    }
}

bool PortListContains(int32_t value, const CQelString& list) {
    std::string s(list.View());
    size_t p = 0;
    for (;;) {
        SkipBlanks(s, p);
        long lo, hi;
        if (!ReadRange(s, p, lo, hi))
            return false;
        if (value >= lo && value <= hi)
            return true;
        if (p >= s.size() || s[p] != ',')
            return false;
        ++p;
    }
}

void PortListRanges(const CQelString& list, std::vector<CRuleTable::SRange>& out) {
    std::string s(list.View());
    size_t p = 0;
    for (;;) {
        SkipBlanks(s, p);
        long lo, hi;
        if (!ReadRange(s, p, lo, hi))
            return;
        out.push_back({lo, hi});
        if (p >= s.size() || s[p] != ',')
            return;
        ++p;
    }
}

// --- time tables --------------------------------------------------------------

void CConfig::EvaluateTimeTables(const CQelXmlNode& section, int64_t now) {
    QelLocalTimeRec local;
    if (!local.Set(now))
        return;
    const std::tm& t = local.m_Tm;
    const CXmlNames& n = m_Names;
    for (CQelXmlNode item = section.FindChild(n.TimeTable_Item); !item.IsNull();
         item = item.NextWithSameName()) {
        int32_t itemActive = 0;
        for (CQelXmlNode rec = item.FindChild(n.TimeTable_Rec); !rec.IsNull(); rec = rec.NextWithSameName()) {
            CQelString dayOfWeek = rec.GetAttribute(n.Rec_DayOfWeek);
            bool active = TimeFieldMatches(rec.GetAttribute(n.Rec_Second), t.tm_sec) &&
                          TimeFieldMatches(rec.GetAttribute(n.Rec_Minute), t.tm_min) &&
                          TimeFieldMatches(rec.GetAttribute(n.Rec_Mour), t.tm_hour) &&
                          TimeFieldMatches(rec.GetAttribute(n.Rec_Day), t.tm_mday) &&
                          TimeFieldMatches(rec.GetAttribute(n.Rec_Month), t.tm_mon + 1) &&
                          (TimeFieldMatches(dayOfWeek, t.tm_wday) ||
                           (t.tm_wday == 0 && TimeFieldMatches(dayOfWeek, 7)));
            rec.SetHiddenValue(n.Rec_Active, active ? 1 : 0);
            itemActive |= active ? 1 : 0;
        }
        item.SetHiddenValue(n.TimeTable_Item_Active, itemActive);
    }
}

void CConfig::UpdateTimeTables(bool force) {
    static const CQelString name("CConfig::UpdateTimeTables()");
    CZtGlobalHold hold(name);
    int64_t now = PlatformTimeNow();
    if (now == m_LastTimeTableSecond && !force)
        return;
    m_LastTimeTableSecond = now;
    EvaluateTimeTables(Section(m_Names.TimeTable), now);
}

bool CConfig::IsTimeTableActive(const CQelString& name) {
    if (name.Length() == 0)
        return true;
    const CQelXmlNode* item = m_pTables->m_TimeItems.Lookup(name);
    return item && item->GetHiddenValue(m_Names.TimeTable_Item_Active, 0) == 1;
}

// --- lists ----------------------------------------------------------------------

bool CConfig::IsAdapterInList(const CQelString& adapter, const CQelString& list) {
    return list.Length() != 0 &&
           m_pTables->m_AdapterLists.Find(CConfigTables::SAdapterInList{list, adapter}) == 0;
}

bool CConfig::IsIpInList(uint32_t ip, const CQelString& list, bool loopback) {
    CConfigTables::SIpList* const* found = m_pTables->m_IpLists.Lookup(list);
    return found && IsIpInListNode(ip, **found, loopback);
}

bool CConfig::IsIpInListNode(uint32_t ip, CConfigTables::SIpList& list, bool loopback) {
    using IpList = CConfigTables::SIpList;
    const CXmlNames& n = m_Names;
    if (list.m_Evaluating)
        return false;
    for (const IpList::SItem& item : list.m_Items) {
        const CQelXmlNode& node = item.m_Node;
        uint32_t a = 0, b = 0;
        switch (item.m_Kind) {
        case IpList::eIp:
            if (QelParseIp(node.GetAttribute(n.IpList_Ip_value), a) == 0 && a == ip)
                return true;
            break;
        case IpList::eFirewall: {
            IZtAdapterTable* adapters = ZtConfigHooks().m_pAdapters;
            if ((adapters && adapters->IsOwnAddress(ip)) || (loopback && ip == kLoopback))
                return true;
            break;
        }
        case IpList::eRange:
            if (QelParseIp(node.GetAttribute(n.IpList_Range_from), a) == 0 &&
                QelParseIp(node.GetAttribute(n.IpList_Range_to), b) == 0 && a <= ip && ip <= b)
                return true;
            break;
        case IpList::eMask:
            if (QelParseIp(node.GetAttribute(n.IpList_Mask_value), a) == 0 &&
                QelParseIp(node.GetAttribute(n.IpList_Mask_mask), b) == 0 && (a & b) == (ip & b))
                return true;
            break;
        case IpList::eName:
            // The resolved addresses are read as they stand now.
            for (CQelXmlNode r = node.FindChild(n.IpList_Name_Ip); !r.IsNull(); r = r.NextWithSameName())
                if (QelParseIp(r.GetAttribute(n.IpList_Name_Ip_value), a) == 0 && a == ip)
                    return true;
            break;
        case IpList::eList: {
            IpList* const* target = m_pTables->m_IpLists.Lookup(node.GetAttribute(n.IpList_List_value));
            if (!target)
                break;
            list.m_Evaluating = true;
            bool in = IsIpInListNode(ip, **target, false);
            list.m_Evaluating = false;
            if (in)
                return true;
            break;
        }
        }
    }
    return false;
}

// --- protocols --------------------------------------------------------------------

bool CConfig::ProtocolMatches(const CQelString& name, int32_t protocol, uint16_t sourcePort,
                              uint16_t destinationPort, CQelXmlNode* definition) {
    const CXmlNames& n = m_Names;
    const CQelXmlNode* found = m_pTables->m_Protocols.Lookup(name);
    if (!found)
        return false;
    const CQelXmlNode& def = *found;
    bool broadcast = (uint32_t(protocol) & kBroadcastBit) != 0;
    int32_t number = int32_t(uint32_t(protocol) & ~kBroadcastBit);
    CQelString type = def.GetAttribute(n.NetProtocol_Type);
    CQelString flag = def.GetAttribute(n.NetProtocol_Broadcast);
    bool broadcastAllowed = flag == n.True || flag == n.Indeterminate;
    bool match;
    if (type == "IP" && PortListContains(number, def.GetAttribute(n.NetProtocol_SourcePorts))) {
        match = broadcast ? broadcastAllowed : flag != n.True;
    } else {
        bool agrees = (number == 6 && type == "TCP") || (number == 17 && type == "UDP") ||
                      (number == 1 && type == "ICMP");
        if (!agrees || !PortListContains(sourcePort, def.GetAttribute(n.NetProtocol_SourcePorts)) ||
            !PortListContains(destinationPort, def.GetAttribute(n.NetProtocol_DestinationPorts)))
            return false;
        if (broadcast)
            match = number == 17 && broadcastAllowed;
        else
            match = !(number == 17 && flag == n.True);
    }
    if (match && definition)
        *definition = def;
    return match;
}

// --- the rules ----------------------------------------------------------------------

void CConfig::MatchRules(int32_t protocol, const CTcpHashKey& key, RuleMatchInfo& match) {
    if (g_QelGlobalLock->HeldByCaller())
        m_MatchesUnderGlobalLock.fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<const CRuleTable> table = RuleTable();
    if (table)
        table->Match(protocol, key, match, *this);
    else
        match.Verdict = RuleMatchInfo::eDefault;
}

std::shared_ptr<const CRuleTable> CConfig::RuleTable() const {
    std::lock_guard<std::mutex> hold(m_RuleTableMutex);
    return m_RuleTable;
}

void CConfig::MatchRulesInDocument(int32_t protocol, const CTcpHashKey& key, RuleMatchInfo& match) {
    UpdateTimeTables(false);
    CQelXmlNode rules = Section(m_Names.Rules);
    for (CQelXmlNode r = rules.FindChild(m_Names.Rule); !r.IsNull(); r = r.NextWithSameName())
        if (RuleMatches(r, protocol, key, match))
            return;
    match.Verdict = RuleMatchInfo::eDefault;
}

// Counter15: the rule matches from the (L+1)-th occurrence in a 15-minute
// window on.
bool CConfig::Counter15Passes(const CQelXmlNode& rule, const CTcpHashKey& key) {
    bool found = false;
    CQelString text = rule.GetAttribute(m_Names.Rule_Counter15, &found);
    bool ok = false;
    int32_t limit = found ? ZtReadInt(text, 0, &ok) : 0;
    if (!ok)
        return true;
    CQelString name = rule.GetAttribute(m_Names.Rule_Name);
    bool perAddress = text.Length() >= 3 && text.Right(3).ToLower(-2) == "/ip";
    return Count15Passes(name, perAddress, limit, key);
}

bool CConfig::Count15Passes(const CQelString& name, bool perAddress, int32_t limit, const CTcpHashKey& key) {
    std::lock_guard<std::mutex> hold(m_Count15Mutex);
    int64_t window = PlatformTimeNow() / 900;
    if (window != m_Count15Window) {
        m_Count15Window = window;
        m_Count15ByRule.RemoveAll();
        m_Count15ByKey.RemoveAll();
    }
    sCount15* slot;
    sCount15 fresh{window, 1};
    if (perAddress) {
        sCount15Key k{name, key.ip_a, key.ip_b};
        slot = m_Count15ByKey.Lookup(k);
        if (!slot && m_Count15ByKey.GetCount() >= kCount15MaxKeys)
            return true;
        if (!slot)
            m_Count15ByKey.Add(k, fresh, 1);
    } else {
        slot = m_Count15ByRule.Lookup(name);
        if (!slot)
            m_Count15ByRule.Add(name, fresh, 1);
    }
    int64_t count = 1;
    if (slot) {
        if (slot->m_Window == window) {
            count = ++slot->m_Count;
        } else {
            *slot = fresh;
        }
    }
    return count > limit;
}

namespace {

// The attributes of a rule that its own criteria read, taken in one pass over
// the rule's attributes (a rule is judged for every new connection, and most
// rules fail at their first tests).
struct RuleHead {
    enum {
        eDisabled,
        eSplitter,
        eSourceAdapter,
        eSourceIp,
        eDestinationAdapter,
        eDestinationIp,
        eUsers,
        eTimeTable,
        eCount
    };
    // The values as the rule's attribute list holds them (the match changes no
    // attribute of the rule); the empty text for a missing one.
    const CQelString* m_Values[eCount];
};

void ReadRuleHead(const CQelXmlNode& rule, RuleHead& head) {
    const CXmlNames& n = ConfigNames; // the views must outlive every store
    static const std::string_view names[RuleHead::eCount] = {
        n.Rule_Disabled.View(), n.Rule_Splitter.View(),           n.Rule_SourceAdapter.View(),
        n.Rule_SourceIp.View(), n.Rule_DestinationAdapter.View(), n.Rule_DestinationIp.View(),
        n.Rule_Users.View(),    n.Rule_TimeTable.View(),
    };
    static const CQelString empty;
    for (const CQelString*& v : head.m_Values)
        v = nullptr;
    rule.ForEachAttribute([&](const CQelString& name, const CQelString& value) {
        std::string_view v = name.View();
        for (int i = 0; i < RuleHead::eCount; ++i) {
            if (v == names[i]) {
                if (!head.m_Values[i])
                    head.m_Values[i] = &value;
                return;
            }
        }
    });
    for (const CQelString*& v : head.m_Values)
        if (!v)
            v = &empty;
}

} // namespace

bool CConfig::RuleMatches(const CQelXmlNode& rule, int32_t protocol, const CTcpHashKey& key,
                          RuleMatchInfo& match) {
    const CXmlNames& n = m_Names;
    // 1-8: the rule's own criteria.
    RuleHead head;
    ReadRuleHead(rule, head);
    const CQelString* const* h = head.m_Values;
    if (*h[RuleHead::eDisabled] == n.True || *h[RuleHead::eSplitter] == n.True)
        return false;
    if (!IsAdapterInList(match.SourceAdapterName, *h[RuleHead::eSourceAdapter]))
        return false;
    if (!IsIpInList(key.ip_a, *h[RuleHead::eSourceIp], false))
        return false;
    if (!IsAdapterInList(match.DestinationAdapterName, *h[RuleHead::eDestinationAdapter]))
        return false;
    if (!IsIpInList(key.ip_b, *h[RuleHead::eDestinationIp], false))
        return false;

    const CQelString& users = *h[RuleHead::eUsers];
    bool noUser = match.UserId == -1;
    if (users.Find("None") >= 0 && noUser) {
    } else if (users.Find("All") >= 0 && !noUser) {
    } else if (noUser) {
        return false;
    } else {
        bool named = false;
        for (CQelXmlNode u = rule.FindChild(n.Rule_User); !u.IsNull() && !named; u = u.NextWithSameName()) {
            int32_t id = -1;
            named =
                m_pTables->m_LoginToId.Find(u.GetAttribute(n.Rule_User_Name), &id) == 0 && id == match.UserId;
        }
        if (!named)
            return false;
    }

    CQelXmlNode protocolChild, definition;
    for (CQelXmlNode p = rule.FindChild(n.Rule_Protocol); !p.IsNull(); p = p.NextWithSameName()) {
        if (ProtocolMatches(p.GetAttribute(n.Rule_Protocol_Name), protocol, key.port_a, key.port_b,
                            &definition)) {
            protocolChild = p;
            break;
        }
    }
    if (protocolChild.IsNull())
        return false;
    if (!IsTimeTableActive(*h[RuleHead::eTimeTable]))
        return false;

    // 9: a splitter group takes its members in turn.
    CQelXmlNode effective = rule;
    int32_t position = -1;
    CQelXmlNode next = rule.NextWithSameName();
    if (!next.IsNull() && Is(next, n.Rule_Splitter, n.True)) {
        CQelString ruleName = rule.GetAttribute(n.Rule_Name);
        CQelXmlNode self(rule);
        position = self.GetHiddenValue(SplitterPosition(), -1) + 1;
        CQelXmlNode candidate = rule;
        for (int32_t i = 0; i < position; ++i) {
            CQelXmlNode step = candidate.NextWithSameName();
            while (!step.IsNull() && (Is(step, n.Rule_Disabled, n.True) || Is(step, n.Rule_Splitter, n.True)))
                step = step.NextWithSameName();
            if (step.IsNull() || step.GetAttribute(n.Rule_Name) != ruleName) {
                position = 0;
                candidate = rule;
                break;
            }
            candidate = step;
        }
        effective = candidate;
        self.SetHiddenValue(SplitterPosition(), position);
    }

    // 10: redirection and the user on the final address.
    const CQelXmlNode& e = effective;
    bool userOnFinalIp = Is(e, n.Rule_UserOnFinalIp, n.True);
    bool validUserOnFinalIp = Is(e, n.Rule_ValidUserOnFinalIp, n.True);
    bool reverseNat = Is(e, n.Rule_ReverseNat, n.True);
    bool hasRedirect = false;
    CQelString redirect = e.GetAttribute(n.Rule_RedirectToIp, &hasRedirect);
    if (hasRedirect && redirect.Length() >= 3 && redirect.Left(3).ToLower(-2) == "dns") {
        int32_t k = ZtReadInt(redirect.Mid(3), 1);
        if (k < 1 || k > g_DnsServersCount)
            k = 1;
        uint32_t dns = g_DnsServersCount > 0 ? g_DnsServers[k - 1] : 0;
        char text[kQelIpTextSize];
        redirect = QelIpToString(text, dns);
    }
    uint32_t redirectIp = 0;
    bool redirectIpSet = hasRedirect && QelParseIp(redirect, redirectIp) == 0;
    if (validUserOnFinalIp) {
        IZtAccounts* accounts = ZtConfigHooks().m_pAccounts;
        uint32_t final = redirectIpSet ? redirectIp : key.ip_b;
        if (!accounts || accounts->TryToAutoLoginByIp(final) == -1)
            return false;
    }

    // 11.
    if (!Counter15Passes(e, key))
        return false;

    // 12: the record, from the effective rule.
    match.SplitterIndex = position;
    match.UserOnFinalIp = userOnFinalIp;
    match.ValidUserOnFinalIp = validUserOnFinalIp;
    match.ReverseNat = reverseNat;
    match.RuleName = e.GetAttribute(n.Rule_Name);
    match.ProtocolName = definition.GetAttribute(n.NetProtocol_Name);
    bool found = false;
    match.JournalName = e.GetAttribute(n.Rule_Journal, &found);
    match.HasJournal = found;
    match.JournalIfaceNotPrimary = e.GetAttribute(n.Rule_JournalIface) != kPrimary;
    CQelString nat = e.GetAttribute(n.Rule_NAT);
    if (nat.Length() > 0) {
        match.NatSet = 1;
        uint32_t natIp = 0;
        match.NatIpValid = QelParseIp(nat, natIp) == 0;
        if (match.NatIpValid)
            match.NatIp = natIp;
    }
    match.KeepSourceAdapter = e.GetAttribute(n.Rule_KeepSourceAdapter).Length() > 0;
    if (match.KeepSourceAdapter)
        match.KeepAdapter = e.GetAttribute(n.Rule_KeepAdapter);
    else
        match.KeepAdapter.Empty();
    match.RedirectIpSet = redirectIpSet;
    if (redirectIpSet)
        match.RedirectIp = redirectIp;
    match.RedirectPort = -1;
    bool portOk = false;
    int32_t port = ZtReadInt(e.GetAttribute(n.Rule_RedirectToPort), -1, &portOk);
    match.RedirectPortSet = portOk;
    if (portOk)
        match.RedirectPort = port;
    match.XmitToAdapter = e.GetAttribute(n.Rule_XmitToAdapter, &found);
    match.XmitToAdapterSet = found;
    match.GatewayIp = 0;
    uint32_t gateway = 0;
    if (QelParseIp(e.GetAttribute(n.Rule_Gateway), gateway) == 0)
        match.GatewayIp = gateway;
    CQelString dup = e.GetAttribute(n.Rule_VpnBroadcastDupOption);
    match.VpnBroadcastDup = dup == "VPN" ? 0x100 : dup == "LAN" ? 0x200 : 0x300;
    match.BroadcastRetranslateTo = e.GetAttribute(n.Rule_BroadcastRetranslateTo);

    // 13: from the matched protocol definition.
    bool bidirectional = false;
    CQelString bidi = definition.GetAttribute(n.NetProtocol_Bidirectional, &bidirectional);
    match.Bidirectional = bidirectional && bidi != n.False && (uint32_t(protocol) & kBroadcastBit) == 0;
    match.Filter = definition.GetAttribute(n.NetProtocol_Filter);
    match.HasFilter = match.Filter.Length() > 0;
    if (match.HasFilter) {
        CQelString filterName = match.Filter;
        if (filterName == n.Http1710 || filterName == n.Http18x)
            filterName = n.Http;
        if (const CQelXmlNode* filter = m_pTables->m_Filters.Lookup(filterName))
            match.FilterData = filter->FindChildByAttribute(
                n.FilterData, n.FilterData_Name, definition.GetAttribute(n.NetProtocol_FilterData));
        else
            match.FilterData = CQelXmlNode();
    }

    // 14: the shaper, from the matched protocol of the rule or the rule's default.
    match.Shaper = protocolChild.GetAttribute(n.Rule_Protocol_Shaper);
    match.ShaperLevelNotPrimary = protocolChild.GetAttribute(n.Rule_Protocol_ShaperLevel) != kPrimary;
    if (match.Shaper.Length() == 0) {
        match.Shaper = rule.GetAttribute(n.Rule_DefaultShaper);
        match.ShaperLevelNotPrimary = rule.GetAttribute(n.Rule_DefaultShaperLevel) != kPrimary;
    }
    if (match.Shaper == "\x05")
        match.Shaper.Empty();

    // 15: from the rule that matched.
    match.AntiSynFlood = Is(rule, n.Rule_AntiSynFlood, n.True);
    CQelString defaultCc = Section(n.Settings).GetAttribute(n.Settings_DefaultCCAlgoritm);
    match.CCPrimary.Algorithm = rule.GetAttribute(n.Rule_PrimaryCCAlgoritm);
    if (match.CCPrimary.Algorithm.Length() == 0)
        match.CCPrimary.Algorithm = defaultCc;
    match.CCSecondary.Algorithm = rule.GetAttribute(n.Rule_SecondaryCCAlgoritm);
    if (match.CCSecondary.Algorithm.Length() == 0)
        match.CCSecondary.Algorithm = defaultCc;
    bool ttlOk = false;
    int32_t ttl = ZtReadInt(rule.GetAttribute(CQelString(kNewTtl)), -1, &ttlOk);
    if (ttlOk)
        match.NewTtl = ttl;
    CQelString action = rule.GetAttribute(n.Rule_Action);
    match.Verdict = action == "Allow"  ? RuleMatchInfo::eAllow
                    : action == "Deny" ? RuleMatchInfo::eDeny
                                       : RuleMatchInfo::eDefault;
    return true;
}
