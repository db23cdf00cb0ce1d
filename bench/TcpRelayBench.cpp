// The plain TCP relay of the filters beside HAProxy in TCP mode, on the same
// loopback path, in one run:
// - throughput: iperf3 with 1 and 8 streams (3 s each) through either relay
//   to one iperf3 server;
// - connections per second: wrk against a local nginx, every request on a
//   connection of its own ("Connection: close"), through either relay.
// The relay runs behind the loopback stand-in of the packet engine, as the
// filters' tests do. Prints each figure and the ratio relay / HAProxy
// (higher is better; the target is at least 0.9).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/Background.h"
#include "tests/support/WebPeers.h"
#include "tests/support/Loopback.h"

namespace {
// iperf3's received rate in Gbit/s; 0 when the run failed.
double Iperf(int port, int streams) {
    std::string json;
    if (ZtRunProgram({"iperf3", "-c", "127.0.0.1", "-p", std::to_string(port), "-P", std::to_string(streams),
                      "-t", "3", "-J"},
                     &json, 60) != 0)
        return 0;
    std::smatch m;
    if (!std::regex_search(json, m,
                           std::regex("\"sum_received\":\\s*\\{[^}]*\"bits_per_second\":\\s*([0-9.e+]+)")))
        return 0;
    return std::stod(m[1]) / 1e9;
}

// wrk's requests per second, one connection per request; 0 when the run failed.
double Wrk(int port) {
    std::string out;
    if (ZtRunProgram({"wrk", "-t", "2", "-c", "32", "-d", "3s", "-H", "Connection: close",
                      "http://127.0.0.1:" + std::to_string(port) + "/index.html"},
                     &out, 60) != 0)
        return 0;
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("Requests/sec:\\s*([0-9.]+)")))
        return 0;
    if (std::regex_search(out, std::regex("Non-2xx|Socket errors")))
        std::printf("  (wrk reported errors: %s)\n", out.c_str());
    return std::stod(m[1]);
}

void Row(const char* what, double ours, double theirs, const char* unit) {
    std::printf("  %-32s relay %10.2f  haproxy %10.2f %-6s ratio %.2f\n", what, ours, theirs, unit,
                theirs > 0 ? ours / theirs : 0.0);
}
} // namespace

int main() {
    for (const char* p : {"iperf3", "wrk", "nginx", "haproxy"}) {
        std::string out;
        if (ZtRunProgram({"sh", "-c", std::string("command -v ") + p}, &out, 10) != 0) {
            std::printf("bench_tcp_relay: %s is not installed, skipped\n", p);
            return 0;
        }
    }
    char pattern[] = "/tmp/zt-bench-relay-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string dir = pattern;
    std::filesystem::create_directories(dir + "/www");
    std::ofstream(dir + "/www/index.html") << std::string(612, 'x');

    const int iperfPort = ZtFreeLoopbackPort(), nginxPort = ZtFreeLoopbackPort();
    const int haIperf = ZtFreeLoopbackPort(), haHttp = ZtFreeLoopbackPort();
    std::ofstream(dir + "/haproxy.cfg")
        << "global\n  maxconn 8000\n"
        << "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 60s\n"
        << "  timeout server 60s\n"
        << "listen iperf\n  bind 127.0.0.1:" << haIperf << "\n  server s 127.0.0.1:" << iperfPort << "\n"
        << "listen http\n  bind 127.0.0.1:" << haHttp << "\n  server s 127.0.0.1:" << nginxPort << "\n";
    {
        CZtBackground iperf({"iperf3", "-s", "-B", "127.0.0.1", "-p", std::to_string(iperfPort)});
        CZtNginx nginx(dir,
                       "  access_log off; keepalive_timeout 0;\n  server { listen 127.0.0.1:" +
                           std::to_string(nginxPort) + " backlog=4096; root " + dir + "/www; }\n",
                       4096);
        CZtBackground haproxy({"haproxy", "-db", "-f", dir + "/haproxy.cfg"});
        const struct {
            const char* name;
            int port;
        } peers[] = {{"iperf3", iperfPort}, {"nginx", nginxPort}, {"haproxy", haIperf}, {"haproxy", haHttp}};
        for (const auto& p : peers) {
            if (!ZtAwaitLoopbackBound(p.port)) {
                std::printf("bench_tcp_relay: %s did not start (port %d)\n", p.name, p.port);
                return 1;
            }
        }
        CZtLoopbackEngine engine;
        engine.m_nRemoveAgeMs = 0; // records go back at once, as the engine frees them
        engine.m_nRemoveFastAgeMs = 0;
        if (!engine.Start())
            return 1;
        RuleMatchInfo rule;
        rule.RuleName = "bench";
        const int relayIperf = engine.AddRoute(iperfPort, rule), relayHttp = engine.AddRoute(nginxPort, rule);

        std::printf("TCP relay beside HAProxy (TCP mode), loopback, %u processors\n",
                    std::thread::hardware_concurrency());
        for (int streams : {1, 8}) {
            double ours = Iperf(relayIperf, streams), theirs = Iperf(haIperf, streams);
            Row(streams == 1 ? "iperf3, 1 stream" : "iperf3, 8 streams", ours, theirs, "Gbit/s");
        }
        double ours = Wrk(relayHttp), theirs = Wrk(haHttp);
        Row("wrk, one connection per request", ours, theirs, "conn/s");
        engine.Stop();
    }
    std::filesystem::remove_all(dir);
    return 0;
}
