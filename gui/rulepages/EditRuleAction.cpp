#include "gui/rulepages/EditRuleAction.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/rulepages/RuleDocument.h"

CEditRuleAction::CEditRuleAction(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent)
    : CRuleEditorFrame(sheet, rule, parent, "EditRuleAction") {}

void CEditRuleAction::OnInitEditor() {
    auto* layout = new QVBoxLayout(this);
    auto* group = Bind(eIdGroup, new QGroupBox(TrQ("Rule action"), this));
    auto* inner = new QVBoxLayout(group);
    m_pAllow = Bind(eIdAllow, new QRadioButton(TrQ("Allow"), group));
    m_pDeny = Bind(eIdDeny, new QRadioButton(TrQ("Deny"), group));
    m_pReject = Bind(eIdReject, new QRadioButton(TrQ("Reject"), group));
    inner->addWidget(m_pAllow);
    inner->addWidget(m_pDeny);
    inner->addWidget(m_pReject);
    layout->addWidget(group);
    AddOkCancel(layout);
    const std::string action = AttrText(m_Rule, "Action");
    if (action == "Allow")
        m_pAllow->setChecked(true);
    else if (action == "Deny")
        m_pDeny->setChecked(true);
    else
        m_pReject->setChecked(true);
}

void CEditRuleAction::OnOK() {
    const char* value = "Reject";
    if (m_pAllow->isChecked())
        value = "Allow";
    else if (m_pDeny->isChecked())
        value = "Deny";
    SetAttrText(m_Rule, "Action", value);
    EndDialog(eWritten);
}
