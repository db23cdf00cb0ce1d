// The GUI's multi-line list control with 100,000 rows: filling it, scrolling
// one page, hit tests, repainting after 100 rows changed, and the longest
// hold of the data lock while painting, beside Qt's own QTableView over a
// model of the same rows scrolling and repainting a page. Targets: a scroll
// step under 16 ms and a lock hold under 2 ms. Prints the ratios at the end.
// The variable-height list of texts of one to four lines is timed twice,
// its heights measured and its cells drawn with QFontMetrics and QPainter
// (text laid out under the lock) and through the framework's helpers (laid
// out after it), with every hold of its lock during a paint timed: the
// median, the 99th percentile and the longest of each paint's longest hold,
// in time (hold_*) and in the thread's processor time (cpu_*: the hold less
// the waits for a processor that a loaded machine adds).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>

#include "bench/BenchTimes.h"
#include "gui/framework/QelMLLData.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/framework/QelPaintRecorder.h"

namespace {

constexpr int kRows = 100000;

struct CLogRow {
    std::string text;
    int lines = 1;
};

// A log list as the link thread fills it: its own recursive lock, rows of
// one to three text lines.
class CLogData : public CQelMLLData<CLogRow> {
public:
    CLogData() {
        SetSize(3, 0);
        SetColumn(0, CQelString("Time"), 120);
        SetColumn(1, CQelString("Source"), 160);
        SetColumn(2, CQelString("Message"), 400);
    }
    void LockData(const char*, int) override { m_lock.lock(); }
    void UnlockData() override { m_lock.unlock(); }
    int GetRecordCellHeight(QPainter& dc, int, const CLogRow& r, int) override {
        return dc.fontMetrics().height() * r.lines + 4;
    }
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool) override {
        CLogRow* r = LookupRecord(row);
        if (r == nullptr)
            return;
        const QString text = column == 0 ? QString::number(row) : QString::fromStdString(r->text);
        dc.drawText(cell.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop, text);
    }
    void Fill(int rows) {
        QEL_MLL_LOCK(holder, this);
        BeginUpdate();
        for (int i = 0; i < rows; ++i)
            SetRecord(i,
                      CLogRow{"connection " + std::to_string(i) + " from 10.77.1.2 to 10.77.2.2", 1 + i % 3});
        SetSize(3, rows);
        EndUpdate();
    }
    std::recursive_mutex m_lock;
};

struct CListView {
    CListView() {
        list.resize(800, 600);
        list.show();
        data.Fill(kRows);
        list.SetData(&data);
        list.Tick();
    }
    ~CListView() { list.DetachData(); }
    void Paint() { list.render(&image); }
    CQelMultiLineList list;
    CLogData data;
    QImage image{800, 600, QImage::Format_RGB32};
};

void BM_ListFill(benchmark::State& state) {
    for (auto _ : state) {
        CQelMultiLineList list;
        list.resize(800, 600);
        CLogData data;
        data.Fill(kRows);
        list.SetData(&data);
        list.Tick(); // measures every row once
        benchmark::DoNotOptimize(list.TotalHeight());
        list.DetachData();
    }
}

void BM_ListScrollPage(benchmark::State& state) {
    CListView v;
    v.Paint(); // the first paint makes the back buffer and the glyph cache
    v.list.ResetPaintLockHold();
    for (auto _ : state) {
        v.list.OnVScroll(CQelMultiLineList::ePageDown);
        int pos = 0;
        v.list.GetScrollPos(nullptr, &pos);
        if (pos + 600 >= v.list.TotalHeight())
            v.list.OnVScroll(CQelMultiLineList::eTop);
        v.Paint();
    }
    state.counters["lock_hold_max_us"] =
        std::chrono::duration<double, std::micro>(v.list.LongestPaintLockHold()).count();
}

void BM_ListHitTest(benchmark::State& state) {
    CListView v;
    const int64_t total = v.list.TotalHeight();
    std::mt19937 random(1);
    for (auto _ : state) {
        const int target = static_cast<int>(random() % (total - 600));
        v.list.OnVScroll(CQelMultiLineList::eThumbTrack, static_cast<int>(target / v.list.VerticalScale()));
        const QRect data = v.list.GetDataRect();
        benchmark::DoNotOptimize(v.list.HitTest(QPoint(50, data.top() + 300), nullptr, nullptr, nullptr));
    }
}

void BM_ListRepaintAfter100Changes(benchmark::State& state) {
    CListView v;
    v.list.OnVScroll(CQelMultiLineList::eThumbTrack, v.list.VerticalBar()->maximum() / 2);
    v.Paint(); // the first paint makes the back buffer and the glyph cache
    v.list.ResetPaintLockHold();
    int round = 0;
    for (auto _ : state) {
        {
            QEL_MLL_LOCK(holder, &v.data);
            for (int i = 0; i < 100; ++i) {
                const int row = (round * 977 + i * 131) % kRows;
                v.data.LookupRecord(row)->lines = 1 + (row + round) % 3;
                v.data.RowChanged(row);
            }
        }
        ++round;
        v.list.Tick();
        v.Paint();
    }
    state.counters["lock_hold_max_us"] =
        std::chrono::duration<double, std::micro>(v.list.LongestPaintLockHold()).count();
}

// Rows of one to four lines whose height is their text's, with every hold
// of the data lock timed (the outermost lock to its unlock).
class CTextRowsData : public CQelMLLData<CLogRow> {
public:
    explicit CTextRowsData(bool helpers) : m_bHelpers(helpers) {
        SetSize(3, 0);
        SetColumn(0, CQelString("Time"), 120);
        SetColumn(1, CQelString("Source"), 160);
        SetColumn(2, CQelString("Message"), 400);
    }
    void LockData(const char*, int) override {
        m_lock.lock();
        if (m_nDepth++ == 0) {
            m_start = std::chrono::steady_clock::now();
            m_cpuStart = ThreadCpu();
        }
    }
    void UnlockData() override {
        if (--m_nDepth == 0) {
            m_longest = std::max(m_longest, std::chrono::steady_clock::now() - m_start);
            m_longestCpu = std::max(m_longestCpu, ThreadCpu() - m_cpuStart);
        }
        m_lock.unlock();
    }
    // The thread's processor time: a hold less the time the thread waited
    // for a processor on a loaded machine.
    static std::chrono::nanoseconds ThreadCpu() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
    static QString Text(int row, const CLogRow& r) {
        QString text = QStringLiteral("connection %1 from 10.77.1.2 to 10.77.2.2").arg(row);
        for (int l = 1; l < r.lines; ++l)
            text += QStringLiteral("\nline %1 of %2").arg(l + 1).arg(row);
        return text;
    }
    int GetRecordCellHeight(QPainter& dc, int row, const CLogRow& r, int column) override {
        if (column != 2)
            return 0;
        const int flags = Qt::AlignLeft | Qt::AlignTop;
        if (m_bHelpers)
            return QelTextHeight(dc, 0, flags, Text(row, r)) + 4;
        return dc.fontMetrics().boundingRect(QRect(0, 0, 32000, 32000), flags, Text(row, r)).height() + 4;
    }
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool) override {
        CLogRow* r = LookupRecord(row);
        if (r == nullptr)
            return;
        const QString text = column == 0   ? QString::number(row)
                             : column == 1 ? QStringLiteral("10.77.1.%1").arg(row % 250)
                                           : Text(row, *r);
        const QRect box = cell.adjusted(5, 0, -2, -2);
        if (m_bHelpers) {
            QelDrawCentredText(dc, box, Qt::AlignLeft | Qt::AlignTop, text, QelTextCentring{2, 0});
            return;
        }
        QRect r2 = box;
        const int th = dc.fontMetrics().boundingRect(r2, Qt::AlignLeft | Qt::AlignTop, text).height();
        if (th < r2.height() - 2)
            r2.setTop(r2.top() + (r2.height() - th) / 2);
        dc.drawText(r2, Qt::AlignLeft | Qt::AlignTop, text);
    }
    void Fill(int first, int rows) {
        QEL_MLL_LOCK(holder, this);
        for (int i = first; i < first + rows; ++i)
            SetRecord(i, CLogRow{std::string(), 1 + i % 4});
        if (first == 0)
            SetSize(3, rows);
        else // appended: only the new rows are measured
            ChangeRowCount(first, rows, true);
    }
    std::chrono::nanoseconds TakeLongest() {
        const std::chrono::nanoseconds longest = m_longest;
        m_longest = std::chrono::nanoseconds(0);
        return longest;
    }
    // The processor time of the longest hold by that measure, since the last call.
    std::chrono::nanoseconds TakeLongestCpu() {
        const std::chrono::nanoseconds longest = m_longestCpu;
        m_longestCpu = std::chrono::nanoseconds(0);
        return longest;
    }

private:
    bool m_bHelpers;
    std::recursive_mutex m_lock;
    int m_nDepth = 0;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::nanoseconds m_longest{0};
    std::chrono::nanoseconds m_cpuStart{0};
    std::chrono::nanoseconds m_longestCpu{0};
};

void HoldCounters(benchmark::State& state, std::vector<double>& holds, const char* prefix) {
    std::sort(holds.begin(), holds.end());
    if (holds.empty())
        return;
    const std::string p(prefix);
    state.counters[p + "_median_us"] = holds[holds.size() / 2];
    state.counters[p + "_p99_us"] = holds[std::min(holds.size() - 1, holds.size() * 99 / 100)];
    state.counters[p + "_max_us"] = holds.back();
}

// One page scrolled at a time and painted, as the 100 ms refresh paints it;
// each paint's longest hold of the lock (any holder during the paint).
void ScrollVariable(benchmark::State& state, bool helpers) {
    CQelMultiLineList list;
    list.resize(800, 600);
    list.show();
    CTextRowsData data(helpers);
    data.Fill(0, kRows);
    list.SetData(&data);
    list.Tick();
    QImage image(800, 600, QImage::Format_RGB32);
    list.render(&image);
    std::vector<double> holds, cpu;
    for (auto _ : state) {
        list.OnVScroll(CQelMultiLineList::ePageDown);
        int pos = 0;
        list.GetScrollPos(nullptr, &pos);
        if (pos + 600 >= list.TotalHeight())
            list.OnVScroll(CQelMultiLineList::eTop);
        data.TakeLongest();
        data.TakeLongestCpu();
        list.render(&image);
        holds.push_back(std::chrono::duration<double, std::micro>(data.TakeLongest()).count());
        cpu.push_back(std::chrono::duration<double, std::micro>(data.TakeLongestCpu()).count());
    }
    HoldCounters(state, holds, "hold");
    HoldCounters(state, cpu, "cpu");
    // the same in both forms: the heights measured after the lock are exact
    state.counters["total_height"] = double(list.TotalHeight());
    list.DetachData();
}

// Rows arriving at the end (20 new texts between paints) while the view
// follows them: their heights are measured during the paint.
void AppendVariable(benchmark::State& state, bool helpers) {
    CQelMultiLineList list;
    list.resize(800, 600);
    list.show();
    CTextRowsData data(helpers);
    data.Fill(0, kRows);
    list.SetData(&data);
    list.Tick();
    QImage image(800, 600, QImage::Format_RGB32);
    list.render(&image);
    std::vector<double> holds, cpu;
    int rows = kRows;
    for (auto _ : state) {
        data.Fill(rows, 20);
        rows += 20;
        data.TakeLongest();
        data.TakeLongestCpu();
        list.OnVScroll(CQelMultiLineList::eBottom);
        list.render(&image);
        holds.push_back(std::chrono::duration<double, std::micro>(data.TakeLongest()).count());
        cpu.push_back(std::chrono::duration<double, std::micro>(data.TakeLongestCpu()).count());
    }
    HoldCounters(state, holds, "hold");
    HoldCounters(state, cpu, "cpu");
    list.DetachData();
}

void BM_VariableScrollDirect(benchmark::State& state) {
    ScrollVariable(state, false);
}
void BM_VariableScrollHelpers(benchmark::State& state) {
    ScrollVariable(state, true);
}
void BM_VariableAppendDirect(benchmark::State& state) {
    AppendVariable(state, false);
}
void BM_VariableAppendHelpers(benchmark::State& state) {
    AppendVariable(state, true);
}

// The reference: Qt's table view over a model of the same rows.
class CLogModel : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& = QModelIndex()) const override { return kRows; }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole)
            return QVariant();
        if (index.column() == 0)
            return index.row();
        return QStringLiteral("connection %1 from 10.77.1.2 to 10.77.2.2").arg(index.row());
    }
};

void BM_QTableViewScrollPage(benchmark::State& state) {
    CLogModel model;
    QTableView view;
    view.resize(800, 600);
    view.setModel(&model);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.show();
    QImage image(800, 600, QImage::Format_RGB32);
    for (auto _ : state) {
        QScrollBar* bar = view.verticalScrollBar();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        if (bar->value() >= bar->maximum())
            bar->setValue(0);
        view.render(&image);
    }
}

BENCHMARK(BM_ListFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListScrollPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListHitTest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListRepaintAfter100Changes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QTableViewScrollPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariableScrollDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariableScrollHelpers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariableAppendDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariableAppendHelpers)->Unit(benchmark::kMillisecond);

void PrintRatios(const CBenchTimes& t) {
    std::printf(
        "\nCQelMultiLineList / QTableView, one page scrolled and painted (time; below 1 is faster):\n");
    t.PrintRatio("scroll one page", "BM_ListScrollPage", "BM_QTableViewScrollPage");
    std::printf("variable heights, helpers / QFontMetrics and QPainter (time; below 1 is faster):\n");
    t.PrintRatio("scroll one page", "BM_VariableScrollHelpers", "BM_VariableScrollDirect");
    t.PrintRatio("rows appended", "BM_VariableAppendHelpers", "BM_VariableAppendDirect");
    std::printf("targets: scroll step < 16 ms, data lock hold while painting < 2 ms (lock_hold_max_us; "
                "hold_* and cpu_* of the variable-height list)\n");
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1", 1);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
