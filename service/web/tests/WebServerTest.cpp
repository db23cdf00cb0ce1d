// The web server on loopback with real clients: curl for files, HEAD,
// ranges, conditionals, redirects, Basic authentication, keep-alive and
// pipelining; Python's urllib Basic handler as a second client; the whole
// head's time limit and the connection bounds per address and in all.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/net/QelSocketsLibrary.h"
#include "service/vpn/core/VpnPortalKeys.h"
#include "service/web/HttpServerWrapper.h"
#include "service/web/WebLogonGuard.h"
#include "service/web/tests/WebFixture.h"
#include "tests/support/Loopback.h"
#include "tests/support/RunProgram.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kSecondLoopback = 0x7F000002;

// Runs a program by argument vector; its standard output (and error when
// asked), and its exit status in *status (-1 when it did not end by itself).
std::string RunProgram(const std::vector<std::string>& argv, int* status = nullptr, bool withErrors = false) {
    std::string out;
    const int rc = ZtRunProgram(argv, &out, 300, withErrors);
    if (status)
        *status = rc;
    return out;
}

std::string Python() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// One key set for the whole run: a server started without one would
// generate its own in the background for every test.
CVpnRsaKeys* PortalKeys() {
    return ZwTestPortalKeys();
}

class WebServerTest : public ::testing::Test {
protected:
    void Start(SZwWebLimits limits = SZwWebLimits()) {
        VpnSetPortalKeys(PortalKeys());
        ASSERT_EQ(m_Wrapper.Start(SZwWebSite{m_Site.Root(), "/index.html"}, 0, {kLoopback}, limits, &m_Users,
                                  &m_Guard),
                  1);
        m_Port = CQelHttpServerWrapper::BoundPort();
        m_Url = "http://127.0.0.1:" + std::to_string(m_Port);
    }
    void TearDown() override { m_Wrapper.Shutdown(); }
    std::string Curl(std::vector<std::string> args) {
        args.insert(args.begin(), {"curl", "-s", "--max-time", "20"});
        return RunProgram(args);
    }
    CQelSocketsLibrary m_Library;
    CWebSite m_Site;
    CFakeUsers m_Users;
    CZwLogonGuard m_Guard;
    CQelHttpServerWrapper m_Wrapper;
    int m_Port = 0;
    std::string m_Url;
};

TEST_F(WebServerTest, CurlFilesRangesConditionalsAndRedirects) {
    Start();
    std::string thousand = m_Site.m_Dir.ReadFile("k.bin");
    EXPECT_EQ(Curl({m_Url + "/k.bin"}), thousand);
    std::string head = Curl({"-I", m_Url + "/k.bin"});
    EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos);
    std::string part = Curl({"-i", "-r", "-100", m_Url + "/k.bin"});
    EXPECT_NE(part.find("HTTP/1.1 206 Partial Content\r\n"), std::string::npos) << part;
    EXPECT_NE(part.find("Content-Range: bytes 900-999/1000\r\n"), std::string::npos);
    EXPECT_EQ(part.substr(part.find("\r\n\r\n") + 4), thousand.substr(900));
    EXPECT_NE(Curl({"-i", "-r", "5000-", m_Url + "/k.bin"}).find("HTTP/1.1 200 OK"), std::string::npos);
    m_Site.SetTime("k.bin", 1700000000);
    std::string later = Curl({"-i", "-z", "Wed, 15 Nov 2023 00:00:00 GMT", m_Url + "/k.bin"});
    EXPECT_EQ(later.rfind("HTTP/1.1 304 Not Modified\r\n", 0), 0u) << later;
    std::string moved = Curl({"-i", "-H", "Host: gw.lan", m_Url + "/docs"});
    EXPECT_NE(moved.find("HTTP/1.1 301 Moved Permanently\r\n"), std::string::npos);
    EXPECT_NE(moved.find("Location: http://gw.lan/docs/\r\n"), std::string::npos) << moved;
    EXPECT_NE(Curl({m_Url + "/docs/"}).find("readme.txt</A>"), std::string::npos);
    std::string missing = Curl({"-i", m_Url + "/none"});
    EXPECT_EQ(missing.rfind("HTTP/1.1 404 Resource not found\r\n", 0), 0u);
    EXPECT_NE(Curl({"-i", "-X", "DELETE", m_Url + "/k.bin"}).find("501 Not Implemented"), std::string::npos);
    // big files stream through the frame
    std::string big(300000, 'b');
    big[299999] = 'e';
    m_Site.Write("big.bin", big);
    EXPECT_EQ(Curl({m_Url + "/big.bin"}), big);
    EXPECT_EQ(Curl({"-r", "299990-", m_Url + "/big.bin"}), big.substr(299990));
    // a NUL in the path closes the connection before anything is served
    int status = 0;
    RunProgram({"curl", "-s", "--max-time", "10", "--path-as-is", m_Url + "/docs/ztaccess.txt%00.h"},
               &status);
    EXPECT_EQ(status, 52); // an empty reply
}

TEST_F(WebServerTest, KeepAliveAndPipelinedRequests) {
    Start();
    std::string both = RunProgram({"curl", "-sv", "--max-time", "20", "-H", "Connection: keep-alive",
                                   m_Url + "/k.bin", m_Url + "/docs/readme.txt"},
                                  nullptr, true);
    EXPECT_NE(both.find("Re-using existing connection"), std::string::npos) << both;
    EXPECT_NE(both.find("read me"), std::string::npos);
    int fd = ZtConnectFrom(kLoopback, kLoopback, m_Port, 10);
    ASSERT_GE(fd, 0);
    std::string two = "GET /docs/readme.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                      "GET /docs/readme.txt HTTP/1.0\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, two.data(), two.size(), 0), ssize_t(two.size()));
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        got.append(buf, size_t(n));
    ::close(fd);
    EXPECT_NE(got.find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_NE(got.find("HTTP/1.0 200 OK"), std::string::npos) << got;
    EXPECT_LT(got.find("HTTP/1.1 200"), got.find("HTTP/1.0 200"));
}

TEST_F(WebServerTest, BasicAuthenticationWithCurlAndPythonUrllib) {
    m_Site.Write("private/ztaccess.txt", "realm=\"Private\"\n+Basic alice:wonder, bob:builder\n");
    m_Site.Write("private/note.txt", "the private note");
    Start();
    std::string refused = Curl({"-i", m_Url + "/private/note.txt"});
    EXPECT_EQ(refused.rfind("HTTP/1.1 401 Autorization required\r\n", 0), 0u) << refused;
    EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"Private\"\r\n"), std::string::npos);
    EXPECT_EQ(Curl({"-u", "bob:builder", m_Url + "/private/note.txt"}), "the private note");
    EXPECT_EQ(Curl({"-u", "bob:wonder", m_Url + "/private/note.txt"}).find("the private note"),
              std::string::npos);
    EXPECT_EQ(Curl({"-u", "bob:builder", m_Url + "/private/ztaccess.txt"}).find("builder"),
              std::string::npos);
    const std::string script =
        "import sys, urllib.request\n"
        "url = sys.argv[1]\n"
        "mgr = urllib.request.HTTPPasswordMgr()\n"
        "mgr.add_password('Private', url, sys.argv[2], sys.argv[3])\n"
        "opener = urllib.request.build_opener(urllib.request.HTTPBasicAuthHandler(mgr))\n"
        "try:\n"
        "    print(opener.open(url, timeout=20).read().decode(), end='')\n"
        "except urllib.error.HTTPError as e:\n"
        "    print('HTTP', e.code, end='')\n";
    EXPECT_EQ(RunProgram({Python(), "-c", script, m_Url + "/private/note.txt", "alice", "wonder"}),
              "the private note");
    EXPECT_EQ(RunProgram({Python(), "-c", script, m_Url + "/private/note.txt", "alice", "nope"}), "HTTP 401");
}

TEST_F(WebServerTest, PlainLogonThroughCurl) {
    Start();
    std::string page = Curl({"-d", "Login=alice&Password=secret", m_Url + "/login"});
    EXPECT_NE(page.find("alice"), std::string::npos) << page;
    EXPECT_EQ(m_Users.LogonOf(kLoopback), 7);
    EXPECT_EQ(Curl({m_Url + "/logout"}), "bye");
    EXPECT_EQ(m_Users.LogonOf(kLoopback), -1);
}

TEST_F(WebServerTest, SecureLogonByAPythonClientChangesTheLogonTable) {
    m_Site.Write("Login2.html", "RSA.n={RSA.n}<br>RSA.e={RSA.e}<br>Salt={Salt}<br>");
    Start();
    const char* source = std::getenv("ZT_SOURCE_DIR");
    if (!source)
        GTEST_SKIP() << "ZT_SOURCE_DIR is not set (run through ctest)";
    const std::string client = std::string(source) + "/service/web/tests/portal_client.py";
    std::string out = RunProgram({Python(), client, std::to_string(m_Port), "alice", "secret"});
    EXPECT_EQ(out, "page 256 8\nlogon 200\nseen True\nkeepalive 200\nreplay closed\nafter False\n");
    EXPECT_EQ(m_Users.LogonOf(kLoopback), -1); // the session's connection closed: logged out
    EXPECT_EQ(RunProgram({Python(), client, std::to_string(m_Port), "alice", "wrong"}),
              "page 256 8\nlogon 404\n");
}

TEST_F(WebServerTest, SecureSessionWithoutKeepAliveTimesOut) {
    m_Site.Write("Login2.html", "RSA.n={RSA.n}<br>RSA.e={RSA.e}<br>Salt={Salt}<br>");
    SZwWebLimits limits;
    limits.m_SecureSessionMs = 1500;
    Start(limits);
    const char* source = std::getenv("ZT_SOURCE_DIR");
    if (!source)
        GTEST_SKIP() << "ZT_SOURCE_DIR is not set (run through ctest)";
    const std::string client = std::string(source) + "/service/web/tests/portal_client.py";
    EXPECT_EQ(RunProgram({Python(), client, std::to_string(m_Port), "alice", "secret", "idle"}),
              "page 256 8\nlogon 200\nseen True\nidle False\n");
    EXPECT_EQ(m_Users.LogonOf(kLoopback), -1);
}

TEST_F(WebServerTest, ContinueGoesToHttp11ClientsOnly) {
    Start();
    const std::string body = "Login=alice&Password=secret";
    std::string v11 = RunProgram(
        {"curl", "-sv", "--max-time", "20", "-H", "Expect: 100-continue", "-d", body, m_Url + "/login"},
        nullptr, true);
    EXPECT_NE(v11.find("< HTTP/1.1 100 Continue"), std::string::npos) << v11;
    EXPECT_NE(v11.find("< HTTP/1.1 200 OK"), std::string::npos);
    m_Users.ClearLogons();
    int fd = ZtConnectFrom(kLoopback, kLoopback, m_Port, 10);
    ASSERT_GE(fd, 0);
    std::string head = "POST /login HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nExpect: "
                       "100-continue\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    ::send(fd, head.data(), head.size(), 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 500), 0); // nothing before the body: no interim answer for HTTP/1.0
    ::send(fd, body.data(), body.size(), 0);
    std::string got;
    char buf[2048];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        got.append(buf, size_t(n));
    ::close(fd);
    EXPECT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << got;
    EXPECT_EQ(m_Users.LogonOf(kLoopback), 7);
}

// Reads until the peer closes (true) or the time-out of the socket passes.
bool ClosedByPeer(int fd) {
    char buf[256];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0)
            return true;
        if (n < 0)
            return errno == ECONNRESET;
    }
}

TEST_F(WebServerTest, TheWholeHeadMustArriveWithinTheRequestWait) {
    SZwWebLimits limits;
    limits.m_RequestWaitMs = 1000;
    Start(limits);
    int fd = ZtConnectFrom(kLoopback, kLoopback, m_Port, 10);
    ASSERT_GE(fd, 0);
    // a byte every 200 ms: each read would have restarted a per-read wait
    const std::string head = "GET /k.bin HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaa\r\n\r\n";
    bool closed = false;
    for (size_t i = 0; i < head.size() && !closed; i++) {
        if (::send(fd, &head[i], 1, MSG_NOSIGNAL) != 1)
            closed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1)
            closed = true;
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(ClosedByPeer(fd));
    ::close(fd);
}

TEST_F(WebServerTest, ConnectionsAreBoundedPerAddressAndInAll) {
    SZwWebLimits limits;
    limits.m_MaxPerAddress = 4;
    limits.m_MaxConnections = 6;
    Start(limits);
    std::vector<int> held;
    for (int i = 0; i < 4; i++) {
        held.push_back(ZtConnectFrom(kLoopback, kLoopback, m_Port, 5));
        ASSERT_GE(held.back(), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int fifth = ZtConnectFrom(kLoopback, kLoopback, m_Port, 5);
    ASSERT_GE(fifth, 0);
    EXPECT_TRUE(ClosedByPeer(fifth)); // over the address's bound: closed at once
    ::close(fifth);
    // another address still gets in, up to the bound in all
    int other = ZtConnectFrom(kSecondLoopback, kLoopback, m_Port, 5);
    ASSERT_GE(other, 0);
    const char get[] = "GET /docs/readme.txt HTTP/1.0\r\n\r\n";
    ::send(other, get, sizeof get - 1, 0);
    char buf[512];
    ssize_t n = ::recv(other, buf, sizeof buf, 0);
    EXPECT_GT(n, 0);
    ::close(other);
    for (int fd : held)
        ::close(fd);
    // the bounds free up as connections go
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Curl({m_Url + "/docs/readme.txt"}), "read me");
}

// Sends the text and reads what comes back until the first blank line (the
// end of a head), or until the peer closes.
std::string SendAndReadHead(int fd, const std::string& text) {
    if (!text.empty())
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string got;
    char c;
    while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue; // the end of a CGI run's child, in this process
        if (n != 1)
            break;
        got += c;
    }
    return got;
}

// The bodies all connections hold stay within the server's budget: a CGI
// body that does not fit is refused with 503 before it is read, the budget
// comes back once its request is answered, and a body too large for a path
// outside the CGI folders is refused with 413 at its head.
TEST_F(WebServerTest, RequestBodiesStayWithinTheServersBudget) {
    m_Site.Write("ztaccess.txt", "+ip 127.0.0.1\ncgi=bin,programs\n");
    m_Site.Write("programs/take.sh", "#!/bin/sh\n");
    SZwWebLimits limits;
    limits.m_BodyBudget = 1000000;
    limits.m_Cgi.m_Bridge = "/nonexistent/runscript"; // every run fails at once: 500
    Start(limits);
    auto head = [](size_t length) {
        return "POST /bin/take.sh HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
               std::to_string(length) + "\r\n\r\n";
    };
    int first = ZtConnectFrom(kLoopback, kLoopback, m_Port, 10);
    ASSERT_GE(first, 0);
    // "100 Continue" comes once the body's bytes are taken from the budget
    EXPECT_EQ(SendAndReadHead(first, head(700000)).rfind("HTTP/1.1 100 Continue\r\n", 0), 0u);
    int second = ZtConnectFrom(kLoopback, kLoopback, m_Port, 10);
    ASSERT_GE(second, 0);
    std::string busy = SendAndReadHead(second, head(700000));
    EXPECT_EQ(busy.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << busy;
    EXPECT_TRUE(ClosedByPeer(second));
    ::close(second);
    // its program's run fails; the rest of its body, which no program takes,
    // holds its share until it is all in or the connection ends
    std::string answer = SendAndReadHead(first, std::string(700000, 'x'));
    EXPECT_EQ(answer.rfind("HTTP/1.1 500 ", 0), 0u) << answer;
    ::close(first);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CQelHttpServerWrapper::BodyHeld() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(CQelHttpServerWrapper::BodyHeld(), 0);
    int third = ZtConnectFrom(kLoopback, kLoopback, m_Port, 10);
    ASSERT_GE(third, 0);
    std::string again = SendAndReadHead(third, head(700000));
    EXPECT_EQ(again.rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << again;
    ::close(third);
    // outside a CGI folder: refused at its head, however much budget is left
    int form = ZtConnectFrom(kLoopback, kLoopback, m_Port, 10);
    ASSERT_GE(form, 0);
    std::string large = SendAndReadHead(form, "POST /login HTTP/1.1\r\nContent-Length: 200000\r\n\r\n");
    EXPECT_EQ(large.rfind("HTTP/1.1 413 Content Too Large\r\n", 0), 0u) << large;
    ::close(form);
    int unknown = ZtConnectFrom(kLoopback, kLoopback, m_Port, 10);
    ASSERT_GE(unknown, 0) << strerror(errno);
    std::string noLength = SendAndReadHead(unknown, "POST /login HTTP/1.1\r\n\r\n");
    EXPECT_EQ(noLength.rfind("HTTP/1.1 411 Length Required\r\n", 0), 0u) << noLength;
    ::close(unknown);
    // a chunked logon through curl
    std::string chunked =
        Curl({"-H", "Transfer-Encoding: chunked", "-d", "Login=alice&Password=secret", m_Url + "/login"});
    EXPECT_NE(chunked.find("alice"), std::string::npos) << chunked;
}

} // namespace
