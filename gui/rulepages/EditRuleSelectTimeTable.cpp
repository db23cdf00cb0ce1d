#include "gui/rulepages/EditRuleSelectTimeTable.h"

#include <QVBoxLayout>

#include "gui/rulepages/RuleDocument.h"
#include "service/config/TrString.h"

namespace {
const char* const kModule = "EditRuleSelectTimeTable";
}

CEditRuleSelectTimeTableListData::CEditRuleSelectTimeTableListData()
    : CRuleNodeListData("Name", CQelString(TrString("Time table", kModule)),
                        CQelString(TrString("<any time>", kModule))) {}

CEditRuleSelectTimeTable::CEditRuleSelectTimeTable(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent)
    : CRuleChooserEditor(sheet, rule, parent, kModule),
      m_pData(std::make_unique<CEditRuleSelectTimeTableListData>()) {}

CEditRuleSelectTimeTable::~CEditRuleSelectTimeTable() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

void CEditRuleSelectTimeTable::OnInitEditor() {
    bool hasTime = false;
    const CQelString current = m_Rule.GetAttribute(CQelString("TimeTable"), &hasTime);
    auto* layout = new QVBoxLayout(this);
    BuildChooser(layout, TrQ("Select time table list item  when rule is active"), m_pData.get());
    AddOkCancel(layout);
    m_pData->AppendNode(CQelXmlNode());
    for (const CQelXmlNode& item : ListsOf(ConfigRoot(), "TimeTable", "Item"))
        m_pData->AppendNode(item);
    int chosen = 0;
    if (hasTime) {
        const int found = m_pData->FindFirst(current);
        if (found > 0)
            chosen = found;
    }
    FinishChooserFill(m_pList, m_pData.get(), chosen);
}

void CEditRuleSelectTimeTable::OnOK() {
    const int row = m_pList->GetCurSel();
    CQelXmlNode item = m_pData->GetRowNode(row);
    if (row <= 0 || item.IsNull())
        RemoveAttr(m_Rule, "TimeTable");
    else
        m_Rule.SetAttribute(CQelString("TimeTable"), item.GetAttribute(CQelString("Name")));
    EndDialog(eWritten);
}
