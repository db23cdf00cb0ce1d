#pragma once
// CQelMLLDataCore: the data side of a multi-line list, as the GUI's log
// pages display it, without any drawing: a column table, a row count, a
// current row and an update nesting counter (the GUI's list control takes
// its rows through CQelMLLDataInterface of gui/framework, which draws). The service's log lists derive
// from it; their data lock is a lock of their own, and their row numbers start
// at a first number that only grows (GetRowNumberBase).

#include <atomic>
#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"

class CQelMLLDataCore {
public:
    struct Column {
        int32_t m_Width = 100;
        CQelString m_Title;
    };

    CQelMLLDataCore() = default;
    virtual ~CQelMLLDataCore() = default;
    CQelMLLDataCore(const CQelMLLDataCore&) = delete;
    CQelMLLDataCore& operator=(const CQelMLLDataCore&) = delete;

    void GetSize(int32_t* columns, int32_t* rows) const {
        *columns = m_nColumns;
        *rows = m_nRows.load(std::memory_order_relaxed);
    }
    void SetSize(int32_t columns, int32_t rows) {
        m_nColumns = columns;
        m_nRows.store(rows, std::memory_order_relaxed);
    }
    // A snapshot: the service's lists change it under their own lock.
    int32_t GetRowCount() const { return m_nRows.load(std::memory_order_relaxed); }
    // Row count += n, never below 0 (the position is not used).
    void AddRows(int32_t position, int32_t n);
    void BeginUpdate() { ++m_nUpdate; }
    void EndUpdate() { --m_nUpdate; }
    int32_t UpdateNesting() const { return m_nUpdate; }
    int32_t GetCurSel() const { return m_nCurRow; }
    void SetCurSel(int32_t row) { m_nCurRow = row; }
    void SetColumnTitle(int32_t column, const CQelString& title);
    int32_t GetColumnWidth(int32_t column) const;
    void SetColumnWidth(int32_t column, int32_t width);
    CQelString GetColumnTitle(int32_t column) const;

    virtual void Lock() { LockData(); }
    virtual void Unlock() { UnlockData(); }
    virtual void LockData() {}
    virtual void UnlockData() {}
    virtual int32_t GetItemHeight(int32_t /*row*/, int32_t /*item*/) { return 0; }
    virtual int32_t GetFixedRowHeight() { return -1; }
    virtual void RecalcRowHeights() {
        LockData();
        UnlockData();
    }
    virtual int32_t GetCellHeight(int32_t /*row*/, int32_t /*column*/) { return 0; }
    // The largest cell height over the columns.
    virtual int32_t GetRowHeight(int32_t row);
    virtual int32_t GetRowNumberBase() const { return 0; }

protected:
    // The current row after a row was added at n (the newest position
    // before the add) and, when overflowed, the oldest removed: it follows
    // the newest row, and moves down with the rows otherwise.
    void MoveCurrentAfterAdd(int32_t n, bool overflowed);

private:
    int32_t m_nUpdate = 0;
    int32_t m_nColumns = 0;
    std::atomic<int32_t> m_nRows{0};
    int32_t m_nCurRow = -1;
    CQelUnivHash_New<int32_t, Column> m_Columns{16};
};
