// The GUI's multi-line list control with 100,000 rows: filling it, scrolling
// one page, hit tests, repainting after 100 rows changed, and the longest
// hold of the data lock while painting, beside Qt's own QTableView over a
// model of the same rows scrolling and repainting a page. Targets: a scroll
// step under 16 ms and a lock hold under 2 ms. Prints the ratios at the end.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>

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

void PrintRatios(const CBenchTimes& t) {
    std::printf(
        "\nCQelMultiLineList / QTableView, one page scrolled and painted (time; below 1 is faster):\n");
    t.PrintRatio("scroll one page", "BM_ListScrollPage", "BM_QTableViewScrollPage");
    std::printf("targets: scroll step < 16 ms, data lock hold while painting < 2 ms (lock_hold_max_us)\n");
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1", 1);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
