#pragma once
// CEditRuleSelectJournal: chooses the journal that counts a rule's traffic
// and the level it counts on; row 0 stands for no journal.

#include <memory>

#include "gui/rulepages/RuleEditorFrame.h"

class QCheckBox;

class CEditRuleSelectJournalListData : public CRuleNodeListData {
public:
    CEditRuleSelectJournalListData();
};

class CEditRuleSelectJournal : public CRuleChooserEditor {
public:
    enum : int { eIdSecondary = 1021 };
    CEditRuleSelectJournal(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent = nullptr);
    ~CEditRuleSelectJournal() override;
    void OnOK() override;
    CEditRuleSelectJournalListData& Data() { return *m_pData; }

protected:
    void OnInitEditor() override;

private:
    std::unique_ptr<CEditRuleSelectJournalListData> m_pData;
    QCheckBox* m_pSecondary = nullptr;
};
