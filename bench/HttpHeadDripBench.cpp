// The HTTP filter's reading of a 64 KB request head that a client drips a
// byte per read, beside the same head in one read (the reference: the least
// work the head costs). The state machine runs without sockets, as in its
// tests. Prints the time of each and the ratio; a head that is rescanned on
// every read shows as a ratio in the thousands.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchTimes.h"
#include "service/tcpfilter/http/tests/MemFlowPair.h"

namespace {

const std::string& Head() {
    static const std::string head = [] {
        std::string h = "GET / HTTP/1.1\r\nHost: h\r\n";
        while (h.size() + 1002 < size_t(CZtHttpFlow::kMaxRequestHead) - 2)
            h += "X: " + std::string(997, 'x') + "\r\n";
        return h + "\r\n";
    }();
    return head;
}

void Feed(size_t cut) {
    CZtMemFlowPair p;
    p.Feed(p.m_C, Head(), cut);
    benchmark::DoNotOptimize(p.m_ToServer.size());
}

void BM_HeadAByteAtATime(benchmark::State& state) {
    for (auto _ : state)
        Feed(1);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Head().size()));
}
BENCHMARK(BM_HeadAByteAtATime)->Unit(benchmark::kMillisecond);

void BM_ReferenceHeadWhole(benchmark::State& state) {
    for (auto _ : state)
        Feed(0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Head().size()));
}
BENCHMARK(BM_ReferenceHeadWhole)->Unit(benchmark::kMillisecond);

void PrintRatios(const CBenchTimes& t) {
    std::printf("\nA 64 KB request head, time / reference\n");
    t.PrintRatio("a byte per read / whole", "BM_HeadAByteAtATime", "BM_ReferenceHeadWhole");
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
