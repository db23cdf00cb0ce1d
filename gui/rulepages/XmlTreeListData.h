#pragma once
// The tree data of the list pages whose rows are document elements (the IP
// address lists and the adapter lists): rows in depth-first order, each
// holding its element and its tree item. An element shown in the tree
// carries two side values that are never written to the file: "Index", its
// row kind, and "HTREEITEM", its tree item. Sorting re-appends the elements
// to their parents in the sorted order, so the document follows the tree.

#include <cstdint>
#include <vector>

#include <QString>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelMLLData.h"

struct CXmlTreeRow {
    CXmlTreeRow() : m_Node() {}
    CQelXmlNode m_Node;
    CQelMLLDataInterface::HTreeItem* m_pItem = nullptr;
};

// The side values' names.
extern const char* const kZtSideIndex;
extern const char* const kZtSideItem;
extern const char* const kZtSideRemove;

int32_t ZtRowKind(const CQelXmlNode& node);
void ZtSetRowKind(CQelXmlNode& node, int32_t kind);
CQelMLLDataInterface::HTreeItem* ZtNodeItem(const CQelXmlNode& node);
void ZtSetNodeItem(CQelXmlNode& node, CQelMLLDataInterface::HTreeItem* item);

class CXmlTreeListData : public CQelMLLTreeData<CXmlTreeRow> {
public:
    using HTreeItem = CQelMLLDataInterface::HTreeItem;

    ~CXmlTreeListData() override;

    // Appends a row for the element at the end, as the parent's child (null:
    // top level); with redraw the list is told. Answers the new item.
    HTreeItem* AppendRow(HTreeItem* parent, const CQelXmlNode& node, bool redraw);
    // Inserts a row as the parent's last child, right after its subtree.
    HTreeItem* InsertItem(const CQelXmlNode& node, HTreeItem* parent, bool redraw);
    // Inserts rows for the elements, in order, as the parent's last children:
    // the parent's subtree is walked and the rows below it moved once, so a
    // large import takes time in proportion to its size.
    void InsertItems(const std::vector<CQelXmlNode>& nodes, HTreeItem* parent);
    // Removes the row with its subtree and unlinks its element.
    void RemoveItem(int row);
    // Every row gone and every item freed; the elements forget their items.
    void RemoveAllRows(bool redraw = true);

    CQelXmlNode GetRowNode(int row) const;
    // The row after the item's subtree.
    int SubtreeEnd(HTreeItem* item);

    // Sorts the whole tree (a click on the column title) and keeps the
    // selected item selected.
    void SortAll();
    void OnColumnClick(int column) override;
    void SortRows(int* rows, int count) override;
    // Negative, 0 or positive: the rows' order.
    virtual int CompareRows(int first, int second) = 0;
    // The row's text as the page shows it.
    virtual QString RowText(int row) = 0;
    // The tree lines and the row's text, on rows as high as the text.
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;

protected:
    // Byte order of two attribute texts as unsigned bytes.
    static int CompareTexts(const CQelString& a, const CQelString& b);
    void ForgetItem(int row);
    // Stores the element's record and new item at the row.
    HTreeItem* StoreRow(int row, HTreeItem* parent, const CQelXmlNode& node);
    // Moves the rows from at on down by count, leaving a gap there; answers at.
    int OpenRows(int at, int count);
};
