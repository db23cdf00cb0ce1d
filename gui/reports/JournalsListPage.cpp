// The journals page.

#include "gui/reports/JournalsListPage.h"

#include <algorithm>
#include <cstring>

#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/reports/JournalInfoDlg.h"
#include "gui/reports/ReportTexts.h"
#include "gui/reports/TrafficReportSheet.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesHooks.h"

namespace {

const char* const kModule = "JournalsListPage";

QString Tr(const char* english) {
    return ZtReportTr(english, kModule);
}

// Byte order of an attribute (absent counts as empty), case-sensitive.
bool Before(const CQelXmlNode& a, const CQelXmlNode& b, const char* attr) {
    const CQelString x = a.GetAttribute(attr), y = b.GetAttribute(attr);
    const size_t lx = size_t(std::max(x.Length(), 0)), ly = size_t(std::max(y.Length(), 0));
    const int c = std::memcmp(lx ? x.CStr() : "", ly ? y.CStr() : "", std::min(lx, ly));
    return c != 0 ? c < 0 : lx < ly;
}

} // namespace

QString ZtJournalPeriodText(int32_t seconds) {
    seconds = std::max(seconds, 60);
    const QString minutes = Tr("%1 min").arg(seconds / 60);
    if (seconds % 60 == 0)
        return minutes;
    return Tr("%1, %2 sec").arg(minutes).arg(seconds % 60);
}

CJournalsListData::CJournalsListData(CJournalsListPage* page) : m_pPage(page) {
    SetSize(3, 0);
    SetColumn(0, CStringToQelString(Tr("Name")), 200);
    SetColumn(1, CStringToQelString(Tr("Time interval")), 100);
    SetColumn(2, CStringToQelString(Tr("Billing scheme")), 180);
}

CQelXmlNode CJournalsListData::GetJournal(int row) const {
    CJournalRow r;
    return GetRecord(row, &r) ? r.m_Node : CQelXmlNode();
}

void CJournalsListData::AppendJournal(const CQelXmlNode& journal) {
    SetJournal(m_nRows, journal);
    ChangeRowCount(m_nRows, 1, true);
}

void CJournalsListData::RemoveRow(int row) {
    if (row < 0 || row >= m_nRows)
        return;
    for (int r = row; r + 1 < m_nRows; ++r)
        SetJournal(r, GetJournal(r + 1));
    m_Rows.Remove(m_nRows - 1, nullptr);
    ChangeRowCount(row, -1, true);
}

QString CJournalsListData::CellText(int row, int column) const {
    const CQelXmlNode j = GetJournal(row);
    if (j.IsNull())
        return QString();
    switch (column) {
    case 0:
        return QelStringToCString(j.GetAttribute("Name"));
    case 1:
        return ZtJournalPeriodText(ZtJournalPeriod(j));
    case 2:
        return QelStringToCString(j.GetAttribute("BillingScheme"));
    default:
        return QString();
    }
}

void CJournalsListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool) {
    ZtDrawListCellText(dc, cell, CellText(row, column));
}

int CJournalsListData::GetFixedRowHeight(QPainter& dc) {
    return ZtListRowHeight(dc);
}

void CJournalsListData::OnColumnClick(int column) {
    if (m_pPage != nullptr)
        m_pPage->SortBy(column);
}

CJournalsListPage::CJournalsListPage(CQelXmlDocument* doc)
    : CListPageBase(eTemplateId, "Journals", "#Journals", doc), m_Data(this) {
    m_bMenuBelowRows = true;
}

void CJournalsListPage::OnInitDialog() {
    SetTitle(Tr("Journals"));
    CreateList(&m_Data, false, false);
    FillList();
}

CQelXmlNode CJournalsListPage::Journals() {
    Doc();
    return m_pDoc == nullptr ? CQelXmlNode() : m_pDoc->GetRootElement().FindChild("Journals");
}

void CJournalsListPage::FillList() {
    m_Data.RemoveAllRows();
    for (CQelXmlNode j = Journals().FindChild("Journal"); !j.IsNull(); j = j.NextWithSameName())
        m_Data.AppendJournal(j);
    // filling shows the document as it is: no edit, nothing for Apply
}

std::vector<CZtMenuItem> CJournalsListPage::MenuForRow(int row) {
    std::vector<CZtMenuItem> menu{CZtMenuItem{eCmdCreate, Tr("&Create journal")}};
    if (row >= 0 && !m_Data.GetJournal(row).IsNull()) {
        menu.push_back(CZtMenuItem{0, QString()});
        menu.push_back(CZtMenuItem{eCmdEdit, Tr("&Edit...")});
        menu.push_back(CZtMenuItem{eCmdReport, Tr("&Report...")});
        menu.push_back(CZtMenuItem{0, QString()});
        menu.push_back(CZtMenuItem{eCmdRemove, Tr("Remove")});
    }
    return menu;
}

void CJournalsListPage::DoCommand(int32_t command, int row) {
    if (Doc() == nullptr)
        return;
    switch (command) {
    case eCmdCreate: {
        CQelXmlNode journals = Journals();
        if (journals.IsNull()) {
            journals = m_pDoc->CreateElement("Journals");
            m_pDoc->GetRootElement().AppendChild(journals);
        }
        CQelXmlNode journal = m_pDoc->CreateElement("Journal");
        CJournalInfoDlg dialog(*m_pDoc, journal, CJournalInfoDlg::eModeCreate, this);
        if (ZtRunDialog(dialog) != 0)
            return;
        journals.AppendChild(journal);
        m_Data.AppendJournal(journal);
        SetModified(1);
        break;
    }
    case eCmdEdit: {
        const CQelXmlNode journal = m_Data.GetJournal(row);
        if (journal.IsNull())
            return;
        CJournalInfoDlg dialog(*m_pDoc, journal, CJournalInfoDlg::eModeModify, this);
        if (ZtRunDialog(dialog) != 0)
            return;
        m_Data.Redraw();
        SetModified(1);
        break;
    }
    case eCmdRemove: {
        CQelXmlNode journal = m_Data.GetJournal(row);
        if (journal.IsNull())
            return;
        m_Data.RemoveRow(row);
        journal.Remove();
        SetModified(1);
        break;
    }
    case eCmdReport:
        OnOpenReport(row);
        break;
    default:
        break;
    }
}

int CJournalsListPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list == m_pList && code == NM_DBLCLK) {
        const int row = RowUnderCursor();
        if (row >= 0)
            QTimer::singleShot(0, this, [this, row] { OnOpenReport(row); });
        return 0;
    }
    return CListPageBase::OnListNotify(list, code);
}

void CJournalsListPage::OnOpenReport(int row) {
    const CQelXmlNode journal = m_Data.GetJournal(row);
    if (journal.IsNull())
        return;
    ZtRunTrafficReport(this, journal.GetAttribute("Name"), Doc());
}

void CJournalsListPage::SortBy(int column) {
    if (column != 0 && column != 2)
        return;
    CQelXmlNode journals = Journals();
    std::vector<CQelXmlNode> list;
    for (CQelXmlNode j = journals.FindChild("Journal"); !j.IsNull(); j = j.NextWithSameName())
        list.push_back(j);
    const CQelXmlNode selected = m_Data.GetJournal(m_Data.GetCurSel());
    const char* attr = column == 0 ? "Name" : "BillingScheme";
    std::stable_sort(list.begin(), list.end(),
                     [attr](const CQelXmlNode& a, const CQelXmlNode& b) { return Before(a, b, attr); });
    int chosen = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].Remove();
        journals.AppendChild(list[i]);
        m_Data.SetJournal(int(i), list[i]);
        if (!selected.IsNull() && list[i].GetId() == selected.GetId())
            chosen = int(i);
    }
    m_Data.SetRowCount(int(list.size()));
    m_Data.SetCurSel(chosen, false);
    m_Data.Redraw();
    PostSetModified(1);
}
