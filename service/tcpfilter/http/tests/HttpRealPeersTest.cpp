// The HTTP filter through the loopback stand-in of the engine with real
// peers: curl to nginx (keep-alive, HEAD, a 404, a counted and a chunked
// upload with Expect: 100-continue), the access log compared with nginx's
// combined log for the same requests, curl to python3's http.server
// (HTTP/1.0 answers until close), CONNECT and absolute-URL requests
// through an upstream Squid, and clients that stall or reset, after which
// no connection record is left; an HTTP/1.0 server that keeps the
// connection, every request on it logged; heads of 70 KB answered with 431.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "service/tcpfilter/http/HttpAccessLogEntry.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/Background.h"
#include "tests/support/WebPeers.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"

namespace {
using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            v.push_back(l);
    return v;
}

// The fields of a combined log line: address, user, time, request line,
// status, bytes, referer, user agent.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            i++;
        char close = line[i] == '"' ? '"' : line[i] == '[' ? ']' : ' ';
        size_t start = close == ' ' ? i : i + 1;
        size_t end = line.find(close, start);
        if (end == std::string::npos)
            end = line.size();
        f.push_back(line.substr(start, end - start));
        i = end + (close == ' ' ? 0 : 1);
    }
    return f;
}

// A private nginx serving root on a free loopback port, logging in combined form.
struct CNginx {
    CNginx(const std::string& folder, const std::string& root)
        : m_nPort(ZtFreeLoopbackPort()),
          m_Process(folder,
                    "  access_log " + folder + "/access.log combined;\n  server { listen 127.0.0.1:" +
                        std::to_string(m_nPort) + "; root " + root +
                        "; client_max_body_size 100m;\n    location /up { return 200 \"stored\\n\"; } }\n") {}
    int m_nPort;
    CZtNginx m_Process;
};

class HttpRealPeers : public ::testing::Test {
protected:
    void SetUp() override {
        m_Engine.m_nRemoveAgeMs = 0;
        ASSERT_TRUE(m_Engine.Start());
        m_Rule.RuleName = "HTTP rule";
        m_Rule.Filter = "HTTP";
        m_Rule.HasJournal = 1;
        m_Rule.JournalName = "web";
    }
    void TearDown() override { CHttpAccessLogEntry::CloseFile(); }
    // Waits until every connection record is gone.
    bool AllGone() {
        for (int i = 0; i < 300; i++) {
            m_Engine.Reap();
            if (m_Engine.RecordCount() == 0)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::string AccessLog() {
        std::string found;
        for (auto& e :
             std::filesystem::recursive_directory_iterator(m_Scratch.Path() + "/Logs/ApacheFormatted/web"))
            if (e.is_regular_file())
                found += ZtReadWholeFile(e.path());
        return found;
    }
    CScratchFolder m_Scratch{CScratchFolder::eHome, "zt-http"};
    CZtLoopbackEngine m_Engine;
    RuleMatchInfo m_Rule;
};

TEST_F(HttpRealPeers, CurlThroughTheFilterToNginx) {
    if (!ZtHaveProgram("nginx") || !ZtHaveProgram("curl"))
        GTEST_SKIP() << "nginx or curl is not installed";
    const std::string root = m_Scratch.File("www");
    std::filesystem::create_directories(root);
    const std::string page = ZtPattern(10240, 3);
    {
        std::ofstream(root + "/page.html", std::ios::binary) << page;
        std::ofstream(root + "/big.bin", std::ios::binary) << ZtPattern(3 << 20, 4);
        std::ofstream(m_Scratch.File("upload.bin"), std::ios::binary) << ZtPattern(20 << 20, 5);
    }
    const std::string prefix = m_Scratch.Path();
    CNginx nginx(prefix, root);
    const int port = nginx.m_nPort;
    ASSERT_TRUE(ZtAwaitLoopbackBound(port)) << ZtReadWholeFile(prefix + "/error.log");
    const int32_t route = m_Engine.AddRoute(port, m_Rule);
    const std::string base = "http://127.0.0.1:" + std::to_string(route);

    // keep-alive: four requests on one connection, answers in order
    const std::string out = m_Scratch.File("out");
    std::string text;
    ASSERT_EQ(ZtRunProgram({"curl",
                            "-s",
                            "-S",
                            "--max-time",
                            "30",
                            "-A",
                            "agent \"q\"",
                            "-e",
                            "http://ref/",
                            "-o",
                            out + "1",
                            base + "/page.html",
                            "-o",
                            out + "2",
                            base + "/big.bin",
                            "-o",
                            out + "3",
                            base + "/missing",
                            "-o",
                            out + "4",
                            base + "/page.html",
                            "-w",
                            "%{num_connects}\\n"},
                           &text, 60, true),
              0)
        << text;
    EXPECT_EQ(ZtReadWholeFile(out + "1"), page);
    EXPECT_EQ(ZtReadWholeFile(out + "2"), ZtPattern(3 << 20, 4));
    EXPECT_EQ(ZtReadWholeFile(out + "4"), page);
    EXPECT_EQ(text, "1\n0\n0\n0\n"); // one connection for all four
    // HEAD
    ASSERT_EQ(
        ZtRunProgram({"curl", "-s", "-S", "--max-time", "30", "-I", base + "/page.html"}, &text, 60, true),
        0);
    EXPECT_NE(text.find("Content-Length: 10240"), std::string::npos) << text;
    // a counted upload and a chunked one, both with Expect: 100-continue
    for (const char* chunked : {"", "Transfer-Encoding: chunked"}) {
        SCOPED_TRACE(chunked);
        std::vector<std::string> argv{"curl",
                                      "-s",
                                      "-S",
                                      "--max-time",
                                      "60",
                                      "-H",
                                      "Expect: 100-continue",
                                      "--data-binary",
                                      "@" + m_Scratch.File("upload.bin"),
                                      base + "/up"};
        if (*chunked)
            argv.insert(argv.begin() + 1, {"-H", chunked});
        ASSERT_EQ(ZtRunProgram(argv, &text, 90, true), 0) << text;
        EXPECT_EQ(text, "stored\n");
    }
    // wget, two pages on one connection
    if (ZtHaveProgram("wget")) {
        ASSERT_EQ(
            ZtRunProgram({"wget", "-q", "-T", "30", "-O", out + "w", base + "/page.html", base + "/big.bin"},
                         &text, 60, true),
            0)
            << text;
        EXPECT_EQ(ZtReadWholeFile(out + "w"), page + ZtPattern(3 << 20, 4));
    }
    // ab: 200 keep-alive HTTP/1.0 requests, 8 at a time
    if (ZtHaveProgram("ab")) {
        ASSERT_EQ(ZtRunProgram({"ab", "-q", "-k", "-n", "200", "-c", "8", "-s", "30", base + "/page.html"},
                               &text, 60, true),
                  0)
            << text;
        EXPECT_NE(text.find("Complete requests:      200"), std::string::npos) << text;
        EXPECT_NE(text.find("Failed requests:        0"), std::string::npos) << text;
        EXPECT_EQ(text.find("Non-2xx responses"), std::string::npos) << text;
        EXPECT_NE(text.find("Keep-Alive requests:    200"), std::string::npos) << text;
    }
    EXPECT_TRUE(AllGone());

    // the access log agrees with nginx's field by field; the URL is absolute
    // and the user field is the rule's user id
    std::vector<std::string> ours = Lines(AccessLog()),
                             theirs = Lines(ZtReadWholeFile(prefix + "/access.log"));
    ASSERT_EQ(ours.size(), theirs.size()) << AccessLog() << ZtReadWholeFile(prefix + "/access.log");
    for (size_t i = 0; i < ours.size(); i++) {
        SCOPED_TRACE(ours[i] + "\n" + theirs[i]);
        std::vector<std::string> a = Fields(ours[i]), b = Fields(theirs[i]);
        ASSERT_EQ(a.size(), 9u);
        ASSERT_EQ(b.size(), 9u);
        EXPECT_EQ(a[0], b[0]);
        EXPECT_EQ(a[1], b[1]);
        EXPECT_EQ(a[2], "-1");
        std::string request = a[4];
        size_t host = request.find("http://");
        ASSERT_NE(host, std::string::npos);
        request.erase(host, request.find('/', host + 7) - host);
        EXPECT_EQ(request, b[4]);
        for (size_t k : {5u, 6u, 7u})
            EXPECT_EQ(a[k], b[k]);
        // nginx writes a quote in the user agent as \x22, the filter as %22
        std::string agent = a[8];
        for (size_t at; (at = agent.find("%22")) != std::string::npos;)
            agent.replace(at, 3, "\\x22");
        EXPECT_EQ(agent, b[8]);
    }
}

TEST_F(HttpRealPeers, CurlToPythonHttpServerUntilClose) {
    if (!ZtHaveProgram("python3") || !ZtHaveProgram("curl"))
        GTEST_SKIP() << "python3 or curl is not installed";
    const std::string root = m_Scratch.File("py");
    std::filesystem::create_directories(root);
    const std::string body = ZtPattern(200000, 9);
    std::ofstream(root + "/f.bin", std::ios::binary) << body;
    // The server binds a port of its own choosing and prints it: a port
    // picked free beforehand can be taken by a parallel test's server first.
    CZtPortPrintingPeer py(
        "-c", {"import functools, http.server, sys\n"
               "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
               "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
               "print(s.server_address[1], flush=True)\n"
               "s.serve_forever()\n",
               root});
    ASSERT_NE(py.m_Port, 0);
    const int32_t route = m_Engine.AddRoute(py.m_Port, m_Rule);
    const std::string url = "http://127.0.0.1:" + std::to_string(route) + "/f.bin";
    for (int i = 0; i < 3; i++) {
        std::string text;
        ASSERT_EQ(ZtRunProgram({"curl", "-s", "-S", "--max-time", "30", "-o", m_Scratch.File("got"), url},
                               &text, 60, true),
                  0)
            << text;
        EXPECT_EQ(ZtReadWholeFile(m_Scratch.File("got")), body);
    }
    EXPECT_TRUE(AllGone());
}

TEST_F(HttpRealPeers, ConnectThroughAnUpstreamSquid) {
    if (!ZtHaveProgram("nginx") || !ZtHaveProgram("curl") || !ZtHaveProgram("squid"))
        GTEST_SKIP() << "nginx, curl or squid is not installed";
    const std::string root = m_Scratch.File("www");
    std::filesystem::create_directories(root);
    const std::string page = ZtPattern(50000, 7);
    std::ofstream(root + "/page.html", std::ios::binary) << page;
    std::filesystem::create_directories(m_Scratch.File("ngx"));
    CNginx nginx(m_Scratch.File("ngx"), root);
    ASSERT_TRUE(ZtAwaitLoopbackBound(nginx.m_nPort));
    const std::string sq = m_Scratch.File("squid");
    const int squidPort = ZtFreeLoopbackPort();
    CZtSquid squid(sq, "http_port 127.0.0.1:" + std::to_string(squidPort) +
                           "\ncache deny all\ncache_mem 8 MB\n" + "access_log " + sq +
                           "/access.log\nhttp_access allow all\n");
    ASSERT_TRUE(ZtAwaitLoopbackBound(squidPort, 30000)) << ZtReadWholeFile(squid.CacheLog());
    const int32_t route = m_Engine.AddRoute(squidPort, m_Rule);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(route);
    const std::string target = "http://127.0.0.1:" + std::to_string(nginx.m_nPort) + "/page.html";
    for (bool tunnel : {true, false}) {
        SCOPED_TRACE(tunnel ? "CONNECT" : "absolute URL");
        std::vector<std::string> argv{
            "curl", "-s", "-S", "--max-time", "30", "-x", proxy, "-o", m_Scratch.File("got"), target, target};
        if (tunnel)
            argv.insert(argv.begin() + 1, "-p");
        std::string text;
        ASSERT_EQ(ZtRunProgram(argv, &text, 60, true), 0) << text;
        EXPECT_EQ(ZtReadWholeFile(m_Scratch.File("got")), page);
    }
    EXPECT_TRUE(AllGone());
}

TEST_F(HttpRealPeers, StalledResetAndEarlyAnswerLeaveNothingBehind) {
    // a server that answers before the body is in, then waits
    CZtTestServer server([](int fd) {
        char buf[4096];
        ::recv(fd, buf, sizeof buf, 0);
        ZtSendAll(fd, "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n");
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    });
    const int32_t route = m_Engine.AddRoute(server.m_nPort, m_Rule);
    {
        int fd = ZtConnectLoopback(route);
        ASSERT_GE(fd, 0);
        ZtSendAll(fd, "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n0123");
        const std::string want = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n";
        std::string got = ZtRecvAll(fd, nullptr, want.size());
        EXPECT_EQ(got, want);
        ::close(fd);
    }
    {
        // a client that sends half a head and resets
        int fd = ZtConnectLoopback(route);
        ZtSendAll(fd, "GET / HTTP/1.1\r\nHo");
        std::this_thread::sleep_for(50ms);
        ZtAbort(fd);
    }
    {
        // a smuggling attempt: refused with 400, the connection ends
        int fd = ZtConnectLoopback(route);
        ZtSendAll(
            fd,
            "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
        std::string got = ZtRecvAll(fd);
        EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 400");
        ::close(fd);
    }
    EXPECT_TRUE(AllGone());
}

TEST_F(HttpRealPeers, OversizedHeadLinesGetTheirStatusLine) {
    // a header line of 70 KB, and a head of 70 KB in short lines: the client
    // reads a 431 before the connection ends, even while it is still sending
    CZtTestServer server([](int fd) {
        char buf[4096];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    });
    const int32_t route = m_Engine.AddRoute(server.m_nPort, m_Rule);
    std::string lines = "GET / HTTP/1.1\r\nHost: h\r\n";
    while (lines.size() < 70000)
        lines += "X-Field: 0123456789\r\n";
    const std::string heads[] = {
        "GET / HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n", lines + "\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(4 << 20, 'a') + "\r\n\r\n"};
    for (const std::string& head : heads) {
        int fd = ZtConnectLoopback(route);
        ASSERT_GE(fd, 0);
        ZtSendAll(fd, head);
        ::shutdown(fd, SHUT_WR);
        int error = 0;
        std::string got = ZtRecvAll(fd, &error);
        EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 431") << "error " << error;
        ::close(fd);
    }
    if (ZtHaveProgram("curl")) {
        std::string text;
        ZtRunProgram({"curl", "-s", "-S", "--max-time", "30", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                      "X-Long: " + std::string(70000, 'a'),
                      "http://127.0.0.1:" + std::to_string(route) + "/"},
                     &text, 60, true);
        EXPECT_EQ(text, "431");
    }
    EXPECT_TRUE(AllGone());
}

TEST_F(HttpRealPeers, KeptAliveHttp10AnswersAreEachLogged) {
    // an HTTP/1.0 server that keeps the connection: every request on it is
    // read, answered and logged, not just the first
    CZtTestServer server([](int fd) {
        std::string in;
        char buf[4096];
        for (;;) {
            size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                in.append(buf, size_t(n));
            }
            const std::string path = in.substr(4, in.find(' ', 4) - 4);
            in.erase(0, end + 4);
            ZtSendAll(fd, "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: " +
                              std::to_string(path.size()) + "\r\n\r\n" + path);
        }
    });
    if (!ZtHaveProgram("curl"))
        GTEST_SKIP() << "curl is not installed";
    const int32_t route = m_Engine.AddRoute(server.m_nPort, m_Rule);
    const std::string base = "http://127.0.0.1:" + std::to_string(route);
    std::string text;
    ASSERT_EQ(ZtRunProgram({"curl", "-s", "-S", "--max-time", "30", "-w", "|%{num_connects}", base + "/one",
                            base + "/two", base + "/three"},
                           &text, 60, true),
              0)
        << text;
    EXPECT_EQ(text, "/one|1/two|0/three|0");
    EXPECT_TRUE(AllGone());
    CHttpAccessLogEntry::CloseFile();
    std::vector<std::string> logged = Lines(AccessLog());
    ASSERT_EQ(logged.size(), 3u) << AccessLog();
    // curl asks in HTTP/1.0 once it has heard the server speak it
    const char* const paths[] = {"/one ", "/two ", "/three "};
    for (size_t i = 0; i < logged.size(); i++)
        EXPECT_EQ(Fields(logged[i])[4].rfind("GET " + base + paths[i], 0), 0u) << logged[i];
}

TEST_F(HttpRealPeers, StalledAndResettingServersLeaveNothingBehind) {
    // one server never answers; the other resets in the middle of a body
    CZtTestServer stall([](int fd) {
        char buf[4096];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    });
    CZtTestServer reset([](int fd) {
        char buf[4096];
        ::recv(fd, buf, sizeof buf, 0);
        ZtSendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial");
        ZtAbort(fd);
    });
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    {
        int fd = ZtConnectLoopback(m_Engine.AddRoute(stall.m_nPort, m_Rule));
        ZtSendAll(fd, get);
        std::this_thread::sleep_for(100ms);
        ::close(fd); // the client gives up
    }
    {
        int fd = ZtConnectLoopback(m_Engine.AddRoute(reset.m_nPort, m_Rule));
        ZtSendAll(fd, get);
        std::string got = ZtRecvAll(fd);
        // a reset may take bytes not yet read with it: the client sees a
        // part of the answer at most, and the connection end
        const std::string sent = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial";
        EXPECT_EQ(sent.compare(0, got.size(), got), 0);
        ::close(fd);
    }
    EXPECT_TRUE(AllGone());
}
} // namespace
