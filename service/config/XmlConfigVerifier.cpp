// Completing a configuration document: declaration, root, sections, default
// filter entries, and references between address lists.
#include "service/config/XmlConfigVerifier.h"

#include <vector>

#include "foundation/core/XVRKError.h"
#include "service/config/XmlNames.h"

namespace {

// The scheduled tasks' section belongs to the scheduler; its name is not in
// the name table.
const char kCronTab[] = "CronTab";

[[noreturn]] void FailNode(const char* what) {
    throw XVRKErrMsg(CQelString::Format("XmlConfigVerifier: can't create %s", what).CStr());
}

// The child element of that name, appended empty when missing.
CQelXmlNode EnsureSection(CQelXmlDocument& document, CQelXmlNode& parent, const CQelString& name) {
    CQelXmlNode found = parent.FindChild(name);
    if (!found.IsNull())
        return found;
    CQelXmlElement fresh = document.CreateElement(name);
    if (fresh.IsNull() || !parent.AppendChild(fresh))
        FailNode(name.CStr());
    return fresh;
}

// The first processing instruction gets version 1.0 and UTF-8. A document
// without one gets a new declaration in front of its other top-level nodes,
// since the writer only takes a declaration as such when it stands first.
void VerifyDeclaration(CQelXmlDocument& document) {
    for (CQelXmlNode n = document.GetFirstChild(); !n.IsNull(); n = n.GetNextSibling()) {
        if (n.IsProcessingInstruction()) {
            CQelXmlProcessingInstruction pi(n);
            pi.SetParam(1, "1.0");
            pi.SetParam(2, "utf-8");
            return;
        }
    }
    CQelXmlProcessingInstruction pi = document.CreateProcessingInstruction("xml");
    if (pi.IsNull())
        FailNode("xml declaration");
    pi.SetParam(1, "1.0");
    pi.SetParam(2, "utf-8");
    std::vector<CQelXmlNode> top;
    for (CQelXmlNode n = document.GetFirstChild(); !n.IsNull(); n = n.GetNextSibling())
        top.push_back(n);
    for (CQelXmlNode& n : top)
        n.Remove();
    bool linked = document.AppendChild(pi);
    for (CQelXmlNode& n : top)
        document.AppendChild(n);
    if (!linked)
        FailNode("xml declaration");
}

void EnsureFilterEntries(CQelXmlDocument& document, CQelXmlNode& filters) {
    const CXmlNames& names = ConfigNames;
    static const char* const kDefaults[] = {"HTTP", "FTP", "SMTP", "POP3", "PPTP", "DNS", "PING"};
    for (const char* protocol : kDefaults) {
        CQelString name(protocol);
        if (!filters.FindChildByAttribute(names.FiltersData_Filter, names.FiltersData_Filter_Name, name)
                 .IsNull())
            continue;
        CQelXmlElement entry = document.CreateElement(names.FiltersData_Filter);
        if (entry.IsNull())
            continue;
        entry.SetAttribute(names.FiltersData_Filter_Name, name);
        filters.AppendChild(entry);
    }
}

// Removes every reference (a "List" inside an address list) whose "value"
// names no address list.
void DropDanglingListReferences(const CQelXmlNode& lists) {
    const CXmlNames& names = ConfigNames;
    for (CQelXmlNode list = lists.FindChild(names.IpList); !list.IsNull(); list = list.NextWithSameName()) {
        CQelXmlNode ref = list.FindChild(names.IpList_List);
        while (!ref.IsNull()) {
            CQelXmlNode next = ref.NextWithSameName();
            CQelString target = ref.GetAttribute(names.IpList_List_value);
            if (lists.FindChildByAttribute(names.IpList, names.IpList_name, target).IsNull())
                ref.Remove();
            ref = next;
        }
    }
}

} // namespace

void XmlConfigVerifier::Verify(CQelXmlDocument& document) {
    const CXmlNames& names = ConfigNames;
    VerifyDeclaration(document);

    CQelXmlNode root = document.GetRootElement();
    if (root.IsNull()) {
        CQelXmlElement fresh = document.CreateElement(names.Config);
        if (fresh.IsNull() || !document.AppendChild(fresh))
            FailNode("root element");
        root = fresh;
    }

    const CQelString* const kSections[] = {
        &names.Adapters,    &names.RoutingTable,  &names.AdaptersLists, &names.IpAddressesLists,
        &names.UsersLists,  &names.ShapersMacros, &names.ShapersLists,  &names.NetworkProtocols,
        &names.IcmpSymbols, &names.Journals,      &names.TrafficCost,   &names.Rules,
    };
    for (const CQelString* section : kSections)
        EnsureSection(document, root, *section);
    EnsureSection(document, root, CQelString(kCronTab));
    EnsureSection(document, root, names.Gateways);
    CQelXmlNode vpn = EnsureSection(document, root, names.VpnRole);
    EnsureSection(document, vpn, names.RsaKeys);
    EnsureSection(document, vpn, names.RsaPublicKey);
    EnsureSection(document, root, names.Settings);
    EnsureSection(document, root, names.TimeTable);
    EnsureSection(document, root, names.DhcpServers);
    EnsureSection(document, root, names.HttpCache);
    CQelXmlNode filters = EnsureSection(document, root, names.FiltersData);

    EnsureFilterEntries(document, filters);
    DropDanglingListReferences(root.FindChild(names.IpAddressesLists));
}
