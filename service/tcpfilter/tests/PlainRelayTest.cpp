// The plain relay and the filter template through the loopback stand-in of
// the engine: byte-exact
// transfers with in-process peers and with curl against nginx and iperf3,
// half-close in both orders, a server that answers and closes at once, a
// client that resets mid-transfer, a server that cannot be reached, the
// connection log line of every connection, and descriptors and memory that
// stay steady over many connections.

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/core/QelLogging.h"

#include "service/tcpfilter/LogLineRecord.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "service/tcpfilter/tests/TcpSegments.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"

namespace {
using namespace std::chrono_literals;

int32_t PrintLine(CProtocolListData*, const CQelString& line) {
    std::fprintf(stderr, "%s", line.CStr());
    return 0;
}

// Every case runs through the plain relay and through the POP3 filter (the
// filter template with its pass-through processors).
class PlainRelay : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::getenv("ZT_TEST_LOG"))
            QelSetLogSink(PrintLine);
        m_Engine.m_nRemoveAgeMs = 0;
        m_Engine.m_nRemoveFastAgeMs = 0;
        ASSERT_TRUE(m_Engine.Start());
        m_Rule.Filter = GetParam();
        m_Rule.RuleName = "Relay rule";
        m_Rule.ProtocolName = "TCP";
        m_Rule.JournalName = "journal1";
        m_Rule.UserId = 7;
        m_Engine.m_UserNames[7] = CQelString("alice");
    }

    int32_t Route(int32_t serverPort) { return m_Engine.AddRoute(serverPort, m_Rule); }

    // Waits until every record has been given back and freed.
    bool AllRecordsGone(std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            m_Engine.Reap();
            if (m_Engine.RecordCount() == 0)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Waits for a peer's handler to finish.
    static bool Await(const std::atomic<bool>& flag) {
        for (int i = 0; i < 1000 && !flag; i++)
            std::this_thread::sleep_for(5ms);
        return flag;
    }

    CZtLoopbackEngine m_Engine;
    RuleMatchInfo m_Rule;
};

TEST_P(PlainRelay, BothDirectionsByteExactWithHalfClose) {
    // the client sends, ends its sending, then reads the answer: the server
    // reads to the end before it answers, so the relay must keep the other
    // direction open after the first end
    const std::string request = ZtPattern(3 * 1024 * 1024 + 17, 1),
                      answer = ZtPattern(5 * 1024 * 1024 + 3, 2);
    std::string got;
    CZtTestServer server([&](int fd) {
        got = ZtRecvAll(fd);
        ZtSendAll(fd, answer);
        ::close(fd);
    });
    int fd = ZtConnectLoopback(Route(server.m_nPort));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(ZtSendAll(fd, request));
    ::shutdown(fd, SHUT_WR);
    std::string reply = ZtRecvAll(fd);
    ::close(fd);
    EXPECT_TRUE(AllRecordsGone());
    EXPECT_EQ(reply.size(), answer.size());
    EXPECT_TRUE(reply == answer);
    EXPECT_TRUE(got == request);
}

TEST_P(PlainRelay, PendingBytesFlushBothWaysWhenOneSideCloses) {
    // both peers send a large block at once, then end their sending while the
    // other direction still holds unsent bytes in the relay; both blocks arrive whole
    const std::string up = ZtPattern(2 * 1024 * 1024, 3), down = ZtPattern(2 * 1024 * 1024 + 99, 4);
    std::string atServer;
    std::atomic<bool> served{false};
    CZtTestServer server([&](int fd) {
        std::thread reader([&] { atServer = ZtRecvAll(fd); });
        ZtSendAll(fd, down);
        ::shutdown(fd, SHUT_WR);
        reader.join();
        ::close(fd);
        served = true;
    });
    int fd = ZtConnectLoopback(Route(server.m_nPort));
    ASSERT_GE(fd, 0);
    std::string atClient;
    std::thread reader([&] { atClient = ZtRecvAll(fd); });
    ZtSendAll(fd, up);
    ::shutdown(fd, SHUT_WR);
    reader.join();
    ::close(fd);
    EXPECT_TRUE(AllRecordsGone());
    ASSERT_TRUE(Await(served));
    EXPECT_TRUE(atClient == down) << atClient.size();
    EXPECT_TRUE(atServer == up) << atServer.size();
}

TEST_P(PlainRelay, ServerThatAnswersAndClosesAtOnce) {
    for (size_t size : {size_t(1), size_t(40000), size_t(65536), size_t(300000)}) {
        SCOPED_TRACE(size);
        const std::string banner = ZtPattern(size, uint32_t(size));
        CZtTestServer server([&](int fd) {
            ZtSendAll(fd, banner);
            ::close(fd);
        });
        int fd = ZtConnectLoopback(Route(server.m_nPort));
        ASSERT_GE(fd, 0);
        std::string got = ZtRecvAll(fd);
        ::close(fd);
        EXPECT_TRUE(got == banner) << got.size();
    }
    EXPECT_TRUE(AllRecordsGone());
}

TEST_P(PlainRelay, TheServersLastBytesAndItsEndReachTheClientInOneSegment) {
    // a server's answer and its FIN that come together leave together: one
    // segment to the client where there would be two (a short connection's
    // frames through the gateway are counted in tens)
    if (*GetParam())
        GTEST_SKIP() << "the plain relay's way; the filter template passes its end on by itself";
    const std::string answer = ZtPattern(200, 3);
    std::atomic<bool> go{false};
    CZtTestServer server([&](int fd) {
        char c;
        if (::recv(fd, &c, 1, 0) != 1)
            return;
        for (int i = 0; i < 1000 && !go; i++)
            std::this_thread::sleep_for(2ms);
        // the answer and the end in one segment
        ::send(fd, answer.data(), answer.size(), MSG_MORE | MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        ZtRecvAll(fd);
        ::close(fd);
    });
    int fd = ZtConnectLoopback(Route(server.m_nPort));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(ZtSendAll(fd, "g"));    // the relay runs both ways now
    std::this_thread::sleep_for(100ms); // the acknowledgement of "g" is in
    int64_t before = ZtSegmentsIn(fd);
    ASSERT_GE(before, 0) << "the kernel does not count received segments";
    go = true;
    std::string got = ZtRecvAll(fd);
    EXPECT_EQ(ZtSegmentsIn(fd) - before, 1);
    ::close(fd);
    EXPECT_TRUE(got == answer) << got.size();
    EXPECT_TRUE(AllRecordsGone());
}

TEST_P(PlainRelay, ServerThatEndsBeforeTheClientIsAcceptedStillDelivers) {
    // the server's bytes (up to a full ring) wait while the client is held;
    // an orderly end keeps the way to the server open for the client's bytes
    m_Engine.m_nAcceptDelayMs = 150;
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        const std::string banner = ZtPattern(65536, 11), request = ZtPattern(5000, 12);
        std::string atServer;
        std::atomic<bool> served{false};
        CZtTestServer server([&](int fd) {
            ZtSendAll(fd, banner);
            if (reset) {
                std::this_thread::sleep_for(20ms);
                ZtAbort(fd);
                return;
            }
            ::shutdown(fd, SHUT_WR);
            atServer = ZtRecvAll(fd);
            ::close(fd);
            served = true;
        });
        int fd = ZtConnectLoopback(Route(server.m_nPort));
        ASSERT_GE(fd, 0);
        if (!reset) {
            ZtSendAll(fd, request);
            ::shutdown(fd, SHUT_WR);
        }
        std::string got = ZtRecvAll(fd);
        ::close(fd);
        EXPECT_TRUE(got == banner) << got.size();
        EXPECT_TRUE(AllRecordsGone());
        if (!reset) {
            ASSERT_TRUE(Await(served));
            EXPECT_TRUE(atServer == request) << atServer.size();
        }
    }
}

TEST_P(PlainRelay, ClientThatResetsMidTransferEndsBothSides) {
    std::atomic<bool> serverSawEnd{false};
    CZtTestServer server([&](int fd) {
        const std::string block = ZtPattern(65536, 5);
        while (ZtSendAll(fd, block)) {
        }
        serverSawEnd = true;
        ::close(fd);
    });
    int fd = ZtConnectLoopback(Route(server.m_nPort));
    ASSERT_GE(fd, 0);
    std::string head = ZtRecvAll(fd, nullptr, 1024 * 1024);
    EXPECT_GE(head.size(), size_t(1024 * 1024));
    ZtAbort(fd);
    EXPECT_TRUE(AllRecordsGone());
    for (int i = 0; i < 400 && !serverSawEnd; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(serverSawEnd);
}

TEST_P(PlainRelay, UnreachableServerRefusesTheClientAtOnce) {
    int32_t closedPort = ZtFreeLoopbackPort();
    int fd = ZtConnectLoopback(Route(closedPort));
    ASSERT_GE(fd, 0);
    auto start = std::chrono::steady_clock::now();
    int error = 0;
    std::string got = ZtRecvAll(fd, &error);
    ::close(fd);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(error, ECONNRESET);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(m_Engine.m_nRefused.load(), 1);
    EXPECT_TRUE(AllRecordsGone());
}

// A connect that fails at once (TCP to a multicast address is refused by
// the stack before any frame): the client is reset, the filter made for the
// record is given up without ending the record twice or logging it.
TEST_P(PlainRelay, ConnectThatFailsAtOnceRefusesTheClient) {
    const int32_t port = m_Engine.AddRoute(ZtFreeLoopbackPort(), m_Rule, 0xE0000001);
    ASSERT_NE(port, 0);
    for (int i = 0; i < 2; i++) {
        int fd = ZtConnectLoopback(port);
        ASSERT_GE(fd, 0);
        int error = 0;
        EXPECT_TRUE(ZtRecvAll(fd, &error).empty());
        ::close(fd);
        EXPECT_EQ(error, ECONNRESET);
    }
    EXPECT_EQ(m_Engine.m_nRefused.load(), 2);
    EXPECT_TRUE(AllRecordsGone());
    EXPECT_EQ(std::string(m_Engine.Host().TakeTcpLog().View()), "");
}

// A record evicted while its filter is made, before the connect: the
// connect is closed unused in the hold that would add the server side, and
// the record ends once, on the short removal list, without a log line.
TEST_P(PlainRelay, ARecordEvictedWhileItsFilterIsMadeEndsUnconnected) {
    std::atomic<int32_t> received{0};
    std::atomic<bool> served{false};
    CZtTestServer server([&](int fd) {
        char buf[64];
        while (::recv(fd, buf, sizeof buf, 0) > 0)
            received++;
        ::close(fd);
        served = true;
    });
    std::atomic<bool> evicted{false};
    m_Engine.m_OnConnectGate = [&] {
        m_Engine.EvictAll();
        evicted = true;
    };
    int fd = ZtConnectLoopback(Route(server.m_nPort));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Await(evicted));
    EXPECT_TRUE(AllRecordsGone());
    ::close(fd);
    EXPECT_EQ(m_Engine.m_nUncounted.load(), 1);
    {
        CQelGlobalHold hold("PlainRelay test");
        EXPECT_EQ(m_Engine.m_nRemovedFast, 1);
    }
    // the server may have seen the unused connect open and close
    Await(served);
    EXPECT_EQ(received.load(), 0);
    EXPECT_EQ(std::string(m_Engine.Host().TakeTcpLog().View()), "");
}

TEST_P(PlainRelay, ConnectionLogLineParsesBackToTheConnection) {
    const std::string request = ZtPattern(1000, 6), answer = ZtPattern(2345, 7);
    CZtTestServer server([&](int fd) {
        char buf[1000];
        size_t n = 0;
        while (n < sizeof buf) {
            ssize_t r = ::recv(fd, buf + n, sizeof buf - n, 0);
            if (r <= 0)
                break;
            n += size_t(r);
        }
        ZtSendAll(fd, answer);
        ::close(fd);
    });
    int32_t port = Route(server.m_nPort);
    int fd = ZtConnectLoopback(port);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    ZtSendAll(fd, request);
    std::string got = ZtRecvAll(fd);
    ::close(fd);
    ASSERT_TRUE(AllRecordsGone());
    EXPECT_TRUE(got == answer);

    // The pair's last side writes the line once it lets the lock go, which
    // may be a moment after its record was given back and reaped.
    std::string text(m_Engine.Host().TakeTcpLog().View());
    for (auto end = std::chrono::steady_clock::now() + 10s;
         text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
        text += m_Engine.Host().TakeTcpLog().View();
    }
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    ASSERT_GE(text.size(), size_t(2));
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    CLogLineRecord r;
    r.Parse(1, CQelString(text.data(), int32_t(text.size() - 2)));
    const int32_t clientPort = ntohs(local.sin_port);
    EXPECT_EQ(std::string(r.m_Fields[0].View()), "alice [7]");
    EXPECT_EQ(r.m_UserId, 7);
    EXPECT_EQ(std::string(r.m_Fields[1].View()), "journal1");
    std::ostringstream addresses;
    addresses << "127.0.0.1:" << clientPort << " --> 127.0.0.1:" << port << " | 127.0.0.1:" << clientPort
              << " --> 127.0.0.1:" << server.m_nPort;
    EXPECT_EQ(std::string(r.m_Fields[2].View()), addresses.str());
    // client side: sent to the client, received from it; server side: received, sent
    const int64_t counts[4] = {2345, 1000, 2345, 1000};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(r.m_Numbers[i], counts[i]) << i;
    EXPECT_EQ(std::string(r.m_Fields[6].View()), std::string(GetParam()) + ", Relay rule, TCP");
    EXPECT_GT(r.m_Start, 0);
    EXPECT_GE(r.m_End, r.m_Start);
}

// A user the engine does not know still gets its text in the line, made
// after the close's hold: the hold itself formats nothing.
TEST_P(PlainRelay, AnUnknownUsersLineIsMadeAfterTheCloseHold) {
    m_Rule.UserId = 9;
    const std::string answer = ZtPattern(100, 3);
    CZtTestServer server([&](int fd) {
        ZtSendAll(fd, answer);
        ::close(fd);
    });
    int fd = ZtConnectLoopback(Route(server.m_nPort));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ZtRecvAll(fd) == answer);
    ::close(fd);
    ASSERT_TRUE(AllRecordsGone());
    std::string text(m_Engine.Host().TakeTcpLog().View());
    for (auto end = std::chrono::steady_clock::now() + 10s;
         text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
        text += m_Engine.Host().TakeTcpLog().View();
    }
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    CLogLineRecord r;
    r.Parse(1, CQelString(text.data(), int32_t(text.size() - 2)));
    EXPECT_EQ(std::string(r.m_Fields[0].View()), "Unknown user Id=9 [9]");
    EXPECT_EQ(r.m_UserId, 9);
    EXPECT_EQ(m_Engine.m_nUnknownNamesMadeLocked.load(), 0);
}

TEST_P(PlainRelay, DescriptorsAndMemoryStaySteadyOverManyConnections) {
    CZtTestServer server([](int fd) {
        char buf[256];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            ZtSendAll(fd, std::string(buf, size_t(n)));
        ::close(fd);
    });
    const int32_t port = Route(server.m_nPort);
    auto run = [&](int count) {
        std::atomic<int> ok{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < 8; t++) {
            clients.emplace_back([&, t] {
                for (int i = t; i < count; i += 8) {
                    int fd = ZtConnectLoopback(port);
                    if (fd < 0)
                        continue;
                    std::string msg = "hello " + std::to_string(i);
                    ZtSendAll(fd, msg);
                    if (ZtRecvAll(fd) == msg)
                        ok++;
                    ::close(fd);
                }
            });
        }
        for (auto& c : clients)
            c.join();
        return ok.load();
    };
    EXPECT_EQ(run(500), 500);
    ASSERT_TRUE(AllRecordsGone());
    const int fds = ZtOpenDescriptors();
    const long rss = ZtResidentKiB();
    const int32_t threads = m_Engine.Host().GetThreadCount();
    EXPECT_EQ(run(10000), 10000);
    ASSERT_TRUE(AllRecordsGone());
    std::this_thread::sleep_for(100ms);
    // a filter thread made meanwhile holds two events of its own
    EXPECT_LE(ZtOpenDescriptors(), fds + 2 + 2 * (m_Engine.Host().GetThreadCount() - threads));
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(ZtResidentKiB() - rss, 16 * 1024) << "resident memory grew";
#else
    (void)rss;
#endif
    m_Engine.Host().TakeTcpLog();
}
// An idle connection wakes no thread: a second without a byte either way
// stops both sides' once-a-second rates and statistics, and the next bytes
// start them again, so the record's marks follow the traffic once more.
TEST_P(PlainRelay, AnIdleConnectionStopsItsStatisticsUntilBytesMoveAgain) {
    CZtTestServer server([](int fd) {
        char buf[256];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            ZtSendAll(fd, std::string(buf, size_t(n)));
        ::close(fd);
    });
    const int fd = ZtConnectLoopback(Route(server.m_nPort));
    ASSERT_GE(fd, 0);
    auto echo = [fd](const std::string& text) {
        if (!ZtSendAll(fd, text))
            return false;
        std::string got;
        char buf[256];
        while (got.size() < text.size()) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            got.append(buf, size_t(n));
        }
        return got == text;
    };
    // sides ticking (0, 1 or 2) and the client side's receive mark in the record
    auto state = [&](int* ticking, int64_t* mark) {
        *ticking = -1;
        m_Engine.Host().Engine()->ForEachConnection([&](CTcpConnInfo2* r) {
            if (!r->m_pSideA || !r->m_pSideB)
                return;
            *ticking = int(r->m_pSideA->m_Timers[3].IsEnabled()) + int(r->m_pSideB->m_Timers[3].IsEnabled());
            *mark = r->m_Stats[0][2];
        });
    };
    auto waitFor = [&](auto done) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        int ticking = -1;
        int64_t mark = 0;
        for (state(&ticking, &mark); !done(ticking, mark) && std::chrono::steady_clock::now() < end;
             state(&ticking, &mark))
            std::this_thread::sleep_for(20ms);
        return done(ticking, mark);
    };
    ASSERT_TRUE(echo("first"));
    EXPECT_TRUE(waitFor([](int ticking, int64_t) { return ticking == 0; })) << "an idle pair keeps ticking";
    int ticking = -1;
    int64_t idleMark = 0;
    state(&ticking, &idleMark);
    ASSERT_TRUE(echo("second"));
    // started by the bytes: the record's marks are taken again (a stopped
    // timer would leave them as they were)
    EXPECT_TRUE(waitFor([&](int, int64_t mark) { return mark > idleMark; }));
    EXPECT_TRUE(waitFor([](int t, int64_t) { return t == 0; })) << "the pair keeps ticking after the bytes";
    ::close(fd);
    EXPECT_TRUE(AllRecordsGone());
}

INSTANTIATE_TEST_SUITE_P(Filters, PlainRelay, ::testing::Values("", "POP3"),
                         [](const auto& info) { return std::string(*info.param ? info.param : "Plain"); });
} // namespace
