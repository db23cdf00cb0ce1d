// Requests per second and p99 latency of wrk (keep-alive, 100 connections,
// a 10 KB page) straight to a local nginx, through the HTTP filter (over
// the loopback stand-in of the engine), and through Squid as a forward proxy
// that caches nothing, in one run; prints the ratios to the direct run and
// to Squid. The filter writes its access log as in service (one open file).

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "bench/WrkOutput.h"
#include "service/tcpfilter/http/HttpAccessLogEntry.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/WebPeers.h"
#include "tests/support/Loopback.h"

namespace {
using Result = CWrkResult;

// wrk's "Requests/sec" and the 99% latency of its --latency table.
Result Wrk(const std::string& url, const std::string& script) {
    std::vector<std::string> argv{"wrk", "-t4", "-c100", "-d5s", "--latency", url};
    if (!script.empty())
        argv.insert(argv.begin() + 1, {"-s", script});
    std::string out;
    ZtRunProgram(argv, &out, 60, true);
    return ZtReadWrk(out);
}
} // namespace

int main() {
    char tmpl[] = "/tmp/zt-httpbench-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    ::setenv("ZELTRANE_HOME", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/www");
    std::ofstream(dir + "/www/page.html") << ZtPattern(10240, 1);
    const int nginxPort = ZtFreeLoopbackPort(), squidPort = ZtFreeLoopbackPort();
    {
        std::ofstream l(dir + "/proxy.lua");
        l << "wrk.path = \"http://127.0.0.1:" << nginxPort << "/page.html\"\n";
    }
    CZtNginx nginx(dir,
                   "  access_log off; keepalive_requests 1000000;\n  server { listen 127.0.0.1:" +
                       std::to_string(nginxPort) + "; root " + dir + "/www; }\n",
                   1024);
    CZtSquid squid(dir + "/squid",
                   "http_port 127.0.0.1:" + std::to_string(squidPort) +
                       "\ncache deny all\ncache_mem 8 MB\naccess_log none\nhttp_access allow all\n");
    if (!ZtAwaitLoopbackBound(nginxPort) || !ZtAwaitLoopbackBound(squidPort)) {
        std::fprintf(stderr, "nginx or squid did not start\n");
        return 1;
    }
    CZtLoopbackEngine engine;
    engine.m_nRemoveAgeMs = 0;
    if (!engine.Start())
        return 1;
    RuleMatchInfo rule;
    rule.RuleName = "HTTP rule";
    rule.Filter = "HTTP";
    rule.HasJournal = 1;
    rule.JournalName = "bench";
    const int32_t route = engine.AddRoute(nginxPort, rule);

    const std::string page = "/page.html";
    Result direct = Wrk("http://127.0.0.1:" + std::to_string(nginxPort) + page, "");
    Result filter = Wrk("http://127.0.0.1:" + std::to_string(route) + page, "");
    Result viaSquid = Wrk("http://127.0.0.1:" + std::to_string(squidPort) + "/", dir + "/proxy.lua");
    std::printf("%-22s %12s %10s\n", "path", "requests/s", "p99 ms");
    std::printf("%-22s %12.0f %10.2f\n", "direct to nginx", direct.m_Rate, direct.m_P99Ms);
    std::printf("%-22s %12.0f %10.2f\n", "through the filter", filter.m_Rate, filter.m_P99Ms);
    std::printf("%-22s %12.0f %10.2f\n", "through squid", viaSquid.m_Rate, viaSquid.m_P99Ms);
    std::printf("filter/direct %.2f (target 0.5), filter/squid %.2f (target 1.0)\n",
                direct.m_Rate > 0 ? filter.m_Rate / direct.m_Rate : 0,
                viaSquid.m_Rate > 0 ? filter.m_Rate / viaSquid.m_Rate : 0);
    engine.Stop();
    CHttpAccessLogEntry::CloseFile();
    std::filesystem::remove_all(dir);
    return 0;
}
