// The library formatter against glibc's snprintf on the same texts: a log
// line of the service (time, level, two addresses with ports, a name, a byte
// count, a duration) and a short line of integers. The formatter builds a new
// CQelString each time; snprintf writes into a stack buffer. Prints the time
// ratio of each pair at the end.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

#include "foundation/core/QelFormat.h"
#include "bench/BenchTimes.h"

namespace {

constexpr uint32_t g_From = 0xC0A8010Au, g_To = 0x5DB8D822u;

void BM_LogLineQelFormat(benchmark::State& state) {
    CQelString name("www.example.com");
    for (auto _ : state) {
        CQelString line =
            CQelString::Format("%02d:%02d:%02d %-6s %I:%d -> %I:%d %S %,D bytes %.2lf ms\n", 14, 5, 9, "info",
                               g_From, 51234, g_To, 443, name, int64_t(1234567), 12.345);
        benchmark::DoNotOptimize(line.CStr());
    }
}

void BM_LogLineSnprintf(benchmark::State& state) {
    const char* name = "www.example.com";
    char buf[512];
    for (auto _ : state) {
        int n = snprintf(
            buf, sizeof buf, "%02d:%02d:%02d %-6s %u.%u.%u.%u:%d -> %u.%u.%u.%u:%d %s %s bytes %.2f ms\n", 14,
            5, 9, "info", g_From >> 24, (g_From >> 16) & 255, (g_From >> 8) & 255, g_From & 255, 51234,
            g_To >> 24, (g_To >> 16) & 255, (g_To >> 8) & 255, g_To & 255, 443, name, "1,234,567", 12.345);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}

void BM_IntegersQelFormat(benchmark::State& state) {
    for (auto _ : state) {
        CQelString line =
            CQelString::Format("id=%d len=%5d flags=%08x seq=%u", 4711, 1500, 0x1234abcd, 3000000000u);
        benchmark::DoNotOptimize(line.CStr());
    }
}

void BM_IntegersSnprintf(benchmark::State& state) {
    char buf[128];
    for (auto _ : state) {
        int n =
            snprintf(buf, sizeof buf, "id=%d len=%5d flags=%08x seq=%u", 4711, 1500, 0x1234abcd, 3000000000u);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}

BENCHMARK(BM_LogLineQelFormat);
BENCHMARK(BM_LogLineSnprintf);
BENCHMARK(BM_IntegersQelFormat);
BENCHMARK(BM_IntegersSnprintf);

// The console report, keeping each run's time per iteration for the ratios.
void PrintRatios(const CBenchTimes& t) {
    std::printf("\nQelFormat / snprintf (time; below 1 is faster):\n");
    for (std::string what : {"LogLine", "Integers"})
        t.PrintRatio(what, "BM_" + what + "QelFormat", "BM_" + what + "Snprintf");
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
