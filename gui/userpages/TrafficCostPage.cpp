#include "gui/userpages/TrafficCostPage.h"

#include <algorithm>
#include <cstring>

#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/shell/GuiConfigRefs.h"
#include "gui/userpages/TrafficCostDlg.h"

namespace {

const char* const kModule = "trafficcostpage";

QString Tr(const char* english) {
    return ZtTr(english, kModule);
}

bool NameBefore(const CQelXmlNode& a, const CQelXmlNode& b) {
    const CQelString x = a.GetAttribute(CQelString("Name")), y = b.GetAttribute(CQelString("Name"));
    const size_t lx = size_t(std::max(x.Length(), 0)), ly = size_t(std::max(y.Length(), 0));
    const int c = std::memcmp(lx ? x.CStr() : "", ly ? y.CStr() : "", std::min(lx, ly));
    return c != 0 ? c < 0 : lx < ly;
}

} // namespace

CTrafficCostListData1::CTrafficCostListData1(CTrafficCostPage* page) : m_pPage(page) {
    SetSize(2, 0);
    SetColumnTitle(0, CStringToQelString(Tr("Name")));
    SetColumnTitle(1, CStringToQelString(Tr("Records")));
    SetColumnWidth(0, 200);
}

CQelXmlNode CTrafficCostListData1::GetEntry(int row) const {
    CTrafficCostEntryRow r;
    return GetRecord(row, &r) ? r.m_Node : CQelXmlNode();
}

void CTrafficCostListData1::AppendEntry(const CQelXmlNode& entry) {
    SetRecord(m_nRows, CTrafficCostEntryRow(entry));
    ChangeRowCount(m_nRows, 1, true);
}

void CTrafficCostListData1::RemoveRow(int row) {
    if (row < 0 || row >= m_nRows)
        return;
    for (int r = row; r + 1 < m_nRows; ++r)
        SetEntry(r, GetEntry(r + 1));
    m_Rows.Remove(m_nRows - 1, nullptr);
    ChangeRowCount(row, -1, true);
}

QString CTrafficCostListData1::CellText(int row, int column) {
    const CQelXmlNode entry = GetEntry(row);
    if (entry.IsNull())
        return QString();
    if (column == 0)
        return QelStringToCString(entry.GetAttribute(CQelString("Name")));
    int32_t count = 0;
    entry.FindChild(CQelString("Item"), &count);
    return QString::number(count);
}

void CTrafficCostListData1::DrawCell(QPainter& dc, QRect cell, int row, int column, bool) {
    ZtDrawListCellText(dc, cell, CellText(row, column));
}

int CTrafficCostListData1::GetFixedRowHeight(QPainter& dc) {
    return ZtListRowHeight(dc);
}

void CTrafficCostListData1::OnColumnClick(int column) {
    if (column == 0 && m_pPage != nullptr)
        m_pPage->SortByName();
}

CTrafficCostPage::CTrafficCostPage(CQelXmlDocument* doc)
    : CListPageBase(eTemplateId, "Billing", "#Billing_schemes", doc), m_Data(this) {
    m_bMenuBelowRows = true;
}

void CTrafficCostPage::OnInitDialog() {
    SetTitle(Tr("Billing"));
    CreateList(&m_Data, false, false);
    FillList();
}

CQelXmlNode CTrafficCostPage::Costs() {
    Doc();
    return m_pDoc == nullptr ? CQelXmlNode() : m_pDoc->GetRootElement().FindChild(CQelString("TrafficCost"));
}

void CTrafficCostPage::FillList() {
    m_Data.RemoveAllRows();
    for (CQelXmlNode e = Costs().FindChild(CQelString("Entry")); !e.IsNull(); e = e.NextWithSameName())
        m_Data.AppendEntry(e);
}

std::vector<CZtMenuItem> CTrafficCostPage::MenuForRow(int row) {
    std::vector<CZtMenuItem> menu{CZtMenuItem{eCmdAdd, Tr("&Add entry")}};
    if (row >= 0 && !m_Data.GetEntry(row).IsNull()) {
        menu.push_back(CZtMenuItem{0, QString()});
        menu.push_back(CZtMenuItem{eCmdEdit, Tr("&Edit...")});
        menu.push_back(CZtMenuItem{0, QString()});
        menu.push_back(CZtMenuItem{eCmdRemove, Tr("&Remove")});
    }
    return menu;
}

void CTrafficCostPage::Edit(int row) {
    const CQelXmlNode entry = m_Data.GetEntry(row);
    if (entry.IsNull() || Doc() == nullptr)
        return;
    CTrafficCostDlg dialog(*m_pDoc, entry, CTrafficCostDlg::eModeEdit, this);
    if (ZtRunDialog(dialog) != 0)
        return;
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
    SetModified(1);
}

void CTrafficCostPage::DoCommand(int32_t command, int row) {
    CQelXmlNode costs = Costs();
    if (costs.IsNull())
        return;
    switch (command) {
    case eCmdAdd: {
        CQelXmlNode entry = m_pDoc->CreateElement(CQelString("Entry"));
        CTrafficCostDlg dialog(*m_pDoc, entry, CTrafficCostDlg::eModeAdd, this);
        if (ZtRunDialog(dialog) != 0)
            return;
        costs.AppendChild(entry);
        m_Data.AppendEntry(entry);
        SetModified(1);
        break;
    }
    case eCmdEdit:
        Edit(row);
        break;
    case eCmdRemove: {
        CQelXmlNode entry = m_Data.GetEntry(row);
        if (entry.IsNull())
            return;
        DropBillingSchemeFromJournals(*m_pDoc, entry.GetAttribute(CQelString("Name")));
        m_Data.RemoveRow(row);
        entry.Remove();
        SetModified(1);
        break;
    }
    default:
        break;
    }
}

int CTrafficCostPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list == m_pList && code == NM_DBLCLK) {
        OnNMDblclkList(RowUnderCursor());
        return 0;
    }
    return CListPageBase::OnListNotify(list, code);
}

void CTrafficCostPage::OnNMDblclkList(int row) {
    if (row >= 0)
        Edit(row);
}

void CTrafficCostPage::SortByName() {
    CQelXmlNode costs = Costs();
    std::vector<CQelXmlNode> entries;
    for (CQelXmlNode e = costs.FindChild(CQelString("Entry")); !e.IsNull(); e = e.NextWithSameName())
        entries.push_back(e);
    const CQelXmlNode selected = m_Data.GetEntry(m_Data.GetCurSel());
    std::sort(entries.begin(), entries.end(), NameBefore);
    int chosen = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].Remove();
        costs.AppendChild(entries[i]);
        m_Data.SetEntry(int(i), entries[i]);
        if (!selected.IsNull() && entries[i].GetId() == selected.GetId())
            chosen = int(i);
    }
    m_Data.SetRowCount(int(entries.size()));
    m_Data.SetCurSel(chosen, false);
    m_Data.Redraw();
    PostSetModified(1);
}
