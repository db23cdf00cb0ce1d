// The rules wizard's generation of lists, protocols, journals and rules.

#include "gui/rulepages/ZWizardRuleGenerator.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "service/config/TrString.h"

namespace {

CQelString S(const char* text) {
    return CQelString(text);
}
CQelString S(const std::string& text) {
    return CQelString(text.c_str(), static_cast<int32_t>(text.size()));
}
std::string Str(const CQelString& s) {
    return std::string(s.CStr() == nullptr ? "" : s.CStr(), s.Length());
}

// Replaces %1 and %2 of a translated text.
std::string Fill(const CQelString& text, const std::string& one, const std::string& two = std::string()) {
    std::string out = Str(text);
    std::string::size_type at = out.find("%1");
    if (at != std::string::npos)
        out.replace(at, 2, one);
    at = out.find("%2");
    if (at != std::string::npos)
        out.replace(at, 2, two);
    return out;
}

// An Internet group: the satellite group (0), one group per Internet adapter
// or the single "Internet" group.
struct CGroup {
    int32_t number;
    CQelString list;
    CQelString journal;
    CQelString keepAdapter; // empty: none
};

struct CService {
    CQelString name;
    const char* level; // null: no ShaperLevel
};

class CGenerator {
public:
    CGenerator(const CZWizardAnswers& a, CQelXmlDocument& doc, const CZWizardEnvironment& env)
        : m_a(a), m_doc(doc), m_env(env) {
        m_root = doc.GetRootElement();
        if (!m_root.IsNull()) {
            m_adapterLists = m_root.FindChild(S("AdaptersLists"));
            m_ipLists = m_root.FindChild(S("IpAddressesLists"));
            m_protocols = m_root.FindChild(S("NetworkProtocols"));
            m_journals = m_root.FindChild(S("Journals"));
            m_rules = m_root.FindChild(S("Rules"));
        }
    }

    void Run() {
        if (m_root.IsNull())
            return;
        AddAddressLists();
        AddProtocols();
        AddAdapterLists();
        MakeGroups();
        AddJournals();
        if (!m_rules.IsNull()) {
            while (!m_rules.GetFirstChild().IsNull())
                m_rules.GetFirstChild().Remove();
            FixedRules();
            GroupRules();
        }
        m_a.Save(m_doc);
    }

private:
    const CZWizardPageAnswer& P(int32_t step) const { return m_a.Page(step); }
    CQelString Tr(const char* english) const { return m_env.tr(english); }
    CQelString Title(int32_t step) const { return ZWizardPageTitle(step, m_env.tr); }

    CQelXmlNode Element(const char* name, std::initializer_list<std::pair<const char*, CQelString>> attrs) {
        CQelXmlNode e = m_doc.CreateElement(S(name));
        for (const auto& [n, v] : attrs)
            e.SetAttribute(S(n), v);
        return e;
    }

    void AddAddressLists() {
        if (m_ipLists.IsNull())
            return;
        const CQelString multicast = S("224.0.0.0"), multicastMask = S("240.0.0.0");
        struct CList {
            const char* name;
            std::vector<CQelXmlNode> children;
        };
        auto firewall = [&] { return Element("FirewallIP", {}); };
        auto mcast = [&] { return Element("Mask", {{"value", multicast}, {"mask", multicastMask}}); };
        auto build = [&](const char* name) -> std::vector<CQelXmlNode> {
            const std::string n = name;
            if (n == "Any")
                return {Element("Range", {{"from", S("0.0.0.0")}, {"to", S("255.255.255.255")}})};
            if (n == "Firewall")
                return {firewall()};
            if (n == "Firewall+Multicast")
                return {firewall(), mcast()};
            if (n == "IGMP IPs")
                return {firewall(), mcast(),
                        Element("Mask", {{"value", S("10.101.0.0")}, {"mask", S("255.255.0.0")}}),
                        Element("Ip", {{"value", S("192.168.1.1")}})};
            return {};
        };
        for (const char* name : {"Any", "Firewall", "Firewall+Multicast", "Black list", "IGMP IPs"}) {
            if (!m_ipLists.FindChildByAttribute(S("List"), S("name"), S(name)).IsNull())
                continue;
            CQelXmlNode list = Element("List", {{"name", S(name)}});
            for (const CQelXmlNode& c : build(name))
                list.AppendChild(c);
            m_ipLists.AppendChild(list);
        }
    }

    void AddProtocols() {
        for (const char* name : {"Zeltrane http authentification", "2 - IGMP - Internet Group Management",
                                 "ICMP Destination Unreachable", "ALL IP protocols",
                                 "47 - GRE - General Routing Encapsulation", "DNS", "HTTP captive portal"})
            ZWizardAddProtocol(m_doc, m_protocols, *ZWizardProtocolDef(name));
    }

    // Removes the adapter list of that name and appends a new one at the end.
    void ReplaceAdapterList(const CQelString& name, std::initializer_list<int32_t> steps) {
        if (m_adapterLists.IsNull())
            return;
        CQelXmlNode old = m_adapterLists.FindChildByAttribute(S("List"), S("Name"), name);
        if (!old.IsNull())
            old.Remove();
        CQelXmlNode list = Element("List", {{"Name", name}});
        for (int32_t step : steps)
            for (const CZWizardRow& r : P(step).rows)
                list.AppendChild(Element("Adapter", {{"Name", r.value}}));
        m_adapterLists.AppendChild(list);
    }

    void AddAdapterLists() {
        ReplaceAdapterList(S("LANs"), {2});
        ReplaceAdapterList(S("Internet"), {3});
        ReplaceAdapterList(S("DVB_Card"), {4});
        ReplaceAdapterList(S("Sat_VPN"), {5});
        ReplaceAdapterList(S("Sat_Card+VPN"), {4, 5});
        ReplaceAdapterList(S("All Internet"), {3, 4, 5});
        ReplaceAdapterList(S("All adapters"), {2, 3, 4, 5});
    }

    bool HasJournal(const CQelString& name) const {
        return !m_journals.IsNull() &&
               !m_journals.FindChildByAttribute(S("Journal"), S("Name"), name).IsNull();
    }

    void AddJournal(const CQelString& name, const char* period) {
        if (!m_journals.IsNull() && !HasJournal(name))
            m_journals.AppendChild(Element("Journal", {{"Name", name}, {"Period", S(period)}}));
    }

    // The groups; with the separate-rules check also each adapter's own list
    // and journal.
    void MakeGroups() {
        if (!P(5).rows.empty())
            m_groups.push_back({0, S("Sat_Card+VPN"), S("Sat"), P(5).rows.front().value});
        if (P(3).check1) {
            int32_t number = 1;
            for (const CZWizardRow& r : P(3).rows) {
                if (!m_adapterLists.IsNull()) {
                    CQelXmlNode old = m_adapterLists.FindChildByAttribute(S("List"), S("Name"), r.value);
                    if (!old.IsNull())
                        old.Remove();
                    CQelXmlNode list = Element("List", {{"Name", r.value}});
                    list.AppendChild(Element("Adapter", {{"Name", r.value}}));
                    m_adapterLists.AppendChild(list);
                }
                AddJournal(r.value, "60");
                m_groups.push_back({number++, r.value, r.value, r.value});
            }
        } else if (!P(3).rows.empty()) {
            m_groups.push_back({1, S("Internet"), S("Internet"), CQelString()});
        }
    }

    void AddJournals() {
        AddJournal(S("Internet"), "60");
        AddJournal(S("Sat"), "60");
        AddJournal(S("IPTV"), "300");
    }

    // A rule with the seven leading attributes; further ones follow with Add.
    CQelXmlNode Rule(const CQelString& name, const char* srcAdapter, const char* srcIp, const char* users,
                     const char* dstAdapter, const char* dstIp, const char* action) {
        return Rule(name, S(srcAdapter), srcIp, users, S(dstAdapter), dstIp, action);
    }
    CQelXmlNode Rule(const CQelString& name, const CQelString& srcAdapter, const char* srcIp,
                     const char* users, const CQelString& dstAdapter, const char* dstIp, const char* action) {
        return Element("Rule", {{"Name", name},
                                {"SourceAdapter", srcAdapter},
                                {"SourceIp", S(srcIp)},
                                {"Users", S(users)},
                                {"DestinationAdapter", dstAdapter},
                                {"DestinationIp", S(dstIp)},
                                {"Action", S(action)}});
    }

    // Appends the rule with its services, the comment (when not empty) last.
    void Finish(CQelXmlNode rule, const std::vector<CService>& services,
                const CQelString& comment = CQelString()) {
        if (comment.Length() > 0)
            rule.SetAttribute(S("Comment"), comment);
        for (const CService& s : services) {
            CQelXmlNode p = Element("Protocol", {{"Name", s.name}});
            if (s.level != nullptr)
                p.SetAttribute(S("ShaperLevel"), S(s.level));
            rule.AppendChild(p);
        }
        m_rules.AppendChild(rule);
    }

    static std::vector<CService> Services(const CZWizardPageAnswer& page, const char* level) {
        std::vector<CService> out;
        for (const CZWizardRow& r : page.rows)
            out.push_back({r.value, level});
        return out;
    }
    static std::vector<CService> One(const char* name, const char* level) { return {{S(name), level}}; }

    static std::string Number(int32_t n) { return std::to_string(n); }
    static CQelString GroupName(int32_t step, const CGroup& g) {
        return S(Number(step) + "." + Number(g.number));
    }

    std::string HeaderText() const {
        const time_t t = static_cast<time_t>(m_env.now);
        struct tm local {};
        localtime_r(&t, &local);
        char date[32], clock[32];
        std::snprintf(date, sizeof date, "%2d.%02d.%d", local.tm_mday, local.tm_mon + 1,
                      local.tm_year + 1900);
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
        return Fill(Tr("Wizard generated rules config %1 %2"), date, clock);
    }

    void FixedRules() {
        const CQelString dated = S(HeaderText());
        CQelXmlNode header = Element(
            "Rule",
            {{"Name", m_env.sampleHeader ? Tr("Wizard generated rules config SAMPLE. You need to create your "
                                              "own new rules for working in your particalar configuration "
                                              "properly")
                                         : dated}});
        header.SetAttribute(S("Comment"), dated);
        header.SetAttribute(S("Disabled"), S("true"));
        m_rules.AppendChild(header);

        const char* all = "All adapters";
        CQelXmlNode r = Rule(S("all block"), all, "Any", "None+All", all, "Any", "Reject");
        r.SetAttribute(S("Disabled"), S("true"));
        Finish(r, One("ALL IP protocols", nullptr));
        Finish(Rule(S("Black list"), all, "Any", "None+All", all, "Black list", "Reject"),
               One("ALL IP protocols", nullptr));
        Finish(Rule(S("Black list"), all, "Black list", "None+All", all, "Any", "Reject"),
               One("ALL IP protocols", nullptr));
        const char* gre = "47 - GRE - General Routing Encapsulation";
        Finish(Rule(S("GRE send"), all, "Firewall", "None+All", all, "Any", "Allow"), One(gre, "Secondary"));
        Finish(Rule(S("GRE recv"), all, "Any", "None+All", all, "Firewall", "Allow"), One(gre, "Primary"));
        if (m_a.m_iptv) {
            const char* igmp = "2 - IGMP - Internet Group Management";
            Finish(Rule(S("IGMP send"), all, "Firewall+Multicast", "None+All", all, "IGMP IPs", "Allow"),
                   One(igmp, "Secondary"), Tr("IGMP for IPTV"));
            Finish(Rule(S("IGMP recv"), all, "IGMP IPs", "None+All", all, "Firewall+Multicast", "Allow"),
                   One(igmp, "Primary"), Tr("IGMP for IPTV"));
            r = Rule(S("IPTV"), all, "Any", "None+All", all, "Firewall+Multicast", "Allow");
            r.SetAttribute(S("Journal"), S("IPTV"));
            r.SetAttribute(S("JournalIface"), S("Primary"));
            r.SetAttribute(S("AntiSynFlood"), S("true"));
            Finish(r, One("IPTV", nullptr), Tr("IPTV"));
        }
        Finish(Rule(S("ICMP Destination Unreachable"), all, "Any", "None+All", all, "Firewall", "Allow"),
               One("ICMP Destination Unreachable", "Primary"));
        const std::string dnsIp = Str(m_env.dnsFilterIp);
        if (m_a.m_skyDns) {
            r = Rule(Tr("[Firewall DNS redirect]"), all, "Firewall", "None+All", all, "Any", "Allow");
            r.SetAttribute(S("RedirectToIp"), m_env.dnsFilterIp);
            Finish(r, One("DNS", "Secondary"), Tr(("Firewall DNS redirect to SkyDNS IP=" + dnsIp).c_str()));
        }
        const CZWizardPageAnswer& routes = P(13);
        r = Rule(Tr("[Lan DNS redirect]"), "LANs", "Any", "None+All", all, "Firewall", "Allow");
        r.SetAttribute(S("RedirectToIp"), m_a.m_skyDns ? m_env.dnsFilterIp : S("dns"));
        if (routes.dnsNat)
            r.SetAttribute(S("NAT"), S("true"));
        if (!routes.dnsRedir)
            r.SetAttribute(S("Disabled"), S("true"));
        Finish(r, One("DNS", "Secondary"),
               m_a.m_skyDns ? Tr(("LAN DNS redirect to SkyDNS IP=" + dnsIp).c_str()) : CQelString());

        if (m_a.m_captivePortal)
            for (const CGroup& g : m_groups) {
                r = Rule(S(Fill(Tr("%1.%2-captive portal for firewall"), Number(8), Number(g.number))),
                         g.list, "Firewall", "None", g.list, "Any", "Allow");
                r.SetAttribute(S("NAT"), S("true"));
                Finish(r, One("HTTP captive portal", "Secondary"),
                       S(Fill(Tr("%1.%2-captive portal for firewall (is rarely used for firewall source "
                                 "connections "
                                 "which are using autologon user feature by default)"),
                              Number(8), Number(g.number))));
            }
        if (P(8).check1)
            SpecificRoute(9, "All Internet", "Firewall");
        if (P(6).check1)
            SpecificRoute(7, "LANs", "Any");
        if (!P(10).rows.empty())
            Finish(Rule(S(Number(10)), "LANs", "Any", "None+All", all, "Firewall", "Allow"),
                   Services(P(10), "Secondary"), Title(10));
        const CQelString post = S("Lan 2 firewall post processing restriction");
        Finish(Rule(post, "LANs", "Any", "None+All", all, "Firewall", "Reject"),
               One("ALL IP protocols", nullptr), post);
        for (const auto& [text, action] :
             {std::pair<const char*, const char*>{"Firewall 2 Lan template service", "Allow"},
              {"Firewall 2 Lan post processing", "Reject"}}) {
            r = Rule(Tr(text), all, "Firewall", "None+All", "LANs", "Any", action);
            r.SetAttribute(S("Disabled"), S("true"));
            Finish(r, One("ALL IP protocols", nullptr), Tr(text));
        }
    }

    // Rules 14 and 15: the step's services sent through its chosen adapter.
    // Without a chosen adapter no XmitToAdapter is written and the journal is
    // "Internet".
    void SpecificRoute(int32_t step, const char* srcAdapter, const char* srcIp) {
        const CZWizardPageAnswer& page = P(step);
        CQelXmlNode r = Rule(S(Number(step)), srcAdapter, srcIp, "All", "All Internet", "Any", "Allow");
        r.SetAttribute(S("NAT"), S("true"));
        if (page.combo.Length() > 0)
            r.SetAttribute(S("XmitToAdapter"), page.combo);
        r.SetAttribute(S("Journal"),
                       page.combo.Length() > 0 && HasJournal(page.combo) ? page.combo : S("Internet"));
        r.SetAttribute(S("JournalIface"), S("Secondary"));
        Finish(r, Services(page, "Secondary"), Title(step));
    }

    void GroupRules() {
        if (!P(11).rows.empty())
            for (const CGroup& g : m_groups) {
                CQelXmlNode r =
                    Rule(GroupName(11, g), g.list, "Any", "None+All", g.list, "Firewall", "Allow");
                KeepAttributes(r, g);
                Finish(r, Services(P(11), "Secondary"), Title(11));
            }
        if (!P(8).rows.empty())
            for (const CGroup& g : m_groups) {
                CQelXmlNode r = Rule(GroupName(8, g), g.list, "Firewall", "All", g.list, "Any", "Allow");
                r.SetAttribute(S("Journal"), g.journal);
                r.SetAttribute(S("JournalIface"), S("Secondary"));
                r.SetAttribute(S("NAT"), S("true"));
                Finish(r, Services(P(8), "Secondary"), Title(8));
            }
        if (!P(6).rows.empty()) {
            if (m_a.m_captivePortal)
                for (const CGroup& g : m_groups) {
                    const CQelString text =
                        S(Fill(Tr("%1.%2-captive portal for LAN"), Number(6), Number(g.number)));
                    CQelXmlNode r = Rule(text, S("LANs"), "Any", "None", g.list, "Any", "Allow");
                    r.SetAttribute(S("NAT"), S("true"));
                    Finish(r, One("HTTP captive portal", "Secondary"), text);
                }
            // who the services are for: logged-on users unless the page says everyone
            const char* users = P(6).users == S("None+All") ? "None+All" : "All";
            for (const CGroup& g : m_groups) {
                CQelXmlNode r = Rule(GroupName(6, g), S("LANs"), "Any", users, g.list, "Any", "Allow");
                r.SetAttribute(S("Journal"), g.journal);
                r.SetAttribute(S("JournalIface"), S("Secondary"));
                r.SetAttribute(S("NAT"), S("true"));
                Finish(r, Services(P(6), "Secondary"), Title(6));
            }
        }
        for (const CZWizardRow& map : P(12).rows)
            for (const CGroup& g : m_groups) {
                CQelXmlNode r = Rule(GroupName(12, g), g.list, "Any", "All", g.list, "Firewall", "Allow");
                KeepAttributes(r, g);
                const int32_t colon = map.param1.FindChar(':');
                if (colon >= 0) {
                    r.SetAttribute(S("RedirectToIp"), map.param1.Left(colon));
                    r.SetAttribute(S("RedirectToPort"), map.param1.Mid(colon + 1));
                } else {
                    r.SetAttribute(S("RedirectToIp"), map.param1);
                }
                r.SetAttribute(S("ReverseNat"), S("true"));
                Finish(r, {{map.value, nullptr}}, Title(12));
            }
        CQelXmlNode r = Rule(Tr("[Netbios broadcasts]"), "LANs", "Any", "None+All", "LANs", "Any", "Allow");
        r.SetAttribute(S("Disabled"), S("true"));
        Finish(r, {{S("netbios-dgm-broadcast"), nullptr}, {S("netbios-ns-broadcast"), nullptr}});
        const CZWizardPageAnswer& routes = P(13);
        if (!routes.rows.empty()) {
            r = Rule(S(Number(13)), "LANs", "Any", "None+All", "LANs", "Any", "Allow");
            if (routes.natBox)
                r.SetAttribute(S("NAT"), S("true"));
            if (routes.check1)
                r.SetAttribute(S("BroadcastRetranslateTo"), S("LANs"));
            Finish(r, Services(routes, nullptr), Title(13));
        }
    }

    // The attributes of the rules from the Internet to the firewall.
    void KeepAttributes(CQelXmlNode& r, const CGroup& g) {
        r.SetAttribute(S("Journal"), g.journal);
        r.SetAttribute(S("JournalIface"), S("Primary"));
        r.SetAttribute(S("KeepSourceAdapter"), S("true"));
        r.SetAttribute(S("AntiSynFlood"), S("true"));
        if (g.keepAdapter.Length() > 0)
            r.SetAttribute(S("KeepAdapter"), g.keepAdapter);
    }

    const CZWizardAnswers& m_a;
    CQelXmlDocument& m_doc;
    const CZWizardEnvironment& m_env;
    CQelXmlNode m_root, m_adapterLists, m_ipLists, m_protocols, m_journals, m_rules;
    std::vector<CGroup> m_groups;
};

} // namespace

bool ZWizardSampleMarker(const CQelString& path) {
    FILE* f = std::fopen(path.CStr(), "rb");
    if (f == nullptr)
        return false;
    char bytes[2] = {0, 0};
    const size_t got = std::fread(bytes, 1, 2, f);
    std::fclose(f);
    return got == 2 && bytes[1] == 's';
}

CZWizardEnvironment ZWizardCurrentEnvironment() {
    CZWizardEnvironment env;
    env.now = static_cast<int64_t>(std::time(nullptr));
    env.sampleHeader = ZWizardSampleMarker(S("developer_machine.txt"));
    env.tr = [](const char* english) { return CQelString(TrString(english, g_zWizardTrModule)); };
    return env;
}

void ZWizardGenerateRules(const CZWizardAnswers& answers, CQelXmlDocument& doc,
                          const CZWizardEnvironment& env) {
    CGenerator(answers, doc, env).Run();
}
