#pragma once
// List data with a table of typed row records: CQelMLLData for flat lists,
// CQelMLLTreeData for trees whose records carry their row's tree item
// (a member `m_pItem` of type CQelMLLDataInterface::HTreeItem*).

#include <algorithm>
#include <vector>

#include "gui/framework/QelMLLDataInterface.h"

template <class T> class CQelMLLData : public CQelMLLDataInterface {
public:
    CQelMLLData() : m_Rows(16) {}

    // The height one cell of a record needs.
    virtual int GetRecordCellHeight(QPainter& /*dc*/, int /*row*/, const T& /*record*/, int /*column*/) {
        return 0;
    }
    int GetRowHeight(QPainter& dc, int row) override {
        T record{};
        m_Rows.Find(row, &record);
        int height = 0;
        for (int c = 0; c < m_nColumns; ++c)
            height = std::max(height, GetRecordCellHeight(dc, row, record, c));
        return height;
    }

    bool GetRecord(int row, T* record) const { return m_Rows.Find(row, record) == 0; }
    T* LookupRecord(int row) { return m_Rows.Lookup(row); }
    bool SetRecord(int row, const T& record) { return m_Rows.Add(row, record, 1) == 0; }

    void RemoveAllRows(bool redraw = true) {
        QEL_MLL_LOCK(holder, this);
        for (int row = m_nRows - 1; row >= 0; --row)
            m_Rows.Remove(row, nullptr);
        ChangeRowCount(0, -m_nRows, redraw);
    }
    void SetRowCount(int count) {
        QEL_MLL_LOCK(holder, this);
        if (count == m_nRows)
            return;
        for (int row = m_nRows - 1; row >= count; --row)
            m_Rows.Remove(row, nullptr);
        SetSize(m_nColumns, count);
    }

protected:
    CQelUnivHash_New<int32_t, T> m_Rows;
};

template <class T> class CQelMLLTreeData : public CQelMLLData<T> {
public:
    using HTreeItem = CQelMLLDataInterface::HTreeItem;
    using CQelMLLData<T>::m_Rows;
    using CQelMLLData<T>::m_nRows;

    ~CQelMLLTreeData() override { FreeItems(); }

    HTreeItem* GetItem(int row) override {
        T* record = m_Rows.Lookup(row);
        return record != nullptr ? record->m_pItem : nullptr;
    }
    // Puts the given sibling rows into the data class's order (the array is
    // sorted in place); the caller lays the subtrees out again.
    virtual void SortRows(int* /*rows*/, int /*count*/) {}

    void RemoveAllRows(bool redraw = true) {
        QEL_MLL_LOCK(holder, this);
        FreeItems();
        CQelMLLData<T>::RemoveAllRows(redraw);
    }

    // Sorts the children of the item (the top level for null), and with a
    // depth above 0 their children too, depth - 1 levels down.
    void SortSubtree(HTreeItem* item, int depth) {
        QEL_MLL_LOCK(holder, this);
        if (this->GetSubtreeCounts(item, nullptr) - (item != nullptr ? 1 : 0) < 2)
            return;
        std::vector<int> children;
        for (HTreeItem* c = this->GetChildItem(item); c != nullptr; c = this->GetNextSiblingItem(c))
            children.push_back(c->row);
        if (children.size() >= 2) {
            std::vector<int> order = children;
            SortRows(order.data(), static_cast<int>(order.size()));
            if (!Relayout(children, order))
                return;
        }
        if (depth <= 0)
            return;
        std::vector<HTreeItem*> items;
        for (HTreeItem* c = this->GetChildItem(item); c != nullptr; c = this->GetNextSiblingItem(c))
            items.push_back(c);
        for (HTreeItem* c : items)
            SortSubtree(c, depth - 1);
    }

private:
    void FreeItems() {
        for (int row = 0; row < m_nRows; ++row)
            if (T* record = m_Rows.Lookup(row); record != nullptr && record->m_pItem != nullptr) {
                delete record->m_pItem;
                record->m_pItem = nullptr;
            }
    }

    // Lays the children's subtrees (consecutive runs of rows) out again in
    // the new order from the first child's row; false when a record is missing.
    bool Relayout(const std::vector<int>& oldOrder, const std::vector<int>& newOrder) {
        struct Run {
            int first;
            int count;
        };
        std::vector<Run> runs;
        for (int row : newOrder) {
            HTreeItem* it = GetItem(row);
            if (it == nullptr)
                return false;
            runs.push_back(Run{row, this->GetSubtreeCounts(it, nullptr)});
        }
        std::vector<T> records;
        for (const Run& run : runs)
            for (int r = run.first; r < run.first + run.count; ++r) {
                T record{};
                if (m_Rows.Find(r, &record) != 0)
                    return false;
                records.push_back(record);
            }
        int row = oldOrder.front();
        for (T& record : records) {
            if (record.m_pItem != nullptr)
                record.m_pItem->row = row;
            m_Rows.Add(row, record, 1);
            ++row;
        }
        this->Redraw();
        return true;
    }
};
