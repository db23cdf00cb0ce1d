#include "gui/rulepages/XmlTreeListData.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "gui/rulepages/ListPageCells.h"

const char* const kZtSideIndex = "Index";
const char* const kZtSideItem = "HTREEITEM";
const char* const kZtSideRemove = "Remove";

int32_t ZtRowKind(const CQelXmlNode& node) {
    return node.IsNull() ? 0 : node.GetHiddenValue(CQelString(kZtSideIndex), 0);
}

void ZtSetRowKind(CQelXmlNode& node, int32_t kind) {
    if (!node.IsNull())
        node.SetHiddenValue(CQelString(kZtSideIndex), kind);
}

CQelMLLDataInterface::HTreeItem* ZtNodeItem(const CQelXmlNode& node) {
    if (node.IsNull())
        return nullptr;
    return reinterpret_cast<CQelMLLDataInterface::HTreeItem*>(node.GetHiddenPtr(CQelString(kZtSideItem)));
}

void ZtSetNodeItem(CQelXmlNode& node, CQelMLLDataInterface::HTreeItem* item) {
    if (node.IsNull())
        return;
    if (item == nullptr)
        node.RemoveHiddenPtr(CQelString(kZtSideItem), false);
    else
        node.SetHiddenPtr(CQelString(kZtSideItem), reinterpret_cast<intptr_t>(item), nullptr, 0, false);
}

CXmlTreeListData::~CXmlTreeListData() {
    for (int row = 0; row < m_nRows; ++row)
        ForgetItem(row);
}

void CXmlTreeListData::ForgetItem(int row) {
    CXmlTreeRow* record = m_Rows.Lookup(row);
    if (record != nullptr && ZtNodeItem(record->m_Node) == record->m_pItem)
        ZtSetNodeItem(record->m_Node, nullptr);
}

CXmlTreeListData::HTreeItem* CXmlTreeListData::StoreRow(int row, HTreeItem* parent, const CQelXmlNode& node) {
    auto* item = new HTreeItem{row, parent, 0};
    CXmlTreeRow record;
    record.m_Node = node;
    record.m_pItem = item;
    SetRecord(row, record);
    CQelXmlNode shown = node;
    ZtSetNodeItem(shown, item);
    return item;
}

CXmlTreeListData::HTreeItem* CXmlTreeListData::AppendRow(HTreeItem* parent, const CQelXmlNode& node,
                                                         bool redraw) {
    QEL_MLL_LOCK(holder, this);
    HTreeItem* item = StoreRow(m_nRows, parent, node);
    ChangeRowCount(m_nRows, 1, redraw);
    return item;
}

int CXmlTreeListData::SubtreeEnd(HTreeItem* item) {
    if (item == nullptr)
        return m_nRows;
    int row = item->row + 1;
    for (; row < m_nRows; ++row) {
        HTreeItem* it = GetItem(row);
        bool inside = false;
        for (HTreeItem* up = it != nullptr ? it->parent : nullptr; up != nullptr && !inside; up = up->parent)
            inside = up == item;
        if (!inside)
            break;
    }
    return row;
}

CXmlTreeListData::HTreeItem* CXmlTreeListData::InsertItem(const CQelXmlNode& node, HTreeItem* parent,
                                                          bool redraw) {
    if (!redraw)
        return nullptr;
    QEL_MLL_LOCK(holder, this);
    const int at = OpenRows(SubtreeEnd(parent), 1);
    HTreeItem* item = StoreRow(at, parent, node);
    ChangeRowCount(at, 1, true);
    return item;
}

void CXmlTreeListData::InsertItems(const std::vector<CQelXmlNode>& nodes, HTreeItem* parent) {
    if (nodes.empty())
        return;
    QEL_MLL_LOCK(holder, this);
    const int count = static_cast<int>(nodes.size());
    const int at = OpenRows(SubtreeEnd(parent), count);
    for (int i = 0; i < count; ++i)
        StoreRow(at + i, parent, nodes[static_cast<size_t>(i)]);
    ChangeRowCount(at, count, true);
}

int CXmlTreeListData::OpenRows(int at, int count) {
    for (int row = m_nRows - 1; row >= at; --row) {
        CXmlTreeRow record;
        if (!GetRecord(row, &record))
            continue;
        if (record.m_pItem != nullptr)
            record.m_pItem->row = row + count;
        SetRecord(row + count, record);
    }
    return at;
}

void CXmlTreeListData::RemoveItem(int row) {
    QEL_MLL_LOCK(holder, this);
    CXmlTreeRow record;
    if (!GetRecord(row, &record) || record.m_Node.IsNull() || record.m_pItem == nullptr)
        return;
    const int end = SubtreeEnd(record.m_pItem);
    const int count = end - row;
    for (int r = row; r < end; ++r) {
        ForgetItem(r);
        CXmlTreeRow* gone = m_Rows.Lookup(r);
        if (gone != nullptr) {
            delete gone->m_pItem;
            gone->m_pItem = nullptr;
        }
    }
    for (int r = end; r < m_nRows; ++r) {
        CXmlTreeRow moved;
        if (!GetRecord(r, &moved))
            continue;
        if (moved.m_pItem != nullptr)
            moved.m_pItem->row = r - count;
        SetRecord(r - count, moved);
    }
    for (int r = m_nRows - count; r < m_nRows; ++r)
        m_Rows.Remove(r, nullptr);
    record.m_Node.Remove();
    ChangeRowCount(row, -count, true);
}

void CXmlTreeListData::RemoveAllRows(bool redraw) {
    QEL_MLL_LOCK(holder, this);
    for (int row = 0; row < m_nRows; ++row)
        ForgetItem(row);
    CQelMLLTreeData<CXmlTreeRow>::RemoveAllRows(redraw);
}

CQelXmlNode CXmlTreeListData::GetRowNode(int row) const {
    CXmlTreeRow record;
    return GetRecord(row, &record) ? record.m_Node : CQelXmlNode();
}

void CXmlTreeListData::SortAll() {
    HTreeItem* selected = GetItem(GetCurSel());
    SortSubtree(nullptr, INT_MAX);
    if (selected != nullptr)
        SetCurSel(selected->row, true);
}

void CXmlTreeListData::OnColumnClick(int column) {
    if (column == 0)
        SortAll();
}

void CXmlTreeListData::SortRows(int* rows, int count) {
    std::sort(rows, rows + count, [this](int a, int b) { return CompareRows(a, b) < 0; });
    for (int i = 0; i < count; ++i) {
        CQelXmlNode node = GetRowNode(rows[i]);
        CQelXmlNode parent = node.IsNull() ? CQelXmlNode() : node.GetParent();
        if (parent.IsNull())
            continue;
        parent.RemoveChild(node);
        parent.AppendChild(node);
    }
}

int CXmlTreeListData::CompareTexts(const CQelString& a, const CQelString& b) {
    const size_t la = a.Length() > 0 ? static_cast<size_t>(a.Length()) : 0;
    const size_t lb = b.Length() > 0 ? static_cast<size_t>(b.Length()) : 0;
    const int c = std::memcmp(la > 0 ? a.CStr() : "", lb > 0 ? b.CStr() : "", std::min(la, lb));
    if (c != 0)
        return c;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

void CXmlTreeListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool) {
    if (column != 0)
        return;
    DrawTreeLines(dc, cell, row, 2);
    ZtDrawListCellText(dc, cell, RowText(row));
}

int CXmlTreeListData::GetFixedRowHeight(QPainter& dc) {
    return ZtListRowHeight(dc);
}
