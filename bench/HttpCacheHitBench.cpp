// Cache hits of the HTTP filter with its disk cache beside Squid serving
// the same objects from its memory cache as an accelerator, in one run:
// wrk (keep-alive, 50 connections, 2 threads) on a cached 10 KB object,
// then on a cached 1 MB object (throughput), each the better of two
// alternated runs; both again over one connection (the time of one hit,
// which parallel connections hide); the filter's own transfer rate of the
// 1 MB object from the origin without a cache, for comparison; then random
// requests over 10,000 objects of 1 KB each (the hit ratio, counted by the
// origin's access log). Each phase is bounded in time; prints both and the
// ratio. Squid runs on loopback from a private configuration in the run's
// folder under /tmp (memory cache only), never as the host's service.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "foundation/core/QelXmlDocument.h"
#include "service/httpcache/ConfigHttpCaches.h"
#include "service/httpcache/HttpDiskCache.h"
#include "service/tcpfilter/http/HttpAccessLogEntry.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/WebPeers.h"
#include "tests/support/Loopback.h"

namespace {
using namespace std::chrono_literals;

struct Result {
    double m_Rate = 0, m_MBps = 0;
    long m_Requests = 0;
};

double Bytes(double v, const std::string& unit) {
    return unit == "GB" ? v * 1e9 : unit == "MB" ? v * 1048576 : unit == "KB" ? v * 1024 : v;
}

Result Wrk(const std::string& url, const std::string& script, int seconds, int connections = 50) {
    std::vector<std::string> argv{"wrk", connections > 1 ? "-t2" : "-t1", "-c" + std::to_string(connections),
                                  "-d" + std::to_string(seconds) + "s", url};
    if (!script.empty())
        argv.insert(argv.begin() + 1, {"-s", script});
    std::string out;
    ZtRunProgram(argv, &out, seconds + 30, true);
    Result r;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("Requests/sec:\\s*([0-9.]+)")))
        r.m_Rate = std::stod(m[1]);
    if (std::regex_search(out, m, std::regex("Transfer/sec:\\s*([0-9.]+)([KMG]?B)")))
        r.m_MBps = Bytes(std::stod(m[1]), m[2]) / 1048576;
    if (std::regex_search(out, m, std::regex("([0-9]+) requests in")))
        r.m_Requests = std::stol(m[1]);
    if (r.m_Rate == 0 || out.find("Non-2xx") != std::string::npos)
        std::fprintf(stderr, "%s\n", out.c_str());
    return r;
}

long Lines(const std::string& path) {
    std::ifstream f(path);
    long n = 0;
    for (std::string l; std::getline(f, l);)
        n++;
    return n;
}

void Warm(const std::string& url) {
    std::string out;
    ZtRunProgram({"curl", "-s", "-o", "/dev/null", "--max-time", "30", url}, &out, 40);
}
} // namespace

int main() {
    char tmpl[] = "/tmp/zt-cachebench-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    ::setenv("ZELTRANE_HOME", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/www/many");
    std::ofstream(dir + "/www/page.bin", std::ios::binary) << ZtPattern(10240, 1);
    std::ofstream(dir + "/www/big.bin", std::ios::binary) << ZtPattern(1 << 20, 2);
    const std::string small = ZtPattern(1024, 3);
    for (int i = 0; i < 10000; i++)
        std::ofstream(dir + "/www/many/" + std::to_string(i) + ".bin", std::ios::binary) << small;
    // the cache keeps only objects last modified well before their Date
    for (auto& e : std::filesystem::recursive_directory_iterator(dir + "/www"))
        if (e.is_regular_file())
            std::filesystem::last_write_time(e.path(), std::filesystem::file_time_type::clock::now() - 48h);
    const int nginxPort = ZtFreeLoopbackPort(), squidPort = ZtFreeLoopbackPort();
    {
        std::ofstream l(dir + "/many.lua");
        l << "math.randomseed(os.time())\n"
          << "request = function() return wrk.format(\"GET\", \"/many/\" .. math.random(0, 9999) .. "
             "\".bin\") end\n";
    }
    CZtNginx nginx(dir,
                   "  access_log " + dir + "/access.log; keepalive_requests 1000000;\n" +
                       "  server { listen 127.0.0.1:" + std::to_string(nginxPort) + "; root " + dir +
                       "/www; expires 1h; }\n",
                   1024);
    CZtSquid squid(dir + "/squid",
                   "http_port 127.0.0.1:" + std::to_string(squidPort) +
                       " accel defaultsite=127.0.0.1 no-vhost\ncache_peer 127.0.0.1 parent " +
                       std::to_string(nginxPort) +
                       " 0 no-query originserver name=origin\ncache_peer_access origin allow all\n"
                       "http_access allow all\ncache_mem 256 MB\nmaximum_object_size_in_memory 2 MB\n"
                       "memory_cache_mode always\naccess_log none\n");
    if (!ZtAwaitLoopbackBound(nginxPort) || !ZtAwaitLoopbackBound(squidPort)) {
        std::fprintf(stderr, "nginx or squid did not start\n");
        return 1;
    }

    CQelXmlDocument cacheDoc, ruleDoc, plainDoc;
    const std::string cache = "<Cache Name=\"c1\" FileName=\"cache1.dat\" Size=\"64\">"
                              "<UrlList UseCache=\"true\"><Url Mask=\"*\"/></UrlList></Cache>";
    if (!cacheDoc.Parse(CQelString(cache.c_str())) || !ruleDoc.Parse("<HTTP><Cache Name=\"c1\"/></HTTP>") ||
        !plainDoc.Parse("<HTTP/>"))
        return 1;
    auto* disk = new CHttpDiskCache(cacheDoc.GetRootElement());
    ZtSetHttpCacheLookup([disk](const CQelString& name) -> CHttpDiskCacheBase* {
        if (!(name == "c1"))
            return nullptr;
        disk->AddRef();
        return disk;
    });
    CZtLoopbackEngine engine;
    engine.m_nRemoveAgeMs = 0;
    if (!engine.Start())
        return 1;
    RuleMatchInfo rule;
    rule.RuleName = "HTTP rule";
    rule.Filter = "HTTP";
    rule.FilterData = ruleDoc.GetRootElement();
    const int32_t route = engine.AddRoute(nginxPort, rule);
    const std::string viaFilter = "http://127.0.0.1:" + std::to_string(route);
    // the same filter without a cache: its own transfer rate from the origin
    RuleMatchInfo plain = rule;
    plain.FilterData = plainDoc.GetRootElement();
    const std::string viaPlainFilter =
        "http://127.0.0.1:" + std::to_string(engine.AddRoute(nginxPort, plain));
    const std::string viaSquid = "http://127.0.0.1:" + std::to_string(squidPort);

    for (const char* object : {"/page.bin", "/big.bin"}) {
        Warm(viaFilter + object);
        Warm(viaSquid + object);
        Warm(viaSquid + object); // Squid may keep an object only from its second request
    }
    const long before = Lines(dir + "/access.log");
    // two alternated runs of each, the better one kept: the machine is shared
    auto best = [](const Result& a, const Result& b) { return a.m_Rate >= b.m_Rate ? a : b; };
    Result f10, s10, f1m, s1m, f10one, s10one, f1mone, s1mone, p1m, p1mone;
    for (int round = 0; round < 2; round++) {
        f10 = best(f10, Wrk(viaFilter + "/page.bin", "", 5));
        s10 = best(s10, Wrk(viaSquid + "/page.bin", "", 5));
    }
    for (int round = 0; round < 2; round++) {
        f1m = best(f1m, Wrk(viaFilter + "/big.bin", "", 5));
        s1m = best(s1m, Wrk(viaSquid + "/big.bin", "", 5));
    }
    const long origin = Lines(dir + "/access.log");
    for (int round = 0; round < 2; round++)
        p1m = best(p1m, Wrk(viaPlainFilter + "/big.bin", "", 5));
    // one connection, one request after the other: the time of a single
    // hit, which many parallel connections hide
    for (int round = 0; round < 2; round++) {
        f10one = best(f10one, Wrk(viaFilter + "/page.bin", "", 5, 1));
        s10one = best(s10one, Wrk(viaSquid + "/page.bin", "", 5, 1));
        f1mone = best(f1mone, Wrk(viaFilter + "/big.bin", "", 5, 1));
        p1mone = best(p1mone, Wrk(viaPlainFilter + "/big.bin", "", 5, 1));
        s1mone = best(s1mone, Wrk(viaSquid + "/big.bin", "", 5, 1));
    }
    const long misses = origin - before;

    long mark = Lines(dir + "/access.log");
    Result fMany = Wrk(viaFilter + "/", dir + "/many.lua", 10);
    const long filterOrigin = Lines(dir + "/access.log") - mark;
    mark = Lines(dir + "/access.log");
    Result sMany = Wrk(viaSquid + "/", dir + "/many.lua", 10);
    const long squidOrigin = Lines(dir + "/access.log") - mark;

    std::printf("%-34s %14s %14s %8s\n", "cached object", "filter+cache", "squid (mem)", "ratio");
    std::printf("%-34s %14.0f %14.0f %8.2f  (target 2.0)\n", "10 KB, requests/s", f10.m_Rate, s10.m_Rate,
                s10.m_Rate > 0 ? f10.m_Rate / s10.m_Rate : 0);
    std::printf("%-34s %14.0f %14.0f %8.2f\n", "1 MB, MB/s", f1m.m_MBps, s1m.m_MBps,
                s1m.m_MBps > 0 ? f1m.m_MBps / s1m.m_MBps : 0);
    std::printf("%-34s %14.0f %14.0f %8.2f\n", "10 KB, one connection, requests/s", f10one.m_Rate,
                s10one.m_Rate, s10one.m_Rate > 0 ? f10one.m_Rate / s10one.m_Rate : 0);
    std::printf("%-34s %14.0f %14.0f %8.2f\n", "1 MB, one connection, requests/s", f1mone.m_Rate,
                s1mone.m_Rate, s1mone.m_Rate > 0 ? f1mone.m_Rate / s1mone.m_Rate : 0);
    std::printf("%-34s %14.0f %14.0f %8.2f\n", "1 MB, one connection, MB/s", f1mone.m_MBps, s1mone.m_MBps,
                s1mone.m_MBps > 0 ? f1mone.m_MBps / s1mone.m_MBps : 0);
    std::printf("1 MB from the origin through the filter without a cache: %.0f MB/s (50 connections), %.0f "
                "MB/s (one)\n",
                p1m.m_MBps, p1mone.m_MBps);
    std::printf("%-34s %14.0f %14.0f %8.2f\n", "10,000 x 1 KB random, requests/s", fMany.m_Rate, sMany.m_Rate,
                sMany.m_Rate > 0 ? fMany.m_Rate / sMany.m_Rate : 0);
    auto ratio = [](long requests, long origin) {
        return requests > 0 ? 1.0 - double(origin) / requests : 0;
    };
    std::printf("%-34s %14.3f %14.3f\n", "10,000 x 1 KB random, hit ratio",
                ratio(fMany.m_Requests, filterOrigin), ratio(sMany.m_Requests, squidOrigin));
    std::printf("requests that reached the origin during the 10 KB and 1 MB runs (both): %ld\n", misses);
    engine.Stop();
    ZtSetHttpCacheLookup(nullptr);
    disk->Release();
    std::filesystem::remove_all(dir);
    return 0;
}
