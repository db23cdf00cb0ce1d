// The compiled rule table: compiling a document's rules, lists, protocols
// and time tables, the index by protocol and destination port, and matching.
#include "service/config/RuleTable.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>
#include <unordered_map>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelIp.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ConfigValues.h"
#include "service/config/EngineSwitches.h"
#include "service/config/OwnAddresses.h"
#include "service/config/XmlNames.h"

namespace {

constexpr uint32_t kBroadcastBit = 0x80000000u;
constexpr int32_t kNoPosition = INT32_MIN;
// A rule whose destination ports span more than this is judged for every
// port of its protocol rather than listed under each port range it covers,
// which bounds the index's size.
constexpr int64_t kWidePortSpan = 1024;
const char kSplitterPosition[] = "LSP#";
const char kPrimary[] = "Primary";

// The holders of the global lock for the run-time state a match reads.
const CQelString& DnsServersHolder() {
    static const CQelString name("MatchRules(): DNS servers");
    return name;
}

const CQelString& SplitterPosition() {
    static const CQelString name(kSplitterPosition);
    return name;
}

} // namespace

struct CRuleTable::SAddressSet {
    std::vector<std::pair<uint32_t, uint32_t>> m_Ranges; // sorted, merged
    std::vector<std::pair<uint32_t, uint32_t>> m_Masks;  // (value AND mask, mask), masks not a prefix
    bool m_Firewall = false;

    // In the ranges or masks (the gateway's own addresses aside).
    bool Lists(uint32_t ip) const {
        auto it =
            std::upper_bound(m_Ranges.begin(), m_Ranges.end(), ip,
                             [](uint32_t v, const std::pair<uint32_t, uint32_t>& r) { return v < r.first; });
        if (it != m_Ranges.begin() && ip <= (it - 1)->second)
            return true;
        for (const auto& m : m_Masks)
            if ((ip & m.second) == m.first)
                return true;
        return false;
    }

    // The gateway's own addresses are the list the adapter table published.
    bool Contains(uint32_t ip) const { return Lists(ip) || (m_Firewall && ZtIsPublishedOwnAddress(ip)); }
};

struct CRuleTable::SProtocol {
    enum EType { eNone, eIp, eTcp, eUdp, eIcmp } m_Type = eNone;
    std::vector<SRange> m_Source, m_Destination;
    bool m_BroadcastAllowed = false; // "Broadcast" true or indeterminate
    bool m_BroadcastTrue = false;
    bool m_Bidirectional = false; // present and not "false"
    CQelString m_Name;
    CQelString m_Filter;
    CQelXmlNode m_FilterData;

    static bool In(const std::vector<SRange>& ranges, int64_t v) {
        for (const SRange& r : ranges)
            if (v >= r.m_Lo && v <= r.m_Hi)
                return true;
        return false;
    }
    bool Matches(int32_t protocol, uint16_t sourcePort, uint16_t destinationPort) const {
        bool broadcast = (uint32_t(protocol) & kBroadcastBit) != 0;
        int32_t number = int32_t(uint32_t(protocol) & ~kBroadcastBit);
        if (m_Type == eIp && In(m_Source, number))
            return broadcast ? m_BroadcastAllowed : !m_BroadcastTrue;
        bool agrees = (number == 6 && m_Type == eTcp) || (number == 17 && m_Type == eUdp) ||
                      (number == 1 && m_Type == eIcmp);
        if (!agrees || !In(m_Source, sourcePort) || !In(m_Destination, destinationPort))
            return false;
        if (broadcast)
            return number == 17 && m_BroadcastAllowed;
        return !(number == 17 && m_BroadcastTrue);
    }
};

// A Protocol child of a rule: its definition and the shaper it gives.
struct CRuleTable::SRuleProtocol {
    int32_t m_Definition = -1;
    CQelString m_Shaper;
    uint8_t m_ShaperLevelNotPrimary = 1;
};

// What a rule gives when it is the effective rule of a match.
struct CRuleTable::SSettings {
    CQelString m_Name;
    bool m_UserOnFinalIp = false, m_ValidUserOnFinalIp = false, m_ReverseNat = false;
    bool m_RedirectDns = false; // "dnsK": the K-th system DNS server at match time
    int32_t m_DnsIndex = 1;
    bool m_RedirectIpSet = false;
    uint32_t m_RedirectIp = 0;
    bool m_Counter15 = false, m_Counter15PerAddress = false;
    int32_t m_Counter15Limit = 0;
    bool m_HasJournal = false;
    CQelString m_JournalName;
    uint8_t m_JournalIfaceNotPrimary = 1;
    bool m_NatSet = false, m_NatIpValid = false;
    uint32_t m_NatIp = 0;
    bool m_KeepSourceAdapter = false;
    CQelString m_KeepAdapter;
    bool m_RedirectPortSet = false;
    int32_t m_RedirectPort = -1;
    bool m_XmitToAdapterSet = false;
    CQelString m_XmitToAdapter;
    uint32_t m_GatewayIp = 0;
    uint32_t m_VpnBroadcastDup = 0x300;
    CQelString m_BroadcastRetranslateTo;
};

// A rule that can match: its criteria and what it gives as the rule matched.
struct CRuleTable::SRule {
    int32_t m_Row = 0;
    int32_t m_SourceAdapters = -1, m_DestinationAdapters = -1; // adapter sets
    int32_t m_SourceIp = -1, m_DestinationIp = -1;             // address sets
    bool m_UsersNone = false, m_UsersAll = false;
    std::vector<int32_t> m_UserIds; // sorted
    std::vector<SRuleProtocol> m_Protocols;
    int32_t m_TimeTable = -1;       // -1 always active
    std::vector<int32_t> m_Members; // splitter group rows, the head first; empty: no group
    int32_t m_Group = -1;           // the head's position slot
    bool m_AntiSynFlood = false;
    CQelString m_CcPrimary, m_CcSecondary;
    bool m_NewTtlSet = false;
    int32_t m_NewTtl = -1;
    int32_t m_Verdict = RuleMatchInfo::eDefault;
};

struct CRuleTable::STimeItem {
    // Each record's fields as bit masks of the values they hold: second,
    // minute, hour, day, month, weekday (Sunday as 0 or 7).
    std::vector<std::array<uint64_t, 6>> m_Records;
};

struct CRuleTable::SPortIndex {
    std::vector<int32_t> m_Any;    // rules for every port
    std::vector<int64_t> m_Starts; // the port segments' first ports
    std::vector<std::vector<int32_t>> m_Lists;
};

// The per-match state: the adapters' numbers and the local time, once.
struct CRuleTable::SContext {
    int32_t m_SourceAdapter = -1, m_DestinationAdapter = -1;
    bool m_TimeRead = false, m_TimeValid = false;
    int m_Fields[6] = {};
};

// --- compiling --------------------------------------------------------------

// The first element of each name among a section's children of one kind.
class CRuleTable::CNamedNodes {
public:
    void Read(const CQelXmlNode& section, const CQelString& element, const CQelString& attribute);
    int32_t Find(const CQelString& name) const; // -1 when none
    std::vector<CQelXmlNode> m_Nodes;

private:
    std::unordered_map<std::string, int32_t> m_Index;
};

class CRuleTable::CBuilder {
public:
    CBuilder(CRuleTable& t, const CQelXmlDocument& document)
        : m_T(t), n(ConfigNames), m_Root(document.GetRootElement()) {}

    void Build();

private:
    CQelXmlNode Section(const CQelString& name) const {
        return m_Root.IsNull() ? CQelXmlNode() : m_Root.FindChild(name);
    }
    int32_t AdapterSet(const CQelString& list);
    int32_t AddressSet(const CQelString& list);
    void CollectAddresses(int32_t list, SAddressSet& set, std::vector<std::pair<uint32_t, uint32_t>>& ranges);
    static void MergeRanges(SAddressSet& set, std::vector<std::pair<uint32_t, uint32_t>>& ranges);
    void CollectFixedAddresses();
    int32_t Definition(const CQelString& name);
    int32_t TimeItem(const CQelString& name);
    void ReadSettings(const CQelXmlNode& rule, SSettings& s);
    bool ReadRule(const CQelXmlNode& rule, int32_t row, SRule& r);
    void IndexRule(int32_t id);
    void BuildPortIndex(int which);

    CRuleTable& m_T;
    const CXmlNames& n;
    CQelXmlNode m_Root;
    using Names = std::unordered_map<std::string, int32_t>;
    // The sets already compiled, by list or definition name (-1: none).
    Names m_AdapterSetByName, m_AddressSetByName, m_DefinitionByName, m_TimeItemByName;
    // The first element of each name of the document's sections.
    CNamedNodes m_AdapterLists, m_IpLists, m_Definitions, m_TimeNodes, m_Filters;
    std::vector<std::vector<CQelString>> m_AdapterNames; // by adapter list
    Names m_LoginToId;
    std::vector<uint32_t> m_Seen; // the lists a set's collection entered, by stamp
    uint32_t m_Stamp = 0;
    std::vector<std::vector<std::pair<int32_t, SRange>>> m_PortRanges{3}; // (rule, destination range)
};

namespace {

bool Is(const CQelXmlNode& node, const CQelString& attribute, const CQelString& value) {
    return node.GetAttribute(attribute) == value;
}

const int32_t* Find(const std::unordered_map<std::string, int32_t>& table, const CQelString& name) {
    auto it = table.find(std::string(name.View()));
    return it == table.end() ? nullptr : &it->second;
}

} // namespace

void CRuleTable::CNamedNodes::Read(const CQelXmlNode& section, const CQelString& element,
                                   const CQelString& attribute) {
    if (section.IsNull())
        return;
    for (CQelXmlNode e = section.FindChild(element); !e.IsNull(); e = e.NextWithSameName()) {
        bool found = false;
        CQelString name = e.GetAttribute(attribute, &found);
        if (found && m_Index.emplace(std::string(name.View()), int32_t(m_Nodes.size())).second)
            m_Nodes.push_back(e);
    }
}

int32_t CRuleTable::CNamedNodes::Find(const CQelString& name) const {
    auto it = m_Index.find(std::string(name.View()));
    return it == m_Index.end() ? -1 : it->second;
}

void CRuleTable::CBuilder::Build() {
    m_AdapterLists.Read(Section(n.AdaptersLists), n.AdaptersLists_List, n.AdapterList_Name);
    std::vector<std::string> names;
    for (const CQelXmlNode& l : m_AdapterLists.m_Nodes) {
        std::vector<CQelString> adapters;
        for (CQelXmlNode a = l.FindChild(n.AdapterList_Adapter); !a.IsNull(); a = a.NextWithSameName()) {
            bool found = false;
            CQelString adapter = a.GetAttribute(n.AdapterList_Adapter_Name, &found);
            if (found) {
                adapters.push_back(adapter);
                names.emplace_back(adapter.View());
            }
        }
        m_AdapterNames.push_back(std::move(adapters));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    m_T.m_Adapters = std::move(names);

    m_IpLists.Read(Section(n.IpAddressesLists), n.IpList, n.IpList_name);
    m_Seen.assign(m_IpLists.m_Nodes.size(), 0);
    CollectFixedAddresses();
    m_Definitions.Read(Section(n.NetworkProtocols), n.NetProtocol, n.NetProtocol_Name);
    m_TimeNodes.Read(Section(n.TimeTable), n.TimeTable_Item, n.TimeTable_Item_Name);
    m_Filters.Read(Section(n.FiltersData), n.FiltersData_Filter, n.FiltersData_Filter_Name);

    // Logins to ids as the users section gives them (a later user of a login wins).
    CQelXmlNode users = Section(n.UsersLists);
    for (CQelXmlNode u = users.IsNull() ? CQelXmlNode() : users.FindChild(n.User); !u.IsNull();
         u = u.NextWithSameName()) {
        int32_t id = ZtReadInt(u.GetAttribute(n.User_Id), -1);
        if (id == -1)
            continue;
        m_LoginToId[std::string(u.GetAttribute(n.User_Login).View())] = id;
    }
    CQelXmlNode settings = Section(n.Settings);
    m_T.m_DefaultCc = settings.GetAttribute(n.Settings_DefaultCCAlgoritm);

    CQelXmlNode rules = Section(n.Rules);
    std::vector<CQelXmlNode> rows;
    for (CQelXmlNode r = rules.IsNull() ? CQelXmlNode() : rules.FindChild(n.Rule); !r.IsNull();
         r = r.NextWithSameName())
        rows.push_back(r);
    m_T.m_Settings.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        ReadSettings(rows[i], m_T.m_Settings[i]);
    int32_t groups = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        SRule r;
        if (!ReadRule(rows[i], int32_t(i), r))
            continue;
        // A rule whose next row is a splitter row heads a group: itself and
        // the rules of its name that follow, disabled rules and splitter rows
        // passed over, up to the first rule of another name.
        if (i + 1 < rows.size() && Is(rows[i + 1], n.Rule_Splitter, n.True)) {
            r.m_Members.push_back(int32_t(i));
            for (size_t j = i + 1; j < rows.size(); ++j) {
                if (Is(rows[j], n.Rule_Disabled, n.True) || Is(rows[j], n.Rule_Splitter, n.True))
                    continue;
                if (rows[j].GetAttribute(n.Rule_Name) != m_T.m_Settings[i].m_Name)
                    break;
                r.m_Members.push_back(int32_t(j));
            }
            r.m_Group = groups++;
            m_T.m_HeadNodes.push_back(rows[i]);
        }
        m_T.m_Rules.push_back(std::move(r));
        IndexRule(int32_t(m_T.m_Rules.size() - 1));
    }
    m_T.m_Positions = std::make_unique<std::atomic<int32_t>[]>(size_t(groups));
    for (int32_t g = 0; g < groups; ++g)
        m_T.m_Positions[size_t(g)].store(kNoPosition, std::memory_order_relaxed);
    for (int which = 0; which < 3; ++which)
        BuildPortIndex(which);
}

int32_t CRuleTable::CBuilder::AdapterSet(const CQelString& list) {
    if (list.Length() == 0)
        return -1;
    if (const int32_t* known = Find(m_AdapterSetByName, list))
        return *known;
    int32_t found = m_AdapterLists.Find(list);
    const std::vector<CQelString>* adapters = found < 0 ? nullptr : &m_AdapterNames[size_t(found)];
    int32_t id = -1;
    if (adapters) {
        std::vector<uint64_t> bits((m_T.m_Adapters.size() + 63) / 64, 0);
        for (const CQelString& a : *adapters) {
            auto it = std::lower_bound(m_T.m_Adapters.begin(), m_T.m_Adapters.end(), a.View());
            size_t index = size_t(it - m_T.m_Adapters.begin());
            bits[index / 64] |= uint64_t(1) << (index % 64);
        }
        id = int32_t(m_T.m_AdapterSets.size());
        m_T.m_AdapterSets.push_back(std::move(bits));
    }
    m_AdapterSetByName[std::string(list.View())] = id;
    return id;
}

// A list's items and, through its List items, the items of every list it
// reaches: the walk's marks only stop it from entering a list twice on one
// path, so what it finds is the union of all the lists reachable.
void CRuleTable::CBuilder::CollectAddresses(int32_t list, SAddressSet& set,
                                            std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    if (m_Seen[size_t(list)] == m_Stamp)
        return;
    m_Seen[size_t(list)] = m_Stamp;
    for (CQelXmlNode item = m_IpLists.m_Nodes[size_t(list)].GetFirstChild(); !item.IsNull();
         item = item.GetNextSibling()) {
        CQelString kind = item.GetName();
        uint32_t a = 0, b = 0;
        if (kind == n.IpList_Ip) {
            if (QelParseIp(item.GetAttribute(n.IpList_Ip_value), a) == 0)
                ranges.push_back({a, a});
        } else if (kind == n.IpList_FirewallIP) {
            set.m_Firewall = true;
        } else if (kind == n.IpList_Range) {
            if (QelParseIp(item.GetAttribute(n.IpList_Range_from), a) == 0 &&
                QelParseIp(item.GetAttribute(n.IpList_Range_to), b) == 0 && a <= b)
                ranges.push_back({a, b});
        } else if (kind == n.IpList_Mask) {
            if (QelParseIp(item.GetAttribute(n.IpList_Mask_value), a) == 0 &&
                QelParseIp(item.GetAttribute(n.IpList_Mask_mask), b) == 0) {
                uint32_t host = ~b;
                if ((host & (host + 1)) == 0) // a prefix mask: one range
                    ranges.push_back({a & b, (a & b) | host});
                else
                    set.m_Masks.push_back({a & b, b});
            }
        } else if (kind == n.IpList_Name) {
            for (CQelXmlNode r = item.FindChild(n.IpList_Name_Ip); !r.IsNull(); r = r.NextWithSameName())
                if (QelParseIp(r.GetAttribute(n.IpList_Name_Ip_value), a) == 0)
                    ranges.push_back({a, a});
        } else if (kind == n.IpList_List) {
            int32_t target = m_IpLists.Find(item.GetAttribute(n.IpList_List_value));
            if (target >= 0)
                CollectAddresses(target, set, ranges);
        }
    }
}

void CRuleTable::CBuilder::MergeRanges(SAddressSet& set, std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    std::sort(ranges.begin(), ranges.end());
    for (const auto& r : ranges) {
        if (!set.m_Ranges.empty() && uint64_t(r.first) <= uint64_t(set.m_Ranges.back().second) + 1)
            set.m_Ranges.back().second = std::max(set.m_Ranges.back().second, r.second);
        else
            set.m_Ranges.push_back(r);
    }
    std::sort(set.m_Masks.begin(), set.m_Masks.end());
    set.m_Masks.erase(std::unique(set.m_Masks.begin(), set.m_Masks.end()), set.m_Masks.end());
}

// The union of the lists that the enabled users' "FixedIp" name, as the
// document walk of FindUserByFixedIp reads them: only the first users
// section, a user enabled when "Disabled" is empty or "false", the list
// by its first element of that name.
void CRuleTable::CBuilder::CollectFixedAddresses() {
    CQelXmlNode users = Section(n.UsersLists);
    SAddressSet set;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    ++m_Stamp; // a list two users name is collected once
    for (CQelXmlNode u = users.IsNull() ? CQelXmlNode() : users.FindChild(n.User); !u.IsNull();
         u = u.NextWithSameName()) {
        CQelString disabled = u.GetAttribute(n.User_Disabled);
        if (disabled.Length() != 0 && disabled != n.False)
            continue;
        bool has = false;
        CQelString list = u.GetAttribute(n.User_FixedIp, &has);
        int32_t found = has ? m_IpLists.Find(list) : -1;
        if (found >= 0)
            CollectAddresses(found, set, ranges);
    }
    MergeRanges(set, ranges);
    m_T.m_FixedAddresses = int32_t(m_T.m_AddressSets.size());
    m_T.m_AddressSets.push_back(std::move(set));
}

int32_t CRuleTable::CBuilder::AddressSet(const CQelString& list) {
    if (const int32_t* known = Find(m_AddressSetByName, list))
        return *known;
    int32_t id = -1;
    int32_t found = m_IpLists.Find(list);
    if (found >= 0) {
        SAddressSet set;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        ++m_Stamp;
        CollectAddresses(found, set, ranges);
        MergeRanges(set, ranges);
        id = int32_t(m_T.m_AddressSets.size());
        m_T.m_AddressSets.push_back(std::move(set));
    }
    m_AddressSetByName[std::string(list.View())] = id;
    return id;
}

int32_t CRuleTable::CBuilder::Definition(const CQelString& name) {
    if (const int32_t* known = Find(m_DefinitionByName, name))
        return *known;
    int32_t id = -1;
    int32_t found = m_Definitions.Find(name);
    if (found >= 0) {
        const CQelXmlNode& def = m_Definitions.m_Nodes[size_t(found)];
        SProtocol p;
        CQelString type = def.GetAttribute(n.NetProtocol_Type);
        p.m_Type = type == "IP"     ? SProtocol::eIp
                   : type == "TCP"  ? SProtocol::eTcp
                   : type == "UDP"  ? SProtocol::eUdp
                   : type == "ICMP" ? SProtocol::eIcmp
                                    : SProtocol::eNone;
        PortListRanges(def.GetAttribute(n.NetProtocol_SourcePorts), p.m_Source);
        PortListRanges(def.GetAttribute(n.NetProtocol_DestinationPorts), p.m_Destination);
        CQelString flag = def.GetAttribute(n.NetProtocol_Broadcast);
        p.m_BroadcastTrue = flag == n.True;
        p.m_BroadcastAllowed = flag == n.True || flag == n.Indeterminate;
        bool present = false;
        CQelString bidi = def.GetAttribute(n.NetProtocol_Bidirectional, &present);
        p.m_Bidirectional = present && bidi != n.False;
        p.m_Name = def.GetAttribute(n.NetProtocol_Name);
        p.m_Filter = def.GetAttribute(n.NetProtocol_Filter);
        if (p.m_Filter.Length() > 0) {
            CQelString filterName = p.m_Filter;
            if (filterName == n.Http1710 || filterName == n.Http18x)
                filterName = n.Http;
            int32_t filter = m_Filters.Find(filterName);
            if (filter >= 0)
                p.m_FilterData = m_Filters.m_Nodes[size_t(filter)].FindChildByAttribute(
                    n.FilterData, n.FilterData_Name, def.GetAttribute(n.NetProtocol_FilterData));
        }
        id = int32_t(m_T.m_Protocols.size());
        m_T.m_Protocols.push_back(std::move(p));
    }
    m_DefinitionByName[std::string(name.View())] = id;
    return id;
}

int32_t CRuleTable::CBuilder::TimeItem(const CQelString& name) {
    if (const int32_t* known = Find(m_TimeItemByName, name))
        return *known;
    int32_t id = -2; // no item of that name: never active
    int32_t found = m_TimeNodes.Find(name);
    if (found >= 0) {
        const CQelXmlNode* item = &m_TimeNodes.m_Nodes[size_t(found)];
        STimeItem t;
        const CQelString* fields[6] = {&n.Rec_Second, &n.Rec_Minute, &n.Rec_Mour,
                                       &n.Rec_Day,    &n.Rec_Month,  &n.Rec_DayOfWeek};
        for (CQelXmlNode rec = item->FindChild(n.TimeTable_Rec); !rec.IsNull();
             rec = rec.NextWithSameName()) {
            std::array<uint64_t, 6> masks{};
            for (int f = 0; f < 6; ++f) {
                CQelString field = rec.GetAttribute(*fields[f]);
                for (int v = 0; v < 64; ++v)
                    if (TimeFieldMatches(field, v))
                        masks[size_t(f)] |= uint64_t(1) << v;
            }
            if (masks[5] & (uint64_t(1) << 7)) // 7 is Sunday too
                masks[5] |= 1;
            t.m_Records.push_back(masks);
        }
        id = int32_t(m_T.m_TimeItems.size());
        m_T.m_TimeItems.push_back(std::move(t));
    }
    m_TimeItemByName[std::string(name.View())] = id;
    return id;
}

void CRuleTable::CBuilder::ReadSettings(const CQelXmlNode& e, SSettings& s) {
    s.m_Name = e.GetAttribute(n.Rule_Name);
    s.m_UserOnFinalIp = Is(e, n.Rule_UserOnFinalIp, n.True);
    s.m_ValidUserOnFinalIp = Is(e, n.Rule_ValidUserOnFinalIp, n.True);
    s.m_ReverseNat = Is(e, n.Rule_ReverseNat, n.True);
    bool hasRedirect = false;
    CQelString redirect = e.GetAttribute(n.Rule_RedirectToIp, &hasRedirect);
    if (hasRedirect && redirect.Length() >= 3 && redirect.Left(3).ToLower(-2) == "dns") {
        s.m_RedirectDns = true;
        s.m_DnsIndex = ZtReadInt(redirect.Mid(3), 1);
    } else {
        uint32_t ip = 0;
        s.m_RedirectIpSet = hasRedirect && QelParseIp(redirect, ip) == 0;
        s.m_RedirectIp = ip;
    }
    bool found = false;
    CQelString counter = e.GetAttribute(n.Rule_Counter15, &found);
    bool ok = false;
    s.m_Counter15Limit = found ? ZtReadInt(counter, 0, &ok) : 0;
    s.m_Counter15 = ok;
    s.m_Counter15PerAddress = counter.Length() >= 3 && counter.Right(3).ToLower(-2) == "/ip";
    s.m_JournalName = e.GetAttribute(n.Rule_Journal, &found);
    s.m_HasJournal = found;
    s.m_JournalIfaceNotPrimary = e.GetAttribute(n.Rule_JournalIface) != kPrimary;
    CQelString nat = e.GetAttribute(n.Rule_NAT);
    if (nat.Length() > 0) {
        s.m_NatSet = true;
        uint32_t ip = 0;
        s.m_NatIpValid = QelParseIp(nat, ip) == 0;
        s.m_NatIp = ip;
    }
    s.m_KeepSourceAdapter = e.GetAttribute(n.Rule_KeepSourceAdapter).Length() > 0;
    if (s.m_KeepSourceAdapter)
        s.m_KeepAdapter = e.GetAttribute(n.Rule_KeepAdapter);
    ok = false;
    int32_t port = ZtReadInt(e.GetAttribute(n.Rule_RedirectToPort), -1, &ok);
    s.m_RedirectPortSet = ok;
    s.m_RedirectPort = ok ? port : -1;
    s.m_XmitToAdapter = e.GetAttribute(n.Rule_XmitToAdapter, &found);
    s.m_XmitToAdapterSet = found;
    uint32_t gateway = 0;
    if (QelParseIp(e.GetAttribute(n.Rule_Gateway), gateway) == 0)
        s.m_GatewayIp = gateway;
    CQelString dup = e.GetAttribute(n.Rule_VpnBroadcastDupOption);
    s.m_VpnBroadcastDup = dup == "VPN" ? 0x100 : dup == "LAN" ? 0x200 : 0x300;
    s.m_BroadcastRetranslateTo = e.GetAttribute(n.Rule_BroadcastRetranslateTo);
}

// The criteria of a rule row; false when the row can never match (disabled,
// a splitter row, an unknown or empty list, no known protocol definition, a
// time table that does not exist).
bool CRuleTable::CBuilder::ReadRule(const CQelXmlNode& rule, int32_t row, SRule& r) {
    // The criteria's attributes as the walk reads them: the first of each name.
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
    const std::string_view names[eCount] = {
        n.Rule_Disabled.View(), n.Rule_Splitter.View(),           n.Rule_SourceAdapter.View(),
        n.Rule_SourceIp.View(), n.Rule_DestinationAdapter.View(), n.Rule_DestinationIp.View(),
        n.Rule_Users.View(),    n.Rule_TimeTable.View(),
    };
    CQelString h[eCount];
    bool seen[eCount] = {};
    rule.ForEachAttribute([&](const CQelString& name, const CQelString& value) {
        std::string_view v = name.View();
        for (int i = 0; i < eCount; ++i)
            if (v == names[i]) {
                if (!seen[i]) {
                    seen[i] = true;
                    h[i] = value;
                }
                return;
            }
    });
    if (h[eDisabled] == n.True || h[eSplitter] == n.True)
        return false;
    r.m_Row = row;
    r.m_SourceAdapters = AdapterSet(h[eSourceAdapter]);
    r.m_DestinationAdapters = AdapterSet(h[eDestinationAdapter]);
    r.m_SourceIp = AddressSet(h[eSourceIp]);
    r.m_DestinationIp = AddressSet(h[eDestinationIp]);
    if (r.m_SourceAdapters < 0 || r.m_DestinationAdapters < 0 || r.m_SourceIp < 0 || r.m_DestinationIp < 0)
        return false;
    r.m_UsersNone = h[eUsers].Find("None") >= 0;
    r.m_UsersAll = h[eUsers].Find("All") >= 0;
    for (CQelXmlNode u = rule.FindChild(n.Rule_User); !u.IsNull(); u = u.NextWithSameName())
        if (const int32_t* id = Find(m_LoginToId, u.GetAttribute(n.Rule_User_Name)))
            r.m_UserIds.push_back(*id);
    std::sort(r.m_UserIds.begin(), r.m_UserIds.end());
    CQelString defaultShaper = rule.GetAttribute(n.Rule_DefaultShaper);
    uint8_t defaultLevel = rule.GetAttribute(n.Rule_DefaultShaperLevel) != kPrimary;
    for (CQelXmlNode p = rule.FindChild(n.Rule_Protocol); !p.IsNull(); p = p.NextWithSameName()) {
        SRuleProtocol rp;
        rp.m_Definition = Definition(p.GetAttribute(n.Rule_Protocol_Name));
        if (rp.m_Definition < 0)
            continue; // an unknown definition matches nothing
        rp.m_Shaper = p.GetAttribute(n.Rule_Protocol_Shaper);
        rp.m_ShaperLevelNotPrimary = p.GetAttribute(n.Rule_Protocol_ShaperLevel) != kPrimary;
        if (rp.m_Shaper.Length() == 0) {
            rp.m_Shaper = defaultShaper;
            rp.m_ShaperLevelNotPrimary = defaultLevel;
        }
        if (rp.m_Shaper == "\x05")
            rp.m_Shaper.Empty();
        r.m_Protocols.push_back(std::move(rp));
    }
    if (r.m_Protocols.empty())
        return false;
    if (h[eTimeTable].Length() != 0) {
        r.m_TimeTable = TimeItem(h[eTimeTable]);
        if (r.m_TimeTable < 0)
            return false;
    }
    r.m_AntiSynFlood = Is(rule, n.Rule_AntiSynFlood, n.True);
    r.m_CcPrimary = rule.GetAttribute(n.Rule_PrimaryCCAlgoritm);
    if (r.m_CcPrimary.Length() == 0)
        r.m_CcPrimary = m_T.m_DefaultCc;
    r.m_CcSecondary = rule.GetAttribute(n.Rule_SecondaryCCAlgoritm);
    if (r.m_CcSecondary.Length() == 0)
        r.m_CcSecondary = m_T.m_DefaultCc;
    bool ok = false;
    r.m_NewTtl = ZtReadInt(rule.GetAttribute(CQelString("NewTTL")), -1, &ok);
    r.m_NewTtlSet = ok;
    CQelString action = rule.GetAttribute(n.Rule_Action);
    r.m_Verdict = action == "Allow"  ? RuleMatchInfo::eAllow
                  : action == "Deny" ? RuleMatchInfo::eDeny
                                     : RuleMatchInfo::eDefault;
    return true;
}

namespace {

void AddOnce(std::vector<int32_t>& list, int32_t id) {
    if (list.empty() || list.back() != id)
        list.push_back(id);
}

} // namespace

// Files a rule under every protocol and destination port its definitions
// can take. The index only chooses which rules are judged: a rule filed
// too widely costs time, never a different result.
void CRuleTable::CBuilder::IndexRule(int32_t id) {
    const SRule& r = m_T.m_Rules[size_t(id)];
    if (m_T.m_ByProtocol.empty())
        m_T.m_ByProtocol.resize(256);
    for (const SRuleProtocol& rp : r.m_Protocols) {
        const SProtocol& p = m_T.m_Protocols[size_t(rp.m_Definition)];
        if (p.m_Type == SProtocol::eIp) {
            for (const SRange& s : p.m_Source) {
                if (s.m_Hi < s.m_Lo)
                    continue;
                if (s.m_Hi > 255) {
                    AddOnce(m_T.m_AnyProtocol, id);
                    continue;
                }
                for (int64_t v = s.m_Lo; v <= s.m_Hi; ++v)
                    AddOnce(m_T.m_ByProtocol[size_t(v)], id);
            }
            // A definition of type IP that leaves the number out still
            // compares as a TCP, UDP or ICMP one and never agrees.
            continue;
        }
        int which = p.m_Type == SProtocol::eIcmp  ? 0
                    : p.m_Type == SProtocol::eTcp ? 1
                    : p.m_Type == SProtocol::eUdp ? 2
                                                  : -1;
        if (which < 0)
            continue;
        bool source = false;
        for (const SRange& s : p.m_Source)
            source = source || (s.m_Hi >= s.m_Lo && s.m_Hi >= 0 && s.m_Lo <= 65535);
        if (!source)
            continue;
        std::vector<SRange> ports;
        int64_t span = 0;
        for (const SRange& d : p.m_Destination) {
            SRange c{std::max<int64_t>(d.m_Lo, 0), std::min<int64_t>(d.m_Hi, 65535)};
            if (c.m_Hi < c.m_Lo)
                continue;
            ports.push_back(c);
            span += c.m_Hi - c.m_Lo + 1;
        }
        if (span > kWidePortSpan) {
            AddOnce(m_T.m_Ports[size_t(which)].m_Any, id);
            continue;
        }
        for (const SRange& c : ports)
            m_PortRanges[size_t(which)].push_back({id, c});
    }
}

void CRuleTable::CBuilder::BuildPortIndex(int which) {
    SPortIndex& index = m_T.m_Ports[size_t(which)];
    const auto& ranges = m_PortRanges[size_t(which)];
    std::vector<int64_t> starts{0};
    for (const auto& r : ranges) {
        starts.push_back(r.second.m_Lo);
        starts.push_back(r.second.m_Hi + 1);
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    index.m_Starts = std::move(starts);
    index.m_Lists.assign(index.m_Starts.size(), {});
    for (const auto& r : ranges) {
        size_t i = size_t(std::lower_bound(index.m_Starts.begin(), index.m_Starts.end(), r.second.m_Lo) -
                          index.m_Starts.begin());
        for (; i < index.m_Starts.size() && index.m_Starts[i] <= r.second.m_Hi; ++i)
            AddOnce(index.m_Lists[i], r.first);
    }
}

CRuleTable::CRuleTable() : m_Ports(new SPortIndex[3]) {}
CRuleTable::~CRuleTable() = default;

size_t CRuleTable::RuleCount() const {
    return m_Rules.size();
}

bool CRuleTable::MayBeFixedAddress(uint32_t ip) const {
    if (m_FixedAddresses < 0)
        return false;
    return m_AddressSets[size_t(m_FixedAddresses)].Contains(ip);
}

std::shared_ptr<CRuleTable> CRuleTable::Compile(const CQelXmlDocument& document) {
    std::shared_ptr<CRuleTable> table(new CRuleTable());
    table->m_Document = document;
    CBuilder(*table, document).Build();
    return table;
}

void CRuleTable::LoadSplitterPositions() {
    for (size_t g = 0; g < m_HeadNodes.size(); ++g) {
        bool found = false;
        int32_t value = m_HeadNodes[g].GetHiddenValue(SplitterPosition(), -1, &found);
        m_Positions[g].store(found ? value : kNoPosition, std::memory_order_relaxed);
    }
}

void CRuleTable::StoreSplitterPositions() const {
    for (size_t g = 0; g < m_HeadNodes.size(); ++g) {
        int32_t value = m_Positions[g].load(std::memory_order_relaxed);
        if (value != kNoPosition) {
            CQelXmlNode node(m_HeadNodes[g]);
            node.SetHiddenValue(SplitterPosition(), value);
        }
    }
}

// --- matching -----------------------------------------------------------------

// The candidates of a protocol and destination port in rule order, each once:
// a merge of the rules for every protocol, those of the protocol number, and
// those of the port.
template <class F> void CRuleTable::ForEachCandidate(int32_t protocol, uint16_t destinationPort, F f) const {
    uint32_t number = uint32_t(protocol) & ~kBroadcastBit;
    const std::vector<int32_t>* lists[4];
    int count = 0;
    if (!m_AnyProtocol.empty())
        lists[count++] = &m_AnyProtocol;
    if (number < m_ByProtocol.size() && !m_ByProtocol[number].empty())
        lists[count++] = &m_ByProtocol[number];
    int which = number == 1 ? 0 : number == 6 ? 1 : number == 17 ? 2 : -1;
    if (which >= 0) {
        const SPortIndex& index = m_Ports[size_t(which)];
        if (!index.m_Any.empty())
            lists[count++] = &index.m_Any;
        auto it = std::upper_bound(index.m_Starts.begin(), index.m_Starts.end(), int64_t(destinationPort));
        if (it != index.m_Starts.begin()) {
            const std::vector<int32_t>& l = index.m_Lists[size_t(it - index.m_Starts.begin() - 1)];
            if (!l.empty())
                lists[count++] = &l;
        }
    }
    if (count == 1) {
        for (int32_t id : *lists[0])
            if (f(id))
                return;
        return;
    }
    size_t at[4] = {};
    for (;;) {
        int32_t next = INT32_MAX;
        for (int i = 0; i < count; ++i)
            if (at[i] < lists[i]->size())
                next = std::min(next, (*lists[i])[at[i]]);
        if (next == INT32_MAX)
            return;
        for (int i = 0; i < count; ++i)
            if (at[i] < lists[i]->size() && (*lists[i])[at[i]] == next)
                ++at[i];
        if (f(next))
            return;
    }
}

size_t CRuleTable::CandidateCount(int32_t protocol, uint16_t destinationPort) const {
    size_t count = 0;
    ForEachCandidate(protocol, destinationPort, [&](int32_t) {
        ++count;
        return false;
    });
    return count;
}

namespace {

int32_t AdapterNumber(const std::vector<std::string>& adapters, const CQelString& name) {
    std::string_view v = name.View();
    auto it = std::lower_bound(adapters.begin(), adapters.end(), v);
    return it != adapters.end() && *it == v ? int32_t(it - adapters.begin()) : -1;
}

bool InSet(const std::vector<uint64_t>& bits, int32_t index) {
    return index >= 0 && (bits[size_t(index) / 64] >> (index % 64) & 1) != 0;
}

// The local time of the current second, read once a second by each thread.
bool LocalFields(int fields[6]) {
    thread_local int64_t second = INT64_MIN;
    thread_local bool valid = false;
    thread_local int cached[6];
    int64_t now = PlatformTimeNow();
    if (now != second) {
        second = now;
        QelLocalTimeRec local;
        valid = local.Set(now);
        if (valid) {
            const std::tm& t = local.m_Tm;
            int values[6] = {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon + 1, t.tm_wday};
            std::copy(values, values + 6, cached);
        }
    }
    std::copy(cached, cached + 6, fields);
    return valid;
}

} // namespace

bool CRuleTable::TimeTableActive(int32_t item, SContext& c) const {
    if (item < 0)
        return true;
    if (!c.m_TimeRead) {
        c.m_TimeRead = true;
        c.m_TimeValid = LocalFields(c.m_Fields);
    }
    if (!c.m_TimeValid)
        return false;
    for (const auto& masks : m_TimeItems[size_t(item)].m_Records) {
        bool active = true;
        for (int f = 0; f < 6 && active; ++f) {
            int v = c.m_Fields[f];
            active = v >= 0 && v < 64 && (masks[size_t(f)] >> v & 1) != 0;
        }
        if (active)
            return true;
    }
    return false;
}

// The effective rule of a match and the position taken in its group: the
// head's position moves on at every match of the head, even when a later
// step fails.
const CRuleTable::SSettings& CRuleTable::Effective(const SRule& rule, int32_t& position) const {
    if (rule.m_Group < 0) {
        position = -1;
        return m_Settings[size_t(rule.m_Row)];
    }
    std::atomic<int32_t>& slot = m_Positions[size_t(rule.m_Group)];
    int32_t current = slot.load(std::memory_order_relaxed);
    int32_t member;
    for (;;) {
        int64_t next = int64_t(current == kNoPosition ? -1 : current) + 1;
        member = 0;
        if (next > 0 && next < int64_t(rule.m_Members.size()))
            member = int32_t(next);
        else if (next > 0)
            next = 0;
        position = int32_t(next);
        if (slot.compare_exchange_weak(current, position, std::memory_order_relaxed))
            break;
    }
    return m_Settings[size_t(rule.m_Members[size_t(member)])];
}

bool CRuleTable::RuleMatches(const SRule& r, int32_t protocol, const CTcpHashKey& key, RuleMatchInfo& match,
                             SContext& c, CConfig& counters) const {
    if (!InSet(m_AdapterSets[size_t(r.m_SourceAdapters)], c.m_SourceAdapter) ||
        !m_AddressSets[size_t(r.m_SourceIp)].Contains(key.ip_a) ||
        !InSet(m_AdapterSets[size_t(r.m_DestinationAdapters)], c.m_DestinationAdapter) ||
        !m_AddressSets[size_t(r.m_DestinationIp)].Contains(key.ip_b))
        return false;
    bool noUser = match.UserId == -1;
    if (r.m_UsersNone && noUser) {
    } else if (r.m_UsersAll && !noUser) {
    } else if (noUser || !std::binary_search(r.m_UserIds.begin(), r.m_UserIds.end(), match.UserId)) {
        return false;
    }
    const SRuleProtocol* child = nullptr;
    for (const SRuleProtocol& rp : r.m_Protocols)
        if (m_Protocols[size_t(rp.m_Definition)].Matches(protocol, key.port_a, key.port_b)) {
            child = &rp;
            break;
        }
    if (!child || !TimeTableActive(r.m_TimeTable, c))
        return false;

    int32_t position;
    const SSettings& e = Effective(r, position);
    bool redirectIpSet = e.m_RedirectIpSet;
    uint32_t redirectIp = e.m_RedirectIp;
    if (e.m_RedirectDns) {
        // The system DNS servers as they stand now (the global lock's),
        // through their text as the redirect address would be written.
        uint32_t dns;
        {
            CZtGlobalHold hold(DnsServersHolder());
            int32_t k = e.m_DnsIndex;
            if (k < 1 || k > g_DnsServersCount)
                k = 1;
            dns = g_DnsServersCount > 0 ? g_DnsServers[k - 1] : 0;
        }
        char text[kQelIpTextSize];
        redirectIpSet = QelParseIp(QelIpToString(text, dns), redirectIp) == 0;
    }
    if (e.m_ValidUserOnFinalIp) {
        // The logon by address needs no lock (it takes it itself to log a
        // fixed-address user on).
        IZtAccounts* accounts = ZtConfigHooks().m_pAccounts;
        uint32_t final = redirectIpSet ? redirectIp : key.ip_b;
        if (!accounts || accounts->TryToAutoLoginByIp(final) == -1)
            return false;
    }
    if (e.m_Counter15 && !counters.Count15Passes(e.m_Name, e.m_Counter15PerAddress, e.m_Counter15Limit, key))
        return false;

    match.SplitterIndex = position;
    match.UserOnFinalIp = e.m_UserOnFinalIp;
    match.ValidUserOnFinalIp = e.m_ValidUserOnFinalIp;
    match.ReverseNat = e.m_ReverseNat;
    match.RuleName = e.m_Name;
    const SProtocol& def = m_Protocols[size_t(child->m_Definition)];
    match.ProtocolName = def.m_Name;
    match.JournalName = e.m_JournalName;
    match.HasJournal = e.m_HasJournal;
    match.JournalIfaceNotPrimary = e.m_JournalIfaceNotPrimary;
    if (e.m_NatSet) {
        match.NatSet = 1;
        match.NatIpValid = e.m_NatIpValid;
        if (e.m_NatIpValid)
            match.NatIp = e.m_NatIp;
    }
    match.KeepSourceAdapter = e.m_KeepSourceAdapter;
    if (e.m_KeepSourceAdapter)
        match.KeepAdapter = e.m_KeepAdapter;
    else
        match.KeepAdapter.Empty();
    match.RedirectIpSet = redirectIpSet;
    if (redirectIpSet)
        match.RedirectIp = redirectIp;
    match.RedirectPort = e.m_RedirectPort;
    match.RedirectPortSet = e.m_RedirectPortSet;
    match.XmitToAdapter = e.m_XmitToAdapter;
    match.XmitToAdapterSet = e.m_XmitToAdapterSet;
    match.GatewayIp = e.m_GatewayIp;
    match.VpnBroadcastDup = e.m_VpnBroadcastDup;
    match.BroadcastRetranslateTo = e.m_BroadcastRetranslateTo;

    match.Bidirectional = def.m_Bidirectional && (uint32_t(protocol) & kBroadcastBit) == 0;
    match.Filter = def.m_Filter;
    match.HasFilter = def.m_Filter.Length() > 0;
    if (match.HasFilter)
        match.FilterData = def.m_FilterData;
    match.Shaper = child->m_Shaper;
    match.ShaperLevelNotPrimary = child->m_ShaperLevelNotPrimary;

    match.AntiSynFlood = r.m_AntiSynFlood;
    match.CCPrimary.Algorithm = r.m_CcPrimary;
    match.CCSecondary.Algorithm = r.m_CcSecondary;
    if (r.m_NewTtlSet)
        match.NewTtl = r.m_NewTtl;
    match.Verdict = r.m_Verdict;
    return true;
}

void CRuleTable::Match(int32_t protocol, const CTcpHashKey& key, RuleMatchInfo& match,
                       CConfig& counters) const {
    SContext c;
    c.m_SourceAdapter = AdapterNumber(m_Adapters, match.SourceAdapterName);
    c.m_DestinationAdapter = AdapterNumber(m_Adapters, match.DestinationAdapterName);
    bool matched = false;
    ForEachCandidate(protocol, key.port_b, [&](int32_t id) {
        matched = RuleMatches(m_Rules[size_t(id)], protocol, key, match, c, counters);
        return matched;
    });
    if (!matched)
        match.Verdict = RuleMatchInfo::eDefault;
}
