#pragma once
// CEditRuleUsers: which users a rule applies to: traffic of nobody logged
// on ("None"), of every logged-on user ("All"), and a chosen set of users
// moved between the available list (left) and the selected list (right),
// both kept in the order of the users page.

#include <memory>

#include "gui/rulepages/RuleEditorFrame.h"

class QCheckBox;

struct CEditRuleUsersRow {
    CQelString m_Login;
    int m_nIndex = 0; // position among the users of UsersLists
};

class CEditRuleUsersListData : public CRuleChooserListData<CEditRuleUsersRow> {
public:
    using CData = CEditRuleUsersRow;
    explicit CEditRuleUsersListData(const CQelString& title);
    CQelString GetRowName(int row) override;
    void InsertSorted(const CData& record, bool notify);
    void RemoveRow(int row, bool notify);
    int FindRow(const CQelString& login);
};

class CEditRuleUsers : public CRuleEditorFrame {
public:
    enum : int {
        eIdNotAuth = 1015,
        eIdAllAuth = 1017,
        eIdLabel = 1019,
        eIdAvailable = 1018,
        eIdAdd = 1042,
        eIdRemove = 1043,
        eIdAddAll = 1022,
        eIdRemoveAll = 1023,
        eIdSelected = 1016
    };
    CEditRuleUsers(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent = nullptr);
    ~CEditRuleUsers() override;
    void OnOK() override;
    void OnAdd();
    void OnRemove();
    void OnAddAll();
    void OnRemoveAll();
    CEditRuleUsersListData& Selected() { return *m_pSelected; }
    CEditRuleUsersListData& Available() { return *m_pAvailable; }

protected:
    void OnInitEditor() override;
    void OnListSelChanged(CQelMultiLineList* list) override;
    int OnListNotify(CQelMultiLineList* list, int code) override;

private:
    static void Move(CEditRuleUsersListData& from, CEditRuleUsersListData& to);
    std::unique_ptr<CEditRuleUsersListData> m_pSelected, m_pAvailable;
    CQelMultiLineList* m_pSelectedList = nullptr;
    CQelMultiLineList* m_pAvailableList = nullptr;
    QCheckBox* m_pNotAuth = nullptr;
    QCheckBox* m_pAllAuth = nullptr;
};
