// Copying and hashing CQelString against std::string (and std::hash) on short
// and longer texts. A copy of a CQelString is one atomic increment and no
// allocation; std::string copies its bytes (in place up to 15 bytes).
#include "foundation/core/QelString.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include "bench/BenchTimes.h"

namespace {

std::string Sample(int64_t n) {
    std::string s;
    for (int64_t i = 0; i < n; ++i)
        s += char('a' + i % 26);
    return s;
}

void BM_QelStringCopy(benchmark::State& state) {
    std::string text = Sample(state.range(0));
    CQelString s(text.data(), int32_t(text.size()));
    for (auto _ : state) {
        CQelString copy(s);
        benchmark::DoNotOptimize(copy);
    }
}

void BM_StdStringCopy(benchmark::State& state) {
    std::string s = Sample(state.range(0));
    for (auto _ : state) {
        std::string copy(s);
        benchmark::DoNotOptimize(copy);
    }
}

void BM_QelStringHash(benchmark::State& state) {
    std::string text = Sample(state.range(0));
    CQelString s(text.data(), int32_t(text.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Hash());
}

void BM_StdStringHash(benchmark::State& state) {
    std::string s = Sample(state.range(0));
    std::hash<std::string> hash;
    for (auto _ : state)
        benchmark::DoNotOptimize(hash(s));
}

// Building a string from bytes: the pool block under the global lock plus the
// text buffer, against std::string's own allocation.
void BM_QelStringMake(benchmark::State& state) {
    std::string text = Sample(state.range(0));
    for (auto _ : state) {
        CQelString s(text.data(), int32_t(text.size()));
        benchmark::DoNotOptimize(s);
    }
}

void BM_StdStringMake(benchmark::State& state) {
    std::string text = Sample(state.range(0));
    for (auto _ : state) {
        std::string s(text.data(), text.size());
        benchmark::DoNotOptimize(s);
    }
}

// Strings made and dropped by several threads at once, as the packet and
// filter threads do: the total rate of 8 threads against that of one.
void BM_QelStringMakeThreads(benchmark::State& state) {
    const char text[] = "GET /index.html";
    for (auto _ : state) {
        CQelString s(text, 15);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_StdStringMakeThreads(benchmark::State& state) {
    const std::string text(40, 'x'); // beyond the small-string buffer: allocated
    for (auto _ : state) {
        std::string s(text.data(), text.size());
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_QelStringMakeThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_StdStringMakeThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

BENCHMARK(BM_QelStringCopy)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_StdStringCopy)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_QelStringHash)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_StdStringHash)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_QelStringMake)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_StdStringMake)->Arg(8)->Arg(64)->Arg(1024);

// Prints each CQelString figure as a ratio to its std::string reference.
void PrintRatios(const CBenchTimes& t) {
    std::printf("\nCQelString time / std::string time (below 1: CQelString is faster)\n");
    for (const auto& [name, time] : t.Times())
        if (name.rfind("BM_QelString", 0) == 0)
            if (name.find("threads:") == std::string::npos)
                t.PrintRatio(name.substr(3), name, "BM_StdString" + name.substr(12));
    // With real time and n threads, the time is the wall time over the
    // iterations of all threads: the total rate is 1 / time.
    std::printf("\nStrings a second in all, 1 and 8 threads (target: 8 threads at least 4 times 1)\n");
    for (const char* kind : {"BM_QelStringMakeThreads", "BM_StdStringMakeThreads"}) {
        double one = t.Time(std::string(kind) + "/real_time/threads:1");
        double eight = t.Time(std::string(kind) + "/real_time/threads:8");
        if (one > 0 && eight > 0)
            std::printf("  %-24s %6.1f M  %6.1f M  scaling %.2f\n", kind + 3, 1e3 / one, 1e3 / eight,
                        one / eight);
    }
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
