#include "foundation/net/QelHttpGetThread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netdb.h>
#include <poll.h>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/core/QelEvent.h"
#include "foundation/core/QelWin32Locker.h"
#include "foundation/net/QelResolver.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "foundation/net/ZTNotify.h"
#include "tests/support/Loopback.h"

namespace {

std::atomic<int> g_Notifications{0};
CQelEvent* g_pNotified = nullptr;

void OnNotify(int32_t code, const CQelString&) {
    if (code == 12) {
        g_Notifications++;
        g_pNotified->Set();
    }
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 7 + 3) & 0xFF);
    return s;
}

bool HaveProgram(const char* path) {
    return ::access(path, X_OK) == 0;
}

// A server process started from an argument vector; killed at the end.
class Process {
public:
    Process(std::vector<std::string> argv, int port, const char* dir) {
        // built before the fork: the child of a threaded process may not allocate
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        m_Pid = ::fork();
        if (m_Pid == 0) {
            // the servers' own chatter stays out of the test's output
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (dir && ::chdir(dir) != 0)
                ::_exit(126);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        for (int i = 0; i < 1000 && !ZtLoopbackBound(port); i++)
            ::usleep(10000);
    }
    ~Process() {
        ::kill(m_Pid, SIGTERM);
        ::waitpid(m_Pid, nullptr, 0);
    }
    pid_t m_Pid;
};

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct Result {
    int32_t status;
    std::string header, body;
};

class HttpGetTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zt-httpget-XXXXXX";
        m_Dir = ::mkdtemp(tmpl);
        ::chmod(m_Dir.c_str(), 0777); // the proxy drops its privileges
        ::setenv("ZELTRANE_HOME", m_Dir.c_str(), 1);
        g_pQelSocketsLibrary = &m_Library;
        g_pNotified = &m_Notified;
        g_Notifications = 0;
        m_OldHook = QelSetZTNotifyHook(&OnNotify);
    }
    void TearDown() override {
        QelSetZTNotifyHook(m_OldHook);
        g_pQelSocketsLibrary = nullptr;
        std::system(("rm -rf " + m_Dir).c_str());
    }
    // Runs one GET to its notification.
    Result Get(const std::string& host, const std::string& path, const std::string& proxy = "") {
        m_Notified.Reset();
        g_Notifications = 0;
        CQelHttpGetThread* t = StartHttpGet(host.c_str(), path.c_str(), proxy.c_str());
        EXPECT_NE(t, nullptr);
        if (!t)
            return {-2, "", ""};
        EXPECT_TRUE(m_Notified.Wait(90000));
        Result r{t->m_ResultStatus, std::string(t->m_ResultHeader.View()),
                 std::string(t->m_ResultBody.View())};
        delete t;
        EXPECT_EQ(g_Notifications.load(), 1);
        return r;
    }
    int StartNginx() {
        int port = ZtFreeLoopbackPort();
        std::string d = m_Dir + "/nginx";
        ::mkdir(d.c_str(), 0777);
        WriteFile(d + "/counted.bin", Pattern(50000));
        // server-side includes make nginx stream the page in chunks
        WriteFile(d + "/chunked.shtml", "begin\n<!--# include virtual=\"/counted.bin\" -->\nend\n");
        WriteFile(d + "/nginx.conf",
                  "daemon off; master_process off; pid " + d + "/nginx.pid; error_log " + d +
                      "/error.log;\nevents {}\nhttp { access_log off; client_body_temp_path " + d +
                      "; proxy_temp_path " + d + "; fastcgi_temp_path " + d + "; uwsgi_temp_path " + d +
                      "; scgi_temp_path " + d +
                      ";\n default_type application/octet-stream;\n"
                      " gzip on; gzip_min_length 1; gzip_types *;\n server { listen 127.0.0.1:" +
                      std::to_string(port) + "; root " + d +
                      "; location ~ \\.shtml$ { ssi on; ssi_types *; } } }\n");
        m_Nginx = std::make_unique<Process>(
            std::vector<std::string>{"/usr/sbin/nginx", "-c", d + "/nginx.conf", "-p", d}, port, nullptr);
        return ZtLoopbackBound(port) ? port : 0;
    }
    int StartSquid() {
        int port = ZtFreeLoopbackPort();
        std::string d = m_Dir + "/squid";
        ::mkdir(d.c_str(), 0777);
        WriteFile(d + "/hosts", "127.0.0.1 zeltrane-origin.test\n");
        WriteFile(d + "/squid.conf", "http_port 127.0.0.1:" + std::to_string(port) +
                                         "\nhttp_access allow all\ncache deny all\nhosts_file " + d +
                                         "/hosts\npid_filename " + d + "/squid.pid\ncache_log " + d +
                                         "/cache.log\naccess_log none\ncoredump_dir " + d +
                                         "\nshutdown_lifetime 0 seconds\ndns_nameservers 127.0.0.1\n");
        m_Squid = std::make_unique<Process>(
            std::vector<std::string>{"/usr/sbin/squid", "-N", "-f", d + "/squid.conf"}, port, nullptr);
        return ZtLoopbackBound(port) ? port : 0;
    }

    std::string m_Dir;
    CQelSocketsLibrary m_Library;
    CQelEvent m_Notified{true, false};
    ZTNotifyHook m_OldHook = nullptr;
    std::unique_ptr<Process> m_Nginx, m_Squid;
};

TEST_F(HttpGetTest, FetchesCountedChunkedAndCloseDelimitedBodiesAsSent) {
    if (!HaveProgram("/usr/sbin/nginx"))
        GTEST_SKIP() << "nginx is not installed";
    int nginx = StartNginx();
    ASSERT_GT(nginx, 0) << "nginx did not start";
    const char* src = std::getenv("ZT_SOURCE_DIR");
    CZtPortPrintingPeer closeServer(std::string(src ? src : ".") +
                                    "/foundation/net/tests/data/http_close_server.py");
    int closePort = closeServer.m_Port;
    ASSERT_GT(closePort, 0) << "close-delimited server did not start";
    int pyPort = ZtFreeLoopbackPort();
    WriteFile(m_Dir + "/plain.bin", Pattern(30000));
    Process python({"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(pyPort)}, pyPort,
                   m_Dir.c_str());
    ASSERT_TRUE(ZtLoopbackBound(pyPort)) << "python3 -m http.server did not start";

    std::string ssi = "begin\n" + Pattern(50000) + "\nend\n";
    struct Case {
        const char* what;
        int port;
        const char* path;
        std::string body;
        const char* headerHas;
    };
    const Case cases[] = {
        {"nginx counted", nginx, "/counted.bin", Pattern(50000), "Content-Length: 50000"},
        {"nginx chunked", nginx, "/chunked.shtml", ssi, "Content-Length: "},
        {"python counted", pyPort, "/plain.bin", Pattern(30000), "Content-Length: 30000"},
        {"close-delimited", closePort, "/close?n=70000", Pattern(70000), "HTTP/1.0 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = Get("127.0.0.1:" + std::to_string(c.port), c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.header.find(c.headerHas), std::string::npos) << r.header;
        // nothing was compressed: nginx compresses only when the client asks for it
        EXPECT_EQ(r.header.find("Content-Encoding"), std::string::npos) << r.header;
        EXPECT_TRUE(r.body == c.body)
            << "body of " << r.body.size() << " bytes differs: " << r.body.substr(0, 80);
    }
    // cut short: the close comes before the counted body is complete
    EXPECT_EQ(Get("127.0.0.1:" + std::to_string(closePort), "/short").status, -1);
    // beyond the limit: no result
    WriteFile(m_Dir + "/nginx/big.bin", Pattern(200000));
    EXPECT_EQ(Get("127.0.0.1:" + std::to_string(nginx), "/big.bin").status, -1);
}

TEST_F(HttpGetTest, FallsBackToTheProxyInTheAbsoluteForm) {
    if (!HaveProgram("/usr/sbin/nginx") || !HaveProgram("/usr/sbin/squid"))
        GTEST_SKIP() << "nginx or squid is not installed";
    int nginx = StartNginx();
    int squid = StartSquid();
    ASSERT_GT(nginx, 0) << "nginx did not start";
    ASSERT_GT(squid, 0) << "squid did not start";
    std::string proxy = "127.0.0.1:" + std::to_string(squid);
    // a name only the proxy knows: the direct attempt fails to resolve
    Result r = Get("zeltrane-origin.test:" + std::to_string(nginx), "/counted.bin", proxy);
    EXPECT_EQ(r.status, 200) << r.header;
    EXPECT_TRUE(r.body == Pattern(50000))
        << "body of " << r.body.size() << " bytes differs: " << r.body.substr(0, 80);
    // a refused host: the retry goes through the proxy, which answers with its own error
    Result refused = Get("127.0.0.1:1", "/", proxy);
    EXPECT_GE(refused.status, 500) << refused.header;
    // without a proxy a refused host ends with no result
    EXPECT_EQ(Get("127.0.0.1:1", "/").status, -1);
    // an unresolvable host without a proxy notifies at once
    EXPECT_EQ(Get("no-such-host.invalid", "/").status, -1);
}

// A loopback listener of the test's own, never answered: with backlog 0 and
// two connections waiting in its queue, a further connect never completes.
class SilentListener {
public:
    explicit SilentListener(int backlog) { m_Fd = ZtListenOn(INADDR_LOOPBACK, &m_Port, backlog); }
    ~SilentListener() {
        for (int fd : m_Held)
            ::close(fd);
        ::close(m_Fd);
    }
    // Fills the accept queue with connections that the test holds.
    void FillQueue() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(m_Port));
        for (int i = 0; i < 2; i++) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            m_Held.push_back(fd);
        }
        ::usleep(100000);
    }
    // Accepts one connection and reads the request's header; its socket stays open.
    std::string AcceptRequest(int timeoutMs) {
        pollfd p{m_Fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return "";
        int fd = ::accept(m_Fd, nullptr, nullptr);
        m_Held.push_back(fd);
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, timeoutMs) != 1)
                break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
        return got;
    }
    int m_Fd = -1;
    int m_Port = 0;
    std::vector<int> m_Held;
};

// Resolves every name slowly: tells the test it has begun, then waits up to
// two seconds for the test's go-ahead, and fails.
class SlowResolver : public IQelResolver {
public:
    int Resolve(const char* name, std::vector<uint32_t>&) override {
        m_Names.push_back(name);
        m_Entered.Set();
        m_Release.Wait(2000);
        return EAI_NONAME;
    }
    std::vector<std::string> m_Names;
    CQelEvent m_Entered{true, false};
    CQelEvent m_Release{true, false};
};

// The proxy attempt resolves its name and connects outside the global lock:
// another thread takes the lock while the look-up is still running.
TEST_F(HttpGetTest, ProxyAttemptResolvesOutsideTheGlobalLock) {
    int port = ZtFreeLoopbackPort();
    // answers nothing and closes: the direct attempt ends without a response
    Process quitter(
        {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:/bin/true"},
        port, nullptr);
    ASSERT_TRUE(ZtLoopbackBound(port));
    SlowResolver slow;
    IQelResolver* old = QelSetResolver(&slow);
    m_Notified.Reset();
    CQelHttpGetThread* t =
        StartHttpGet(("127.0.0.1:" + std::to_string(port)).c_str(), "/", "slow-proxy.test");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(slow.m_Entered.Wait(10000)) << "the proxy attempt never resolved its name";
    CQelWin32Locker locker(g_QelGlobalLock, CQelString("ProxyAttemptResolvesOutsideTheGlobalLock"));
    EXPECT_EQ(locker.Lock(1000), 0) << "the look-up holds the global lock";
    if (locker.GetX() > 0)
        locker.UnLock();
    slow.m_Release.Set();
    EXPECT_TRUE(m_Notified.Wait(10000));
    EXPECT_EQ(t->m_ResultStatus, -1);
    delete t;
    QelSetResolver(old);
    EXPECT_EQ(slow.m_Names, std::vector<std::string>{"slow-proxy.test"});
    EXPECT_EQ(g_Notifications.load(), 1);
}

// The time-out runs from the connect: a connect that never completes ends
// the GET (no result, one notification) once the time-out has passed.
TEST_F(HttpGetTest, ConnectThatNeverCompletesEndsAtTheTimeOut) {
    SilentListener full(0);
    full.FillQueue();
    CQelHttpGet::SetIdleMicros(300000);
    m_Notified.Reset();
    CQelHttpGetThread* t = StartHttpGet(("127.0.0.1:" + std::to_string(full.m_Port)).c_str(), "/", "");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(m_Notified.Wait(20000)) << "no end while the connect is pending";
    EXPECT_EQ(t->m_ResultStatus, -1);
    delete t;
    CQelHttpGet::SetIdleMicros(0);
    EXPECT_EQ(g_Notifications.load(), 1);
}

// The owner deletes a GET whose server has its request and never answers:
// the thread ends at once (bounded well below the 10 s stop wait), and no
// notification comes for the deleted GET.
TEST_F(HttpGetTest, DeletingAGetMidRequestReturnsQuickly) {
    SilentListener server(8);
    m_Notified.Reset();
    CQelHttpGetThread* t = StartHttpGet(("127.0.0.1:" + std::to_string(server.m_Port)).c_str(), "/mid", "");
    ASSERT_NE(t, nullptr);
    EXPECT_NE(server.AcceptRequest(10000).find("GET /mid HTTP/1.1"), std::string::npos);
    auto start = std::chrono::steady_clock::now();
    delete t;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(g_Notifications.load(), 0);
}

} // namespace
