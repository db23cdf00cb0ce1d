// The filter listeners and the TCP log text: listening options on the fixed
// ports, connections that belong to no waiting pair, and the limits of the
// TCP log text with its notification.

#include <chrono>
#include <fcntl.h>
#include <sstream>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "foundation/net/ZTNotify.h"
#include "service/tcpfilter/ZTTcpFilterServer.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"

namespace {
using namespace std::chrono_literals;

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FilterListeners, ReuseAddressAndLargestBacklog) {
    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    for (bool send : {false, true}) {
        SCOPED_TRACE(send);
        CZTTcpFilterServer* listener = engine.Host().GetListener(send);
        ASSERT_NE(listener, nullptr);
        int on = 0;
        socklen_t len = sizeof on;
        ASSERT_EQ(::getsockopt(listener->GetSocket(), SOL_SOCKET, SO_REUSEADDR, &on, &len), 0);
        EXPECT_NE(on, 0);
        EXPECT_NE(std::string(listener->GetName()).find(send ? "/Send on port" : "/Recv on port"),
                  std::string::npos);
        // the listen queue of a listener is what ss shows as its Send-Q
        std::string out;
        if (ZtRunProgram({"ss", "-ltnH", "sport", "=", ":" + std::to_string(listener->m_nPort)}, &out, 10) ==
                0 &&
            !out.empty()) {
            std::istringstream row(out);
            std::string state;
            long recvQ = -1, sendQ = -1;
            row >> state >> recvQ >> sendQ;
            EXPECT_GT(sendQ, 5) << out;
        }
    }
}

TEST(FilterListeners, ConnectionsOfNoWaitingPairAreClosed) {
    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    CZTTcpFilterServer* listener = engine.Host().GetListener(false);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // no record waits under this client's key
    EXPECT_EQ(listener->OnAccepted(pair[0], 0x7f000001, 40000), 0);
    EXPECT_FALSE(IsOpen(pair[0]));
    ::close(pair[1]);

    // a second connection from the client of a record that is already accepted
    CZtTestServer server([](int fd) {
        std::this_thread::sleep_for(300ms);
        ::close(fd);
    });
    RuleMatchInfo rule;
    int fd = ZtConnectLoopback(engine.AddRoute(server.m_nPort, rule));
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    for (int i = 0; i < 200 && server.m_nAccepted == 0; i++)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    listener->OnAccepted(pair[0], 0x7f000001, ntohs(local.sin_port));
    EXPECT_FALSE(IsOpen(pair[0]));
    ::close(pair[1]);
    ::close(fd);
}

int32_t g_Notified = 0;
void CountNotify(int32_t code, const CQelString&) {
    if (code == 8)
        g_Notified++;
}

TEST(TcpLogText, LimitAndNotification) {
    CZtLoopbackEngine engine;
    ZTNotifyHook previous = QelSetZTNotifyHook(CountNotify);
    CZtFilterHost& host = engine.Host();
    g_Notified = 0;
    const std::string line(1000, 'x');
    host.AppendTcpLog(CQelString(std::string(65535, 'a').c_str()));
    EXPECT_EQ(g_Notified, 0);
    host.AppendTcpLog(CQelString("b"));
    EXPECT_EQ(g_Notified, 1) << "crossing 65536 bytes posts once";
    host.AppendTcpLog(CQelString(line.c_str()));
    EXPECT_EQ(g_Notified, 1);
    // fill to 204799 bytes: one more line is still taken, then none
    host.AppendTcpLog(CQelString(std::string(204799 - 65536 - 1000, 'c').c_str()));
    host.AppendTcpLog(CQelString(line.c_str()));
    EXPECT_EQ(host.TakeTcpLog().Length(), 204799 + 1000);
    host.AppendTcpLog(CQelString(std::string(204800, 'd').c_str()));
    host.AppendTcpLog(CQelString(line.c_str()));
    EXPECT_EQ(host.TakeTcpLog().Length(), 204800);
    QelSetZTNotifyHook(previous);
}
} // namespace
