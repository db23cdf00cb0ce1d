// The rules wizard's titles and built-in protocol definitions.

#include "gui/rulepages/ZWizardDefinitions.h"

#include <cstring>
#include <string>

const char* const g_zWizardTrModule = "ZWizardSheet";

CQelString ZWizardUntranslated(const char* english) {
    return CQelString(english);
}

namespace {

const char* const kTitles[] = {
    "Step 1 - Rules wizard info",
    "Step 2 - Select LAN network adapters",
    "Step 3 - Select Internet bidirectional adapter (ADSL, Dialup, Cell modem / pppoe / pptp connection, "
    "etc.)",
    "Step 4 - Select Satellite network adapter card",
    "Step 5 - Select Satellite pptp VPN connection",
    "Step 6 - Select services for access LANs to the Internet",
    "Step 7 - Select specific services for LANs and its default routing adapter",
    "Step 8 - Select services for access Firewall to the Internet",
    "Step 9 - Select specific services for Firewall and its default routing adapter",
    "Step 10 - Select services for access LANs to a firewall",
    "Step 11 - Select services for access from external Internet addresses to a firewall",
    "Step 12 - External Internet hosts to the internal LAN IPs and ports maps",
    "Step 13 - Select services to route between LANs and other LANs' settings",
    "Step %1 - Select additional options",
    "Step %1 - Finishing wizard",
};

const CZWizardProtocolDef kIgmp = {
    "2 - IGMP - Internet Group Management", "IP", "2", nullptr, nullptr, nullptr, nullptr, nullptr};

CQelString S(const char* text) {
    return CQelString(text);
}

} // namespace

const CZWizardProtocolDef g_zWizardBuiltInProtocols[15] = {
    {"Zeltrane http authentification", "TCP", "0-65535", "10000", "HTTP", nullptr, nullptr, nullptr},
    {"Zeltrane VPN", "TCP", "0-65535", "10005", nullptr, nullptr, nullptr, nullptr},
    {"Zeltrane VPN-UDP", "UDP", "0-65535", "10004-10005", nullptr, nullptr, "false", "false"},
    {"Zeltrane message", "UDP", "0-65535", "10007", nullptr, nullptr, "false", "false"},
    {"ICMP Destination Unreachable", "ICMP", "3 Destination Unreachable", "0-12", nullptr, nullptr, nullptr,
     "false"},
    {"ALL IP protocols", "IP", "0-255", nullptr, nullptr, nullptr, "indeterminate", "true"},
    {"47 - GRE - General Routing Encapsulation", "IP", "47", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"DNS", "UDP", "0-65535", "53", "DNS", nullptr, "false", "true"},
    {"HTTP captive portal", "TCP", "0-65535", "80-88", "HTTP", "captive portal", nullptr, nullptr},
    {"netbios", "TCP", "0-65535", "139", nullptr, nullptr, nullptr, nullptr},
    {"netbios-dgm", "UDP", "0-65535", "138", nullptr, nullptr, "false", "true"},
    {"netbios-ns", "UDP", "0-65535", "137", nullptr, nullptr, "false", "true"},
    {"netbios-dgm-broadcast", "UDP", "0-65535", "138", nullptr, nullptr, "true", "true"},
    {"netbios-ns-broadcast", "UDP", "0-65535", "137", nullptr, nullptr, "true", "true"},
    {"IPTV", "UDP", "0-65535", "6000", nullptr, nullptr, "false", "false"},
};

CQelString ZWizardPageTitle(int32_t step, const ZWizardTranslate& tr) {
    if (step < 1 || step > 15)
        return CQelString();
    CQelString title = tr(kTitles[step - 1]);
    if (step < 14)
        return title;
    std::string text(title.CStr(), title.Length());
    const std::string::size_type at = text.find("%1");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(step));
    return CQelString(text.c_str());
}

const CZWizardProtocolDef* ZWizardProtocolDef(const char* name) {
    for (const CZWizardProtocolDef& d : g_zWizardBuiltInProtocols)
        if (std::strcmp(d.name, name) == 0)
            return &d;
    return std::strcmp(kIgmp.name, name) == 0 ? &kIgmp : nullptr;
}

bool ZWizardAddProtocol(CQelXmlDocument& doc, CQelXmlNode& protocols, const CZWizardProtocolDef& def) {
    if (protocols.IsNull() || !protocols.FindChildByAttribute(S("Protocol"), S("Name"), S(def.name)).IsNull())
        return false;
    CQelXmlNode p = doc.CreateElement(S("Protocol"));
    const std::pair<const char*, const char*> attrs[] = {{"Name", def.name},
                                                         {"Type", def.type},
                                                         {"SourcePorts", def.sourcePorts},
                                                         {"DestinationPorts", def.destinationPorts},
                                                         {"Filter", def.filter},
                                                         {"FilterData", def.filterData},
                                                         {"Broadcast", def.broadcast},
                                                         {"Bidirectional", def.bidirectional}};
    for (const auto& [name, value] : attrs)
        if (value != nullptr)
            p.SetAttribute(S(name), S(value));
    return protocols.AppendChild(p);
}

int32_t ZWizardAddBuiltInProtocols(CQelXmlDocument& doc) {
    CQelXmlNode root = doc.GetRootElement();
    CQelXmlNode protocols = root.IsNull() ? CQelXmlNode() : root.FindChild(S("NetworkProtocols"));
    int32_t added = 0;
    for (const CZWizardProtocolDef& d : g_zWizardBuiltInProtocols)
        added += ZWizardAddProtocol(doc, protocols, d) ? 1 : 0;
    return added;
}
