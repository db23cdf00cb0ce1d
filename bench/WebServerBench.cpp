// Static files from the web server beside nginx serving the same folder, in
// one run: wrk for 5 s on a 10 KB page with 50 connections, keep-alive
// ("Connection: keep-alive", which the server needs to keep a connection)
// and not ("Connection: close"), printing requests per second, the p99
// latency and the ratio to nginx (target: 0.3 with keep-alive). The server
// gives every connection a thread of its own; nginx runs one worker.

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/WrkOutput.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "service/web/HttpServerWrapper.h"
#include "service/web/WebLogonGuard.h"
#include "service/web/WebUsers.h"
#include "tests/support/Loopback.h"
#include "tests/support/RunProgram.h"
#include "tests/support/WebPeers.h"

namespace {

using Result = CWrkResult;

Result Wrk(const std::string& url, const char* connection) {
    std::string out;
    ZtRunProgram(
        {"wrk", "-t4", "-c50", "-d5s", "--latency", "-H", std::string("Connection: ") + connection, url},
        &out, 600, true);
    return ZtReadWrk(out);
}

} // namespace

int main() {
    char tmpl[] = "/tmp/zt-webbench-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    std::filesystem::create_directories(dir + "/www");
    {
        std::string page(10240, 'x');
        for (size_t i = 0; i < page.size(); i++)
            page[i] = char('a' + i % 26);
        std::ofstream(dir + "/www/page.html") << page;
    }
    const int nginxPort = ZtFreeLoopbackPort();
    CZtNginx nginx(dir + "/nginx",
                   "  access_log off; keepalive_requests 1000000;\n  server { listen 127.0.0.1:" +
                       std::to_string(nginxPort) + "; root " + dir + "/www; }\n",
                   1024);
    if (!ZtAwaitLoopbackBound(nginxPort)) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    CQelSocketsLibrary library;
    CQelHttpServerWrapper wrapper;
    SZwWebLimits limits;
    limits.m_MaxPerAddress = 256; // wrk's connections all come from one address
    SZwWebSite site{dir + "/www", "/index.html"};
    if (wrapper.Start(site, 0, {0x7F000001}, limits, nullptr, nullptr) != 1) {
        std::fprintf(stderr, "the web server did not start\n");
        return 1;
    }
    const std::string ours =
        "http://127.0.0.1:" + std::to_string(CQelHttpServerWrapper::BoundPort()) + "/page.html";
    const std::string theirs = "http://127.0.0.1:" + std::to_string(nginxPort) + "/page.html";
    std::printf("%-28s %12s %10s\n", "10 KB page", "requests/s", "p99 ms");
    double ratios[2] = {};
    int i = 0;
    for (const char* connection : {"keep-alive", "close"}) {
        Result z = Wrk(ours, connection);
        Result n = Wrk(theirs, connection);
        std::printf("%-28s %12.0f %10.2f %s\n", (std::string("web server, ") + connection).c_str(), z.m_Rate,
                    z.m_P99Ms, z.m_Errors.c_str());
        std::printf("%-28s %12.0f %10.2f %s\n", (std::string("nginx, ") + connection).c_str(), n.m_Rate,
                    n.m_P99Ms, n.m_Errors.c_str());
        ratios[i++] = n.m_Rate > 0 ? z.m_Rate / n.m_Rate : 0;
    }
    std::printf("web server/nginx: keep-alive %.2f (target 0.3), close %.2f\n", ratios[0], ratios[1]);
    wrapper.Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
