#pragma once
// CEditRuleSelectTimeTable: chooses the time-table item during which a rule
// is active; row 0 stands for any time.

#include <memory>

#include "gui/rulepages/RuleEditorFrame.h"

class CEditRuleSelectTimeTableListData : public CRuleNodeListData {
public:
    CEditRuleSelectTimeTableListData();
};

class CEditRuleSelectTimeTable : public CRuleChooserEditor {
public:
    CEditRuleSelectTimeTable(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent = nullptr);
    ~CEditRuleSelectTimeTable() override;
    void OnOK() override;
    CEditRuleSelectTimeTableListData& Data() { return *m_pData; }

protected:
    void OnInitEditor() override;

private:
    std::unique_ptr<CEditRuleSelectTimeTableListData> m_pData;
};
