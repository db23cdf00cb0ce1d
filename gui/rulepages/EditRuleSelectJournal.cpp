#include "gui/rulepages/EditRuleSelectJournal.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "gui/rulepages/RuleDocument.h"
#include "service/config/TrString.h"

namespace {
const char* const kModule = "EditRuleSelectJournal";
}

CEditRuleSelectJournalListData::CEditRuleSelectJournalListData()
    : CRuleNodeListData("Name", CQelString(TrString("Journal's name", kModule)),
                        CQelString(TrString("<no journal selected>", kModule))) {}

CEditRuleSelectJournal::CEditRuleSelectJournal(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent)
    : CRuleChooserEditor(sheet, rule, parent, kModule),
      m_pData(std::make_unique<CEditRuleSelectJournalListData>()) {}

CEditRuleSelectJournal::~CEditRuleSelectJournal() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

void CEditRuleSelectJournal::OnInitEditor() {
    bool hasJournal = false;
    const CQelString current = m_Rule.GetAttribute(CQelString("Journal"), &hasJournal);
    auto* layout = new QVBoxLayout(this);
    BuildChooser(layout, TrQ("Select journal to count traffic and make billing"), m_pData.get());
    m_pSecondary = Bind(eIdSecondary, new QCheckBox(TrQ("Works on the secondary level"), this));
    m_pSecondary->setChecked(AttrText(m_Rule, "JournalIface") != "Primary");
    layout->addWidget(m_pSecondary);
    AddOkCancel(layout);
    m_pData->AppendNode(CQelXmlNode());
    for (const CQelXmlNode& journal : ListsOf(ConfigRoot(), "Journals", "Journal"))
        m_pData->AppendNode(journal);
    int chosen = 0;
    if (hasJournal) {
        const int found = m_pData->FindFirst(current);
        if (found > 0)
            chosen = found;
    }
    FinishChooserFill(m_pList, m_pData.get(), chosen);
}

void CEditRuleSelectJournal::OnOK() {
    const int row = m_pList->GetCurSel();
    CQelXmlNode journal = m_pData->GetRowNode(row);
    if (row <= 0 || journal.IsNull()) {
        RemoveAttr(m_Rule, "Journal");
        RemoveAttr(m_Rule, "JournalIface");
    } else {
        m_Rule.SetAttribute(CQelString("Journal"), journal.GetAttribute(CQelString("Name")));
        SetAttrText(m_Rule, "JournalIface", m_pSecondary->isChecked() ? "Secondary" : "Primary");
    }
    EndDialog(eWritten);
}
