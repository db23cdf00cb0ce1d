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
#include "bench/BenchTimes.h"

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
        benchmark::DoNotOptimize((now.tv_sec - start.tv_sec) * 1'000'000 +
                                 (now.tv_nsec - start.tv_nsec) / 1000);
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
void PrintRatios(const CBenchTimes& t) {
    std::printf("\nours / reference (time; below 1 is faster):\n");
    t.PrintRatio("ElapsedQelTscTimer", "BM_ElapsedQelTscTimer", "BM_ElapsedClockGettime");
    t.PrintRatio("LogTimeQelFormat", "BM_LogTimeQelFormat", "BM_LogTimeStrftime");
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
