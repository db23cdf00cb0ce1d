#include "gui/userpages/UsersPage.h"

#include <algorithm>
#include <cstring>

#include <QPainter>

#include "foundation/core/QelIp.h"
#include "gui/framework/EditLineDlg.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/shell/GuiConfigRefs.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/ZTSheet.h"
#include "gui/userpages/UserInfoDlg.h"
#include "gui/userpages/UserPagesShared.h"

namespace {

const char* const kModule = "userspage";

QString Tr(const char* english) {
    return ZtTr(english, kModule);
}

QString AttrQ(const CQelXmlNode& node, const char* name) {
    return QelStringToCString(node.GetAttribute(CQelString(name)));
}

double ReadReal(const CQelXmlNode& node, const char* name) {
    double v = 0;
    if (!ZtParseAmount(node.GetAttribute(CQelString(name)), v))
        v = 0;
    return v;
}

// Byte order of two texts as unsigned bytes, the shorter first on a tie.
int CompareBytes(const CQelString& a, const CQelString& b) {
    const size_t la = size_t(std::max(a.Length(), 0)), lb = size_t(std::max(b.Length(), 0));
    const int c = std::memcmp(la ? a.CStr() : "", lb ? b.CStr() : "", std::min(la, lb));
    if (c != 0)
        return c;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

void RebuildUserNames() {
    if (MainSheet != nullptr)
        MainSheet->BuildUserNameMap();
}

} // namespace

// ---- the list data

CUsersListData::CUsersListData(CUsersPage* page) : m_pPage(page) {
    SetSize(eColumns, 0);
    const char* titles[eColumns] = {"Name",       "Id",      "IP addresses", "Connections", "Autologin Ip",
                                    "Allowed Ip", "Balance", "Min. balance", "Full name",   "Comment"};
    for (int c = 0; c < eColumns; ++c)
        SetColumnTitle(c, CStringToQelString(Tr(titles[c])));
}

CQelXmlNode CUsersListData::GetRowNode(int row) const {
    CUsersRow r;
    return GetRecord(row, &r) ? r.m_Node : CQelXmlNode();
}

void CUsersListData::Append(const CQelXmlNode& user) {
    const int32_t id = ZtUserId(user);
    {
        CGuiDataLock hold("CUsersListData::Append()");
        GuiAddNewUser(id, ReadReal(user, "Balance"), ReadReal(user, "MinimumBalance"));
    }
    QEL_MLL_LOCK(holder, this);
    SetRecord(m_nRows, CUsersRow(user));
    ChangeRowCount(m_nRows, 1, true);
}

void CUsersListData::Remove(int row) {
    if (row < 0 || row >= m_nRows)
        return;
    const int32_t id = ZtUserId(GetRowNode(row));
    {
        CGuiDataLock hold("CUsersListData::Remove()");
        GuiRemoveUser(id);
    }
    QEL_MLL_LOCK(holder, this);
    for (int r = row; r + 1 < m_nRows; ++r)
        SetRecord(r, CUsersRow(GetRowNode(r + 1)));
    m_Rows.Remove(m_nRows - 1, nullptr);
    ChangeRowCount(row, -1, true);
}

const std::unordered_map<int32_t, CUserLogonSummary>& CUsersListData::Summary(bool fresh) {
    const int paint = m_pList != nullptr ? m_pList->PaintCount() : -1;
    if (!fresh && paint >= 0 && paint == m_nSummaryPaint)
        return m_Summary;
    m_nSummaryPaint = paint;
    ++m_nSummaryWalks;
    // Only the copy is made under the lock (the link's thread needs it to
    // refill the tables); the grouping by user is done outside it.
    uint32_t now = 0;
    {
        CGuiDataLock hold("CUsersListData::DrawCell() - 1");
        now = GuiTickCount();
        m_LogonCopy.assign(GuiLogonIps.begin(), GuiLogonIps.end());
    }
    m_Summary.clear();
    for (const CLogonIp& l : m_LogonCopy) {
        CUserLogonSummary& s = m_Summary[l.m_nUserId];
        const uint32_t idle = now - l.m_nLastActivity;
        if (s.m_nCount == 0) {
            s.m_nFirstIp = l.m_nIp;
            s.m_nMinIdle = idle;
        } else {
            s.m_nMinIdle = std::min(s.m_nMinIdle, idle);
        }
        ++s.m_nCount;
    }
    return m_Summary;
}

QColor CUsersListData::ActivityColour(uint32_t idleMs) {
    if (idleMs < 5000)
        return QColor(255, 150, 60);
    if (idleMs < 60000)
        return QColor(0, 255, 0);
    if (idleMs < 900000)
        return QColor(200, 255, 0);
    return QColor(255, 200, 0);
}

QString CUsersListData::Text(int row, int column,
                             const std::unordered_map<int32_t, CUserLogonSummary>& summary) {
    const CQelXmlNode user = GetRowNode(row);
    if (user.IsNull())
        return QString();
    const int32_t id = ZtUserId(user);
    switch (column) {
    case 0:
        return AttrQ(user, "Login");
    case 1:
        return AttrQ(user, "Id");
    case 2: {
        const auto it = summary.find(id);
        const int32_t n = it == summary.end() ? 0 : it->second.m_nCount;
        if (n == 0)
            return QString();
        if (n == 1)
            return QString::fromLatin1(QelIpToStaticString(it->second.m_nFirstIp));
        return ZtTr1("%1 addresses", kModule, QString::number(n));
    }
    case 3: {
        int32_t count = 0, limit = 0;
        bool found = false;
        {
            CGuiDataLock hold("CUsersListData::DrawCell() - 3");
            found = GuiGetConnLimit(id, &count, &limit);
        }
        if (!found)
            return QString();
        if (limit == 2147483647)
            return QString::number(count);
        QString text = Tr("%1 of %2");
        return text.replace(QStringLiteral("%1"), QString::number(count))
            .replace(QStringLiteral("%2"), QString::number(limit));
    }
    case 4: {
        bool found = false;
        const CQelString v = user.GetAttribute(CQelString("FixedIp"), &found);
        return found ? QelStringToCString(v) : Tr("None");
    }
    case 5: {
        bool found = false;
        const CQelString v = user.GetAttribute(CQelString("AllowedIp"), &found);
        return found ? QelStringToCString(v) : Tr("Any");
    }
    case 6:
    case 7: {
        double balance = 0, minimum = 0;
        bool found = false;
        {
            CGuiDataLock hold(column == 6 ? "CUsersListData::DrawCell() - 4"
                                          : "CUsersListData::DrawCell() - 5");
            found = GuiGetBalances(id, &balance, &minimum);
        }
        return found ? QelStringToCString(ZtFormatAmount(column == 6 ? balance : minimum, 2)) : QString();
    }
    case 8:
        return AttrQ(user, "FullName");
    case 9:
        return AttrQ(user, "Comment");
    default:
        return QString();
    }
}

QColor CUsersListData::Fill(int row, int column, bool selected,
                            const std::unordered_map<int32_t, CUserLogonSummary>& summary) {
    const CQelXmlNode user = GetRowNode(row);
    if (column == 0) {
        const auto it = summary.find(ZtUserId(user));
        if (it != summary.end() && it->second.m_nCount > 0)
            return ActivityColour(it->second.m_nMinIdle);
    }
    if (!selected && user.GetAttribute(CQelString("Disabled")) == "true")
        return QColor(200, 200, 200);
    return QColor();
}

QString CUsersListData::CellText(int row, int column) {
    return Text(row, column, Summary(true));
}

QColor CUsersListData::CellFill(int row, int column, bool selected) {
    return Fill(row, column, selected, Summary(true));
}

void CUsersListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    const auto& summary = Summary(false);
    const QColor fill = Fill(row, column, selected, summary);
    if (fill.isValid()) {
        dc.fillRect(cell, fill);
        if (column == 0)
            dc.setPen(Qt::black);
    }
    ZtDrawListCellText(dc, cell, Text(row, column, summary));
}

int CUsersListData::GetFixedRowHeight(QPainter& dc) {
    return ZtListRowHeight(dc);
}

void CUsersListData::OnColumnClick(int column) {
    if (m_pPage != nullptr)
        m_pPage->Sort(column);
}

// ---- the page

CUsersPage::CUsersPage(CQelXmlDocument* doc)
    : CListPageBase(eTemplateId, "Users", "#Users", doc), m_Data(this) {
    m_bMenuBelowRows = true;
    connect(&m_Timer, &QTimer::timeout, this, [this] {
        if (m_pList != nullptr)
            m_pList->Invalidate(true);
    });
}

CUsersPage::~CUsersPage() {
    m_Timer.stop();
}

void CUsersPage::OnInitDialog() {
    SetTitle(Tr("Users"));
    CreateList(&m_Data, false, true);
    FillList();
}

int CUsersPage::OnSetActive() {
    m_Timer.start(100);
    return 1;
}

int CUsersPage::OnKillActive() {
    m_Timer.stop();
    return 1;
}

CQelXmlNode CUsersPage::Users() {
    Doc();
    if (m_pDoc == nullptr)
        return CQelXmlNode();
    return m_pDoc->GetRootElement().FindChild(CQelString("UsersLists"));
}

void CUsersPage::FillList() {
    m_Data.RemoveAllRows();
    for (CQelXmlNode u = Users().FindChild(CQelString("User")); !u.IsNull(); u = u.NextWithSameName())
        m_Data.Append(u);
}

std::vector<CZtMenuItem> CUsersPage::MenuForRow(int row) {
    auto item = [](int32_t command, const QString& caption) { return CZtMenuItem{command, caption}; };
    std::vector<CZtMenuItem> menu{item(eCmdAdd, Tr("&Add user")),
                                  item(eCmdMessageAll, Tr("&Send message to all users")), item(0, QString())};
    const CQelXmlNode user = m_Data.GetRowNode(row);
    const bool hit = row >= 0 && !user.IsNull();
    if (hit) {
        menu.push_back(item(eCmdMessageUser, ZtTr1("&Send message to %1", kModule, AttrQ(user, "Login"))));
        menu.push_back(item(eCmdLogoutUser, Tr("&Logout user")));
    }
    menu.push_back(item(eCmdLogoutAll, Tr("Logout all users")));
    if (hit) {
        menu.push_back(item(0, QString()));
        menu.push_back(item(eCmdEdit, Tr("&Edit...")));
        menu.push_back(item(eCmdRemove, Tr("&Remove")));
    }
    menu.push_back(item(0, QString()));
    menu.push_back(item(eCmdBatch, Tr("&Batch set balances")));
    return menu;
}

void CUsersPage::EditUser(int row) {
    const CQelXmlNode user = m_Data.GetRowNode(row);
    if (user.IsNull() || Doc() == nullptr)
        return;
    CUserInfoDlg dialog(*m_pDoc, user, 1, this);
    if (ZtRunDialog(dialog) != 0)
        return;
    RebuildUserNames();
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
    SetModified(1);
}

void CUsersPage::SendMessage(int32_t userId) {
    CEditLineDlg dialog(this);
    dialog.m_CaptionText = CStringToQelString(Tr("Enter the message"));
    dialog.m_PromptText = CStringToQelString(Tr("\n\nEnter the message to send"));
    dialog.m_ValueText = CQelString("");
    if (ZtRunDialog(dialog) != 0)
        return;
    CGuiCommand command("SendMessageToUser");
    command.Set("UserId", CQelString::Format("%d", userId));
    command.Set("Message", dialog.m_ValueText);
    ZtSendUserCommand(command);
}

void CUsersPage::DoCommand(int32_t command, int row) {
    CQelXmlNode users = Users();
    const CQelXmlNode user = m_Data.GetRowNode(row);
    switch (command) {
    case eCmdAdd: {
        if (users.IsNull())
            return;
        CQelXmlNode fresh = m_pDoc->CreateElement(CQelString("User"));
        CUserInfoDlg dialog(*m_pDoc, fresh, 0, this);
        if (ZtRunDialog(dialog) != 0)
            return;
        users.AppendChild(fresh);
        RebuildUserNames();
        m_Data.Append(fresh);
        SetModified(1);
        break;
    }
    case eCmdEdit:
        EditUser(row);
        break;
    case eCmdRemove: {
        if (user.IsNull())
            return;
        DropUserFromRules(*m_pDoc, user.GetAttribute(CQelString("Login")));
        m_Data.Remove(row);
        CQelXmlNode gone = user;
        gone.Remove();
        RebuildUserNames();
        SetModified(1);
        break;
    }
    case eCmdMessageAll:
        SendMessage(-1);
        break;
    case eCmdMessageUser:
        if (!user.IsNull())
            SendMessage(ZtUserId(user));
        break;
    case eCmdLogoutUser: {
        if (user.IsNull())
            return;
        CGuiCommand logout("LogoutUserById");
        logout.Set("Id", CQelString::Format("%d", ZtUserId(user)));
        ZtSendUserCommand(logout);
        break;
    }
    case eCmdLogoutAll:
        ZtSendUserCommand(CGuiCommand("LogoutAllUsers"));
        break;
    case eCmdBatch:
        if (ShowMessageBox(this,
                           CMessageBoxText(CStringToQelString(
                               Tr("Set new balances for users with batch balances set option?"))),
                           CMessageBoxText(""), MB_YESNOCANCEL | MB_ICONQUESTION) != IDYES)
            return;
        ZtSendUserCommand(CGuiCommand("BatchSetBalances"));
        SetModified(1);
        break;
    default:
        break;
    }
}

int CUsersPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list == m_pList && code == NM_DBLCLK) {
        OnNMDblclkList(RowUnderCursor());
        return 0;
    }
    return CListPageBase::OnListNotify(list, code);
}

void CUsersPage::OnNMDblclkList(int row) {
    if (row >= 0)
        EditUser(row);
}

void CUsersPage::Sort(int column) {
    CGuiDataLock hold("CUsersPage::Sort()");
    m_nSortColumn = column;
    if (column != 0 && column != 1 && column != 6 && column != 8 && column != 9)
        return;
    CQelXmlNode users = Users();
    std::vector<CQelXmlNode> nodes;
    for (CQelXmlNode u = users.FindChild(CQelString("User")); !u.IsNull(); u = u.NextWithSameName())
        nodes.push_back(u);
    const CQelXmlNode selected = m_Data.GetRowNode(m_Data.GetCurSel());
    auto balance = [](const CQelXmlNode& u) {
        double b = 0;
        if (!GuiGetBalances(ZtUserId(u), &b, nullptr))
            b = 0;
        return b;
    };
    std::sort(nodes.begin(), nodes.end(), [&](const CQelXmlNode& a, const CQelXmlNode& b) {
        switch (column) {
        case 0:
            return CompareBytes(a.GetAttribute(CQelString("Login")), b.GetAttribute(CQelString("Login"))) < 0;
        case 8:
            return CompareBytes(a.GetAttribute(CQelString("FullName")),
                                b.GetAttribute(CQelString("FullName"))) < 0;
        case 9:
            return CompareBytes(a.GetAttribute(CQelString("Comment")),
                                b.GetAttribute(CQelString("Comment"))) < 0;
        case 6:
            return balance(a) < balance(b);
        default:
            return ZtUserId(a) < ZtUserId(b);
        }
    });
    QEL_MLL_LOCK(holder, &m_Data);
    int chosen = -1;
    for (size_t i = 0; i < nodes.size(); ++i) {
        CQelXmlNode n = nodes[i];
        n.Remove();
        users.AppendChild(n);
        m_Data.SetRowNode(int(i), n);
        if (!selected.IsNull() && n.GetId() == selected.GetId())
            chosen = int(i);
    }
    m_Data.SetRowCount(int(nodes.size()));
    m_Data.SetCurSel(chosen, false);
    m_Data.Redraw();
    PostSetModified(1);
}
