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

// Pages built against the filter, of 1 MiB and 10 MiB: line breaks then as
// many closing tags that match nothing (each closing tag once looked through
// every element opened), and a text with a replacement between every two
// tags (each replacement once rewrote the whole page). Their time beside a
// copy of a page of the same size shows that the work grows with the page.
enum EHostile : int64_t { eUnmatchedClosings = 0, eReplacements = 1 };

std::string HostilePage(int64_t kind, size_t size) {
    const std::string piece =
        kind == eUnmatchedClosings ? "<br>" : "<b>(\xD0\x94\xD0\x95\xD0\xA8\xD0\x95\xD0\x92\xD0\x9E!)</b>";
    std::string p;
    p.reserve(size + piece.size());
    while (p.size() < (kind == eUnmatchedClosings ? size / 2 : size))
        p += piece;
    while (kind == eUnmatchedClosings && p.size() < size)
        p += "</p>";
    return p;
}

void BM_HostilePage(benchmark::State& state) {
    const ZtHtmlFilterRules rules = ZtHtmlFilterRules::Defaults();
    const std::string page = HostilePage(state.range(0), size_t(state.range(1)) << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZtFilterHtml(page, rules).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_HostilePage)
    ->ArgNames({"kind", "MiB"})
    ->Args({eUnmatchedClosings, 1})
    ->Args({eUnmatchedClosings, 10})
    ->Args({eReplacements, 1})
    ->Args({eReplacements, 10})
    ->Unit(benchmark::kMillisecond);

void BM_ReferenceCopyOfSize(benchmark::State& state) {
    const std::string page(size_t(state.range(0)) << 20, 'x');
    for (auto _ : state) {
        std::string copy = page;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_ReferenceCopyOfSize)->ArgName("MiB")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void PrintRatios(const CBenchTimes& t) {
    std::printf("\nA 1 MiB gzip-coded HTML page, time / reference\n");
    t.PrintRatio("decode, filter, code / zlib round trip", "BM_FilteredPath", "BM_ReferenceZlibRoundTrip");
    t.PrintRatio("element filter / copy", "BM_ElementFilter", "BM_ReferenceCopy");
    std::printf("Hostile pages, time / copy of the same size\n");
    for (int mib : {1, 10}) {
        const std::string copy = "BM_ReferenceCopyOfSize/MiB:" + std::to_string(mib);
        const std::string m = std::to_string(mib);
        t.PrintRatio("unmatched closings, " + m + " MiB", "BM_HostilePage/kind:0/MiB:" + m, copy);
        t.PrintRatio("replacements, " + m + " MiB", "BM_HostilePage/kind:1/MiB:" + m, copy);
    }
    std::printf("Growth from 1 MiB to 10 MiB (10 is linear)\n");
    t.PrintRatio("unmatched closings", "BM_HostilePage/kind:0/MiB:10", "BM_HostilePage/kind:0/MiB:1");
    t.PrintRatio("replacements", "BM_HostilePage/kind:1/MiB:10", "BM_HostilePage/kind:1/MiB:1");
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
