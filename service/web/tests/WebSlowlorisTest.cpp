// Slowloris, bounded: 200 connections from one address each send a byte of
// an unfinished head every second for 10 s, while a client from another
// address fetches a page at once, again and again. The server's bounds per
// address and on the whole head's time keep the slow ones from starving it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "foundation/net/QelSocketsLibrary.h"
#include "service/web/HttpServerWrapper.h"
#include "service/web/WebLogonGuard.h"
#include "service/web/tests/WebFixture.h"
#include "tests/support/Loopback.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kSecondLoopback = 0x7F000002;

// One GET from the address; true when the whole answer came back.
bool Fetch(uint32_t from, int port) {
    int fd = ZtConnectFrom(from, kLoopback, port, 5);
    if (fd < 0)
        return false;
    const char get[] = "GET /docs/readme.txt HTTP/1.0\r\n\r\n";
    ::send(fd, get, sizeof get - 1, MSG_NOSIGNAL);
    std::string got;
    char buf[1024];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        got.append(buf, size_t(n));
    ::close(fd);
    return got.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && got.find("read me") != std::string::npos;
}

TEST(WebSlowloris, SlowHeadsDoNotStarveOtherClients) {
    CQelSocketsLibrary library;
    CWebSite site;
    CFakeUsers users;
    CZwLogonGuard guard;
    CQelHttpServerWrapper wrapper;
    ASSERT_EQ(
        wrapper.Start(SZwWebSite{site.Root(), "/index.html"}, 0, {kLoopback}, SZwWebLimits(), &users, &guard),
        1);
    const int port = CQelHttpServerWrapper::BoundPort();
    constexpr int kSlow = 200;
    std::vector<int> slow;
    for (int i = 0; i < kSlow; i++) {
        int fd = ZtConnectFrom(kLoopback, kLoopback, port, 2);
        if (fd >= 0)
            slow.push_back(fd);
    }
    const std::string head = "GET /k.bin HTTP/1.1\r\nHost: gw\r\nX-Slow: ";
    int answered = 0, asked = 0;
    size_t stillOpen = 0;
    for (int second = 0; second < 10; second++) {
        stillOpen = 0;
        for (int fd : slow)
            if (::send(fd, &head[size_t(second) % head.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                stillOpen++;
        for (int k = 0; k < 5; k++) {
            asked++;
            answered += Fetch(kSecondLoopback, port) ? 1 : 0;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_EQ(answered, asked);
    // the slow address holds no more than its bound of connections
    int held = 0;
    for (int fd : slow) {
        pollfd p{fd, POLLIN, 0};
        char c;
        if (::poll(&p, 1, 0) == 0 || ::recv(fd, &c, 1, MSG_DONTWAIT) > 0)
            held++;
        ::close(fd);
    }
    EXPECT_LE(held, SZwWebLimits().m_MaxPerAddress);
    wrapper.Shutdown();
}

} // namespace
