#pragma once
// CEditRuleAction: the rule editor of the "Action" column: one of Allow,
// Deny and Reject, stored as the English word.

#include "gui/rulepages/RuleEditorFrame.h"

class QRadioButton;

class CEditRuleAction : public CRuleEditorFrame {
public:
    enum : int { eIdGroup = 1019, eIdAllow = 1004, eIdDeny = 1005, eIdReject = 1006 };
    CEditRuleAction(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent = nullptr);
    void OnOK() override;

protected:
    void OnInitEditor() override;

private:
    QRadioButton* m_pAllow = nullptr;
    QRadioButton* m_pDeny = nullptr;
    QRadioButton* m_pReject = nullptr;
};
