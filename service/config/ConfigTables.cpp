// The name indexes of one configuration document: address lists with their
// items, adapter lists as (list, adapter) pairs, protocols, time tables,
// filters, and the first rule of each name.
#include "service/config/ConfigTables.h"

#include <utility>

#include "service/config/EngineSwitches.h"
#include "service/config/XmlNames.h"

namespace {

CQelXmlNode SectionOf(const CQelXmlDocument& document, const CQelString& name) {
    CQelXmlNode root = document.GetRootElement();
    return root.IsNull() ? CQelXmlNode() : root.FindChild(name);
}

// Every element of the section by the attribute, the first of each name.
void IndexSection(CConfigTables::NodeIndex& table, const CQelXmlNode& section, const CQelString& element,
                  const CQelString& attribute) {
    for (CQelXmlNode e = section.FindChild(element); !e.IsNull(); e = e.NextWithSameName()) {
        bool found = false;
        CQelString name = e.GetAttribute(attribute, &found);
        if (found)
            table.Add(name, e, 0);
    }
}

} // namespace

CConfigTables::CConfigTables() : m_Settings(std::make_unique<ZtSettings>()) {}

CConfigTables::~CConfigTables() = default;

void CConfigTables::Index() {
    const CXmlNames& n = ConfigNames;
    static const std::pair<const CQelString*, SIpList::EKind> kKinds[] = {
        {&ConfigNames.IpList_Ip, SIpList::eIp},       {&ConfigNames.IpList_FirewallIP, SIpList::eFirewall},
        {&ConfigNames.IpList_Range, SIpList::eRange}, {&ConfigNames.IpList_Mask, SIpList::eMask},
        {&ConfigNames.IpList_Name, SIpList::eName},   {&ConfigNames.IpList_List, SIpList::eList},
    };
    // The address lists, each with its items: a list is evaluated for most
    // rules of every judged connection.
    CQelXmlNode section = SectionOf(m_Document, n.IpAddressesLists);
    for (CQelXmlNode e = section.FindChild(n.IpList); !e.IsNull(); e = e.NextWithSameName()) {
        bool found = false;
        CQelString name = e.GetAttribute(n.IpList_name, &found);
        if (!found || m_IpLists.Find(name) == 0)
            continue;
        auto list = std::make_unique<SIpList>();
        for (CQelXmlNode item = e.GetFirstChild(); !item.IsNull(); item = item.GetNextSibling()) {
            CQelString kind = item.GetName();
            for (const auto& k : kKinds)
                if (kind == *k.first) {
                    list->m_Items.push_back({k.second, item});
                    break;
                }
        }
        m_IpLists.Add(name, list.get(), 0);
        m_IpListStore.push_back(std::move(list));
    }
    // The adapter lists as (list, adapter) pairs: the first list of a name counts.
    NodeIndex adapterLists(16);
    IndexSection(adapterLists, SectionOf(m_Document, n.AdaptersLists), n.AdaptersLists_List,
                 n.AdapterList_Name);
    for (auto it = adapterLists.Begin(); it.IsValid(); ++it)
        for (CQelXmlNode a = it.Value().FindChild(n.AdapterList_Adapter); !a.IsNull();
             a = a.NextWithSameName()) {
            bool found = false;
            CQelString adapter = a.GetAttribute(n.AdapterList_Adapter_Name, &found);
            if (found)
                m_AdapterLists.Add(SAdapterInList{it.Key(), adapter}, 1, 0);
        }
    IndexSection(m_Protocols, SectionOf(m_Document, n.NetworkProtocols), n.NetProtocol, n.NetProtocol_Name);
    IndexSection(m_TimeItems, SectionOf(m_Document, n.TimeTable), n.TimeTable_Item, n.TimeTable_Item_Name);
    IndexSection(m_Filters, SectionOf(m_Document, n.FiltersData), n.FiltersData_Filter,
                 n.FiltersData_Filter_Name);
    CQelXmlNode rules = SectionOf(m_Document, n.Rules);
    for (CQelXmlNode r = rules.FindChild(n.Rule); !r.IsNull(); r = r.NextWithSameName())
        m_RulesByName.Add(r.GetAttribute(n.Rule_Name), r, 0);
}
