// Relayed connections. The connect way: the server-facing side sends its
// header to a fake relay and reads the relay's status, whole or in pieces,
// before the data flows both ways; refusals end the connection with their
// texts. The accept way: a fake relay brings the client's connection back to
// the relay accept server with the key of the record, and the filter pair
// carries it; strangers and unknown keys are closed. The key pools draw
// random keys and refuse, logged, when full.

#include <set>
#include <thread>

#include "service/tcpfilter/relay/tests/RelayFixture.h"

namespace {
constexpr uint32_t kPoolIp = 0x01010203;
constexpr uint16_t kPoolPort = 2345;

std::string Status(uint32_t code, const std::string& message = "", int32_t length = -1) {
    uint32_t head[2] = {htonl(code), htonl(length < 0 ? uint32_t(message.size()) : uint32_t(length))};
    std::string s(reinterpret_cast<const char*>(head), code == 0 ? 4 : 8);
    return code == 0 ? s : s + message;
}

// Sends the whole exchange through the route and answers what came back.
std::string RoundTrip(int32_t route, const std::string& data, int* error) {
    int fd = ZtConnectLoopback(route, 10);
    if (fd < 0)
        return "no connection";
    std::thread writer([&] {
        ZtSendAll(fd, data);
        ::shutdown(fd, SHUT_WR);
    });
    std::string back = ZtRecvAll(fd, error);
    writer.join();
    ::close(fd);
    return back;
}

TEST(RelayedConnect, HeaderThenStatusThenDataBothWays) {
    CZtLogLines::Start();
    struct Case {
        const char* m_Name;
        std::string m_Status;
        bool m_bByteByByte;
        const char* m_Log; // null: the connection works
    };
    const Case cases[] = {
        {"connected", Status(0), false, nullptr},
        {"connected, status byte by byte", Status(0), true, nullptr},
        {"refused with a message", Status(5, "no route"), true, "Remote CC: error 5: no route"},
        {"message too long", Status(7, "", 2000), false,
         "Remote CC connection connect returns too long error message (error code = 7, message length = "
         "2000)"},
        {"closed inside the code", std::string("\0\0", 2), false,
         "Unexpected close while CC connection connect status reading"},
        {"closed inside the message", Status(9, "cut", 10), false,
         "Unexpected close while remote CC connection connect status error message reading. Error received 9 "
         "(cut...)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::string header;
        std::mutex headerLock;
        CZtTestServer relay([&](int fd) {
            char h[12];
            if (!ZtReadExact(fd, h, 12)) {
                ::close(fd);
                return;
            }
            {
                std::lock_guard<std::mutex> g(headerLock);
                header.assign(h, 12);
            }
            for (size_t i = 0; i < c.m_Status.size(); i++) {
                ZtSendAll(fd, c.m_bByteByByte ? c.m_Status.substr(i, 1) : c.m_Status.substr(i));
                if (!c.m_bByteByByte)
                    break;
                ::usleep(20000);
            }
            if (!c.m_Log) { // connected: the relay is the far end and echoes
                std::string all = ZtRecvAll(fd);
                ZtSendAll(fd, all);
            }
            ::close(fd);
        });
        CZtLoopbackEngine engine;
        ASSERT_TRUE(engine.Start());
        RuleMatchInfo rule;
        rule.CCSecondary.Taken = 1;
        rule.CCSecondary.PoolIp = kPoolIp;
        rule.CCSecondary.PoolPort = kPoolPort;
        const int32_t route = engine.AddRoute(relay.m_nPort, rule);
        const std::string data = ZtPattern(300000, 5);
        int error = 0;
        const std::string back = RoundTrip(route, data, &error);
        std::lock_guard<std::mutex> g(headerLock);
        EXPECT_EQ(header, std::string("\0\0\0\0\0\0\x01\x01\x02\x03\x09\x29", 12))
            << "key bytes zero, then where the relay connects";
        if (!c.m_Log) {
            EXPECT_TRUE(back == data) << back.size() << " of " << data.size() << " bytes came back";
        } else {
            EXPECT_EQ(back, "");
            for (int i = 0; i < 200 && CZtLogLines::All().find(c.m_Log) == std::string::npos; i++)
                ::usleep(10000);
            EXPECT_NE(CZtLogLines::All().find(c.m_Log), std::string::npos) << CZtLogLines::All();
        }
        engine.Stop();
    }
    QelSetLogSink(nullptr);
}

class RelayedAccept : public RelayFixture {
protected:
    void ReadyLink() {
        Apply(Relays("r1"), true);
        m_hLink = AcceptLink();
        ASSERT_GE(m_hLink, 0);
        ASSERT_TRUE(Open(m_hLink));
        ASSERT_TRUE(AwaitLink("r1", true));
    }
    int m_hLink = -1;
};

TEST_F(RelayedAccept, RelayBringsTheClientBackByItsKey) {
    ReadyLink();
    CZtTestServer server([](int fd) {
        std::string all = ZtRecvAll(fd);
        ZtSendAll(fd, all);
        ::close(fd);
    });
    std::vector<std::thread> relays;
    std::mutex lock;
    const int acceptPort = m_nAcceptPort;
    // the engine steers the released client to the relay, with a key of the first pool as its source
    m_Engine.m_OnReleaseSyn = [&](CTcpConnInfo2* record, int client) {
        uint32_t ip = 0;
        uint16_t port = 0;
        ASSERT_TRUE(AcceptWayPool().Alloc(&ip, &port, record));
        {
            CQelGlobalHold hold("RelayedConnectionTest");
            record->m_Rule.CCPrimary.Taken = 1;
            record->m_Rule.CCPrimary.PoolIp = ip;
            record->m_Rule.CCPrimary.PoolPort = port;
        }
        std::lock_guard<std::mutex> g(lock);
        relays.emplace_back([client, ip, port, acceptPort, record] {
            int back = ZtConnectLoopback(acceptPort, 10);
            uint8_t h[12] = {uint8_t(ip >> 24),
                             uint8_t(ip >> 16),
                             uint8_t(ip >> 8),
                             uint8_t(ip),
                             uint8_t(port >> 8),
                             uint8_t(port),
                             9,
                             9,
                             9,
                             9,
                             9,
                             9};
            ZtSendAll(back, std::string(reinterpret_cast<char*>(h), 5));
            ::usleep(50000); // the header in two pieces
            ZtSendAll(back, std::string(reinterpret_cast<char*>(h) + 5, 7));
            // the same key again once its record was accepted
            for (int waited = 0; waited < 300; waited++) {
                {
                    CQelGlobalHold hold("RelayedConnectionTest");
                    if (record->m_bAccepted)
                        break;
                }
                ::usleep(10000);
            }
            int again = ZtConnectLoopback(acceptPort, 10);
            ZtSendAll(again, std::string(reinterpret_cast<char*>(h), 12));
            EXPECT_TRUE(ZtClosedWithin(again, 3000));
            ::close(again);
            ZtPump(client, back);
        });
    };
    RuleMatchInfo rule;
    rule.RuleName = "relayed";
    const int32_t route = m_Engine.AddRoute(server.m_nPort, rule);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const std::string data = ZtPattern(200000 + size_t(i) * 1000, uint32_t(i));
        int error = 0;
        const std::string back = RoundTrip(route, data, &error);
        EXPECT_TRUE(back == data) << back.size() << " of " << data.size() << " bytes came back";
    }
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto& t : relays)
            t.join();
        relays.clear();
    }
    EXPECT_EQ(CZtLogLines::Count("Error - cc accept is not in the table"), 2) << CZtLogLines::All();
    m_Engine.Stop();
    EXPECT_EQ(AcceptWayPool().GetCount(), 0u) << "the records gave their keys back";
    std::string log(m_Engine.Host().TakeTcpLog().View());
    EXPECT_NE(log.find(", relayed, "), std::string::npos) << log;
}

TEST_F(RelayedAccept, StrangersAndUnknownKeysAreClosed) {
    int stranger = ZtConnectFrom(0x7F000005, INADDR_LOOPBACK, m_nAcceptPort);
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(ZtClosedWithin(stranger, 3000)) << "no relay is ready yet";
    ::close(stranger);
    ReadyLink();
    stranger = ZtConnectFrom(0x7F000005, INADDR_LOOPBACK, m_nAcceptPort);
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(ZtClosedWithin(stranger, 3000)) << "not an address of the ready relay";
    ::close(stranger);
    EXPECT_NE(CZtLogLines::All().find("CC accept from 127.0.0.5:"), std::string::npos) << CZtLogLines::All();

    int relay = ZtConnectFrom(0x7F000001, INADDR_LOOPBACK, m_nAcceptPort);
    ASSERT_GE(relay, 0);
    const uint8_t unknown[12] = {1, 0, 0, 9, 0x09, 0xC4};
    ASSERT_TRUE(ZtSendAll(relay, std::string(reinterpret_cast<const char*>(unknown), 12)));
    EXPECT_TRUE(ZtClosedWithin(relay, 3000));
    ::close(relay);
    EXPECT_NE(CZtLogLines::All().find("Error - cc accept is not in the table (1.0.0.9:2500)"),
              std::string::npos)
        << CZtLogLines::All();
}

TEST(AddressPortPool, KeysAreRandomInRangeAndTheFullPoolRefuses) {
    CZtLogLines::Start();
    CAddressPortPool pool(0x01000001, 0x0100FFFE, 2000, 2999);
    CTcpConnInfo2 records[2];
    std::set<std::pair<uint32_t, uint16_t>> keys;
    int32_t sequential = 0;
    uint32_t lastIp = 0;
    uint16_t lastPort = 0;
    for (int i = 0; i < 2000; i++) {
        uint32_t ip;
        uint16_t port;
        ASSERT_TRUE(pool.Alloc(&ip, &port, &records[i % 2]));
        ASSERT_GE(ip, 0x01000001u);
        ASSERT_LE(ip, 0x0100FFFEu);
        ASSERT_GE(port, 2000);
        ASSERT_LE(port, 2999);
        keys.insert({ip, port});
        sequential += ip == lastIp && port == lastPort + 1;
        lastIp = ip, lastPort = port;
    }
    EXPECT_EQ(keys.size(), 2000u);
    EXPECT_LT(sequential, 5) << "keys are not handed out in order";
    CTcpConnInfo2* record = nullptr;
    {
        CQelGlobalHold hold("AddressPortPoolTest");
        EXPECT_EQ(pool.Find(keys.begin()->first, keys.begin()->second) != nullptr, true);
    }
    EXPECT_TRUE(pool.Release(keys.begin()->first, keys.begin()->second, &record));
    EXPECT_TRUE(record == &records[0] || record == &records[1]);
    EXPECT_FALSE(pool.Release(keys.begin()->first, keys.begin()->second));

    CAddressPortPool tiny(0x01000001, 0x01000001, 2000, 2001);
    uint32_t ip;
    uint16_t port;
    EXPECT_TRUE(tiny.Alloc(&ip, &port, &records[0]));
    EXPECT_TRUE(tiny.Alloc(&ip, &port, &records[0]));
    EXPECT_FALSE(tiny.Alloc(&ip, &port, &records[0])) << "a full pool refuses after its bounded draws";
    EXPECT_EQ(CZtLogLines::Count("CAddressPortPool::Alloc(): no free key in 1.0.0.1-1.0.0.1:2000-2001 (2 "
                                 "taken), connection refused\n"),
              1)
        << CZtLogLines::All();
    QelSetLogSink(nullptr);
}

TEST(AddressPortPool, RuleMatchRecordsGiveTheirKeysBack) {
    ZtInstallRelayPools();
    CTcpConnInfo2 record;
    const uint64_t before = ConnectWayPool().GetCount();
    {
        CCRedirectEntry entry(0);
        ASSERT_TRUE(ConnectWayPool().Alloc(&entry.PoolIp, &entry.PoolPort, &record));
        entry.Taken = 1;
        EXPECT_EQ(ConnectWayPool().GetCount(), before + 1);
    }
    EXPECT_EQ(ConnectWayPool().GetCount(), before);
}
} // namespace
