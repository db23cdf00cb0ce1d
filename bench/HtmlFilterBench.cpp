// The HTTP filter's rewriting of a 1 MiB gzip-coded HTML page: decoding,
// the element filter and coding again, beside the least work that path must
// do, zlib decoding and coding the same page (the reference), and beside a
// plain copy of the decoded page for the element filter alone. Prints the
// time of each and the ratios.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchTimes.h"
#include "service/tcpfilter/http/GzipCoding.h"
#include "service/tcpfilter/http/HtmlElementFilter.h"

namespace {

const std::string& Page() {
    static const std::string page = [] {
        std::string p = "<html><head><title>bench</title></head><body>\n";
        for (int i = 0; p.size() < (1u << 20); i++) {
            p += "<div class=\"item\"><a href=\"/article/" + std::to_string(i) + "\">Article " +
                 std::to_string(i) + "</a><p>Some text of the article, with <b>bold</b> words.</p></div>\n";
            if (i % 20 == 0)
                p += "<div id=\"banner_" + std::to_string(i) +
                     "\"><img src=\"/ad.gif\"></div>"
                     "<script type=\"text/javascript\">track(" +
                     std::to_string(i) + ");</script>\n";
        }
        return p + "</body></html>\n";
    }();
    return page;
}

const std::string& Coded() {
    static const std::string coded = [] {
        std::string out;
        ZtGzipEncode(Page(), out);
        return out;
    }();
    return coded;
}

void BM_FilteredPath(benchmark::State& state) {
    const ZtHtmlFilterRules rules = ZtHtmlFilterRules::Defaults();
    for (auto _ : state) {
        std::string page, out;
        ZtGzipDecode(Coded(), page, 16 << 20);
        std::string filtered = ZtFilterHtml(std::move(page), rules);
        ZtGzipEncode(filtered, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Page().size()));
}
BENCHMARK(BM_FilteredPath)->Unit(benchmark::kMillisecond);

void BM_ReferenceZlibRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        std::string page, out;
        ZtGzipDecode(Coded(), page, 16 << 20);
        ZtGzipEncode(page, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Page().size()));
}
BENCHMARK(BM_ReferenceZlibRoundTrip)->Unit(benchmark::kMillisecond);

void BM_ElementFilter(benchmark::State& state) {
    const ZtHtmlFilterRules rules = ZtHtmlFilterRules::Defaults();
    for (auto _ : state)
        benchmark::DoNotOptimize(ZtFilterHtml(Page(), rules).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Page().size()));
}
BENCHMARK(BM_ElementFilter)->Unit(benchmark::kMillisecond);

void BM_ReferenceCopy(benchmark::State& state) {
    for (auto _ : state) {
        std::string copy = Page();
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Page().size()));
}
BENCHMARK(BM_ReferenceCopy)->Unit(benchmark::kMillisecond);

void PrintRatios(const CBenchTimes& t) {
    std::printf("\nA 1 MiB gzip-coded HTML page, time / reference\n");
    t.PrintRatio("decode, filter, code / zlib round trip", "BM_FilteredPath", "BM_ReferenceZlibRoundTrip");
    t.PrintRatio("element filter / copy", "BM_ElementFilter", "BM_ReferenceCopy");
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
