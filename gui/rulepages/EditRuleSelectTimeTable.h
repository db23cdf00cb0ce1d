#pragma once
// CEditRuleSelectTimeTable: chooses the time-table item during which a rule
// is active; row 0 stands for any time.

#include "gui/rulepages/RuleEditorFrame.h"

class CEditRuleSelectTimeTableListData : public CRuleNodeListData {
public:
    CEditRuleSelectTimeTableListData();
};

class CEditRuleSelectTimeTable : public CRuleSelectNodeEditor {
public:
    CEditRuleSelectTimeTable(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent = nullptr);
    CRuleNodeListData& Data() { return NodeData(); }
};
