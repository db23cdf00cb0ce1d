// The chained hash table keyed by CQelString against std::unordered_map keyed
// by std::string: inserting n keys into a fresh table (growth included) and
// looking every key up again. Prints the time ratio of each pair at the end.
// Also the connection tables' 12-byte keys (addresses and ports) in the keyed
// table against the byte-folding table and std::unordered_map with a
// combining hash, looked up in a random order.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/core/QelKeyedHash.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "bench/BenchTimes.h"

namespace {

using CQelTable = CQelUnivHash_New<CQelString, int32_t>;

struct SKeys {
    std::vector<std::string> m_Std;
    std::vector<CQelString> m_Qel;
};

// Keys in the form a configuration or a cache index would hold: names with a
// shared prefix and a number.
const SKeys& Keys(int64_t n) {
    static std::map<int64_t, SKeys> s_Keys;
    SKeys& k = s_Keys[n];
    if (k.m_Std.empty()) {
        for (int64_t i = 0; i < n; ++i) {
            k.m_Std.push_back("user-" + std::to_string(i * 7919 % 1000003) + "@example.lan");
            k.m_Qel.emplace_back(k.m_Std.back().c_str());
        }
    }
    return k;
}

void BM_InsertQelUnivHash(benchmark::State& state) {
    const SKeys& keys = Keys(state.range(0));
    for (auto _ : state) {
        CQelTable t(16);
        for (size_t i = 0; i < keys.m_Qel.size(); ++i)
            t.Add(keys.m_Qel[i], int32_t(i));
        benchmark::DoNotOptimize(t.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_InsertUnorderedMap(benchmark::State& state) {
    const SKeys& keys = Keys(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::string, int32_t> t(16);
        for (size_t i = 0; i < keys.m_Std.size(); ++i)
            t.emplace(keys.m_Std[i], int32_t(i));
        benchmark::DoNotOptimize(t.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LookupQelUnivHash(benchmark::State& state) {
    const SKeys& keys = Keys(state.range(0));
    CQelTable t(16);
    for (size_t i = 0; i < keys.m_Qel.size(); ++i)
        t.Add(keys.m_Qel[i], int32_t(i));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const CQelString& k : keys.m_Qel) {
            int32_t v = 0;
            t.Find(k, &v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LookupUnorderedMap(benchmark::State& state) {
    const SKeys& keys = Keys(state.range(0));
    std::unordered_map<std::string, int32_t> t(16);
    for (size_t i = 0; i < keys.m_Std.size(); ++i)
        t.emplace(keys.m_Std[i], int32_t(i));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const std::string& k : keys.m_Std) {
            auto it = t.find(k);
            sum += it->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A connection key as the engine's tables hold it.
struct SConnKey {
    uint32_t a, b;
    uint16_t pa, pb;
    bool operator==(const SConnKey&) const = default;
};
struct SConnKeyHash {
    size_t operator()(const SConnKey& k) const noexcept {
        uint64_t x = (uint64_t(k.a) << 32 | k.b) ^ (uint64_t(k.pa) << 16 | k.pb) * 0x9E3779B97F4A7C15ULL;
        return size_t(x ^ (x >> 29));
    }
};

// Flows of 64 hosts to 4 servers from successive ports, in a shuffled order.
const std::vector<SConnKey>& ConnKeys() {
    static std::vector<SConnKey> s_Keys;
    if (s_Keys.empty()) {
        for (uint32_t i = 0; i < 100000; ++i)
            s_Keys.push_back(
                SConnKey{0x0A4D0100 + i % 64, 0x5DB8D822 + i / 64 % 4, uint16_t(32768 + i / 256), 443});
        std::shuffle(s_Keys.begin(), s_Keys.end(), std::mt19937(7));
    }
    return s_Keys;
}

template <class Table> void ConnLookups(benchmark::State& state) {
    const std::vector<SConnKey>& keys = ConnKeys();
    Table t(16);
    for (size_t i = 0; i < keys.size(); ++i)
        t.Add(keys[i], int32_t(i));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const SConnKey& k : keys) {
            int32_t v = 0;
            t.Find(k, &v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

void BM_ConnLookupKeyed(benchmark::State& state) {
    ConnLookups<CQelUnivHash_Keyed<SConnKey, int32_t>>(state);
}
void BM_ConnLookupFolded(benchmark::State& state) {
    ConnLookups<CQelUnivHash_New<SConnKey, int32_t>>(state);
}
void BM_ConnLookupUnorderedMap(benchmark::State& state) {
    const std::vector<SConnKey>& keys = ConnKeys();
    std::unordered_map<SConnKey, int32_t, SConnKeyHash> t(16);
    for (size_t i = 0; i < keys.size(); ++i)
        t.emplace(keys[i], int32_t(i));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const SConnKey& k : keys)
            sum += t.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

BENCHMARK(BM_ConnLookupKeyed);
BENCHMARK(BM_ConnLookupFolded);
BENCHMARK(BM_ConnLookupUnorderedMap);
BENCHMARK(BM_InsertQelUnivHash)->Arg(1000)->Arg(100000);
BENCHMARK(BM_InsertUnorderedMap)->Arg(1000)->Arg(100000);
BENCHMARK(BM_LookupQelUnivHash)->Arg(1000)->Arg(100000);
BENCHMARK(BM_LookupUnorderedMap)->Arg(1000)->Arg(100000);

// The console report, keeping each run's time per iteration for the ratios.
void PrintRatios(const CBenchTimes& t) {
    std::printf("\nCQelUnivHash_New / std::unordered_map (time; below 1 is faster):\n");
    for (std::string op : {"Insert", "Lookup"})
        for (std::string n : {"1000", "100000"})
            t.PrintRatio(op + " " + n + " keys", "BM_" + op + "QelUnivHash/" + n,
                         "BM_" + op + "UnorderedMap/" + n);
    std::printf("\nConnection keys, 100000 lookups (time; below 1 is faster):\n");
    t.PrintRatio("keyed / std::unordered_map", "BM_ConnLookupKeyed", "BM_ConnLookupUnorderedMap");
    t.PrintRatio("keyed / byte-folding", "BM_ConnLookupKeyed", "BM_ConnLookupFolded");
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
