// The traffic report wizard's exports: a table of one year in hours (8,784
// rows of 2024) for 50 users, every user with a record in every hour,
// exported as aligned text, as comma-separated text and as a workbook.
// Beside them the yardstick: the same cell texts built and written to a
// file in one piece, which every export has to do at least. Each run also
// reports the peak memory the export adds (measured in a child process that
// runs it once: its peak resident set less the size it started with).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <QApplication>

#include "bench/BenchTimes.h"
#include "foundation/core/QelDateTime.h"
#include "gui/reports/SelectYMDHListData.h"

namespace {

constexpr int kUsers = 50;

int64_t Local(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    return QelMakeLocalTime(&tm);
}

CSelectYMDHListData& Table() {
    static CSelectYMDHListData* table = [] {
        auto* d = new CSelectYMDHListData('h');
        std::vector<int32_t> ids;
        std::vector<std::string> names;
        for (int u = 0; u < kUsers; ++u) {
            ids.push_back(u + 1);
            names.push_back("user" + std::to_string(u + 1));
        }
        d->SetUserColumns(ids, names);
        const int64_t start = Local(2024, 1, 1), end = Local(2025, 1, 1) - 1;
        for (int64_t t = start; t <= end;) {
            for (int u = 0; u < kUsers; ++u)
                d->AddRecord({t, u + 1}, {uint32_t(0x0A000000 + u), (t % 100000) * (u + 1), t % 7777});
            int64_t n = t;
            QelTimeNextUnit(n, 'h');
            t = n;
        }
        for (int u = 0; u < kUsers; ++u)
            d->AddRecord({0, u + 1}, {uint32_t(0x0A000000 + u), 123456789, 987654});
        d->BuildRows(start, end);
        return d;
    }();
    return *table;
}

std::string Path(const char* name) {
    return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/zt_bench_reports_" +
           std::to_string(getpid()) + name;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, n) == 0 && line[n] == ':')
            value = std::strtol(line + n + 1, nullptr, 10);
    std::fclose(f);
    return value;
}

// The peak memory in MB that one run of the export adds: in a child whose
// peak is reset first (clear_refs 5), its peak after the run less its
// resident size before it.
template <class F> double PeakAddedMb(F run) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear != nullptr) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const long before = StatusKb("VmRSS");
        run();
        const long added = StatusKb("VmHWM") - before;
        if (write(fds[1], &added, sizeof added) != sizeof added)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    long added = -1024;
    if (pid < 0 || read(fds[0], &added, sizeof added) != sizeof added)
        added = -1024;
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return double(added) / 1024.0;
}

// The peaks of the aligned, comma-separated, workbook and yardstick runs,
// measured before any timed run: a child reusing the parent's freed and
// resident heap would grow no resident set.
double g_Peaks[4] = {0, 0, 0, 0};

void WriteCells(const CSelectYMDHListData& d, const std::string& path);

void MeasurePeaks() {
    CSelectYMDHListData& d = Table();
    std::string error;
    const std::string text = Path(".peak.txt"), book = Path(".peak.xlsx");
    g_Peaks[0] = PeakAddedMb([&] { d.WriteText(0, text, &error); });
    g_Peaks[1] = PeakAddedMb([&] { d.WriteText(1, text, &error); });
    g_Peaks[2] = PeakAddedMb([&] { d.WriteWorkbook(book, "Time: 2024", &error); });
    g_Peaks[3] = PeakAddedMb([&] { WriteCells(d, text); });
    std::remove(text.c_str());
    std::remove(book.c_str());
}

void BM_TextExport(benchmark::State& state) {
    CSelectYMDHListData& d = Table();
    const int mode = int(state.range(0));
    const std::string path = Path(".txt");
    std::string error;
    for (auto _ : state)
        if (!d.WriteText(mode, path, &error))
            state.SkipWithError(error.c_str());
    state.counters["rows"] = d.GetRowCount();
    state.counters["peak_added_mb"] = g_Peaks[mode];
    std::remove(path.c_str());
}

void BM_WorkbookExport(benchmark::State& state) {
    CSelectYMDHListData& d = Table();
    const std::string path = Path(".xlsx");
    std::string error;
    for (auto _ : state)
        if (!d.WriteWorkbook(path, "Time: 2024", &error))
            state.SkipWithError(error.c_str());
    state.counters["rows"] = d.GetRowCount();
    state.counters["peak_added_mb"] = g_Peaks[2];
    std::remove(path.c_str());
}

// The yardstick: every cell's text, joined and written once.
void WriteCells(const CSelectYMDHListData& d, const std::string& path) {
    std::string out;
    for (int r = 0; r < d.GetRowCount(); ++r) {
        for (int c = 0; c < d.GetColumnCount(); ++c) {
            out += d.GetCellText(r, c, nullptr);
            out += ',';
        }
        out += "\r\n";
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
    }
}

void BM_CellTextsWrittenOnce(benchmark::State& state) {
    CSelectYMDHListData& d = Table();
    const std::string path = Path(".cells");
    for (auto _ : state)
        WriteCells(d, path);
    state.counters["rows"] = d.GetRowCount();
    state.counters["peak_added_mb"] = g_Peaks[3];
    std::remove(path.c_str());
}

BENCHMARK(BM_TextExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WorkbookExport)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CellTextsWrittenOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    MeasurePeaks();
    CBenchTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("aligned text export / cell texts", "BM_TextExport/0/iterations:3",
                        "BM_CellTextsWrittenOnce/iterations:3");
    reporter.PrintRatio("comma-separated export / cell texts", "BM_TextExport/1/iterations:3",
                        "BM_CellTextsWrittenOnce/iterations:3");
    reporter.PrintRatio("workbook export / cell texts", "BM_WorkbookExport/iterations:2",
                        "BM_CellTextsWrittenOnce/iterations:3");
    return 0;
}
