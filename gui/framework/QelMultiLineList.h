#pragma once
// The one list and tree control of the GUI: an owner-drawn widget showing a
// table of rows whose heights vary, with its own header (column widths the
// user drags), tree lines and expand boxes in column 0, zebra stripes, a
// first column that can stay in place, pixel-exact scrolling, single
// selection by mouse and keyboard, and deferred painting from a 100 ms timer.
// It holds no row data: every cell is measured, spanned and drawn by the
// attached CQelMLLDataInterface, under that object's lock.
//
// Rows keep cumulative heights (a Fenwick tree over the row heights), so hit
// tests, the first visible row and scrolling a row into view are O(log n);
// only rows marked stale are measured again, through QelLineHeight and
// QelTextHeight from heights the list keeps: the texts whose heights are not
// kept yet are measured after the data lock is released, and their rows
// again under it from the kept heights. Painting takes the data lock
// for the visible rows only, to record them (CQelPaintRecorder); their text
// is laid out, through a cache of layouts, and drawn into a back buffer
// after the lock is released. The header is painted from a copy made at the
// last refresh, outside the lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include "foundation/core/QelString.h"
#include "gui/framework/QelMLLDataInterface.h"
#include "gui/framework/QelPaintRecorder.h"

class QScrollBar;

class CQelMultiLineList;

// Notification codes the list sends to its owner before it acts on a click.
enum : int { NM_CLICK = -2, NM_DBLCLK = -3, NM_RCLICK = -5 };

// The dialog side of a list: it answers the click notifications (nonzero
// makes the list ignore the click) and receives the selection-change
// command (code 1), which the list posts, so it arrives after the click.
class IQelListOwner {
public:
    virtual ~IQelListOwner() = default;
    virtual int OnListNotify(CQelMultiLineList* /*list*/, int /*code*/) { return 0; }
    virtual void OnListCommand(CQelMultiLineList* /*list*/, int /*code*/) {}
};

class CQelMultiLineList : public QWidget {
public:
    enum : int { eIdHeader = 10001, eIdVScroll = 10002, eIdHScroll = 10003, eTimerMs = 100 };
    static constexpr int32_t kNoPendingRow = INT32_MIN;
    static constexpr QRgb kStripe = qRgb(245, 248, 252);
    static constexpr QRgb kGrid = qRgb(128, 128, 128);
    static constexpr QRgb kTreeLine = qRgb(170, 170, 170);

    explicit CQelMultiLineList(QWidget* parent = nullptr, int id = 0);
    ~CQelMultiLineList() override;

    int GetDlgCtrlID() const { return m_nId; }
    void SetDlgCtrlID(int id) { m_nId = id; }
    // The owner that gets the notifications; by default the nearest parent
    // widget that is an IQelListOwner.
    void SetOwner(IQelListOwner* owner) { m_pOwner = owner; }

    // ---- configuration and state (user-interface thread)
    void SetData(CQelMLLDataInterface* data);
    void DetachData();
    CQelMLLDataInterface* GetData() const { return m_pData; }
    void SetTreeMode(bool on);
    bool IsTreeMode() const { return m_bTreeMode; }
    void SetFixedFirstColumn(bool on);
    void SetStyleFlag(bool headerButtons) { m_bHeaderButtons = headerButtons; }
    void ShowHeader(bool show);
    void SetCurSel(int row, bool scroll);
    int GetCurSel() const { return m_nSelection.load(std::memory_order_relaxed); }
    void GetScrollPos(int* horizontal, int* vertical) const;
    void SetScrollPos(const int* horizontal, const int* vertical);
    void EnsureVisible(int row);
    bool EnsureCellVisible(int row, int column, bool indent);
    void Invalidate(bool full);
    void SetColumnWidth(int column, int width);
    bool GetCellRect(int row, int column, QRect* cell, QRect* visible, bool indent, int* scrollLeft);
    int HitTest(QPoint point, int* column, QRect* cell, QPoint* contentPoint);
    QRect GetDataRect() const;
    void MeasureRows();
    void NotifyParent();
    int ScrollRowIntoView(int row);
    // The timer's work: a pending row scrolled into view, a refresh when
    // something changed, then the data's tick. Tests call it directly.
    void Tick();
    bool Refresh(bool full);
    int LastSelByMouse() const { return m_nLastSelByMouse; }
    // The row font, also the font of in-place editors.
    QFont RowFont() const { return m_rowFont; }
    // Sets every column as wide as its title and its widest cell among the
    // rows that fit in the list's height (as the data measures them), at
    // least minWidth and at most cap; for a list's first size.
    void FitColumnsToContent(int cap = 300, int minWidth = 40);
    // The header title as painted, elided at its end when the column is too
    // narrow; the tooltip over a header item holds the whole title.
    QString PaintedHeaderTitle(int column) const;
    QString HeaderToolTipAt(QPoint point) const;
    // The header column under x (the fixed first column stays in place); -1 when none.
    int HeaderColumnAt(int x) const;

    // ---- what the data object calls (any thread, under the data lock)
    void StoreRowHeight(int row, int height);
    int GetStoredRowHeight(int row) const;
    void SetCounts(int columns, int rows);
    void MarkHeightsStale();
    void MarkRowsStale(int first, int last);
    void SetSelectionLocked(int row) { m_nSelection.store(row < 0 ? -1 : row, std::memory_order_relaxed); }
    void SetPendingRow(int row) { m_nPendingRow.store(row, std::memory_order_relaxed); }
    int BeginUpdate() { return ++m_nUpdateSuspend; }
    int EndUpdate();
    bool UpdatesSuspended() const { return m_nUpdateSuspend.load() > 0; }

    // ---- figures for tests and the benchmark
    int64_t TotalHeight() const;
    int64_t RowTop(int row) const;
    int RefreshCount() const { return m_nRefreshes; }
    int PaintCount() const { return m_nPaints; }
    // Paints that only copied an uncovered part from the last paint.
    int ExposeCopyCount() const { return m_nExposeCopies; }
    int MeasuredRowCount() const { return m_nMeasuredRows; }
    // Texts laid out since the list was made: a repaint of the same rows adds none.
    int TextLayoutCount() const { return m_textCache.Layouts(); }
    // Texts laid out or measured while the list held the data lock: cells
    // drawn with QPainter::drawText in place of the text helpers, and row
    // heights measured under the lock in place of after it.
    int TextLayoutsUnderLock() const {
        return m_measure.MeasuredHeld() + m_recorder.LaidOutTexts() + m_measureDevice.LaidOutTexts();
    }
    // Row heights of texts measured in all (outside the lock and under it).
    int TextHeightsMeasured() const { return m_measure.Measured(); }
    // The texts the last paint drew through the text helpers, in order (the benchmark's yardstick).
    std::vector<QString> PaintedTexts() const { return m_recorder.Texts(); }
    double VerticalScale() const { return m_dVScale; }
    QScrollBar* VerticalBar() const { return m_pVBar; }
    QScrollBar* HorizontalBar() const { return m_pHBar; }
    // The longest time painting held the data lock, and a reset.
    std::chrono::nanoseconds LongestPaintLockHold() const { return m_longestPaintHold; }
    void ResetPaintLockHold() { m_longestPaintHold = std::chrono::nanoseconds(0); }
    // Watches the keys of an in-place editor and its children, so that the
    // data sees them before the editor does.
    void WatchEditor(QWidget* editor);

    // ---- vertical and horizontal scroll codes
    enum ScrollCode : int {
        eLineUp = 0,
        eLineDown = 1,
        ePageUp = 2,
        ePageDown = 3,
        eThumbPosition = 4,
        eThumbTrack = 5,
        eTop = 6,
        eBottom = 7,
        eEndScroll = 8
    };
    void OnVScroll(int code, int barPosition = 0);
    void OnHScroll(int code, int barPosition = 0);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct HeaderItem {
        CQelString title;
        int width = 100;
        // the title as last painted, and the width it was elided for
        mutable QString shown;
        mutable int shownWidth = -1;
    };

    IQelListOwner* Owner() const;
    int HeaderHeight() const;
    void LayoutChildren();
    bool UpdateHeader(bool keepVisibility);
    // Measures the stale rows under the data lock: false when a height was
    // guessed (its text noted), the rows left stale.
    bool MeasureStale();
    // MeasureStale, and the noted texts measured under the lock, then the rows again.
    void EnsureMeasured();
    // Outside the lock: the stale rows measured under it, and the texts whose
    // heights are not kept yet measured after it, so the holds that follow
    // lay out nothing.
    void PrepareHeights();
    void ApplyPendingScroll();
    void ClampVertical();
    int ColumnWidthLocked(int column) const;
    int64_t ColumnsWidthLocked() const;
    int RowAtContentY(int64_t y) const;
    int NextVisibleRow(int row, int direction) const;
    void PaintRows(QPainter& dc, const QRect& dataRect);
    void PaintCell(QPainter& dc, const QRect& dataRect, int row, int column, int left, int64_t top,
                   int rowHeight, int parity, bool fixedPass);
    void PaintHeader(QPainter& dc);
    int HandleKey(QKeyEvent* event);
    void SelectByMouse(QMouseEvent* event, bool right);
    void ScrollDoneStep(int code);
    int HeaderBorderAt(int x) const;
    void SetVerticalPosition(int64_t position);
    int64_t VisibleHeight() const { return GetDataRect().height(); }

    // Fenwick tree over the row heights.
    void RebuildSums();
    void AddToSums(int row, int64_t delta);
    int64_t PrefixSum(int rows) const;

    int m_nId;
    IQelListOwner* m_pOwner = nullptr;
    CQelMLLDataInterface* m_pData = nullptr;
    QTimer m_timer;
    QScrollBar* m_pVBar;
    QScrollBar* m_pHBar;
    QFont m_rowFont;
    QFont m_headerFont;
    QImage m_backBuffer;
    CQelPaintRecorder m_recorder{&m_backBuffer};
    CQelTextLayoutCache m_textCache;
    // Row heights: measured on a recorder whose painter answers from m_measure.
    CQelTextMeasure m_measure;
    QImage m_measureLike{1, 1, QImage::Format_RGB32};
    CQelPaintRecorder m_measureDevice{&m_measureLike};
    std::vector<HeaderItem> m_header;
    bool m_bHeaderVisible = true;
    bool m_bTreeMode = false;
    bool m_bFixedFirstColumn = false;
    bool m_bHeaderButtons = false;
    int m_nLastSelByMouse = -1;

    // Touched by fillers under the data lock, read by the user-interface thread.
    std::atomic<int> m_nUpdateSuspend{0};
    std::atomic<bool> m_bDirty{false};
    std::atomic<bool> m_bRepaint{false};
    std::atomic<int32_t> m_nPendingRow{kNoPendingRow};
    std::atomic<int> m_nSelection{-1};
    int m_nColumns = 0;
    int m_nRows = 0;
    bool m_bAllStale = true;
    int m_nStaleFirst = -1; // a range of stale rows, -1 when none
    int m_nStaleLast = -1;
    std::vector<int> m_staleRows; // single rows marked stale, scattered anywhere
    bool m_bBulkHeights = false;
    std::vector<int> m_heights;
    std::vector<int64_t> m_sums;

    int64_t m_nVPos = 0;
    int m_nHPos = 0;
    double m_dVScale = 1.0;

    // A header border being dragged: its column and the press point.
    int m_nDragColumn = -1;
    int m_nDragStartX = 0;
    int m_nDragStartWidth = 0;
    int m_nHeaderPress = -1;

    int m_nRefreshes = 0;
    int m_nPaints = 0;
    int m_nExposeCopies = 0;
    // Something changed since the last paint: the next one paints it all.
    bool m_bBufferStale = true;
    int m_nMeasuredRows = 0;
    std::chrono::nanoseconds m_longestPaintHold{0};
};

// A double or right click on a list whose owner opens an editor or a menu for
// it: handler(code, row, column) runs after the click's own handling, at the
// row and column under the pointer. The answer for the list's notification:
// 1 for a right click, which the owner takes; 0 for anything else, and for
// other codes, which are not handed on.
int ZtQueueListClick(QObject* owner, CQelMultiLineList* list, int code,
                     const std::function<void(int code, int row, int column)>& handler);
