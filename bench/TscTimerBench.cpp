// The stopwatch's reading (CQelTscTimer::Elapsed in microseconds) against
// the kernel's clock read directly (clock_gettime of CLOCK_MONOTONIC), and
// the date texts against strftime. Prints the time ratio of each pair.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelTscTimer.h"

namespace {

void BM_ElapsedQelTscTimer(benchmark::State& state) {
    CQelTscTimer timer(CQelTscTimer::Global());
    for (auto _ : state)
        benchmark::DoNotOptimize(timer.Elapsed(1'000'000));
}

void BM_ElapsedClockGettime(benchmark::State& state) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (auto _ : state) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize((now.tv_sec - start.tv_sec) * 1'000'000 + (now.tv_nsec - start.tv_nsec) / 1000);
    }
}

void BM_LogTimeQelFormat(benchmark::State& state) {
    int64_t t = 1709820309;
    for (auto _ : state)
        benchmark::DoNotOptimize(QelFormatLogTime(t++));
}

void BM_LogTimeStrftime(benchmark::State& state) {
    time_t t = 1709820309;
    char text[64];
    for (auto _ : state) {
        std::tm tm;
        ++t;
        localtime_r(&t, &tm);
        benchmark::DoNotOptimize(strftime(text, sizeof text, "%d/%b/%Y:%H:%M:%S %z", &tm));
    }
}

BENCHMARK(BM_ElapsedQelTscTimer);
BENCHMARK(BM_ElapsedClockGettime);
BENCHMARK(BM_LogTimeQelFormat);
BENCHMARK(BM_LogTimeStrftime);

// The console report, keeping each run's time per iteration for the ratios.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                m_Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\nours / reference (time; below 1 is faster):\n");
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_ElapsedQelTscTimer", "BM_ElapsedClockGettime"},
            {"BM_LogTimeQelFormat", "BM_LogTimeStrftime"},
        };
        for (auto [ours, theirs] : pairs) {
            auto a = m_Times.find(ours), b = m_Times.find(theirs);
            if (a != m_Times.end() && b != m_Times.end() && b->second > 0)
                std::printf("  %-24s %.2f\n", ours + 3, a->second / b->second);
        }
    }

private:
    std::map<std::string, double> m_Times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
