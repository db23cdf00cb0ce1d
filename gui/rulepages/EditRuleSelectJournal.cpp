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
    : CRuleSelectNodeEditor(
          sheet, rule, parent, kModule, std::make_unique<CEditRuleSelectJournalListData>(),
          CSpec{"Journal", "Journals", "Journal", "Select journal to count traffic and make billing"}) {}

void CEditRuleSelectJournal::AddExtraControls(QVBoxLayout* layout) {
    m_pSecondary = Bind(eIdSecondary, new QCheckBox(TrQ("Works on the secondary level"), this));
    m_pSecondary->setChecked(AttrText(m_Rule, "JournalIface") != "Primary");
    layout->addWidget(m_pSecondary);
}

void CEditRuleSelectJournal::WriteChoice(const CQelXmlNode& chosen) {
    CRuleSelectNodeEditor::WriteChoice(chosen);
    if (chosen.IsNull())
        RemoveAttr(m_Rule, "JournalIface");
    else
        SetAttrText(m_Rule, "JournalIface", m_pSecondary->isChecked() ? "Secondary" : "Primary");
}
