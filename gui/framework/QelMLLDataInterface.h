#pragma once
// The contract between the multi-line list control and the objects that hold
// what a list shows. A data object owns the column descriptions, the row and
// column counts, the selection while no control is attached, the tree of the
// rows when the list is a tree, and the lock that guards all of it; it
// measures and draws cells on request. Every list of the GUI derives from it.
//
// Threads: the control runs on the user-interface thread; a filler thread may
// change rows and counts while it holds Lock. The operations a filler calls
// (ChangeRowCount, SetSize, SetCurSel, EnsureVisible, Redraw, RecalcRows(0),
// Begin/EndUpdate, the column setters) touch only the data and the control's
// flags, never its window: measuring and painting happen at the next tick.

#include <cstdint>

#include <QRect>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"

class CQelMultiLineList;
class QEvent;
class QPainter;

class CQelMLLDataInterface {
public:
    struct Column {
        int32_t width = 100;
        CQelString title;
    };
#pragma pack(push, 1)
    // One tree row: its row number, its parent (null at the top level) and
    // whether it is expanded. Rows are stored depth first, so an item's
    // subtree occupies consecutive rows.
    struct HTreeItem {
        int32_t row;
        HTreeItem* parent;
        uint8_t expanded;
    };
#pragma pack(pop)
    static_assert(sizeof(HTreeItem) == 13);

    CQelMLLDataInterface();
    CQelMLLDataInterface(const CQelMLLDataInterface&) = delete;
    CQelMLLDataInterface& operator=(const CQelMLLDataInterface&) = delete;
    virtual ~CQelMLLDataInterface();

    // ---- what the control calls
    virtual void Lock(const char* sourceFile, int line) {
        LockData(sourceFile, line);
    }
    virtual void Unlock() {
        UnlockData();
    }
    // The data class's own recursive lock; empty for lists that change only
    // on the user-interface thread.
    virtual void LockData(const char* /*sourceFile*/, int /*line*/) {}
    virtual void UnlockData() {}
    // Draws the cell's content; background, stripe and highlight are drawn,
    // the pen has the text colour, grid lines come afterwards.
    virtual void DrawCell(QPainter& /*dc*/, QRect /*cell*/, int /*row*/, int /*column*/, bool /*selected*/) {}
    // The tree indentation of a cell: 16 per level in tree mode for column 0.
    virtual int GetItemIndent(int row, int column, int* step);
    virtual HTreeItem* GetItem(int /*row*/) {
        return nullptr;
    }
    // Cell spans: for a span's first cell the columns and rows it covers; for
    // a covered cell the offsets (0 or negative) back to the first cell.
    virtual void GetUnionRectOffset(int row, int column, int* columns, int* rows);
    // Rows of the item's subtree with the item itself, and its direct children;
    // for a null item all top-level subtrees.
    virtual int GetSubtreeCounts(HTreeItem* item, int* childCount);
    // One height for every row, or -1 when each row is measured.
    virtual int GetFixedRowHeight(QPainter& /*dc*/) {
        return -1;
    }
    // Fills the control's row-height table for every row.
    virtual void RecalcRowHeights(QPainter& dc);
    virtual int GetRowHeight(QPainter& dc, int row);
    // The width the cell's content needs in the row font (dc's), padding
    // included; 0 when the data does not say. The list starts its columns
    // wide enough for it (CQelMultiLineList::FitColumnsToContent).
    virtual int GetCellWidth(QPainter& /*dc*/, int /*row*/, int /*column*/) {
        return 0;
    }
    // The cell's text for its width, when the width is the widest line of
    // the text in the row font and the padding: the list copies the text
    // under the data lock and measures it after releasing the lock. False
    // when the data does not say so (GetCellWidth is asked, under the lock).
    virtual bool GetCellWidthText(int /*row*/, int /*column*/, QString* /*text*/, int* /*padding*/) {
        return false;
    }
    virtual int GetCellHeight(QPainter& /*dc*/, int /*row*/, int /*column*/) {
        return 0;
    }
    // A key before the control's handling: -1 leave it alone, other nonzero
    // consumed, 0 the control handles it.
    virtual int PreTranslateMessage(QEvent* /*event*/) {
        return 0;
    }
    // Column widths while dragged (0) and at the drag's end (1); the scroll
    // position while scrolling (0) and at its end (1).
    virtual void OnColumnResized(int /*final*/) {}
    virtual void OnColumnClick(int /*column*/) {}
    // After every tick of the control's timer and every scroll step, outside the lock.
    virtual void OnTimerTick(int /*tick*/) {}
    // Start of the stripe counter: lists that drop rows from the front answer
    // how many they dropped, so rows keep their stripe.
    virtual int GetRowNumberBase() {
        return 0;
    }

    // Measures rows first..last-1 into the control's table (the rule of
    // RecalcRowHeights for a range); the control uses it for stale rows only.
    void RecalcRowRange(QPainter& dc, int first, int last);

    // ---- what pages and fillers call
    void SetSize(int columns, int rows);
    void GetSize(int* columns, int* rows) const;
    int GetRowCount() const {
        return m_nRows;
    }
    int GetColumnCount() const {
        return m_nColumns;
    }
    void ChangeRowCount(int position, int delta, bool redraw);
    void SetColumnTitle(int column, const CQelString& title);
    void SetColumn(int column, const CQelString& title, int width);
    void StoreColumnWidth(int column, int width);
    void SetColumnWidth(int column, int width);
    CQelString GetColumnTitle(int column) const;
    int GetColumnWidth(int column) const;
    void GetColumn(int column, CQelString* title, int* width) const;
    int GetCurSel() const;
    void SetCurSel(int row, bool scroll);
    void EnsureVisible(int row);
    void NotifyChanged();
    void Redraw();
    // Marks one row's height stale (its text changed), without a full measure.
    void RowChanged(int row);
    void RecalcRows(bool now);
    int BeginUpdate();
    int EndUpdate();
    void Detach();
    CQelMultiLineList* GetList() const {
        return m_pList;
    }

    // ---- tree navigation (rows in depth-first order)
    HTreeItem* GetChildItem(HTreeItem* item);
    bool HasChildren(HTreeItem* item);
    HTreeItem* GetNextSiblingItem(HTreeItem* item);
    HTreeItem* GetPrevSiblingItem(HTreeItem* item);
    // Depth of an item: 1 at the top level.
    static int GetDepth(const HTreeItem* item);
    // True when an ancestor of the item is collapsed (the row is hidden).
    static bool IsHidden(const HTreeItem* item);
    // Draws connectors and expand box in column 0 and moves the rectangle's
    // left edge past the indentation.
    void DrawTreeLines(QPainter& dc, QRect& cell, int row, int bottomMargin);

protected:
    friend class CQelMultiLineList;
    bool IsTreeMode() const;

    int m_nColumns = 0;
    int m_nRows = 0;
    int m_nSelection = -1;
    CQelMultiLineList* m_pList = nullptr;
    CQelUnivHash_New<int32_t, Column>* m_pColumns;
};

// Takes a data object's lock for a scope, naming the holder by file and line.
class CQelMLLLockHolder {
public:
    CQelMLLLockHolder(CQelMLLDataInterface* data, const char* file, int line) : m_pData(data) {
        if (m_pData != nullptr)
            m_pData->Lock(file, line);
    }
    ~CQelMLLLockHolder() {
        if (m_pData != nullptr)
            m_pData->Unlock();
    }
    CQelMLLLockHolder(const CQelMLLLockHolder&) = delete;
    CQelMLLLockHolder& operator=(const CQelMLLLockHolder&) = delete;

private:
    CQelMLLDataInterface* m_pData;
};
#define QEL_MLL_LOCK(holder, data) CQelMLLLockHolder holder((data), __FILE__, __LINE__)
