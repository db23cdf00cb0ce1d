#pragma once
// CEditRuleSelectJournal: chooses the journal that counts a rule's traffic
// and the level it counts on; row 0 stands for no journal.

#include "gui/rulepages/RuleEditorFrame.h"

class QCheckBox;

class CEditRuleSelectJournalListData : public CRuleNodeListData {
public:
    CEditRuleSelectJournalListData();
};

class CEditRuleSelectJournal : public CRuleSelectNodeEditor {
public:
    enum : int { eIdSecondary = 1021 };
    CEditRuleSelectJournal(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent = nullptr);
    CRuleNodeListData& Data() { return NodeData(); }

protected:
    void AddExtraControls(QVBoxLayout* layout) override;
    void WriteChoice(const CQelXmlNode& chosen) override;

private:
    QCheckBox* m_pSecondary = nullptr;
};
