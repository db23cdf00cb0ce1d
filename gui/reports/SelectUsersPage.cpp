// Step 2 of the traffic report wizard: the users.

#include "gui/reports/SelectUsersPage.h"

#include <cstdlib>

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/reports/ReportTexts.h"
#include "gui/reports/SelectDateAndTimePage.h"
#include "gui/reports/SelectYMDHPage.h"
#include "gui/reports/TrafficReportSheet.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"

namespace {

const char* const kModule = "SelectUsersPage";

QString Tr(const char* english) {
    return ZtReportTr(english, kModule);
}

} // namespace

CSelectUsersListData::CSelectUsersListData(int columns) {
    SetSize(columns, 0);
    if (columns == 1) {
        SetColumnTitle(0, CStringToQelString(Tr("All users")));
    } else {
        SetColumnTitle(0, CStringToQelString(Tr("Selected users")));
        SetColumnTitle(1, CStringToQelString(Tr("In")));
        SetColumnTitle(2, CStringToQelString(Tr("Out")));
        SetColumnTitle(3, CStringToQelString(Tr("Total")));
    }
}

CSelectUsersRow CSelectUsersListData::Row(int row) const {
    CSelectUsersRow r;
    GetRecord(row, &r);
    return r;
}

void CSelectUsersListData::InsertSorted(const CSelectUsersRow& record, bool notify) {
    int place = m_nRows;
    for (int r = 0; r < m_nRows; ++r)
        if (Row(r).m_nSortKey > record.m_nSortKey) {
            place = r;
            break;
        }
    for (int r = m_nRows; r > place; --r)
        SetRecord(r, Row(r - 1));
    SetRecord(place, record);
    ChangeRowCount(place, 1, true);
    SetCurSel(place, false);
    if (notify)
        NotifyChanged();
}

void CSelectUsersListData::RemoveRow(int row, bool notify) {
    if (row < 0 || row >= m_nRows)
        return;
    for (int r = row; r + 1 < m_nRows; ++r)
        SetRecord(r, Row(r + 1));
    m_Rows.Remove(m_nRows - 1, nullptr);
    ChangeRowCount(row, -1, true);
    SetCurSel(row < m_nRows ? row : -1, false);
    if (notify)
        NotifyChanged();
}

void CSelectUsersListData::Clear() {
    RemoveAllRows();
    SetCurSel(-1, false);
}

std::string CSelectUsersListData::CellText(int row, int column) const {
    CSelectUsersRow r;
    if (!GetRecord(row, &r))
        return std::string();
    switch (column) {
    case 0:
        return r.m_Name.CStr();
    case 1:
        return ZtGroupDigits(r.m_nIn);
    case 2:
        return ZtGroupDigits(r.m_nOut);
    case 3:
        return ZtGroupDigits(r.m_nIn + r.m_nOut);
    default:
        return std::string();
    }
}

void CSelectUsersListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool) {
    ZtDrawListCellText(dc, cell, QString::fromStdString(CellText(row, column)));
}

int CSelectUsersListData::GetFixedRowHeight(QPainter& dc) {
    return ZtListRowHeight(dc);
}

CSelectUsersPage::CSelectUsersPage(CTrafficReportSheet* sheet)
    : PSOD_Page(eTemplateId, Tr("Step 2 - Select users")), m_pReport(sheet), m_All(1), m_Selected(4) {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Step 2 - Select users"), QSize(284, 230));
    m_SelectedIds.reserve(100);
}

CSelectUsersPage::~CSelectUsersPage() {
    if (m_pAllList != nullptr)
        m_pAllList->DetachData();
    if (m_pSelectedList != nullptr)
        m_pSelectedList->DetachData();
}

void CSelectUsersPage::OnInitDialog() {
    m_bInitialised = m_bRefresh = true;
    SetTitle(Tr("Step 2 - Select users"));
    const QFont f = font();
    const auto px = [&](int x, int y) { return DialogUnitsToPixels(QSize(x, y), f); };
    m_pLabel = new QLabel(Tr("Select users"), this);
    m_pLabel->move(px(7, 7).width(), px(7, 7).height() - 4);
    m_pAllList = new CQelMultiLineList(this, eIdAll);
    m_pSelectedList = new CQelMultiLineList(this, eIdSelected);
    for (CQelMultiLineList* l : {m_pAllList, m_pSelectedList})
        l->SetOwner(this);
    m_pAllList->SetData(&m_All);
    m_pSelectedList->SetData(&m_Selected);
    static const char* const kTexts[4] = {"-->", "<--", "-->>", "<<--"};
    static const int kY[4] = {41, 63, 105, 127};
    for (int i = 0; i < 4; ++i) {
        m_pButtons[i] = new QPushButton(Tr(kTexts[i]), this);
        m_pButtons[i]->setGeometry(
            QRect(QPoint(px(126, kY[i]).width(), px(126, kY[i]).height()), px(30, 14)));
    }
    QObject::connect(m_pButtons[0], &QPushButton::clicked, this, [this] { OnAdd(); });
    QObject::connect(m_pButtons[1], &QPushButton::clicked, this, [this] { OnRemove(); });
    QObject::connect(m_pButtons[2], &QPushButton::clicked, this, [this] { OnAddAll(); });
    QObject::connect(m_pButtons[3], &QPushButton::clicked, this, [this] { OnRemoveAll(); });
    m_pAllList->setGeometry(QRect(QPoint(px(7, 17).width(), px(7, 17).height()), px(108, 206)));
    m_pSelectedList->setGeometry(QRect(QPoint(px(169, 17).width(), px(169, 17).height()), px(108, 206)));
    m_All.SetColumnWidth(0, std::max(20, m_pAllList->width() - 20));
    m_All.SetCurSel(-1, false);
    m_Selected.SetCurSel(-1, false);
    m_All.NotifyChanged();
    m_Selected.NotifyChanged();
}

void CSelectUsersPage::resizeEvent(QResizeEvent* event) {
    PSOD_Page::resizeEvent(event);
    if (!m_bInitialised || m_pAllList == nullptr || m_pSelectedList == nullptr)
        return;
    const QRect a = m_pAllList->geometry(), s = m_pSelectedList->geometry();
    m_pAllList->setGeometry(a.left(), a.top(), a.width(), std::max(0, height() - a.top()));
    m_pSelectedList->setGeometry(s.left(), s.top(), std::max(0, width() - s.left()),
                                 std::max(0, height() - s.top()));
}

void CSelectUsersPage::SetButtons() {
    if (m_pSheet != nullptr)
        m_pSheet->SetWizardButtons(m_Selected.GetRowCount() > 0 ? 3 : 1);
    if (m_pButtons[0] != nullptr)
        m_pButtons[0]->setEnabled(m_All.GetCurSel() >= 0);
    if (m_pButtons[1] != nullptr)
        m_pButtons[1]->setEnabled(m_Selected.GetCurSel() >= 0);
}

int CSelectUsersPage::OnSetActive() {
    if (m_pSheet != nullptr)
        m_pSheet->SetWizardButtons(3);
    if (m_bRefresh) {
        m_bRefresh = false;
        RequestUsers();
    }
    return 1;
}

int CSelectUsersPage::OnWizardBack() {
    m_bRefresh = true;
    return 0;
}

int CSelectUsersPage::OnKillActive() {
    // leaving the page cancels the request: its reply, if one comes, is dropped
    ++m_nRequest;
    SetWaiting(false);
    return 1;
}

void CSelectUsersPage::OnHelp() {
    ZtShowHelp("#Journals");
}

CGuiCommand CSelectUsersPage::BuildCommand() const {
    CGuiCommand command("JournalsSelectUsers");
    command.Set("Journal", m_pReport->GetJournalName());
    command.Set("StartTime", CQelString::Format("%D", m_pReport->PeriodStart()));
    command.Set("EndTime", CQelString::Format("%D", m_pReport->PeriodEnd()));
    return command;
}

void CSelectUsersPage::RequestUsers() {
    m_All.Clear();
    m_Selected.Clear();
    CGuiCommand command = BuildCommand();
    const uint32_t request = ++m_nRequest;
    const bool sent = ZtSendReportCommand(
        command, this, [this, request](CGuiReplyWait::EResult result, const CQelXmlDocument& reply) {
            OnUsersReply(request, result, reply);
        });
    SetWaiting(sent);
    SetButtons();
}

void CSelectUsersPage::OnUsersReply(uint32_t request, CGuiReplyWait::EResult result,
                                    const CQelXmlDocument& reply) {
    if (request != m_nRequest)
        return;
    SetWaiting(false);
    if (result == CGuiReplyWait::eReply)
        ReadReply(reply.GetRootElement());
    else
        ZtReportMessage(this, ZtReportReplyFailure(result));
}

void CSelectUsersPage::SetWaiting(bool waiting) {
    m_bWaiting = waiting;
    if (waiting)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void CSelectUsersPage::ReadReply(const CQelXmlNode& root) {
    for (CQelXmlNode r = root.FindChild("rec"); !r.IsNull(); r = r.NextWithSameName()) {
        const CQelString idText = r.GetAttribute("Id");
        const char* s = idText.CStr();
        const char* d = s + ((*s == '-' || *s == '+') ? 1 : 0);
        if (*d < '0' || *d > '9')
            continue;
        CSelectUsersRow row;
        row.m_nId = row.m_nSortKey = int32_t(std::strtol(s, nullptr, 10));
        XmlGetAttrInt64(r, "In", &row.m_nIn);
        XmlGetAttrInt64(r, "Out", &row.m_nOut);
        m_pReport->GetUserName(row.m_nId, row.m_Name);
        m_All.InsertSorted(row, false);
    }
    m_All.SetCurSel(-1, false);
    m_Selected.SetCurSel(-1, false);
    m_All.NotifyChanged();
    m_Selected.NotifyChanged();
    SetButtons();
}

void CSelectUsersPage::Move(CSelectUsersListData& from, CSelectUsersListData& to) {
    const int row = from.GetCurSel();
    if (row < 0 || row >= from.GetRowCount())
        return;
    to.InsertSorted(from.Row(row), true);
    from.RemoveRow(row, true);
    SetButtons();
}

void CSelectUsersPage::OnAdd() {
    Move(m_All, m_Selected);
}

void CSelectUsersPage::OnRemove() {
    Move(m_Selected, m_All);
}

void CSelectUsersPage::OnAddAll() {
    for (int r = 0; r < m_All.GetRowCount(); ++r)
        m_Selected.InsertSorted(m_All.Row(r), false);
    for (int r = m_All.GetRowCount() - 1; r >= 0; --r)
        m_All.RemoveRow(r, false);
    m_Selected.SetCurSel(-1, false);
    m_All.NotifyChanged();
    m_Selected.NotifyChanged();
    SetButtons();
}

void CSelectUsersPage::OnRemoveAll() {
    for (int r = 0; r < m_Selected.GetRowCount(); ++r)
        m_All.InsertSorted(m_Selected.Row(r), false);
    for (int r = m_Selected.GetRowCount() - 1; r >= 0; --r)
        m_Selected.RemoveRow(r, false);
    m_All.SetCurSel(-1, false);
    m_All.NotifyChanged();
    m_Selected.NotifyChanged();
    SetButtons();
}

int CSelectUsersPage::OnWizardNext() {
    m_SelectedSet.clear();
    const int n = m_Selected.GetRowCount();
    if (n == 0) {
        ZtReportMessage(this, Tr("Select users to view its report"));
        return -1;
    }
    m_SelectedIds.clear();
    for (int i = 0; i < n; ++i) {
        const int32_t id = m_Selected.Row(i).m_nId;
        m_SelectedIds.push_back(id);
        m_SelectedSet.insert(id);
    }
    CSelectYMDHPage* years = m_pReport->TablePage('y');
    years->SetSpan(m_pReport->PeriodStart(), m_pReport->PeriodEnd());
    if (m_pSheet != nullptr)
        m_pSheet->SetActivePage(years, -1);
    return -1; // the sheet does not move by itself
}

int CSelectUsersPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (code == NM_DBLCLK) {
        if (list == m_pAllList)
            QTimer::singleShot(0, this, [this] { OnAdd(); });
        else if (list == m_pSelectedList)
            QTimer::singleShot(0, this, [this] { OnRemove(); });
    }
    return 0;
}

void CSelectUsersPage::OnListCommand(CQelMultiLineList* list, int code) {
    if (code == 1 && (list == m_pAllList || list == m_pSelectedList))
        SetButtons();
}
