// Messages to users' clients through the running server on loopback: user
// clients written from the portal protocol (portal_client.py) log on
// through the secure portal from addresses of their own, listen on the
// message port, and check each datagram byte for byte with their session
// key; a user logged on through the plain portal gets nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "foundation/net/QelSocket.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "service/vpn/core/VpnPortalKeys.h"
#include "service/web/HttpServerWrapper.h"
#include "service/web/WebLogonGuard.h"
#include "service/web/tests/WebFixture.h"
#include "tests/support/RunProgram.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

std::string Python() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// A UDP socket bound to addr:port (port 0: any); -1 when it cannot bind.
int BoundUdp(const char* addr, int port, int* boundPort) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, addr, &a.sin_addr);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *boundPort = ntohs(a.sin_port);
    return fd;
}

class WebMessagesTest : public ::testing::Test {
protected:
    void TearDown() override {
        m_Wrapper.Shutdown();
        for (std::thread& t : m_Clients)
            if (t.joinable())
                t.join();
    }
    // The lines a client has checked so far.
    int Lines(const std::string& addr) {
        std::ifstream f(m_Dir.File("lines-" + addr));
        int n = 0;
        for (std::string line; std::getline(f, line);)
            n++;
        return n;
    }
    bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 600 && !done(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done();
    }
    void Message(int32_t userId, const std::string& text) {
        CQelGlobalHold hold("WebMessagesTest::Message()"); // as the GUI command holds it
        CQelHttpServerWrapper::PassCommand(userId, CQelString(text.c_str()));
    }

    CQelSocketsLibrary m_Library;
    CWebSite m_Site;
    CScratchFolder m_Dir{CScratchFolder::eNone, "zt-web-messages"};
    CFakeUsers m_Users;
    CZwLogonGuard m_Guard;
    CQelHttpServerWrapper m_Wrapper;
    std::vector<std::thread> m_Clients;
};

TEST_F(WebMessagesTest, MessagesReachEverySecureSessionOfTheUserAndNoOther) {
    const char* source = std::getenv("ZT_SOURCE_DIR");
    if (!source)
        GTEST_SKIP() << "ZT_SOURCE_DIR is not set (run through ctest)";
    const std::string client = std::string(source) + "/service/web/tests/portal_client.py";
    m_Site.Write("Login2.html", "RSA.n={RSA.n}<br>RSA.e={RSA.e}<br>Salt={Salt}<br>");
    m_Users.m_Users["bob"] = {"pw2", 8};

    // the address of a plain logon listens on the message port too
    int messagePort = 0;
    int plain = BoundUdp("127.0.0.5", 0, &messagePort);
    ASSERT_GE(plain, 0);
    SZwWebLimits limits;
    limits.m_MessagePort = messagePort;
    VpnSetPortalKeys(ZwTestPortalKeys()); // the key set of the program's other server tests
    ASSERT_EQ(
        m_Wrapper.Start(SZwWebSite{m_Site.Root(), "/index.html"}, 0, {kLoopback}, limits, &m_Users, &m_Guard),
        1);
    const std::string port = std::to_string(CQelHttpServerWrapper::BoundPort());
    std::string out;
    ZtRunProgram({"curl", "-s", "--max-time", "20", "--interface", "127.0.0.5", "-d",
                  "Login=alice&Password=secret", "http://127.0.0.1:" + port + "/login"},
                 &out);
    ASSERT_EQ(m_Users.LogonOf(0x7F000005), 7) << out;

    struct SClient {
        const char* m_Addr;
        const char* m_Login;
        const char* m_Password;
        std::string m_Out;
    } clients[] = {{"127.0.0.2", "alice", "secret", ""},
                   {"127.0.0.3", "alice", "secret", ""},
                   {"127.0.0.4", "bob", "pw2", ""}};
    for (SClient& c : clients)
        m_Clients.emplace_back([&, c = &c] {
            ZtRunProgram({"/usr/bin/env", std::string("PORTAL_SOURCE=") + c->m_Addr, Python(), client, port,
                          c->m_Login, c->m_Password, "messages", std::to_string(messagePort), m_Dir.Path()},
                         &c->m_Out, 120, true);
        });
    ASSERT_TRUE(WaitFor([&] {
        for (SClient& c : clients)
            if (!std::filesystem::exists(m_Dir.File(std::string("ready-") + c.m_Addr)))
                return false;
        return true;
    }));

    // one user's sessions; then all of them with a text past the most; then an empty text
    Message(7, "hello alice");
    ASSERT_TRUE(WaitFor([&] { return Lines("127.0.0.2") == 1 && Lines("127.0.0.3") == 1; }));
    Message(-1, std::string(1000, 'a') + std::string(500, 'b'));
    ASSERT_TRUE(WaitFor(
        [&] { return Lines("127.0.0.2") == 2 && Lines("127.0.0.3") == 2 && Lines("127.0.0.4") == 1; }));
    Message(8, "");
    ASSERT_TRUE(WaitFor([&] { return Lines("127.0.0.4") == 2; }));
    Message(12345, "nobody's");
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // room for a stray datagram to show
    std::ofstream(m_Dir.File("done")).put('\n');
    for (std::thread& t : m_Clients)
        t.join();

    const std::string head = "page 256 8\nlogon 200\nseen True\n";
    const std::string all = "message 1000 aaaaaaaaaa...aaaaaaaaaa\n";
    // the keep-alive after the messages carries the counter it was given: a
    // message, which has a salt of its own, does not advance it
    const std::string tail = "keepalive 200\nreplay closed\nafter False\n";
    EXPECT_EQ(clients[0].m_Out, head + "message 11 hello alice\n" + all + tail);
    EXPECT_EQ(clients[1].m_Out, head + "message 11 hello alice\n" + all + tail);
    EXPECT_EQ(clients[2].m_Out, head + all + "message 0 \n" + tail);
    char buffer[64];
    EXPECT_LT(::recv(plain, buffer, sizeof buffer, 0), 0) << "a plain logon got a message";
    ::close(plain);
}

} // namespace
