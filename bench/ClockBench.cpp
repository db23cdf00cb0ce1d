// The tick count against a direct clock_gettime call.
#include "platform/Clock.h"

#include <benchmark/benchmark.h>
#include <ctime>

static void BM_PlatformTickCount(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(PlatformTickCount());
}
BENCHMARK(BM_PlatformTickCount);

static void BM_ClockGettime(benchmark::State& state) {
    for (auto _ : state) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
    }
}
BENCHMARK(BM_ClockGettime);

BENCHMARK_MAIN();
