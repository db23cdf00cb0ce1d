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
            t.PrintRatio(name.substr(3), name, "BM_StdString" + name.substr(12));
}

} // namespace

int main(int argc, char** argv) { return BenchMainWithRatios(argc, argv, PrintRatios); }
