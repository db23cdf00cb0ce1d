#include "gui/rulepages/EditRuleUsers.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/rulepages/RuleDocument.h"
#include "service/config/TrString.h"

namespace {
const char* const kModule = "EditRuleUsers";
}

CEditRuleUsersListData::CEditRuleUsersListData(const CQelString& title) {
    SetSize(1, 0);
    SetColumnTitle(0, title);
}

CQelString CEditRuleUsersListData::GetRowName(int row) {
    CData record;
    return GetRecord(row, &record) ? record.m_Login : CQelString();
}

void CEditRuleUsersListData::InsertSorted(const CData& record, bool notify) {
    int at = m_nRows;
    for (int row = 0; row < m_nRows; ++row) {
        CData r;
        if (GetRecord(row, &r) && r.m_nIndex > record.m_nIndex) {
            at = row;
            break;
        }
    }
    InsertRecordAt(at, record);
    SetCurSel(at, false);
    if (notify && m_pList != nullptr)
        m_pList->NotifyParent();
}

void CEditRuleUsersListData::RemoveRow(int row, bool notify) {
    RemoveKeepingSelection(row, notify);
}

int CEditRuleUsersListData::FindRow(const CQelString& login) {
    for (int row = 0; row < m_nRows; ++row) {
        CData r;
        if (GetRecord(row, &r) && r.m_Login.View() == login.View())
            return row;
    }
    return -1;
}

CEditRuleUsers::CEditRuleUsers(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent)
    : CRuleEditorFrame(sheet, rule, parent, kModule),
      m_pSelected(std::make_unique<CEditRuleUsersListData>(CQelString(TrString("Selected users", kModule)))),
      m_pAvailable(std::make_unique<CEditRuleUsersListData>(CQelString(TrString("All users", kModule)))) {}

CEditRuleUsers::~CEditRuleUsers() {
    if (m_pSelectedList != nullptr)
        m_pSelectedList->DetachData();
    if (m_pAvailableList != nullptr)
        m_pAvailableList->DetachData();
}

void CEditRuleUsers::OnInitEditor() {
    auto* layout = new QVBoxLayout(this);
    m_pNotAuth = Bind(eIdNotAuth, new QCheckBox(TrQ("Include not authentificated users"), this));
    m_pAllAuth = Bind(eIdAllAuth, new QCheckBox(TrQ("Include all authentificated users"), this));
    layout->addWidget(m_pNotAuth);
    layout->addWidget(m_pAllAuth);
    layout->addWidget(Bind(eIdLabel, new QLabel(TrQ("Select users"), this)));
    auto* grid = new QGridLayout;
    m_pAvailableList = Bind(eIdAvailable, new CQelMultiLineList(this, eIdAvailable));
    m_pSelectedList = Bind(eIdSelected, new CQelMultiLineList(this, eIdSelected));
    for (CQelMultiLineList* list : {m_pAvailableList, m_pSelectedList}) {
        list->setMinimumSize(200, 220);
        list->resize(200, 220);
        list->SetOwner(this);
    }
    QVBoxLayout* buttons = BuildTransferButtons([this] { OnAdd(); }, [this] { OnRemove(); },
                                                [this] { OnAddAll(); }, [this] { OnRemoveAll(); });
    grid->addWidget(m_pAvailableList, 0, 0);
    grid->addLayout(buttons, 0, 1);
    grid->addWidget(m_pSelectedList, 0, 2);
    layout->addLayout(grid, 1);
    AddOkCancel(layout);
    m_pAvailableList->SetData(m_pAvailable.get());
    m_pSelectedList->SetData(m_pSelected.get());

    int index = 0;
    for (const CQelXmlNode& user : ListsOf(ConfigRoot(), "UsersLists", "User"))
        m_pAvailable->AppendRecord(CEditRuleUsersRow{user.GetAttribute(CQelString("Login")), index++});
    const std::string users = AttrText(m_Rule, "Users");
    const bool all = users.find("All") != std::string::npos;
    m_pNotAuth->setChecked(users.find("None") != std::string::npos);
    m_pAllAuth->setChecked(all);
    if (!all) {
        for (const CQelXmlNode& child : ChildrenNamed(m_Rule, "User")) {
            const int row = m_pAvailable->FindRow(child.GetAttribute(CQelString("Name")));
            if (row < 0)
                continue;
            CEditRuleUsersRow record;
            m_pAvailable->GetRecord(row, &record);
            m_pSelected->InsertSorted(record, false);
            m_pAvailable->RemoveRow(row, false);
        }
    }
    for (CQelMultiLineList* list : {m_pAvailableList, m_pSelectedList}) {
        list->GetData()->SetColumnWidth(0, list->width() - 20);
        list->SetCurSel(-1, false);
        list->NotifyParent();
    }
}

void CEditRuleUsers::OnListSelChanged(CQelMultiLineList* list) {
    if (list == m_pSelectedList)
        Ctl<QPushButton>(eIdRemove)->setEnabled(list->GetCurSel() >= 0);
    else if (list == m_pAvailableList)
        Ctl<QPushButton>(eIdAdd)->setEnabled(list->GetCurSel() >= 0);
}

int CEditRuleUsers::OnListNotify(CQelMultiLineList* list, int code) {
    if (code == NM_DBLCLK) {
        // The list selects the row under the cursor first; act once it has.
        QMetaObject::invokeMethod(
            this, [this, list] { list == m_pSelectedList ? OnRemove() : OnAdd(); }, Qt::QueuedConnection);
    }
    return 0;
}

void CEditRuleUsers::Move(CEditRuleUsersListData& from, CEditRuleUsersListData& to) {
    const int row = from.GetCurSel();
    CEditRuleUsersRow record;
    if (row < 0 || !from.GetRecord(row, &record))
        return;
    to.InsertSorted(record, true);
    from.RemoveRow(row, true);
}

void CEditRuleUsers::OnAdd() {
    Move(*m_pAvailable, *m_pSelected);
}

void CEditRuleUsers::OnRemove() {
    Move(*m_pSelected, *m_pAvailable);
}

void CEditRuleUsers::OnAddAll() {
    for (int row = 0; row < m_pAvailable->GetRowCount(); ++row) {
        CEditRuleUsersRow record;
        if (m_pAvailable->GetRecord(row, &record))
            m_pSelected->InsertSorted(record, false);
    }
    for (int row = m_pAvailable->GetRowCount() - 1; row >= 0; --row)
        m_pAvailable->RemoveRow(row, false);
    m_pSelected->SetCurSel(-1, false);
    m_pSelectedList->NotifyParent();
    m_pAvailableList->NotifyParent();
}

void CEditRuleUsers::OnRemoveAll() {
    for (int row = 0; row < m_pSelected->GetRowCount(); ++row) {
        CEditRuleUsersRow record;
        if (m_pSelected->GetRecord(row, &record))
            m_pAvailable->InsertSorted(record, false);
    }
    for (int row = m_pSelected->GetRowCount() - 1; row >= 0; --row)
        m_pSelected->RemoveRow(row, false);
    m_pAvailable->SetCurSel(-1, false);
    m_pSelectedList->NotifyParent();
    m_pAvailableList->NotifyParent();
}

void CEditRuleUsers::OnOK() {
    std::string users;
    if (m_pNotAuth->isChecked())
        users = "None";
    if (m_pAllAuth->isChecked()) {
        if (!users.empty())
            users += "+";
        users += "All";
    }
    SetAttrText(m_Rule, "Users", users);
    for (CQelXmlNode& child : ChildrenNamed(m_Rule, "User"))
        child.Remove();
    if (!m_pAllAuth->isChecked()) {
        for (int row = 0; row < m_pSelected->GetRowCount(); ++row) {
            CQelXmlNode user(CQelXmlNode::eKindElement, CQelString("User"));
            user.SetAttribute(CQelString("Name"), m_pSelected->GetRowName(row));
            m_Rule.AppendChild(user);
        }
    }
    EndDialog(eWritten);
}
