// CGI programs through the web server on loopback, run by the real bridge:
// curl sees the environment a shell script dumps, a POST body on its input,
// its Status, Location and Content-Type lines, 500 for a program that fails
// or runs too long, the unprivileged account (as root), only the program's
// own descriptors, the control channel, the interim answers of a slow
// program, and a link out of the CGI folder refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// An empty key set in force: these tests need no secure logon, and a server
// without one would generate its own in the background.
CVpnRsaKeys* PortalKeys() {
    static CVpnRsaKeys* keys = new CVpnRsaKeys;
    return keys;
}

class WebCgiTest : public ::testing::Test {
protected:
    WebCgiTest() {
        // the CGI account must reach the programs
        ::chmod(m_Site.Root().c_str(), 0755);
        m_Site.Write("ztaccess.txt", "+ip 127.0.0.1\ncgi=bin,programs\n");
        m_Site.Write("500.html", "the program failed");
        ::chmod(m_Site.m_Dir.File("programs").c_str(), 0755);
        Script("env.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\nenv\n");
        Script("echo.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\necho \"got=$(cat)\"\n");
        Script("moved.sh", "printf 'Status: 302 Found\\r\\nLocation: http://gw.lan/there\\r\\n"
                           "Content-Type: text/html\\r\\n\\r\\n'\n");
        Script("fails.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\nhalf'\nexit 1\n");
        Script("notype.sh", "printf 'X-A: b\\r\\n\\r\\nbody'\n");
        Script("slow.sh", "sleep 30\n");
        Script("huge.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\nhead -c 21000000 /dev/zero\n");
        Script("late.sh", "sleep 1\nprintf 'Content-Type: text/plain\\r\\n\\r\\nlate'\n");
        Script("who.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\necho \"uid=$(id -u)\"\n"
                         "echo \"fds=$(ls /proc/self/fd | sort -n | tr '\\n' ' ')\"\n");
        Script("ctl.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                         "for line in \"password $PW\" userid getbalance; do\n"
                         "  echo \"$line\" >&$ZELTRANE_HTTP_CGI_CTRL_PIPE_OUTPUT_NAME\n"
                         "  read reply <&$ZELTRANE_HTTP_CGI_CTRL_PIPE_INPUT_NAME\n"
                         "  echo \"$reply\"\ndone\n");
        // writes commands to the control channel and never reads a reply
        Script("flood.sh", "yes '' >&$ZELTRANE_HTTP_CGI_CTRL_PIPE_OUTPUT_NAME\n");
        Script("lf.sh", "printf 'Content-Type: text/plain\\n\\nunix lines'\n");
        m_Site.Write("outside.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nescaped'\n");
        ::chmod(m_Site.m_Dir.File("outside.sh").c_str(), 0755);
        std::filesystem::create_symlink(m_Site.m_Dir.File("outside.sh"),
                                        m_Site.m_Dir.File("programs/link.sh"));
    }
    void Script(const std::string& name, const std::string& body) {
        m_Site.Write("programs/" + name, "#!/bin/sh\n" + body);
        ::chmod(m_Site.m_Dir.File("programs/" + name).c_str(), 0755);
    }
    void Start(SZwCgiSettings cgi = SZwCgiSettings(), int64_t bodyBudget = 0, int64_t requestWaitMs = 0) {
        VpnSetPortalKeys(PortalKeys());
        SZwWebLimits limits;
        if (bodyBudget > 0)
            limits.m_BodyBudget = bodyBudget;
        if (requestWaitMs > 0)
            limits.m_RequestWaitMs = requestWaitMs;
        cgi.m_Bridge = ZT_RUNSCRIPT;
        cgi.m_Log = m_Site.m_Dir.File("cgi_log.txt");
        limits.m_Cgi = cgi;
        ASSERT_EQ(m_Wrapper.Start(SZwWebSite{m_Site.Root(), "/index.html"}, 0, {kLoopback}, limits, &m_Users,
                                  &m_Guard),
                  1);
        m_Url = "http://127.0.0.1:" + std::to_string(CQelHttpServerWrapper::BoundPort());
    }
    void TearDown() override { m_Wrapper.Shutdown(); }
    std::string Curl(std::vector<std::string> args, int* status = nullptr) {
        args.insert(args.begin(), {"curl", "-s", "--max-time", "20"});
        std::string out;
        int rc = ZtRunProgram(args, &out, 60);
        if (status)
            *status = rc;
        return out;
    }
    // A raw request; everything the server sends until it closes.
    std::string Raw(const std::string& request) {
        int fd = ZtConnectFrom(kLoopback, kLoopback, CQelHttpServerWrapper::BoundPort(), 10);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::send(fd, request.data(), request.size(), 0), ssize_t(request.size()));
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            got.append(buf, size_t(n));
        ::close(fd);
        return got;
    }
    std::string Log() {
        std::ifstream f(m_Site.m_Dir.File("cgi_log.txt"));
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    CQelSocketsLibrary m_Library;
    CWebSite m_Site;
    CFakeUsers m_Users;
    CZwLogonGuard m_Guard;
    CQelHttpServerWrapper m_Wrapper;
    std::string m_Url;
};

TEST_F(WebCgiTest, EnvironmentBodyAndTheProgramsHead) {
    Start();
    std::string get = Curl({"-i", "-A", "zt-test", m_Url + "/bin/env.sh?x=1&y=two"});
    EXPECT_EQ(get.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << get << Log();
    EXPECT_NE(get.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(get.find("\r\nContent-Type: text/plain\r\n"), std::string::npos);
    const std::string body = get.substr(get.find("\r\n\r\n") + 4);
    const std::string lines = "\n" + body;
    EXPECT_NE(get.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    for (const char* line :
         {"QUERY_STRING=x=1&y=two", "REQUEST_METHOD=GET", "HTTP_USER_AGENT=zt-test", "REMOTE_ADDR=127.0.0.1",
          "SERVER_ADDR=127.0.0.1", "GATEWAY_INTERFACE=CGI/1.1", "SCRIPT_NAME=/bin/env.sh",
          "REQUEST_URI=/bin/env.sh?x=1&y=two", "SERVER_SOFTWARE=ZeltraneWebServer/1.1", "HTTP_ACCEPT=*/*"})
        EXPECT_NE(lines.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << body;
    EXPECT_EQ(body.find("CONTENT_LENGTH="), std::string::npos);
    EXPECT_EQ(body.find("ZELTRANE_CGI_BRIDGE_"), std::string::npos);
    EXPECT_EQ(body.find("ZELTRANE_HTTP_CGI_PIPE_"), std::string::npos); // the bridge's own descriptors
    EXPECT_NE(body.find("\nZELTRANE_HTTP_CGI_DIR=" + m_Site.m_Dir.File("programs") + "\n"),
              std::string::npos);
    // a POST: its body on the program's input, its length in the environment, no query
    EXPECT_EQ(Curl({"--data-binary", "a=1&b=2", m_Url + "/bin/echo.sh"}), "got=a=1&b=2\n");
    std::string post =
        Curl({"--data-binary", "12345", "-H", "Content-Type: text/plain", m_Url + "/bin/env.sh?q=1"});
    EXPECT_NE(post.find("\nCONTENT_LENGTH=5\n"), std::string::npos) << post;
    EXPECT_NE(post.find("\nCONTENT_TYPE=text/plain\n"), std::string::npos);
    EXPECT_NE(post.find("\nREQUEST_METHOD=POST\n"), std::string::npos);
    EXPECT_EQ(post.find("QUERY_STRING="), std::string::npos);
    // the program's status and location
    std::string moved = Curl({"-i", m_Url + "/bin/moved.sh"});
    EXPECT_EQ(moved.rfind("HTTP/1.1 302 Found\r\n", 0), 0u) << moved;
    EXPECT_NE(moved.find("\r\nLocation: http://gw.lan/there\r\n"), std::string::npos);
    EXPECT_EQ(moved.find("Status:"), std::string::npos);
    // a body the program never reads
    m_Site.Write("big.txt", std::string(90000, 'b')); // beyond a pipe's buffer
    std::string unread =
        Curl({"-i", "--data-binary", "@" + m_Site.m_Dir.File("big.txt"), m_Url + "/bin/moved.sh"});
    EXPECT_EQ(unread.rfind("HTTP/1.1 302 Found\r\n", 0), 0u) << unread;
    // HEAD: the head only
    std::string head = Curl({"-I", m_Url + "/bin/env.sh"});
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_EQ(head.find("REQUEST_METHOD"), std::string::npos);
}

TEST_F(WebCgiTest, FailingSlowAndEscapingProgramsAreRefused) {
    SZwCgiSettings cgi;
    cgi.m_RunMs = 1000;
    Start(cgi);
    struct SCase {
        const char* path;
        const char* status;
        const char* body;
    } cases[] = {
        {"/bin/fails.sh", "HTTP/1.1 500 Internal server error\r\n", "the program failed"},
        {"/bin/notype.sh", "HTTP/1.1 500 Internal server error\r\n", "the program failed"},
        {"/bin/slow.sh", "HTTP/1.1 500 Internal server error\r\n", "the program failed"},
        {"/bin/huge.sh", "HTTP/1.1 500 Internal server error\r\n", "the program failed"},
        {"/bin/link.sh", "HTTP/1.1 404 Resource not found\r\n", "not here"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.path);
        auto start = std::chrono::steady_clock::now();
        std::string got = Curl({"-i", m_Url + c.path});
        EXPECT_EQ(got.rfind(c.status, 0), 0u) << got << Log();
        EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), c.body);
        EXPECT_EQ(got.find("escaped"), std::string::npos);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    }
    EXPECT_NE(Log().find("the program ran past 1000 ms: ended"), std::string::npos);
    // dot-dot out of the folder: the connection closes unanswered
    int status = 0;
    Curl({"--path-as-is", m_Url + "/bin/../outside.sh"}, &status);
    EXPECT_EQ(status, 52);
}

TEST_F(WebCgiTest, TheProgramRunsUnprivilegedWithOnlyItsDescriptors) {
    Start();
    std::string got = Curl({m_Url + "/bin/who.sh"});
    // 0 to 2, the control channel's 3 and 4, and the listing's own
    EXPECT_NE(got.find("fds=0 1 2 3 4 5 \n"), std::string::npos) << got << Log();
    if (::geteuid() != 0) {
        std::cout << "not root: the account change is not checked\n";
        return;
    }
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    EXPECT_NE(got.find("uid=" + std::to_string(nobody->pw_uid) + "\n"), std::string::npos) << got;
}

TEST_F(WebCgiTest, TheControlChannelNeedsTheConfiguredPassword) {
    m_Users.m_Logons[kLoopback] = 7;
    Script("ctl-right.sh", "PW=secret-word\n. ./ctl.sh\n");
    Script("ctl-empty.sh", "PW=\n. ./ctl.sh\n");
    SZwCgiSettings cgi;
    cgi.m_ControlPassword = "secret-word";
    Start(cgi);
    EXPECT_EQ(Curl({m_Url + "/bin/ctl-right.sh"}), "password is correct\nuserid: 7\nbalance: 12.500000\n")
        << Log();
    EXPECT_EQ(Curl({m_Url + "/bin/ctl-empty.sh"}),
              "password is mismatched\nauthentication failure\nauthentication failure\n");
    m_Wrapper.Shutdown();
    // no password configured: the channel opens for no word at all
    Start();
    EXPECT_EQ(Curl({m_Url + "/bin/ctl-empty.sh"}),
              "password is mismatched\nauthentication failure\nauthentication failure\n");
}

TEST_F(WebCgiTest, ASlowProgramGetsInterimAnswersForHttp11ClientsOnly) {
    SZwCgiSettings cgi;
    cgi.m_PollMs = 300;
    Start(cgi);
    std::string v11 = Raw("GET /bin/late.sh HTTP/1.1\r\n\r\n");
    size_t interim = v11.find("HTTP/1.1 100 Continue\r\n");
    EXPECT_EQ(interim, 0u) << v11;
    size_t answer = v11.find("HTTP/1.1 200 OK\r\n");
    EXPECT_NE(answer, std::string::npos) << v11;
    EXPECT_EQ(v11.substr(v11.size() - 4), "late");
    std::string v10 = Raw("GET /bin/late.sh HTTP/1.0\r\n\r\n");
    EXPECT_EQ(v10.find("100 Continue"), std::string::npos) << v10;
    EXPECT_EQ(v10.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << v10;
    // curl takes the interim answers and shows the real one
    EXPECT_EQ(Curl({m_Url + "/bin/late.sh"}), "late");
}

TEST_F(WebCgiTest, AClientThatGoesAwayEndsItsProgram) {
    std::filesystem::create_directories(m_Site.m_Dir.File("pids"));
    ::chmod(m_Site.m_Dir.File("pids").c_str(), 0777);
    const std::string pidFile = m_Site.m_Dir.File("pids/slow");
    Script("waits.sh", "echo $$ > " + pidFile + "\nexec sleep 30\n");
    Start();
    int fd = ZtConnectFrom(kLoopback, kLoopback, CQelHttpServerWrapper::BoundPort(), 10);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /bin/waits.sh HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), ssize_t(request.size()));
    pid_t pid = 0;
    for (int i = 0; i < 100 && pid <= 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream(pidFile) >> pid;
    }
    ASSERT_GT(pid, 0) << Log();
    EXPECT_EQ(::kill(pid, 0), 0);
    ::close(fd);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gone = ::kill(pid, 0) != 0;
    }
    EXPECT_TRUE(gone) << "the program runs on after its client went";
    EXPECT_NE(Log().find("told to stop by signal 15"), std::string::npos) << Log();
}

// A program that floods its control channel without reading the replies is
// ended once the replies waiting pass their cap: the answer is 500, and the
// server holds no more of them than the cap.
TEST_F(WebCgiTest, AProgramFloodingItsControlChannelIsEnded) {
    Start();
    std::string flood = Curl({"-i", m_Url + "/bin/flood.sh"});
    EXPECT_EQ(flood.rfind("HTTP/1.1 500 ", 0), 0u) << flood;
    EXPECT_NE(flood.find("the program failed"), std::string::npos);
    // a head with LF line ends is taken as it is
    EXPECT_EQ(Curl({m_Url + "/bin/lf.sh"}), "unix lines");
}

// A body of a known length goes to its program as it comes: the program
// has the first part while the client still holds the rest back, and a body
// larger than the server's whole body budget reaches its program whole.
TEST_F(WebCgiTest, ABodyGoesToItsProgramAsItComes) {
    std::filesystem::create_directories(m_Site.m_Dir.File("marks"));
    ::chmod(m_Site.m_Dir.File("marks").c_str(), 0777);
    const std::string mark = m_Site.m_Dir.File("marks/first");
    Script("stream.sh", "head -c 5 > " + mark + ".part && mv " + mark + ".part " + mark +
                            "\nrest=$(cat)\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                            "echo \"$(cat " +
                            mark + ")+$rest\"\n");
    Script("count.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\nwc -c\n");
    Start(SZwCgiSettings(), 1000000);
    int fd = ZtConnectFrom(kLoopback, kLoopback, CQelHttpServerWrapper::BoundPort(), 10);
    ASSERT_GE(fd, 0);
    const std::string first =
        "POST /bin/stream.sh HTTP/1.1\r\nContent-Length: 10\r\nConnection: close\r\n\r\nhello";
    ASSERT_EQ(::send(fd, first.data(), first.size(), 0), ssize_t(first.size()));
    std::string got;
    for (int i = 0; i < 200 && got.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream(mark) >> got;
    }
    EXPECT_EQ(got, "hello") << "the program did not get the body's first part before its rest: " << Log();
    ASSERT_EQ(::send(fd, "world", 5, 0), 5);
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        answer.append(buf, size_t(n));
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("hello+world"), std::string::npos) << answer;

    // three times the budget, fed on as the program takes it
    m_Site.Write("large.bin", std::string(3000000, 'z'));
    std::string counted =
        Curl({"--data-binary", "@" + m_Site.m_Dir.File("large.bin"), m_Url + "/bin/count.sh"});
    EXPECT_EQ(counted.substr(0, counted.find_last_not_of(" \n") + 1), "3000000") << counted << Log();
}

// A streamed body must still come within the request wait: a client that
// holds the rest of its body back has its connection closed at the wait's
// end, and its program, which waits for the input, is ended with it.
TEST_F(WebCgiTest, ABodyHeldBackEndsItsProgramAtTheRequestWait) {
    std::filesystem::create_directories(m_Site.m_Dir.File("pids"));
    ::chmod(m_Site.m_Dir.File("pids").c_str(), 0777);
    const std::string pidFile = m_Site.m_Dir.File("pids/reader");
    Script("reader.sh", "echo $$ > " + pidFile + "\nexec cat > /dev/null\n");
    Start(SZwCgiSettings(), 0, 1500);
    int fd = ZtConnectFrom(kLoopback, kLoopback, CQelHttpServerWrapper::BoundPort(), 10);
    ASSERT_GE(fd, 0);
    const std::string part = "POST /bin/reader.sh HTTP/1.1\r\nContent-Length: 100000\r\n\r\nsome";
    ASSERT_EQ(::send(fd, part.data(), part.size(), 0), ssize_t(part.size()));
    pid_t pid = 0;
    for (int i = 0; i < 100 && pid <= 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream(pidFile) >> pid;
    }
    ASSERT_GT(pid, 0) << Log();
    // the server closes once the wait is over: the read sees the end (and
    // gives up after 20 s when it does not come)
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "the connection was not closed at the request wait";
    ::close(fd);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gone = ::kill(pid, 0) != 0;
    }
    EXPECT_TRUE(gone) << "the program waits on for a body that does not come";
}

} // namespace
