#include "gui/userpages/TimeTablePage.h"

#include <QPainter>

#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/framework/QelPaintRecorder.h"
#include "gui/rulepages/ListNameDialog.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/shell/GuiConfigRefs.h"
#include "service/config/RuleTable.h"
#include "gui/userpages/TimeTableRecEditDlg.h"

namespace {

const char* const kModule = "timetablepage";

QString Tr(const char* english) {
    return ZtTr(english, kModule);
}

// Draws the text in the cell less 2 pixels at the bottom and, in a cell
// wider than 10 pixels, 5 at each side; vertically centred.
void DrawText(QPainter& dc, QRect cell, const QString& text, bool right) {
    cell.setBottom(cell.bottom() - 2);
    if (cell.width() > 10)
        cell.adjust(5, 0, -5, 0);
    QelDrawText(dc, cell, (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
                text);
}

} // namespace

bool ZtTimeTableRecordMatches(const CQelXmlNode& record, const std::tm& t) {
    auto holds = [&record](const char* name, int value) {
        return TimeFieldMatches(record.GetAttribute(CQelString(name)), value);
    };
    if (!holds("Second", t.tm_sec) || !holds("Minute", t.tm_min) || !holds("Mour", t.tm_hour) ||
        !holds("Day", t.tm_mday) || !holds("Month", t.tm_mon + 1))
        return false;
    if (holds("DayOfWeek", t.tm_wday))
        return true;
    return t.tm_wday == 0 && holds("DayOfWeek", 7);
}

bool IsNowInTimeTableRecord(const CQelXmlNode& record) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return false;
    return ZtTimeTableRecordMatches(record, local);
}

// ---- the tree data

CTimeTableData::CTimeTableData() {
    SetSize(eColumns, 0);
    const char* titles[eColumns] = {"Time table name", "Second",     "Minute", "Hour", "Day",
                                    "Month",           "Day of week"};
    for (int c = 0; c < eColumns; ++c)
        SetColumnTitle(c, CStringToQelString(Tr(titles[c])));
    SetColumnWidth(0, 300);
}

CTimeTableData::HTreeItem* CTimeTableData::AddRows(HTreeItem* parent, CQelXmlNode element, bool refresh) {
    HTreeItem* item = AppendRow(parent, element, false);
    for (CQelXmlNode c = element.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling()) {
        if (c.GetName() != CQelString("Rec"))
            continue;
        ZtSetRowKind(c, eTtRowRecord);
        AppendRow(item, c, false);
    }
    if (refresh)
        ChangeRowCount(m_nRows, 0, true);
    return item;
}

QString CTimeTableData::RowText(int row) {
    const CQelXmlNode node = GetRowNode(row);
    if (node.IsNull())
        return Tr("<null>");
    switch (ZtRowKind(node)) {
    case eTtRowRoot:
        return Tr("All Time Table lists");
    case eTtRowList:
        return QelStringToCString(node.GetAttribute(CQelString("Name")));
    case eTtRowRecord:
        return Tr(IsNowInTimeTableRecord(node) ? "Active" : "Inactive");
    default:
        return QString();
    }
}

QString CTimeTableData::CellText(int row, int column) {
    if (column == 0)
        return RowText(row);
    const CQelXmlNode node = GetRowNode(row);
    if (ZtRowKind(node) != eTtRowRecord || column < 1 || column > 6)
        return QString();
    return QelStringToCString(node.GetAttribute(CQelString(CTimeTableRecEditDlg::kAttributes[column - 1])));
}

int CTimeTableData::CompareRows(int first, int second) {
    const CQelXmlNode a = GetRowNode(first), b = GetRowNode(second);
    const int32_t ka = ZtRowKind(a), kb = ZtRowKind(b);
    if (ka != kb)
        return ka - kb;
    if (ka == eTtRowList)
        return CompareTexts(a.GetAttribute(CQelString("Name")), b.GetAttribute(CQelString("Name")));
    return 0;
}

void CTimeTableData::GetUnionRectOffset(int row, int column, int* columns, int* rows) {
    *columns = 1;
    *rows = 1;
    const CQelXmlNode node = GetRowNode(row);
    const int32_t kind = node.IsNull() ? 1 : ZtRowKind(node);
    if (kind == eTtRowRecord)
        return;
    // the root and the lists are one cell over the whole row
    if (column == 0) {
        *columns = eColumns;
    } else {
        *columns = -column;
        *rows = 0;
    }
}

void CTimeTableData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    const CQelXmlNode node = GetRowNode(row);
    const bool record = ZtRowKind(node) == eTtRowRecord;
    if (column == 0) {
        DrawTreeLines(dc, cell, row, 2);
        if (record) {
            const bool active = IsNowInTimeTableRecord(node);
            if (!selected)
                dc.fillRect(cell, active ? QColor(170, 255, 170) : QColor(255, 255, 100));
            DrawText(dc, cell, Tr(active ? "Active" : "Inactive"), true);
            return;
        }
        DrawText(dc, cell, RowText(row), false);
        return;
    }
    if (record)
        DrawText(dc, cell, CellText(row, column), false);
}

// ---- the page

CTimeTablePage::CTimeTablePage(CQelXmlDocument* doc)
    : CListPageBase(eTemplateId, "Time table", "#Time_table", doc) {
    connect(&m_Timer, &QTimer::timeout, this, [this] {
        if (m_pList != nullptr)
            m_pList->Invalidate(false);
    });
}

CTimeTablePage::~CTimeTablePage() {
    m_Timer.stop();
}

void CTimeTablePage::OnInitDialog() {
    SetTitle(Tr("Time table"));
    CreateList(&m_Data, true, false);
    FillList();
}

int CTimeTablePage::OnSetActive() {
    if (!m_Timer.isActive()) {
        m_Timer.start(100);
        if (m_pList != nullptr)
            m_pList->Invalidate(false);
    }
    return 1;
}

int CTimeTablePage::OnKillActive() {
    m_Timer.stop();
    return 1;
}

void CTimeTablePage::FillList() {
    Doc();
    m_Data.RemoveAllRows();
    CQelXmlNode table =
        m_pDoc == nullptr ? CQelXmlNode() : m_pDoc->GetRootElement().FindChild(CQelString("TimeTable"));
    HTreeItem* root = m_Data.AppendRow(nullptr, table, true);
    root->expanded = 1;
    if (!table.IsNull()) {
        ZtSetRowKind(table, eTtRowRoot);
        for (CQelXmlNode list = table.FindChild(CQelString("Item")); !list.IsNull();
             list = list.NextWithSameName()) {
            ZtSetRowKind(list, eTtRowList);
            m_Data.AddRows(root, list, true);
        }
    }
}

std::vector<CZtMenuItem> CTimeTablePage::MenuForRow(int row) {
    const CQelXmlNode node = m_Data.GetRowNode(row);
    auto item = [](int32_t command, const char* caption) { return CZtMenuItem{command, Tr(caption)}; };
    switch (ZtRowKind(node)) {
    case eTtRowRoot:
        return {item(eCmdNewList, "&New list")};
    case eTtRowList:
        return {item(eCmdAddItem, "&Add item"), item(eCmdEditName, "&Edit name"), CZtMenuItem{0, QString()},
                item(eCmdRemoveList, "&Remove")};
    case eTtRowRecord:
        return {item(eCmdEditRecord, "&Edit"), CZtMenuItem{0, QString()}, item(eCmdRemoveRecord, "&Remove")};
    default:
        return {};
    }
}

void CTimeTablePage::NewList() {
    CQelXmlNode table = m_Data.GetRowNode(0);
    CQelString name = MakeUniqueTimeTableName(*m_pDoc);
    if (!ZtAskListName(this, kModule, true, name,
                       [this](const CQelString& n) { return IsTimeTableNameFree(*m_pDoc, n); }))
        return;
    CQelXmlNode list = m_pDoc->CreateElement(CQelString("Item"));
    list.SetAttribute(CQelString("Name"), name);
    ZtSetRowKind(list, eTtRowList);
    table.AppendChild(list);
    m_Data.InsertItem(list, ZtNodeItem(table), true);
    SetModified(1);
}

void CTimeTablePage::EditName(CQelXmlNode list) {
    const CQelString old = list.GetAttribute(CQelString("Name"));
    CQelString name = old;
    if (!ZtAskListName(this, kModule, false, name,
                       [this](const CQelString& n) { return IsTimeTableNameFree(*m_pDoc, n); }))
        return;
    RenameTimeTableInRules(*m_pDoc, old, name);
    list.SetAttribute(CQelString("Name"), name);
    m_Data.Redraw();
    SetModified(1);
}

void CTimeTablePage::OnRecordChanged(CQelXmlNode record) {
    ZtSetRowKind(record, eTtRowRecord);
    m_Data.Redraw();
    SetModified(1);
}

void CTimeTablePage::DoCommand(int32_t command, int row) {
    CQelXmlNode node = m_Data.GetRowNode(row);
    if (node.IsNull() || Doc() == nullptr)
        return;
    switch (command) {
    case eCmdNewList:
        NewList();
        break;
    case eCmdAddItem: {
        // the record stays detached until the editor is accepted
        CQelXmlNode record = m_pDoc->CreateElement(CQelString("Rec"));
        CTimeTableRecEditDlg dialog(record, CTimeTableRecEditDlg::eModeAdd, this);
        if (ZtRunDialog(dialog) != 0)
            return;
        node.AppendChild(record);
        ZtSetRowKind(record, eTtRowRecord);
        m_Data.InsertItem(record, ZtNodeItem(node), true);
        OnRecordChanged(record);
        break;
    }
    case eCmdEditName:
        EditName(node);
        break;
    case eCmdEditRecord: {
        CTimeTableRecEditDlg dialog(node, CTimeTableRecEditDlg::eModeEdit, this);
        if (ZtRunDialog(dialog) == 0)
            OnRecordChanged(node);
        break;
    }
    case eCmdRemoveRecord:
        m_Data.RemoveItem(row);
        SetModified(1);
        break;
    case eCmdRemoveList: {
        const CQelString name = node.GetAttribute(CQelString("Name"));
        m_Data.RemoveItem(row);
        DropTimeTableFromRules(*m_pDoc, name);
        SetModified(1);
        break;
    }
    default:
        break;
    }
}

int CTimeTablePage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list == m_pList && code == NM_DBLCLK) {
        OnNMDblclkList(RowUnderCursor());
        return 0;
    }
    return CListPageBase::OnListNotify(list, code);
}

void CTimeTablePage::OnNMDblclkList(int row) {
    CQelXmlNode node = m_Data.GetRowNode(row);
    if (ZtRowKind(node) != eTtRowRecord || Doc() == nullptr)
        return;
    CTimeTableRecEditDlg dialog(node, CTimeTableRecEditDlg::eModeEdit, this);
    if (ZtRunDialog(dialog) == 0)
        OnRecordChanged(node);
}
