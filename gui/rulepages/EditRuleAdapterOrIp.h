#pragma once
// CEditRuleAdapterOrIp: chooses the adapter list or the IP address list of
// one of a rule's four fields; the kind is the rules list's column number
// (1 source adapter, 2 source address, 4 destination adapter, 5 destination
// address).

#include <memory>

#include "gui/rulepages/RuleEditorFrame.h"

class CEditRuleAdapterOrIpListData : public CRuleNodeListData {
public:
    explicit CEditRuleAdapterOrIpListData(int kind);
    int m_nKind;
};

class CEditRuleAdapterOrIp : public CRuleChooserEditor {
public:
    CEditRuleAdapterOrIp(CZTSheet* sheet, const CQelXmlNode& rule, int kind, QWidget* parent = nullptr);
    ~CEditRuleAdapterOrIp() override;
    void OnOK() override;
    CEditRuleAdapterOrIpListData& Data() { return *m_pData; }

    // The field a kind writes, null for a kind that is none of the four.
    static const char* FieldOf(int kind);

protected:
    void OnInitEditor() override;

private:
    int m_nKind;
    std::unique_ptr<CEditRuleAdapterOrIpListData> m_pData;
};
