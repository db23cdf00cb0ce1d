// The once-a-second condition pass: a typical condition set of one shaper
// applied to 10,000 connections (one pass of the shaper thread), and one
// cached expression evaluated alone. The pass must stay far below the
// second it runs in; the report gives its share of that second and the heap
// allocations counted during the measured passes (none are expected).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/BenchTimes.h"
#include "foundation/net/QelShaperTrees.h"
#include "service/shaper/ShaperArithmetics.h"
#include "service/shaper/ShaperConditions.h"
#include "service/shaper/tests/FakeShaperConnection.h"
#include "service/shaper/tests/TypicalConditions.h"
#include "service/shaper/tests/CountingAllocator.h"

namespace {
int64_t g_PassAllocations = -1;
} // namespace

namespace {

constexpr int kConnections = 10000;

struct SSetup {
    SSetup() {
        ctx = ShaperArithmetics::Install(trees);
        ctx->m_Functions.m_pRuleCounters = &counters;
        counters.m_Rules["web"] = {150, 12};
        send = new CQelTcpShaper(CQelString("p"), 1.0, -1);
        recv = new CQelTcpShaper(CQelString("p"), 1.0, -1);
        trees.m_pSendRoot->AddChild(send);
        trees.m_pRecvRoot->AddChild(recv);
        trees.m_pSendRoot->AddChild(new CQelTcpShaper(CQelString("q"), 1.0, -1));
        trees.m_pRecvRoot->AddChild(new CQelTcpShaper(CQelString("q"), 1.0, -1));
        SetTypicalConditions(send);
        const char* const urls[] = {"http://download.example.com/big.iso",
                                    "http://www.example.org/index.html", "http://cdn.example.net/a/b/c.rar",
                                    ""};
        for (int i = 0; i < kConnections; ++i) {
            conns.push_back(std::make_unique<CFakeShaperConnection>());
            CFakeShaperConnection& c = *conns.back();
            c.m_Url = urls[i % 4];
            c.m_Host = i % 3 ? "download.example.com" : "www.example.org";
            c.m_UserId = i % 50;
            send->AddConnection(&c.m_Send);
            recv->AddConnection(&c.m_Recv);
            for (int s = 0; s < 30; ++s)
                c.Second(20000 + i, 3000);
        }
    }
    void Pass() {
        for (auto& c : conns)
            ApplyShaperConditions(*c, send, trees);
    }

    CQelShaperTrees trees;
    ShaperArithmetics* ctx = nullptr;
    CFakeRuleCounters counters;
    CQelTcpShaper *send = nullptr, *recv = nullptr;
    std::vector<std::unique_ptr<CFakeShaperConnection>> conns;
};

void BM_ConditionPass10000(benchmark::State& state) {
    SSetup setup;
    for (int i = 0; i < 3; ++i)
        setup.Pass(); // compile the texts, fill and size the match tables
    int64_t passes = 0;
    int64_t allocations = AllocationsOf([&] {
        for (auto _ : state) {
            setup.Pass();
            ++passes;
        }
    });
    g_PassAllocations = passes ? allocations / passes : -1;
    state.counters["allocs/pass"] = double(g_PassAllocations);
    state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_ConditionPass10000)->Unit(benchmark::kMillisecond);

void BM_CachedCalculate(benchmark::State& state) {
    ShaperArithmetics ctx;
    CQelString text("time() > 5 && v(send+recv, 10s) > 100 kb/s || (3 * 7 + 1h30m) % 13 == 4");
    int64_t v = 0;
    bool b = false;
    ctx.m_Expression.Calculate(text, &v, &b, 10000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ctx.m_Expression.Calculate(text, &v, &b, 10000));
    }
}
BENCHMARK(BM_CachedCalculate);

void Print(const CBenchTimes& times) {
    double ms = times.Time("BM_ConditionPass10000");
    if (ms > 0)
        std::printf("  condition pass over %d connections: %.2f ms, %.4f of the second it runs in; "
                    "%lld heap allocations per pass\n",
                    kConnections, ms, ms / 1000.0, (long long)g_PassAllocations);
}

} // namespace

int main(int argc, char** argv) {
    CLogCapture quiet; // the start-up listings
    return BenchMainWithRatios(argc, argv, Print);
}
