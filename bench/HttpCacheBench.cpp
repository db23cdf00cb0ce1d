// The HTTP disk cache with 100,000 objects of mixed sizes (most under 2 kB,
// some up to 64 kB) in a 512 MB file: storing them (whole bodies, so each
// store is a best-fit search, a split, the block's write and the index
// entry), probing the index for each of them (and as many absent keys),
// and loading the file again. References in the same binary: the same bytes
// written one after another to a plain file, and probes of a
// std::unordered_map from URL to offset with the same URL strings. Prints stores/s, look-ups/s and the
// ratios at the end.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchTimes.h"
#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelXmlDocument.h"
#include "platform/Clock.h"
#include "platform/FileBlocks.h"
#include "platform/FileHandle.h"
#include "service/httpcache/HttpDiskCache.h"

namespace {

constexpr int kObjects = 100000;
constexpr uint32_t kIp = 0x0A000001;

struct SWorkload {
    std::string m_Folder;
    std::vector<std::string> m_Urls;
    std::vector<CQelString> m_QelUrls;
    std::vector<CQelString> m_Absent;
    std::vector<int32_t> m_Sizes;
    std::vector<int32_t> m_ProbeOrder;
    CQelString m_Head;
    CQelString m_Body; // the largest body; objects take prefixes of it
    CQelXmlDocument m_Doc;
    CHttpDiskCache* m_pCache = nullptr;

    SWorkload() {
        char pattern[] = "/tmp/zt-cache-bench-XXXXXX";
        m_Folder = mkdtemp(pattern);
        setenv("ZELTRANE_HOME", m_Folder.c_str(), 1);
        std::mt19937 rng(7);
        for (int i = 0; i < kObjects; ++i) {
            m_Urls.push_back("http://www.example" + std::to_string(i % 97) + ".com/path/" +
                             std::to_string(i * 7919) + "/item.html?q=" + std::to_string(rng() % 100000));
            m_QelUrls.emplace_back(m_Urls.back().c_str());
            m_Absent.emplace_back((m_Urls.back() + "#absent").c_str());
            uint32_t r = rng() % 100;
            m_Sizes.push_back(int32_t(r < 60   ? 200 + rng() % 1800
                                      : r < 95 ? 2000 + rng() % 6000
                                               : 8000 + rng() % 56000));
            m_ProbeOrder.push_back(i);
        }
        std::shuffle(m_ProbeOrder.begin(), m_ProbeOrder.end(), rng);
        int64_t now = PlatformTimeNow();
        std::string head = "HTTP/1.1 200 OK\r\nDate: " + std::string(QelFormatHttpDate(now).CStr()) +
                           "\r\nLast-Modified: " + std::string(QelFormatHttpDate(now - 86400).CStr()) +
                           "\r\nContent-Type: text/html\r\nContent-Length: 1000\r\n\r\n";
        m_Head = CQelString(head.c_str());
        std::string body(64000, 'x');
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = char('a' + i % 26);
        m_Body = CQelString(body.data(), int32_t(body.size()));
        m_Doc.Parse("<Cache Name=\"bench\" FileName=\"bench.dat\" Size=\"512\">"
                    "<UrlList UseCache=\"true\"><Url Mask=\"*\"/></UrlList></Cache>");
    }
    ~SWorkload() {
        if (m_pCache)
            m_pCache->Release();
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }
    CHttpDiskCache* Cache() {
        if (!m_pCache)
            m_pCache = new CHttpDiskCache(m_Doc.GetRootElement());
        return m_pCache;
    }
    // The cache with every object stored (made so when it is not).
    CHttpDiskCache* Filled() {
        CHttpDiskCache* c = Cache();
        if (c->DumpIndex().size() != size_t(kObjects))
            for (int i = 0; i < kObjects; ++i)
                c->CheckResponse(m_QelUrls[i], kIp, 80, m_Head, m_Body.Left(m_Sizes[i]), eBlockComplete,
                                 m_Sizes[i], nullptr);
        return c;
    }
    void Drop() {
        if (m_pCache)
            m_pCache->Release();
        m_pCache = nullptr;
    }
};

SWorkload& Work() {
    static SWorkload w;
    return w;
}

void BM_CacheStore(benchmark::State& state) {
    SWorkload& w = Work();
    for (auto _ : state) {
        state.PauseTiming();
        w.Drop();
        std::filesystem::remove(w.m_Folder + "/bench.dat");
        CHttpDiskCache* c = w.Cache();
        state.ResumeTiming();
        int stored = 0;
        for (int i = 0; i < kObjects; ++i)
            stored += c->CheckResponse(w.m_QelUrls[i], kIp, 80, w.m_Head, w.m_Body.Left(w.m_Sizes[i]),
                                       eBlockComplete, w.m_Sizes[i], nullptr);
        if (stored != kObjects)
            state.SkipWithError("not every object was stored");
    }
    state.counters["stores/s"] =
        benchmark::Counter(double(kObjects), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FileWriteReference(benchmark::State& state) {
    SWorkload& w = Work();
    std::string path = w.m_Folder + "/reference.dat";
    for (auto _ : state) {
        int fd = PlatformOpenFile(path, true, true, ePlatformCreateAlways);
        int64_t at = 0;
        for (int i = 0; i < kObjects; ++i) {
            std::string block = w.m_Urls[i] + std::string(w.m_Head.CStr()) + std::string(100, '\0');
            PlatformWriteFileAt(fd, block.data(), block.size(), at);
            PlatformWriteFileAt(fd, w.m_Body.CStr(), size_t(w.m_Sizes[i]), at + int64_t(block.size()));
            at += int64_t(block.size()) + w.m_Sizes[i];
        }
        PlatformCloseFile(fd);
    }
    std::filesystem::remove(path);
    state.counters["stores/s"] =
        benchmark::Counter(double(kObjects), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CacheLookup(benchmark::State& state) {
    SWorkload& w = Work();
    CHttpDiskCache* c = w.Filled();
    for (auto _ : state) {
        int found = 0;
        for (int i : w.m_ProbeOrder) {
            found += c->FindObject(w.m_QelUrls[i], kIp, 80, eBlockComplete) != nullptr;
            found += c->FindObject(w.m_Absent[i], kIp, 80, eBlockComplete) != nullptr;
        }
        if (found != kObjects)
            state.SkipWithError("look-ups found another count");
    }
    state.counters["look-ups/s"] =
        benchmark::Counter(2.0 * kObjects, benchmark::Counter::kIsIterationInvariantRate);
}

// A map from URL to offset, probed with the same URL strings as the cache.
struct SViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

void BM_MapLookupReference(benchmark::State& state) {
    SWorkload& w = Work();
    std::unordered_map<std::string, int64_t, SViewHash, std::equal_to<>> map;
    for (int i = 0; i < kObjects; ++i)
        map.emplace(w.m_Urls[i], i);
    for (auto _ : state) {
        int found = 0;
        for (int i : w.m_ProbeOrder) {
            found += map.find(w.m_QelUrls[i].View()) != map.end();
            found += map.find(w.m_Absent[i].View()) != map.end();
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["look-ups/s"] =
        benchmark::Counter(2.0 * kObjects, benchmark::Counter::kIsIterationInvariantRate);
}

// The caches' lock alone, taken and let go once per probe: what a probe
// pays beyond the hash table.
void BM_CacheLockOnly(benchmark::State& state) {
    SWorkload& w = Work();
    CHttpDiskCache* c = w.Cache();
    for (auto _ : state) {
        for (int i = 0; i < 2 * kObjects; ++i) {
            CHttpDiskCacheLocker hold(c);
            benchmark::DoNotOptimize(hold);
        }
    }
    state.counters["holds/s"] =
        benchmark::Counter(2.0 * kObjects, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CacheLoad(benchmark::State& state) {
    SWorkload& w = Work();
    w.Filled();
    for (auto _ : state) {
        w.Drop();
        if (w.Cache()->DumpIndex().size() != size_t(kObjects))
            state.SkipWithError("the load lost objects");
    }
    state.counters["objects/s"] =
        benchmark::Counter(double(kObjects), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_CacheStore)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FileWriteReference)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CacheLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLookupReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheLockOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheLoad)->Unit(benchmark::kMillisecond)->Iterations(2);

void PrintRatios(const CBenchTimes& t) {
    std::printf("Ratios (HTTP disk cache / reference):\n");
    t.PrintRatio("store / plain file write", "BM_CacheStore/iterations:2",
                 "BM_FileWriteReference/iterations:2");
    t.PrintRatio("index probe / unordered_map", "BM_CacheLookup", "BM_MapLookupReference");
    t.PrintRatio("lock alone / unordered_map", "BM_CacheLockOnly", "BM_MapLookupReference");
    double store = t.Time("BM_CacheStore/iterations:2"), look = t.Time("BM_CacheLookup");
    if (store > 0)
        std::printf("  stores/s                     %.0f\n", kObjects / (store / 1000.0));
    if (look > 0)
        std::printf("  look-ups/s                   %.0f\n", 2.0 * kObjects / (look / 1000.0));
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
