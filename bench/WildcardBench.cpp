// Wildcard matching on outside text: an 8 KB text against patterns of 30
// "*" that fail only at their last segment (every "*" could be placed in
// thousands of ways; one with 16-character segments that almost fit at every
// offset), and URL-sized texts against a rule-like pattern. The references:
// one std::string_view search of "ab" over the same 8 KB, which compares at
// every offset as the matcher does, and glibc's fnmatch on the URL cases
// (fnmatch backtracks over every "*", so it is not run on the worst case).
#include "foundation/core/QelWildcard.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fnmatch.h>
#include <string>
#include <string_view>

#include "bench/BenchTimes.h"

namespace {

constexpr int kStars = 30;

std::string WorstText() {
    return std::string(8192, 'a');
}

std::string WorstPattern(const char* last) {
    std::string pattern;
    for (int i = 0; i < kStars - 1; ++i)
        pattern += "*a";
    return pattern + last;
}

void BM_QelWildcardWorst8K(benchmark::State& state) {
    CQelString text(WorstText().c_str());
    CQelString pattern(WorstPattern("*b*").c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(QelWildcardMatch(text, pattern));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.Length());
}

void BM_QelWildcardWorst8KLongSegments(benchmark::State& state) {
    std::string pattern;
    for (int i = 0; i < kStars - 1; ++i)
        pattern += "*aaaaaaaaaaaaaaab";
    pattern += "*";
    CQelString text(WorstText().c_str());
    CQelString p(pattern.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(QelWildcardMatch(text, p));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.Length());
}

void BM_QelWildcardWorst8KUtf8(benchmark::State& state) {
    std::string text, pattern;
    for (int i = 0; i < 4096; ++i)
        text += "\xD0\xB0"; // U+0430, two bytes
    for (int i = 0; i < kStars - 1; ++i)
        pattern += "*\xD0\xB0";
    pattern += "*\xD0\xB1*";
    CQelString t(text.c_str()), p(pattern.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(QelWildcardMatchUtf8(t, p));
    state.SetBytesProcessed(int64_t(state.iterations()) * t.Length());
}

void BM_StdSearch8K(benchmark::State& state) {
    std::string text = WorstText();
    std::string_view view(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(view.find("ab"));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

const char* const kUrls[] = {
    "http://www.example.com/images/banners/top-1234.gif",
    "http://ads.example.net/serve?zone=17&size=468x60&ref=http%3A%2F%2Fnews.example.org%2F",
    "https://cdn.example.org/static/js/app.min.js?v=20261215",
    "http://news.example.org/2026/12/15/story.html",
};
const char kUrlPattern[] = "http*://*.example.*/*banner*.gif";

void BM_QelWildcardUrl(benchmark::State& state) {
    CQelString pattern(kUrlPattern);
    CQelString urls[4];
    for (int i = 0; i < 4; ++i)
        urls[i] = CQelString(kUrls[i]);
    for (auto _ : state)
        for (const CQelString& url : urls)
            benchmark::DoNotOptimize(QelWildcardMatch(url, pattern));
}

void BM_FnmatchUrl(benchmark::State& state) {
    for (auto _ : state)
        for (const char* url : kUrls)
            benchmark::DoNotOptimize(fnmatch(kUrlPattern, url, 0));
}

BENCHMARK(BM_QelWildcardWorst8K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QelWildcardWorst8KLongSegments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QelWildcardWorst8KUtf8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdSearch8K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QelWildcardUrl);
BENCHMARK(BM_FnmatchUrl);

void PrintRatios(const CBenchTimes& t) {
    std::printf("\n8 KB against %d \"*\": milliseconds a match (target: milliseconds, not seconds)\n",
                kStars);
    for (const char* name :
         {"BM_QelWildcardWorst8K", "BM_QelWildcardWorst8KLongSegments", "BM_QelWildcardWorst8KUtf8"})
        std::printf("  %-34s %.3f ms\n", name + 3, t.Time(name) / 1000.0);
    std::printf("\nTime / reference\n");
    t.PrintRatio("worst case / one search", "BM_QelWildcardWorst8K", "BM_StdSearch8K");
    t.PrintRatio("URL rule / fnmatch", "BM_QelWildcardUrl", "BM_FnmatchUrl");
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
