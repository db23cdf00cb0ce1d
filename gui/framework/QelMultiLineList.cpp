#include "gui/framework/QelMultiLineList.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <QWheelEvent>

namespace {

using Clock = std::chrono::steady_clock;

// The data lock of a paint, timed: the control keeps the longest hold.
class CPaintLockHolder {
public:
    CPaintLockHolder(CQelMLLDataInterface* data, std::chrono::nanoseconds& longest)
        : m_pData(data), m_longest(longest), m_start(Clock::now()) {
        m_pData->Lock(__FILE__, __LINE__);
    }
    ~CPaintLockHolder() {
        m_pData->Unlock();
        m_longest = std::max(m_longest, std::chrono::nanoseconds(Clock::now() - m_start));
    }

private:
    CQelMLLDataInterface* m_pData;
    std::chrono::nanoseconds& m_longest;
    Clock::time_point m_start;
};

} // namespace

CQelMultiLineList::CQelMultiLineList(QWidget* parent, int id) : QWidget(parent), m_nId(id) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent); // nothing is erased: all painting goes through the back buffer
    m_rowFont = parent != nullptr ? parent->font() : QApplication::font();
    m_headerFont = m_rowFont;
    m_headerFont.setWeight(QFont::Bold);
    setFont(m_rowFont);
    m_pVBar = new QScrollBar(Qt::Vertical, this);
    m_pHBar = new QScrollBar(Qt::Horizontal, this);
    m_pVBar->setObjectName(QStringLiteral("10002"));
    m_pHBar->setObjectName(QStringLiteral("10003"));
    for (QScrollBar* bar : {m_pVBar, m_pHBar}) {
        bar->setEnabled(false);
        bar->hide();
        bar->setFocusPolicy(Qt::NoFocus);
    }
    auto codeOf = [](int action) {
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            return int(eLineDown);
        case QAbstractSlider::SliderSingleStepSub:
            return int(eLineUp);
        case QAbstractSlider::SliderPageStepAdd:
            return int(ePageDown);
        case QAbstractSlider::SliderPageStepSub:
            return int(ePageUp);
        case QAbstractSlider::SliderToMinimum:
            return int(eTop);
        case QAbstractSlider::SliderToMaximum:
            return int(eBottom);
        case QAbstractSlider::SliderMove:
            return int(eThumbTrack);
        default:
            return -1;
        }
    };
    connect(m_pVBar, &QAbstractSlider::actionTriggered, this, [this, codeOf](int action) {
        const int code = codeOf(action);
        if (code >= 0)
            OnVScroll(code, m_pVBar->sliderPosition());
    });
    connect(m_pHBar, &QAbstractSlider::actionTriggered, this, [this, codeOf](int action) {
        const int code = codeOf(action);
        if (code >= 0)
            OnHScroll(code, m_pHBar->sliderPosition());
    });
    connect(m_pVBar, &QAbstractSlider::sliderReleased, this, [this] { OnVScroll(eEndScroll); });
    connect(m_pHBar, &QAbstractSlider::sliderReleased, this, [this] { OnHScroll(eEndScroll); });
    connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    m_measureDevice.SetMeasure(&m_measure, true);
    m_recorder.SetMeasure(&m_measure, false);
    setMouseTracking(true);
    LayoutChildren();
    m_timer.start(eTimerMs);
}

CQelMultiLineList::~CQelMultiLineList() {
    m_timer.stop();
    DetachData();
}

IQelListOwner* CQelMultiLineList::Owner() const {
    if (m_pOwner != nullptr)
        return m_pOwner;
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget())
        if (auto* owner = dynamic_cast<IQelListOwner*>(w))
            return owner;
    return nullptr;
}

// ---- data

void CQelMultiLineList::SetData(CQelMLLDataInterface* data) {
    DetachData();
    if (data == nullptr)
        return;
    if (data->m_pList != nullptr && data->m_pList != this)
        data->m_pList->DetachData();
    QEL_MLL_LOCK(holder, data);
    m_pData = data;
    data->m_pList = this;
    m_nColumns = data->m_nColumns;
    m_nRows = data->m_nRows;
    m_bAllStale = true;
    const int sel = data->m_nSelection < m_nRows ? data->m_nSelection : -1;
    m_nSelection = sel < 0 ? -1 : sel;
    if (sel >= 0)
        m_nPendingRow = sel;
    m_bDirty = true;
    m_bRepaint = true;
}

void CQelMultiLineList::DetachData() {
    CQelMLLDataInterface* data = m_pData;
    if (data == nullptr)
        return;
    {
        QEL_MLL_LOCK(holder, data);
        data->m_nSelection = m_nSelection;
        data->m_pList = nullptr;
        m_pData = nullptr;
        m_nRows = 0;
        m_nColumns = 0;
        m_bAllStale = true;
    }
    m_heights.clear();
    m_sums.assign(1, 0);
    m_bDirty = true;
    m_bRepaint = true;
}

void CQelMultiLineList::SetTreeMode(bool on) {
    if (m_bTreeMode == on)
        return;
    m_bTreeMode = on;
    MarkHeightsStale();
    Refresh(true);
}

void CQelMultiLineList::SetFixedFirstColumn(bool on) {
    if (m_bFixedFirstColumn == on)
        return;
    m_bFixedFirstColumn = on;
    Refresh(true);
}

void CQelMultiLineList::ShowHeader(bool show) {
    m_bHeaderVisible = show;
    Refresh(true);
}

void CQelMultiLineList::SetCurSel(int row, bool scroll) {
    QEL_MLL_LOCK(holder, m_pData);
    SetSelectionLocked(row);
    if (scroll && row >= 0)
        m_nPendingRow = row;
    Invalidate(true);
}

void CQelMultiLineList::GetScrollPos(int* horizontal, int* vertical) const {
    if (horizontal != nullptr)
        *horizontal = m_nHPos;
    if (vertical != nullptr)
        *vertical = static_cast<int>(m_nVPos);
}

void CQelMultiLineList::SetScrollPos(const int* horizontal, const int* vertical) {
    if (horizontal != nullptr)
        m_nHPos = std::max(0, *horizontal);
    if (vertical != nullptr)
        m_nVPos = std::max(0, *vertical);
    Refresh(true);
}

void CQelMultiLineList::EnsureVisible(int row) {
    QEL_MLL_LOCK(holder, m_pData);
    m_nPendingRow = row;
    Invalidate(false);
}

void CQelMultiLineList::Invalidate(bool full) {
    if (full)
        m_bDirty = true;
    m_bRepaint = true;
}

void CQelMultiLineList::SetColumnWidth(int column, int width) {
    if (m_pData != nullptr)
        m_pData->StoreColumnWidth(column, width);
    MarkHeightsStale();
    Invalidate(true);
}

int CQelMultiLineList::EndUpdate() {
    int count = --m_nUpdateSuspend;
    if (count < 0) {
        m_nUpdateSuspend = 0;
        count = 0;
    }
    if (count == 0)
        Invalidate(true);
    return count;
}

// ---- row heights: a Fenwick tree gives a row's top and the row at a height in O(log n)

void CQelMultiLineList::SetCounts(int columns, int rows) {
    m_nColumns = columns;
    m_nRows = rows;
}

void CQelMultiLineList::MarkHeightsStale() {
    m_bAllStale = true;
}

void CQelMultiLineList::MarkRowsStale(int first, int last) {
    if (m_bAllStale || first >= last)
        return;
    if (last - first == 1) {
        // Rows changed here and there are kept one by one; when they become
        // many, one full measure costs less.
        if (m_staleRows.size() >= 4096 &&
            m_staleRows.size() * 16 >= static_cast<size_t>(std::max(m_nRows, 1)))
            m_bAllStale = true;
        else
            m_staleRows.push_back(first);
        return;
    }
    if (m_nStaleFirst < 0) {
        m_nStaleFirst = first;
        m_nStaleLast = last;
    } else {
        m_nStaleFirst = std::min(m_nStaleFirst, first);
        m_nStaleLast = std::max(m_nStaleLast, last);
    }
}

void CQelMultiLineList::StoreRowHeight(int row, int height) {
    if (row < 0 || row >= static_cast<int>(m_heights.size()))
        return;
    ++m_nMeasuredRows;
    const int old = m_heights[row];
    m_heights[row] = height;
    if (!m_bBulkHeights && old != height)
        AddToSums(row, height - old);
}

int CQelMultiLineList::GetStoredRowHeight(int row) const {
    return row >= 0 && row < static_cast<int>(m_heights.size()) ? m_heights[row] : 0;
}

void CQelMultiLineList::RebuildSums() {
    const size_t n = m_heights.size();
    m_sums.assign(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
        m_sums[i] += m_heights[i - 1];
        const size_t up = i + (i & (~i + 1));
        if (up <= n)
            m_sums[up] += m_sums[i];
    }
}

void CQelMultiLineList::AddToSums(int row, int64_t delta) {
    for (size_t i = static_cast<size_t>(row) + 1; i < m_sums.size(); i += i & (~i + 1))
        m_sums[i] += delta;
}

int64_t CQelMultiLineList::PrefixSum(int rows) const {
    int64_t sum = 0;
    for (size_t i = std::min(static_cast<size_t>(std::max(rows, 0)), m_heights.size()); i > 0;
         i -= i & (~i + 1))
        sum += m_sums[i];
    return sum;
}

int64_t CQelMultiLineList::TotalHeight() const {
    return PrefixSum(static_cast<int>(m_heights.size()));
}

int64_t CQelMultiLineList::RowTop(int row) const {
    return PrefixSum(row);
}

int CQelMultiLineList::RowAtContentY(int64_t y) const {
    // The first row whose cumulative bottom exceeds y; rows of height 0 are never found.
    if (y < 0)
        return -1;
    size_t pos = 0;
    int64_t rest = y;
    size_t step = 1;
    while (step * 2 <= m_heights.size())
        step *= 2;
    for (; step > 0; step /= 2) {
        if (pos + step <= m_heights.size() && m_sums[pos + step] <= rest) {
            pos += step;
            rest -= m_sums[pos];
        }
    }
    return pos < m_heights.size() ? static_cast<int>(pos) : -1;
}

bool CQelMultiLineList::MeasureStale() {
    if (m_pData == nullptr || UpdatesSuspended())
        return true;
    const int rows = std::max(m_nRows, 0);
    const int old = static_cast<int>(m_heights.size());
    if (old != rows) {
        m_heights.resize(rows, 0);
        if (rows > old)
            MarkRowsStale(old, rows);
        if (!m_bAllStale)
            RebuildSums();
    }
    if (!m_bAllStale && m_nStaleFirst < 0 && m_staleRows.empty())
        return true;
    // Heights come from the measure's kept heights; one not kept yet is
    // guessed and noted, and the rows stay stale until it is measured.
    const int misses = m_measure.Misses();
    const int measuredRows = m_nMeasuredRows;
    {
        QImage scratch;
        std::optional<QPainter> painter;
        if (!m_measureDevice.paintingActive()) {
            painter.emplace(&m_measureDevice);
        } else { // measured again from inside a measure: directly
            scratch = QImage(1, 1, QImage::Format_RGB32);
            painter.emplace(&scratch);
        }
        QPainter& dc = *painter;
        dc.setFont(m_rowFont);
        if (m_bAllStale) {
            m_bBulkHeights = true;
            m_pData->RecalcRowHeights(dc);
            m_bBulkHeights = false;
            RebuildSums();
        } else {
            if (m_nStaleFirst >= 0) {
                const int first = m_nStaleFirst, last = std::min(m_nStaleLast, rows);
                // Many stale rows are cheaper summed once than updated one by one.
                m_bBulkHeights = (last - first) > rows / 16;
                m_pData->RecalcRowRange(dc, first, last);
                if (m_bBulkHeights)
                    RebuildSums();
                m_bBulkHeights = false;
            }
            std::sort(m_staleRows.begin(), m_staleRows.end());
            m_staleRows.erase(std::unique(m_staleRows.begin(), m_staleRows.end()), m_staleRows.end());
            for (int row : m_staleRows)
                if (row < rows && (m_nStaleFirst < 0 || row < m_nStaleFirst || row >= m_nStaleLast))
                    m_pData->RecalcRowRange(dc, row, row + 1);
        }
    }
    if (!m_measureDevice.paintingActive())
        m_measureDevice.Clear();
    if (m_measure.Misses() != misses) {
        m_nMeasuredRows = measuredRows; // the same rows are measured again once the noted texts are
        return false;
    }
    m_bAllStale = false;
    m_nStaleFirst = m_nStaleLast = -1;
    m_staleRows.clear();
    return true;
}

void CQelMultiLineList::EnsureMeasured() {
    if (MeasureStale())
        return;
    // Texts that appeared since the heights were prepared outside the lock
    // (PrepareHeights): measured here, under it, with no guessing, so the
    // rows are measured whatever the measure keeps.
    m_measure.MeasureNoted(true);
    m_measureDevice.SetMeasure(&m_measure, false);
    MeasureStale();
    m_measureDevice.SetMeasure(&m_measure, true);
}

void CQelMultiLineList::PrepareHeights() {
    if (m_pData == nullptr || UpdatesSuspended())
        return;
    bool measured;
    {
        QEL_MLL_LOCK(holder, m_pData);
        measured = MeasureStale();
    }
    if (measured) {
        m_measure.Trim();
        return;
    }
    // the texts whose heights were guessed are measured after the lock; the
    // next hold measures their rows again from the kept heights
    m_measure.MeasureNoted(false);
}

void CQelMultiLineList::MeasureRows() {
    if (UpdatesSuspended() || m_pData == nullptr)
        return;
    PrepareHeights();
    QEL_MLL_LOCK(holder, m_pData);
    EnsureMeasured();
}

// ---- geometry

int CQelMultiLineList::HeaderHeight() const {
    return m_bHeaderVisible ? QFontMetrics(m_headerFont).height() + 6 : 0;
}

QRect CQelMultiLineList::GetDataRect() const {
    QRect r = rect();
    r.setTop(r.top() + HeaderHeight());
    if (m_pVBar->isVisible())
        r.setRight(r.right() - m_pVBar->width());
    if (m_pHBar->isVisible())
        r.setBottom(r.bottom() - m_pHBar->height());
    return r;
}

void CQelMultiLineList::LayoutChildren() {
    if (UpdatesSuspended())
        return;
    const int sbw = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int top = HeaderHeight();
    const bool h = !m_pHBar->isHidden(), v = !m_pVBar->isHidden();
    m_pVBar->setGeometry(width() - sbw, top, sbw, std::max(0, height() - top - (h ? sbw : 0)));
    m_pHBar->setGeometry(0, height() - sbw, std::max(0, width() - (v ? sbw : 0)), sbw);
}

int CQelMultiLineList::ColumnWidthLocked(int column) const {
    return m_pData != nullptr ? m_pData->GetColumnWidth(column) : 100;
}

int64_t CQelMultiLineList::ColumnsWidthLocked() const {
    int64_t width = 0;
    for (int c = 0; c < m_nColumns; ++c)
        width += ColumnWidthLocked(c);
    return width;
}

void CQelMultiLineList::ClampVertical() {
    const int64_t limit = std::max<int64_t>(0, TotalHeight() - VisibleHeight());
    m_nVPos = std::clamp<int64_t>(m_nVPos, 0, limit);
}

void CQelMultiLineList::SetVerticalPosition(int64_t position) {
    m_nVPos = std::max<int64_t>(0, position);
}

// ---- refresh

bool CQelMultiLineList::UpdateHeader(bool keepVisibility) {
    if (UpdatesSuspended())
        return false;
    m_header.resize(static_cast<size_t>(std::max(m_nColumns, 0)));
    for (int c = 0; c < m_nColumns; ++c) {
        HeaderItem& item = m_header[c];
        CQelString title;
        int width = 100;
        if (m_pData != nullptr)
            m_pData->GetColumn(c, &title, &width);
        if (!(item.title == title)) {
            item.title = title;
            item.shownWidth = -1;
        }
        item.width = width;
    }
    bool changed = false;
    // Vertical bar: values are scaled down to at most 32000 units.
    const int64_t total = TotalHeight(), visible = VisibleHeight();
    if (total > visible) {
        if (!keepVisibility && m_pVBar->isHidden()) {
            m_pVBar->setEnabled(true);
            m_pVBar->show();
            changed = true;
        }
        m_dVScale = total <= 32000 ? 1.0 : static_cast<double>(total) / 32000.0;
        const int range = static_cast<int>(std::lround(total / m_dVScale));
        const int page = static_cast<int>(std::lround(visible / m_dVScale));
        const int pos = static_cast<int>(std::lround(m_nVPos / m_dVScale));
        if (m_pVBar->maximum() != std::max(0, range - page) || m_pVBar->pageStep() != page)
            m_pVBar->setRange(0, std::max(0, range - page));
        if (m_pVBar->pageStep() != page)
            m_pVBar->setPageStep(page);
        if (m_pVBar->value() != pos) {
            const QSignalBlocker block(m_pVBar);
            m_pVBar->setValue(pos);
        }
    } else {
        m_dVScale = 1.0;
        if (!keepVisibility && !m_pVBar->isHidden()) {
            m_pVBar->hide();
            m_pVBar->setEnabled(false);
            changed = true;
        }
    }
    const int64_t width = ColumnsWidthLocked();
    const int visibleWidth = GetDataRect().width();
    if (width > visibleWidth || m_nHPos != 0) {
        if (!keepVisibility && m_pHBar->isHidden()) {
            m_pHBar->setEnabled(true);
            m_pHBar->show();
            changed = true;
        }
        const int range = static_cast<int>(std::max<int64_t>(width, visibleWidth + m_nHPos));
        if (m_pHBar->maximum() != range - visibleWidth)
            m_pHBar->setRange(0, std::max(0, range - visibleWidth));
        if (m_pHBar->pageStep() != visibleWidth)
            m_pHBar->setPageStep(std::max(1, visibleWidth));
        if (m_pHBar->value() != m_nHPos) {
            const QSignalBlocker block(m_pHBar);
            m_pHBar->setValue(m_nHPos);
        }
    } else if (!keepVisibility && !m_pHBar->isHidden()) {
        m_pHBar->hide();
        m_pHBar->setEnabled(false);
        changed = true;
    }
    return changed;
}

bool CQelMultiLineList::Refresh(bool full) {
    ++m_nRefreshes;
    m_bBufferStale = true;
    update();
    QEL_MLL_LOCK(holder, m_pData);
    if (m_pData != nullptr)
        EnsureMeasured();
    else
        m_header.clear();
    ClampVertical();
    if (full)
        LayoutChildren();
    bool changed = UpdateHeader(!full);
    if (changed) {
        if (full)
            LayoutChildren();
        ClampVertical();
        UpdateHeader(!full);
    }
    return changed;
}

void CQelMultiLineList::Tick() {
    PrepareHeights();
    {
        QEL_MLL_LOCK(holder, m_pData);
        const int32_t pending = m_nPendingRow.exchange(kNoPendingRow);
        if (pending != kNoPendingRow && !UpdatesSuspended())
            ScrollRowIntoView(pending);
        else if (pending != kNoPendingRow)
            m_nPendingRow = pending;
        if (m_bDirty || m_bRepaint) {
            const bool full = m_bDirty.exchange(false);
            m_bRepaint = false;
            Refresh(full);
        }
    }
    if (m_pData != nullptr)
        m_pData->OnTimerTick(1);
}

int CQelMultiLineList::ScrollRowIntoView(int row) {
    QEL_MLL_LOCK(holder, m_pData);
    EnsureMeasured();
    if (row < 0 || row >= static_cast<int>(m_heights.size()))
        return -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int64_t top = RowTop(row), h = m_heights[row], visible = VisibleHeight();
        bool changed = false;
        if (top < m_nVPos) {
            m_nVPos = top;
            changed = Refresh(true);
        } else if (top + h > m_nVPos + visible) {
            m_nVPos = h < visible ? top + h - visible : top;
            changed = Refresh(true);
        }
        if (!changed)
            break;
    }
    return 0;
}

void CQelMultiLineList::ApplyPendingScroll() {
    const int32_t row = m_nPendingRow.load();
    if (row != kNoPendingRow && row >= 0 && row < static_cast<int>(m_heights.size())) {
        const int64_t top = RowTop(row), h = m_heights[row], visible = VisibleHeight();
        if (top < m_nVPos)
            m_nVPos = top;
        else if (top + h > m_nVPos + visible)
            m_nVPos = h < visible ? top + h - visible : top;
    }
    ClampVertical();
}

bool CQelMultiLineList::GetCellRect(int row, int column, QRect* cell, QRect* visible, bool indent,
                                    int* scrollLeft) {
    if (m_pData == nullptr)
        return false;
    PrepareHeights();
    QEL_MLL_LOCK(holder, m_pData);
    EnsureMeasured();
    if (row < 0 || row >= static_cast<int>(m_heights.size()) || column < 0 || column >= m_nColumns)
        return false;
    int spanCols = 1, spanRows = 1;
    m_pData->GetUnionRectOffset(row, column, &spanCols, &spanRows);
    if (spanCols < 1 || spanRows < 1)
        return false;
    const QRect data = GetDataRect();
    const int64_t top = RowTop(row) - m_nVPos;
    const int64_t height = RowTop(std::min(row + spanRows, static_cast<int>(m_heights.size()))) - RowTop(row);
    int64_t left = -m_nHPos;
    for (int c = 0; c < column; ++c)
        left += ColumnWidthLocked(c);
    int64_t width = 0;
    for (int c = column; c < std::min(column + spanCols, m_nColumns); ++c)
        width += ColumnWidthLocked(c);
    if (m_bFixedFirstColumn && column == 0)
        left = 0;
    QRect r(data.left() + static_cast<int>(left), data.top() + static_cast<int>(top), static_cast<int>(width),
            static_cast<int>(height));
    if (indent) {
        const int in = m_pData->GetItemIndent(row, column, nullptr);
        r.setLeft(std::min(r.left() + in, r.right() + 1));
    }
    const int scrollArea = data.left() + (m_bFixedFirstColumn ? ColumnWidthLocked(0) : 0);
    QRect v = r.intersected(data);
    if (m_bFixedFirstColumn && column > 0 && v.left() < scrollArea)
        v.setLeft(scrollArea);
    if (cell != nullptr)
        *cell = r;
    if (visible != nullptr)
        *visible = v;
    if (scrollLeft != nullptr)
        *scrollLeft = scrollArea;
    return true;
}

bool CQelMultiLineList::EnsureCellVisible(int row, int column, bool indent) {
    if (UpdatesSuspended()) {
        Invalidate(true);
        m_nPendingRow = row;
        return false;
    }
    QRect cell, visible;
    int scrollLeft = 0;
    if (!GetCellRect(row, column, &cell, &visible, indent, &scrollLeft))
        return false;
    const QRect data = GetDataRect();
    const int areaLeft = (m_bFixedFirstColumn && column > 0) ? scrollLeft : data.left();
    if (cell.left() >= areaLeft && cell.right() <= data.right() && cell.top() >= data.top() &&
        cell.bottom() <= data.bottom())
        return true;
    const int old = m_nHPos;
    if (cell.left() < areaLeft)
        m_nHPos -= areaLeft - cell.left();
    else if (cell.right() > data.right())
        m_nHPos += cell.width() <= data.right() - areaLeft + 1 ? cell.right() - data.right()
                                                               : cell.left() - areaLeft;
    m_nHPos = std::max(0, m_nHPos);
    if (m_nHPos != old)
        Refresh(true);
    return ScrollRowIntoView(row) == 0;
}

int CQelMultiLineList::HitTest(QPoint point, int* column, QRect* cell, QPoint* contentPoint) {
    if (column != nullptr)
        *column = -1;
    if (m_pData == nullptr)
        return -1;
    QEL_MLL_LOCK(holder, m_pData);
    ApplyPendingScroll();
    EnsureMeasured();
    const QRect data = GetDataRect();
    if (!data.contains(point))
        return -1;
    const QPoint content(point.x() + m_nHPos - data.left(),
                         static_cast<int>(point.y() + m_nVPos - data.top()));
    if (contentPoint != nullptr)
        *contentPoint = content;
    const int row = RowAtContentY(static_cast<int64_t>(point.y() - data.top()) + m_nVPos);
    int col = -1;
    int64_t left = 0;
    if (m_bFixedFirstColumn && m_nColumns > 0 && point.x() - data.left() < ColumnWidthLocked(0)) {
        col = 0;
    } else {
        for (int c = 0; c < m_nColumns; ++c) {
            const int w = ColumnWidthLocked(c);
            if (content.x() >= left && content.x() < left + w) {
                col = c;
                break;
            }
            left += w;
        }
    }
    if (column != nullptr)
        *column = col;
    if (cell != nullptr && row >= 0 && col >= 0)
        *cell = QRect(static_cast<int>(left), static_cast<int>(RowTop(row)), ColumnWidthLocked(col),
                      m_heights[row]);
    return row;
}

// ---- painting

void CQelMultiLineList::paintEvent(QPaintEvent* event) {
    // A part of the list uncovered (a tooltip or a window gone from over it)
    // while nothing changed is copied from the last paint; a change always
    // repaints the whole list (Refresh asks for it).
    const QRect shown =
        QRect(QPoint(0, 0), GetDataRect().bottomRight()); // the header and rows, no scroll bar
    if (!m_bBufferStale && m_backBuffer.size() == size() && event != nullptr &&
        !event->rect().contains(shown)) {
        ++m_nExposeCopies;
        QPainter screen(this);
        screen.drawImage(event->rect().topLeft(), m_backBuffer, event->rect());
        return;
    }
    m_bBufferStale = false;
    ++m_nPaints;
    if (m_backBuffer.size() != size())
        m_backBuffer = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    const QRect data = GetDataRect();
    {
        QPainter dc(&m_backBuffer);
        dc.setFont(m_rowFont);
        if (m_pData == nullptr) {
            dc.fillRect(data, palette().base());
        } else {
            // The visible rows are painted under the lock into a recording,
            // which keeps their texts unlaid-out; the recording is laid out
            // (through the cache of this list's text layouts) and rasterised
            // after the lock is released, so a filler waits only for the copy.
            PrepareHeights();
            m_recorder.Clear();
            {
                QPainter recorder(&m_recorder);
                recorder.setFont(m_rowFont);
                CPaintLockHolder holder(m_pData, m_longestPaintHold);
                ApplyPendingScroll();
                EnsureMeasured();
                PaintRows(recorder, data);
            }
            m_recorder.Play(dc, m_textCache);
        }
        if (m_pVBar->isVisible() && m_pHBar->isVisible())
            dc.fillRect(QRect(data.right() + 1, data.bottom() + 1, width() - data.right() - 1,
                              height() - data.bottom() - 1),
                        palette().button());
        PaintHeader(dc);
    }
    QPainter screen(this);
    screen.drawImage(0, 0, m_backBuffer);
}

QString CQelMultiLineList::PaintedHeaderTitle(int column) const {
    if (column < 0 || column >= static_cast<int>(m_header.size()))
        return QString();
    const HeaderItem& item = m_header[column];
    if (item.shownWidth == item.width)
        return item.shown;
    const QString title = QString::fromUtf8(item.title.CStr(), item.title.Length());
    // a title that does not fit keeps its start: the end gives way to "…"
    item.shown = QFontMetrics(m_headerFont).elidedText(title, Qt::ElideRight, std::max(0, item.width - 8));
    item.shownWidth = item.width;
    return item.shown;
}

int CQelMultiLineList::HeaderColumnAt(int x) const {
    const QRect data = GetDataRect();
    if (m_bFixedFirstColumn && !m_header.empty() && x >= data.left() && x < data.left() + m_header[0].width)
        return 0;
    int left = data.left() - m_nHPos;
    for (size_t c = 0; c < m_header.size(); ++c) {
        if (x >= left && x < left + m_header[c].width)
            return static_cast<int>(c);
        left += m_header[c].width;
    }
    return -1;
}

QString CQelMultiLineList::HeaderToolTipAt(QPoint point) const {
    if (point.y() < 0 || point.y() >= HeaderHeight())
        return QString();
    const int c = HeaderColumnAt(point.x());
    if (c < 0)
        return QString();
    const QString title = QString::fromUtf8(m_header[c].title.CStr(), m_header[c].title.Length());
    return PaintedHeaderTitle(c) != title ? title : QString();
}

bool CQelMultiLineList::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = HeaderToolTipAt(help->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    return QWidget::event(event);
}

void CQelMultiLineList::PaintHeader(QPainter& dc) {
    const int h = HeaderHeight();
    if (h == 0)
        return;
    const QRect data = GetDataRect();
    dc.save();
    dc.setFont(m_headerFont);
    dc.fillRect(QRect(0, 0, width(), h), palette().button());
    const auto paintItem = [&](size_t c, int x) {
        const QRect item(x, 0, m_header[c].width, h);
        const QString title = QString::fromUtf8(m_header[c].title.CStr(), m_header[c].title.Length());
        const QString shown = PaintedHeaderTitle(static_cast<int>(c));
        dc.setPen(palette().buttonText().color());
        // a whole title is centred; an elided one starts at the item's left
        m_textCache.Draw(dc, item.adjusted(4, 0, -4, 0),
                         (shown == title ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter)) |
                             Qt::TextSingleLine,
                         shown);
        dc.setPen(QColor(kGrid));
        dc.drawLine(item.right(), 2, item.right(), h - 3);
    };
    int x = data.left() - m_nHPos;
    for (size_t c = 0; c < m_header.size(); ++c) {
        if (!(m_bFixedFirstColumn && c == 0))
            paintItem(c, x);
        x += m_header[c].width;
    }
    if (m_bFixedFirstColumn && !m_header.empty()) {
        // the fixed column's title stays in place over the scrolled ones, with its separator
        dc.fillRect(QRect(0, 0, data.left() + m_header[0].width, h), palette().button());
        paintItem(0, data.left());
        if (m_nHPos > 0) {
            dc.setPen(QColor(kGrid));
            const int right = data.left() + m_header[0].width - 1;
            dc.drawLine(right, 0, right, h - 1);
        }
    }
    dc.setPen(QColor(kGrid));
    dc.drawLine(0, h - 1, width(), h - 1);
    dc.restore();
}

void CQelMultiLineList::FitColumnsToContent(int cap, int minWidth) {
    if (m_pData == nullptr)
        return;
    // The titles and the visible cells' texts are copied under the data
    // lock and measured after it; only cells whose data measures them
    // itself (GetCellWidth) are measured under it.
    struct SCellText {
        int column;
        int padding;
        QString text;
    };
    std::vector<SCellText> texts;
    std::vector<QString> titles;
    std::vector<int> widths;
    {
        PrepareHeights();
        QEL_MLL_LOCK(holder, m_pData);
        EnsureMeasured();
        const int columns = m_pData->GetColumnCount();
        widths.assign(static_cast<size_t>(std::max(columns, 0)), minWidth);
        for (int c = 0; c < columns; ++c)
            titles.push_back(QString::fromUtf8(m_pData->GetColumnTitle(c).CStr()));
        std::optional<QImage> scratch;
        std::optional<QPainter> dc;
        const int rows = static_cast<int>(m_heights.size());
        const int64_t height = std::max<int64_t>(VisibleHeight(), 1);
        for (int row = std::max(0, RowAtContentY(m_nVPos)); row >= 0 && row < rows; ++row) {
            if (RowTop(row) - m_nVPos > height)
                break;
            if (m_heights[row] <= 0)
                continue;
            for (int c = 0; c < columns; ++c) {
                int spanCols = 1, spanRows = 1;
                m_pData->GetUnionRectOffset(row, c, &spanCols, &spanRows);
                if (spanCols != 1 || spanRows != 1)
                    continue; // a spanned cell says nothing of one column
                SCellText cell{c, 0, QString()};
                if (m_pData->GetCellWidthText(row, c, &cell.text, &cell.padding)) {
                    texts.push_back(std::move(cell));
                    continue;
                }
                if (!dc) {
                    scratch.emplace(1, 1, QImage::Format_RGB32);
                    dc.emplace(&*scratch);
                    dc->setFont(m_rowFont);
                }
                widths[c] = std::max(widths[c], m_pData->GetCellWidth(*dc, row, c));
            }
        }
    }
    const QFontMetrics header(m_headerFont);
    for (size_t c = 0; c < titles.size() && c < widths.size(); ++c)
        widths[c] = std::max(widths[c], header.horizontalAdvance(titles[c]) + 14);
    const QFontMetrics rowMetrics(m_rowFont);
    for (const SCellText& cell : texts) {
        int widest = 0;
        for (const QString& line : cell.text.split(QLatin1Char('\n')))
            widest = std::max(widest, rowMetrics.horizontalAdvance(line));
        widths[cell.column] = std::max(widths[cell.column], widest + cell.padding);
    }
    {
        QEL_MLL_LOCK(holder, m_pData);
        const int columns = std::min(m_pData->GetColumnCount(), static_cast<int>(widths.size()));
        for (int c = 0; c < columns; ++c)
            m_pData->StoreColumnWidth(c, std::min(widths[c], std::max(cap, minWidth)));
    }
    MarkHeightsStale();
    Refresh(true);
}

void CQelMultiLineList::PaintRows(QPainter& dc, const QRect& data) {
    dc.fillRect(data, Qt::white);
    dc.setClipRect(data);
    const int rows = static_cast<int>(m_heights.size());
    int first = RowAtContentY(m_nVPos);
    if (first < 0) {
        dc.setClipping(false);
        return;
    }
    // Cells covered by a span from an earlier row start the paint at that row.
    for (int c = 0; c < m_nColumns; ++c) {
        int dc_ = 1, dr = 1;
        m_pData->GetUnionRectOffset(first, c, &dc_, &dr);
        if (dr < 0 && first + dr >= 0)
            first += dr;
    }
    // The stripe counter: rows of positive height before the first painted one.
    // Counting them is O(first) only when the list has hidden rows; else it is
    // the row number itself.
    int parity = m_pData->GetRowNumberBase();
    if (m_bTreeMode) {
        for (int r = 0; r < first; ++r)
            if (m_heights[r] > 0)
                ++parity;
    } else {
        parity += first;
    }
    const int sel = GetCurSel();
    for (int row = first; row < rows; ++row) {
        const int64_t top = data.top() + RowTop(row) - m_nVPos;
        if (top > data.bottom())
            break;
        const int h = m_heights[row];
        if (h > 0) {
            int left = data.left() - m_nHPos;
            for (int c = 0; c < m_nColumns; ++c) {
                const int w = ColumnWidthLocked(c);
                if (c + 1 == m_nColumns && row == sel && left + w <= data.right())
                    dc.fillRect(QRect(left + w, static_cast<int>(top), data.right() - left - w + 1, h - 1),
                                palette().highlight());
                if (left <= data.right() && left + w >= data.left())
                    PaintCell(dc, data, row, c, left, top, h, parity, false);
                left += w;
            }
            if (m_bFixedFirstColumn && m_nColumns > 0) {
                PaintCell(dc, data, row, 0, data.left(), top, h, parity, true);
                if (m_nHPos > 0) {
                    // the line between the fixed column and the scrolled cells under it
                    const int right = data.left() + ColumnWidthLocked(0) - 1;
                    dc.setPen(QColor(kGrid));
                    dc.drawLine(right, static_cast<int>(top), right, static_cast<int>(top) + h - 1);
                }
            }
            ++parity;
        }
    }
    dc.setClipping(false);
}

void CQelMultiLineList::PaintCell(QPainter& dc, const QRect& data, int row, int column, int left, int64_t top,
                                  int rowHeight, int parity, bool fixedPass) {
    int spanCols = 1, spanRows = 1;
    m_pData->GetUnionRectOffset(row, column, &spanCols, &spanRows);
    if (spanCols < 1 || spanRows < 1)
        return;
    int width = ColumnWidthLocked(column);
    for (int c = column + 1; c < std::min(column + spanCols, m_nColumns); ++c)
        width += ColumnWidthLocked(c);
    int height = rowHeight;
    const int rows = static_cast<int>(m_heights.size());
    for (int r = row + 1; r < std::min(row + spanRows, rows); ++r)
        height += m_heights[r];
    if (height <= 0)
        return;
    const QRect cell(left, static_cast<int>(top), width, height);
    const QRect body(left, static_cast<int>(top), width, height - 1);
    if (fixedPass)
        dc.fillRect(cell.adjusted(0, -1, 0, 1), (parity & 1) ? QColor(kStripe) : QColor(Qt::white));
    else if (parity & 1)
        dc.fillRect(body, QColor(kStripe));
    const int sel = GetCurSel();
    const bool selected = sel >= row && sel < row + spanRows;
    if (selected) {
        QRect hl = body;
        if (m_bTreeMode && column == 0)
            hl.setLeft(std::min(hl.left() + m_pData->GetItemIndent(row, 0, nullptr), hl.right() + 1));
        dc.fillRect(hl, palette().highlight());
        dc.setPen(palette().highlightedText().color());
    } else {
        dc.setPen(palette().text().color());
    }
    m_pData->DrawCell(dc, cell, row, column, selected);
    dc.setPen(QColor(kGrid));
    const bool treeColumn = m_bTreeMode && column == 0;
    if (!treeColumn) {
        dc.drawLine(cell.left() - 1, cell.top() - 1, cell.right(), cell.top() - 1);
        dc.drawLine(cell.left() - 1, cell.bottom(), cell.right(), cell.bottom());
    }
    if (!(treeColumn && spanCols >= m_nColumns))
        dc.drawLine(cell.right() - 1, cell.top(), cell.right() - 1, cell.bottom());
    (void)data;
}

// ---- scrolling

void CQelMultiLineList::ScrollDoneStep(int code) {
    if (m_pData != nullptr)
        m_pData->OnColumnResized(code == eEndScroll ? 1 : 0);
    Invalidate(code == eEndScroll);
    Tick();
}

void CQelMultiLineList::OnVScroll(int code, int barPosition) {
    {
        PrepareHeights();
        QEL_MLL_LOCK(holder, m_pData);
        EnsureMeasured();
        const int64_t total = TotalHeight(), visible = VisibleHeight();
        const int rows = static_cast<int>(m_heights.size());
        switch (code) {
        case eLineDown: {
            const int firstVisible = RowAtContentY(m_nVPos);
            if (firstVisible >= 0 && total - RowTop(firstVisible) > visible)
                m_nVPos = std::min(m_nVPos + m_heights[firstVisible], total - visible);
            break;
        }
        case eLineUp: {
            int firstVisible = RowAtContentY(m_nVPos);
            if (firstVisible < 0)
                firstVisible = rows;
            const int prev = NextVisibleRow(firstVisible, -1);
            m_nVPos -= m_heights.empty() ? 0 : m_heights[prev < 0 ? 0 : prev];
            break;
        }
        case ePageUp:
            m_nVPos -= visible;
            break;
        case ePageDown:
            m_nVPos = std::min(m_nVPos + visible, std::max<int64_t>(0, total - visible));
            break;
        case eThumbPosition:
        case eThumbTrack:
            m_nVPos = std::llround(barPosition * m_dVScale);
            break;
        case eTop:
            m_nVPos = 0;
            break;
        case eBottom:
            m_nVPos = total - visible;
            break;
        default:
            break;
        }
        m_nVPos = std::max<int64_t>(0, m_nVPos);
        if (m_pVBar != nullptr && code != eEndScroll) {
            const QSignalBlocker block(m_pVBar);
            m_pVBar->setSliderPosition(static_cast<int>(std::lround(m_nVPos / m_dVScale)));
        }
    }
    ScrollDoneStep(code);
}

void CQelMultiLineList::OnHScroll(int code, int barPosition) {
    const int visible = GetDataRect().width();
    switch (code) {
    case eLineUp:
        m_nHPos -= 25;
        break;
    case eLineDown:
        m_nHPos += 25;
        break;
    case ePageUp:
        m_nHPos -= visible;
        break;
    case ePageDown:
        m_nHPos += visible;
        break;
    case eThumbPosition:
    case eThumbTrack:
        m_nHPos = barPosition;
        break;
    case eTop:
        m_nHPos = 0;
        break;
    case eBottom:
        m_nHPos = m_pHBar->maximum();
        break;
    default:
        break;
    }
    if (m_nHPos > 0)
        m_nHPos = std::min(m_nHPos, m_pHBar->maximum());
    m_nHPos = std::max(0, m_nHPos);
    if (code != eEndScroll) {
        const QSignalBlocker block(m_pHBar);
        m_pHBar->setSliderPosition(m_nHPos);
    }
    ScrollDoneStep(code);
}

void CQelMultiLineList::wheelEvent(QWheelEvent* event) {
    if (event->angleDelta().y() == 0)
        return QWidget::wheelEvent(event);
    OnVScroll(event->angleDelta().y() < 0 ? eLineDown : eLineUp);
    event->accept();
}

void CQelMultiLineList::changeEvent(QEvent* event) {
    // the palette, the font or the enabled state change what is painted
    m_bBufferStale = true;
    QWidget::changeEvent(event);
}

void CQelMultiLineList::resizeEvent(QResizeEvent* event) {
    m_bBufferStale = true;
    QWidget::resizeEvent(event);
    LayoutChildren();
    Invalidate(true);
}

// ---- mouse

void CQelMultiLineList::NotifyParent() {
    // Posted, as a window message would be: the owner acts after the click.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (IQelListOwner* owner = Owner())
                owner->OnListCommand(this, 1);
        },
        Qt::QueuedConnection);
}

int CQelMultiLineList::HeaderBorderAt(int x) const {
    const int left = GetDataRect().left() - m_nHPos;
    int edge = left;
    for (size_t c = 0; c < m_header.size(); ++c) {
        edge += m_header[c].width;
        if (std::abs(x - edge) <= 3)
            return static_cast<int>(c);
    }
    return -1;
}

void CQelMultiLineList::SelectByMouse(QMouseEvent* event, bool right) {
    const QPoint p = event->position().toPoint();
    {
        QEL_MLL_LOCK(holder, m_pData);
        int column = -1;
        QPoint content;
        const int row = HitTest(p, &column, nullptr, &content);
        SetSelectionLocked(row);
        Invalidate(true);
        if (!right && row >= 0 && column == 0 && m_bTreeMode) {
            CQelMLLDataInterface::HTreeItem* item = m_pData->GetItem(row);
            int step = 16;
            const int indent = m_pData->GetItemIndent(row, 0, &step);
            int left = 0;
            const int x = m_bFixedFirstColumn ? p.x() - GetDataRect().left() : content.x();
            if (item != nullptr && m_pData->HasChildren(item) && x >= left + indent - step &&
                x < left + indent) {
                item->expanded = item->expanded != 0 ? 0 : 1;
                MarkHeightsStale();
                MeasureRows();
            }
        }
        if (row >= 0)
            m_nPendingRow = row;
    }
    setFocus(Qt::MouseFocusReason);
    m_nLastSelByMouse = 1;
    NotifyParent();
}

void CQelMultiLineList::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (p.y() < HeaderHeight()) {
        if (event->button() == Qt::LeftButton) {
            m_nDragColumn = HeaderBorderAt(p.x());
            m_nHeaderPress = -1;
            if (m_nDragColumn >= 0) {
                m_nDragStartX = p.x();
                m_nDragStartWidth = m_header[m_nDragColumn].width;
            } else {
                int x = GetDataRect().left() - m_nHPos;
                for (size_t c = 0; c < m_header.size(); ++c, x += m_header[c - 1].width)
                    if (p.x() >= x && p.x() < x + m_header[c].width)
                        m_nHeaderPress = static_cast<int>(c);
            }
        }
        return;
    }
    const int code = event->button() == Qt::RightButton ? NM_RCLICK : NM_CLICK;
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    if (IQelListOwner* owner = Owner(); owner != nullptr && owner->OnListNotify(this, code) != 0)
        return; // the owner vetoed the click
    SelectByMouse(event, code == NM_RCLICK);
}

void CQelMultiLineList::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (p.y() < HeaderHeight() || event->button() != Qt::LeftButton)
        return;
    if (IQelListOwner* owner = Owner(); owner != nullptr && owner->OnListNotify(this, NM_DBLCLK) != 0)
        return;
    QEL_MLL_LOCK(holder, m_pData);
    int column = -1;
    HitTest(p, &column, nullptr, nullptr);
    const int sel = GetCurSel();
    if (column == 0 && sel >= 0 && m_pData != nullptr) {
        CQelMLLDataInterface::HTreeItem* item = m_bTreeMode ? m_pData->GetItem(sel) : nullptr;
        if (item != nullptr && m_pData->HasChildren(item)) {
            item->expanded = item->expanded != 0 ? 0 : 1;
            MarkHeightsStale();
            MeasureRows();
        }
        m_nPendingRow = sel;
        Invalidate(true);
    }
}

void CQelMultiLineList::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (m_nDragColumn >= 0 && (event->buttons() & Qt::LeftButton) != 0) {
        const int width = std::max(0, m_nDragStartWidth + p.x() - m_nDragStartX);
        if (m_pData != nullptr && m_pData->GetColumnWidth(m_nDragColumn) != width) {
            m_pData->StoreColumnWidth(m_nDragColumn, width);
            m_pData->OnColumnResized(0);
            Invalidate(true);
            Tick();
        }
        return;
    }
    setCursor(p.y() < HeaderHeight() && HeaderBorderAt(p.x()) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void CQelMultiLineList::mouseReleaseEvent(QMouseEvent* event) {
    if (m_nDragColumn >= 0) {
        m_nDragColumn = -1;
        if (m_pData != nullptr)
            m_pData->OnColumnResized(1);
        MarkHeightsStale();
        Invalidate(true);
        Tick();
        return;
    }
    if (m_nHeaderPress >= 0 && event->position().y() < HeaderHeight()) {
        const int column = m_nHeaderPress;
        m_nHeaderPress = -1;
        if (m_bHeaderButtons && m_pData != nullptr) {
            m_pData->OnColumnClick(column);
            MarkHeightsStale();
            Invalidate(true);
            Tick();
        }
    }
}

// ---- keyboard

void CQelMultiLineList::WatchEditor(QWidget* editor) {
    if (editor == nullptr)
        return;
    editor->installEventFilter(this);
    for (QWidget* child : editor->findChildren<QWidget*>())
        child->installEventFilter(this);
}

bool CQelMultiLineList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && m_pData != nullptr && watched != this) {
        const int answer = m_pData->PreTranslateMessage(event);
        if (answer != 0 && answer != -1)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

int CQelMultiLineList::NextVisibleRow(int row, int direction) const {
    const int rows = static_cast<int>(m_heights.size());
    for (int r = row + direction; r >= 0 && r < rows; r += direction)
        if (m_heights[r] > 0)
            return r;
    return -1;
}

void CQelMultiLineList::keyPressEvent(QKeyEvent* event) {
    if (m_pData != nullptr) {
        const int answer = m_pData->PreTranslateMessage(event);
        if (answer == -1)
            return QWidget::keyPressEvent(event);
        if (answer != 0)
            return event->accept();
    }
    if (m_pData == nullptr || HandleKey(event) == 0)
        QWidget::keyPressEvent(event);
}

int CQelMultiLineList::HandleKey(QKeyEvent* event) {
    const int before = GetCurSel();
    {
        PrepareHeights();
        QEL_MLL_LOCK(holder, m_pData);
        EnsureMeasured();
        const int rows = static_cast<int>(m_heights.size());
        const int64_t visible = VisibleHeight();
        int sel = before;
        auto selectAndShow = [&](int row) {
            if (row < 0)
                return;
            sel = row;
            SetSelectionLocked(row);
            ScrollRowIntoView(row);
        };
        switch (event->key()) {
        case Qt::Key_Up:
            selectAndShow(sel < 0 ? NextVisibleRow(rows, -1) : NextVisibleRow(sel, -1));
            break;
        case Qt::Key_Down:
            selectAndShow(NextVisibleRow(sel < 0 ? -1 : sel, 1));
            break;
        case Qt::Key_PageUp: {
            if (sel >= 0 && sel < rows) {
                const int64_t top = RowTop(sel);
                if (top < m_nVPos)
                    m_nVPos = std::max<int64_t>(0, top + m_heights[sel] - visible);
                else
                    m_nVPos = std::max<int64_t>(0, m_nVPos - visible);
            } else {
                m_nVPos = std::max<int64_t>(0, m_nVPos - visible);
            }
            ClampVertical();
            int row = RowAtContentY(m_nVPos);
            if (row >= 0 && RowTop(row) < m_nVPos) {
                const int next = NextVisibleRow(row, 1);
                if (next >= 0 && RowTop(next) < m_nVPos + visible)
                    row = next;
            }
            selectAndShow(row);
            break;
        }
        case Qt::Key_PageDown: {
            if (sel >= 0 && sel < rows) {
                const int64_t bottom = RowTop(sel) + m_heights[sel];
                const int next = NextVisibleRow(sel, 1);
                const bool nextFits = next >= 0 && RowTop(next) + m_heights[next] <= m_nVPos + visible;
                if (bottom > m_nVPos + visible || bottom < m_nVPos)
                    m_nVPos = bottom;
                else if (!nextFits)
                    m_nVPos += visible;
            } else {
                m_nVPos += visible;
            }
            ClampVertical();
            int row = RowAtContentY(m_nVPos + visible - 1);
            if (row >= 0 && RowTop(row) + m_heights[row] > m_nVPos + visible) {
                const int prev = NextVisibleRow(row, -1);
                if (prev >= 0 && RowTop(prev) >= m_nVPos)
                    row = prev;
            }
            selectAndShow(row >= 0 ? row : NextVisibleRow(rows, -1));
            break;
        }
        case Qt::Key_Home:
            m_nVPos = 0;
            selectAndShow(rows > 0 ? 0 : -1);
            break;
        case Qt::Key_End:
            m_nVPos = std::max<int64_t>(0, TotalHeight() - visible);
            selectAndShow(rows - 1);
            break;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            if (!m_bTreeMode || sel < 0)
                break;
            CQelMLLDataInterface::HTreeItem* item = m_pData->GetItem(sel);
            if (item == nullptr)
                break;
            const bool children = m_pData->HasChildren(item);
            if (event->key() == Qt::Key_Left) {
                if (item->expanded != 0 && children) {
                    item->expanded = 0;
                    MarkHeightsStale();
                    EnsureMeasured();
                } else {
                    item->expanded = 0;
                    if (item->parent != nullptr)
                        selectAndShow(item->parent->row);
                }
            } else if (children) {
                if (item->expanded == 0) {
                    item->expanded = 1;
                    MarkHeightsStale();
                    EnsureMeasured();
                } else if (NextVisibleRow(sel, 1) == sel + 1) {
                    selectAndShow(sel + 1);
                }
            }
            break;
        }
        default:
            return 0;
        }
        Invalidate(true);
    }
    Tick();
    if (GetCurSel() != before) {
        m_nLastSelByMouse = 0;
        NotifyParent();
    }
    return 1;
}

int ZtQueueListClick(QObject* owner, CQelMultiLineList* list, int code,
                     const std::function<void(int code, int row, int column)>& handler) {
    if (list == nullptr || (code != NM_DBLCLK && code != NM_RCLICK))
        return 0;
    int column = -1;
    const int row = list->HitTest(list->mapFromGlobal(QCursor::pos()), &column, nullptr, nullptr);
    QMetaObject::invokeMethod(
        owner, [handler, code, row, column] { handler(code, row, column); }, Qt::QueuedConnection);
    return code == NM_RCLICK ? 1 : 0;
}
