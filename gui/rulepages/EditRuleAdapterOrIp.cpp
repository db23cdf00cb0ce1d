#include "gui/rulepages/EditRuleAdapterOrIp.h"

#include <QVBoxLayout>

#include "gui/rulepages/RuleDocument.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "EditRuleAdapterOrIp";

struct KindInfo {
    int kind;
    const char* field;
    bool adapters;
    const char* label;
};
const KindInfo kKinds[] = {
    {1, "SourceAdapter", true, "Select source adapter list"},
    {2, "SourceIp", false, "Select source IP address list"},
    {4, "DestinationAdapter", true, "Select destination adapter list"},
    {5, "DestinationIp", false, "Select destination IP address list"},
};

const KindInfo& InfoOf(int kind) {
    for (const KindInfo& k : kKinds)
        if (k.kind == kind)
            return k;
    return kKinds[0];
}

} // namespace

CEditRuleAdapterOrIpListData::CEditRuleAdapterOrIpListData(int kind)
    : CRuleNodeListData(InfoOf(kind).adapters ? "Name" : "name", CQelString(TrString("Name", kModule)),
                        CQelString("")),
      m_nKind(kind) {
    SetColumnTitle(0, CQelString(TrString(
                          InfoOf(kind).adapters ? "Adapter lists name" : "Ip address lists name", kModule)));
}

CEditRuleAdapterOrIp::CEditRuleAdapterOrIp(CZTSheet* sheet, const CQelXmlNode& rule, int kind,
                                           QWidget* parent)
    : CRuleChooserEditor(sheet, rule, parent, kModule), m_nKind(kind),
      m_pData(std::make_unique<CEditRuleAdapterOrIpListData>(kind)) {}

CEditRuleAdapterOrIp::~CEditRuleAdapterOrIp() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

const char* CEditRuleAdapterOrIp::FieldOf(int kind) {
    for (const KindInfo& k : kKinds)
        if (k.kind == kind)
            return k.field;
    return nullptr;
}

void CEditRuleAdapterOrIp::OnInitEditor() {
    const KindInfo& info = InfoOf(m_nKind);
    auto* layout = new QVBoxLayout(this);
    BuildChooser(layout, TrQ(info.label), m_pData.get());
    AddOkCancel(layout);
    const CQelString current = m_Rule.GetAttribute(CQelString(info.field));
    for (const CQelXmlNode& list :
         ListsOf(ConfigRoot(), info.adapters ? "AdaptersLists" : "IpAddressesLists", "List"))
        m_pData->AppendNode(list);
    FinishChooserFill(m_pList, m_pData.get(), m_pData->FindFirst(current));
}

void CEditRuleAdapterOrIp::OnOK() {
    const int row = m_pList->GetCurSel();
    if (row >= 0 && row < m_pData->GetRowCount())
        m_Rule.SetAttribute(CQelString(InfoOf(m_nKind).field), m_pData->GetRowName(row));
    EndDialog(eWritten);
}
