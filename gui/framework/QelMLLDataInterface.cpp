#include "gui/framework/QelMLLDataInterface.h"

#include <set>

#include <QPainter>

#include "gui/framework/QelMultiLineList.h"

CQelMLLDataInterface::CQelMLLDataInterface() : m_pColumns(new CQelUnivHash_New<int32_t, Column>(16)) {}

CQelMLLDataInterface::~CQelMLLDataInterface() {
    if (m_pList != nullptr)
        m_pList->DetachData();
    delete m_pColumns;
}

bool CQelMLLDataInterface::IsTreeMode() const {
    return m_pList != nullptr && m_pList->IsTreeMode();
}

int CQelMLLDataInterface::GetDepth(const HTreeItem* item) {
    int depth = 0;
    for (; item != nullptr; item = item->parent)
        ++depth;
    return depth;
}

bool CQelMLLDataInterface::IsHidden(const HTreeItem* item) {
    for (const HTreeItem* up = item != nullptr ? item->parent : nullptr; up != nullptr; up = up->parent)
        if (up->expanded == 0)
            return true;
    return false;
}

int CQelMLLDataInterface::GetItemIndent(int row, int column, int* step) {
    if (!IsTreeMode() || column != 0)
        return 0;
    HTreeItem* item = GetItem(row);
    if (step != nullptr)
        *step = 16;
    return 16 * (item != nullptr ? GetDepth(item) : 1);
}

void CQelMLLDataInterface::GetUnionRectOffset(int, int, int* columns, int* rows) {
    *columns = 1;
    *rows = 1;
}

int CQelMLLDataInterface::GetSubtreeCounts(HTreeItem* item, int* childCount) {
    int children = 0;
    int rows = item != nullptr ? 1 : 0;
    for (HTreeItem* c = GetChildItem(item); c != nullptr; c = GetNextSiblingItem(c)) {
        ++children;
        rows += GetSubtreeCounts(c, nullptr);
    }
    if (childCount != nullptr)
        *childCount = children;
    return rows;
}

int CQelMLLDataInterface::GetRowHeight(QPainter& dc, int row) {
    int height = 0;
    for (int c = 0; c < m_nColumns; ++c)
        height = std::max(height, GetCellHeight(dc, row, c));
    return height;
}

void CQelMLLDataInterface::RecalcRowRange(QPainter& dc, int first, int last) {
    if (m_pList == nullptr)
        return;
    QEL_MLL_LOCK(holder, this);
    const int fixed = GetFixedRowHeight(dc);
    const bool tree = IsTreeMode();
    last = std::min(last, m_nRows);
    for (int row = std::max(first, 0); row < last; ++row) {
        int height;
        if (tree && IsHidden(GetItem(row)))
            height = 0;
        else
            height = fixed >= 1 ? fixed : GetRowHeight(dc, row);
        m_pList->StoreRowHeight(row, height);
    }
}

void CQelMLLDataInterface::RecalcRowHeights(QPainter& dc) {
    RecalcRowRange(dc, 0, m_nRows);
}

// ---- counts, columns and selection

void CQelMLLDataInterface::SetSize(int columns, int rows) {
    m_nColumns = columns;
    m_nRows = rows;
    if (m_pList != nullptr) {
        if (columns >= 0 && rows >= 0)
            m_pList->SetCounts(columns, rows);
        m_pList->MarkHeightsStale();
        m_pList->Invalidate(true);
    }
}

void CQelMLLDataInterface::GetSize(int* columns, int* rows) const {
    if (columns != nullptr)
        *columns = m_nColumns;
    if (rows != nullptr)
        *rows = m_nRows;
}

void CQelMLLDataInterface::ChangeRowCount(int position, int delta, bool redraw) {
    QEL_MLL_LOCK(holder, this);
    if (delta < -m_nRows)
        delta = -m_nRows;
    const int oldRows = m_nRows;
    m_nRows += delta;
    if (m_pList == nullptr) {
        if (m_nSelection >= position) {
            m_nSelection += delta;
            if (m_nSelection < position || m_nSelection < 0)
                m_nSelection = -1;
        }
        return;
    }
    m_pList->SetCounts(m_nColumns, m_nRows);
    // Rows at and after the position moved or are new; the rows before keep
    // their heights, so an append measures only the appended rows.
    if (position >= oldRows)
        m_pList->MarkRowsStale(oldRows, m_nRows);
    else
        m_pList->MarkRowsStale(std::max(position, 0), m_nRows);
    int sel = m_pList->GetCurSel();
    if (sel >= 0 && sel >= position) {
        sel += delta;
        if (sel < position || sel < 0)
            sel = -1;
        m_pList->SetSelectionLocked(sel);
    }
    if (redraw)
        m_pList->Invalidate(true);
}

void CQelMLLDataInterface::SetColumnTitle(int column, const CQelString& title) {
    Column c;
    m_pColumns->Find(column, &c);
    c.title = title;
    m_pColumns->Add(column, c, 1);
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
}

void CQelMLLDataInterface::SetColumn(int column, const CQelString& title, int width) {
    m_pColumns->Add(column, Column{width, title}, 1);
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
}

void CQelMLLDataInterface::StoreColumnWidth(int column, int width) {
    Column c;
    m_pColumns->Find(column, &c);
    c.width = width;
    m_pColumns->Add(column, c, 1);
}

void CQelMLLDataInterface::SetColumnWidth(int column, int width) {
    StoreColumnWidth(column, width);
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
}

CQelString CQelMLLDataInterface::GetColumnTitle(int column) const {
    Column c;
    m_pColumns->Find(column, &c);
    return c.title.IsNotNull() ? c.title : CQelString("");
}

int CQelMLLDataInterface::GetColumnWidth(int column) const {
    Column c;
    m_pColumns->Find(column, &c);
    return c.width;
}

void CQelMLLDataInterface::GetColumn(int column, CQelString* title, int* width) const {
    if (title != nullptr)
        *title = GetColumnTitle(column);
    if (width != nullptr)
        *width = GetColumnWidth(column);
}

int CQelMLLDataInterface::GetCurSel() const {
    return m_pList != nullptr ? m_pList->GetCurSel() : m_nSelection;
}

void CQelMLLDataInterface::SetCurSel(int row, bool scroll) {
    if (m_pList == nullptr) {
        m_nSelection = row;
        return;
    }
    QEL_MLL_LOCK(holder, this);
    m_pList->SetSelectionLocked(row);
    if (scroll && row >= 0)
        m_pList->SetPendingRow(row);
    m_pList->Invalidate(true);
}

void CQelMLLDataInterface::EnsureVisible(int row) {
    if (m_pList != nullptr)
        m_pList->EnsureVisible(row);
}

void CQelMLLDataInterface::NotifyChanged() {
    if (m_pList != nullptr)
        m_pList->NotifyParent();
}

void CQelMLLDataInterface::Redraw() {
    if (m_pList != nullptr) {
        m_pList->MarkHeightsStale();
        m_pList->Invalidate(true);
    }
}

void CQelMLLDataInterface::RowChanged(int row) {
    if (m_pList != nullptr && row >= 0 && row < m_nRows) {
        m_pList->MarkRowsStale(row, row + 1);
        m_pList->Invalidate(false);
    }
}

void CQelMLLDataInterface::RecalcRows(bool now) {
    if (m_pList == nullptr)
        return;
    m_pList->MarkHeightsStale();
    if (now && !m_pList->UpdatesSuspended())
        m_pList->MeasureRows();
}

int CQelMLLDataInterface::BeginUpdate() {
    return m_pList != nullptr ? m_pList->BeginUpdate() : 0;
}

int CQelMLLDataInterface::EndUpdate() {
    return m_pList != nullptr ? m_pList->EndUpdate() : 0;
}

void CQelMLLDataInterface::Detach() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

// ---- tree navigation

CQelMLLDataInterface::HTreeItem* CQelMLLDataInterface::GetChildItem(HTreeItem* item) {
    if (item == nullptr)
        return m_nRows > 0 ? GetItem(0) : nullptr;
    HTreeItem* next = item->row + 1 < m_nRows ? GetItem(item->row + 1) : nullptr;
    return next != nullptr && next->parent == item ? next : nullptr;
}

bool CQelMLLDataInterface::HasChildren(HTreeItem* item) {
    if (item == nullptr)
        return m_nRows > 0 && GetItem(0) != nullptr;
    return GetChildItem(item) != nullptr;
}

CQelMLLDataInterface::HTreeItem* CQelMLLDataInterface::GetNextSiblingItem(HTreeItem* item) {
    if (item == nullptr)
        return nullptr;
    // The first later row whose parent is the item's parent or one of its
    // ancestors ends the item's subtree.
    std::set<HTreeItem*> stops;
    for (HTreeItem* up = item->parent; up != nullptr; up = up->parent)
        stops.insert(up);
    stops.insert(nullptr);
    for (int row = item->row + 1; row < m_nRows; ++row) {
        HTreeItem* other = GetItem(row);
        if (other == nullptr)
            continue;
        HTreeItem* const parent = other->parent; // a packed member binds to no reference
        if (stops.count(parent) != 0)
            return parent == item->parent ? other : nullptr;
    }
    return nullptr;
}

CQelMLLDataInterface::HTreeItem* CQelMLLDataInterface::GetPrevSiblingItem(HTreeItem* item) {
    if (item == nullptr)
        return nullptr;
    for (int row = item->row - 1; row >= 0; --row) {
        HTreeItem* other = GetItem(row);
        if (other == nullptr)
            continue;
        if (other == item->parent)
            return nullptr;
        if (other->parent == item->parent)
            return other;
    }
    return nullptr;
}

void CQelMLLDataInterface::DrawTreeLines(QPainter& dc, QRect& cell, int row, int bottomMargin) {
    if (!IsTreeMode() || cell.isEmpty())
        return;
    HTreeItem* item = GetItem(row);
    const int depth = item != nullptr ? GetDepth(item) : 1;
    const int left = cell.left(), top = cell.top(), bottom = cell.top() + cell.height();
    const int x = left + 16 * depth - 8;
    const int y = (top + bottom - bottomMargin) / 2;
    dc.save();
    dc.setPen(QPen(QColor(CQelMultiLineList::kTreeLine), 1));
    const bool later = item != nullptr && GetNextSiblingItem(item) != nullptr;
    if (item != nullptr && HasChildren(item)) {
        dc.drawRect(x - 4, y - 4, 8, 8);
        if (row != 0)
            dc.drawLine(x, top, x, y - 4);
        dc.drawLine(x + 4, y, x + 9, y);
        if (later)
            dc.drawLine(x, y + 4, x, bottom);
        dc.setPen(QPen(Qt::black, 1));
        dc.drawLine(x - 2, y, x + 2, y);
        if (item->expanded == 0)
            dc.drawLine(x, y - 2, x, y + 2);
    } else {
        dc.drawLine(x, row != 0 ? top : y, x, later ? bottom : y);
        dc.drawLine(x, y, x + 9, y);
    }
    dc.setPen(QPen(QColor(CQelMultiLineList::kTreeLine), 1));
    int ax = x - 16;
    for (HTreeItem* up = item != nullptr ? item->parent : nullptr; up != nullptr; up = up->parent, ax -= 16)
        if (GetNextSiblingItem(up) != nullptr)
            dc.drawLine(ax, top, ax, bottom);
    dc.restore();
    cell.setLeft(std::min(cell.left() + 16 * depth, cell.right() + 1));
}
