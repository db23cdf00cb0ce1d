// The PPTP filter with a scripted PPTP server (Python struct) through the
// loopback stand-in of the engine: two clients at different addresses that
// both use call id 1 get different gateway ids toward the server and their
// own id back; GRE packets of both calls are remapped both ways, and tshark
// checks the GRE checksums of the rewritten packets. The connections' going
// leaves no table entry behind.

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "service/tcpfilter/pptp/PptpGre.h"
#include "service/tcpfilter/pptp/tests/PptpTestSupport.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"

namespace {
constexpr uint32_t kServerIp = 0x7F000002; // the server listens on 127.0.0.2

int ConnectFrom(uint32_t source, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(source);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<uint8_t> ReadMessage(int fd) {
    std::vector<uint8_t> m(2);
    if (::recv(fd, m.data(), 2, MSG_WAITALL) != 2)
        return {};
    m.resize(PptpGet16(m, 0));
    if (m.size() < 2 || ::recv(fd, m.data() + 2, m.size() - 2, MSG_WAITALL) != ssize_t(m.size() - 2))
        return {};
    return m;
}

bool Send(int fd, const std::vector<uint8_t>& m) {
    return ZtSendAll(fd, std::string(m.begin(), m.end()));
}

// Raw IPv4 packets as a capture file (link type 101).
void WritePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& packets) {
    std::ofstream f(path, std::ios::binary);
    const uint32_t head[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 101};
    f.write(reinterpret_cast<const char*>(head), sizeof head);
    uint32_t t = 1;
    for (const auto& p : packets) {
        const uint32_t rec[4] = {t++, 0, uint32_t(p.size()), uint32_t(p.size())};
        f.write(reinterpret_cast<const char*>(rec), sizeof rec);
        f.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
    }
}

std::string PeerScript() {
    const char* root = std::getenv("ZT_SOURCE_DIR");
    return std::string(root ? root : ".") + "/service/tcpfilter/pptp/tests/pptp_peer.py";
}

struct Call {
    uint32_t m_Client;
    int m_Fd = -1;
    uint16_t m_Gateway = 0;
};

TEST(PptpPeers, TwoClientsSameCallIdRemappedOnControlAndGre) {
    CScratchFolder scratch(CScratchFolder::eNone, "zt-pptp");
    const std::string log = scratch.File("server.log");
    CZtPortPrintingPeer peer(PeerScript(), {"127.0.0.2", log});
    ASSERT_GT(peer.m_Port, 0) << "the PPTP server did not start";
    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    RuleMatchInfo rule;
    rule.Filter = "PPTP";
    rule.RuleName = "vpn";
    const int32_t route = engine.AddRoute(peer.m_Port, rule, kServerIp);

    Call calls[2] = {{0x7F000003}, {0x7F000004}};
    for (Call& c : calls) {
        c.m_Fd = ConnectFrom(c.m_Client, route);
        ASSERT_GE(c.m_Fd, 0);
        ASSERT_TRUE(Send(c.m_Fd, PptpMessage(ePptpStartRequest)));
        ASSERT_EQ(PptpGet16(ReadMessage(c.m_Fd), 8), ePptpStartReply);
        ASSERT_TRUE(Send(c.m_Fd, PptpMessage(ePptpOutgoingCallRequest, 1, 0x4242)));
        std::vector<uint8_t> reply = ReadMessage(c.m_Fd);
        ASSERT_EQ(reply.size(), 32u);
        EXPECT_EQ(PptpGet16(reply, 14), 1) << "the client gets its own call id back";
        c.m_Gateway = PptpGet16(reply, 12);
    }
    EXPECT_NE(calls[0].m_Gateway, calls[1].m_Gateway);

    // the server saw the gateway ids and the connections' serials
    std::ifstream seen(log);
    std::map<int, int> serialOf;
    std::string word;
    int id, serial;
    while (seen >> word >> std::hex >> id >> serial >> std::dec)
        serialOf[id] = serial;
    ASSERT_EQ(serialOf.size(), 2u);
    std::vector<std::vector<uint8_t>> rewritten;
    std::vector<int> expectIds;
    {
        CQelGlobalHold hold("PptpPeersTest");
        for (int i = 0; i < 2; i++) {
            const Call& c = calls[i];
            ASSERT_EQ(serialOf.count(c.m_Gateway), 1u);
            CPPTPPairData* owner = nullptr;
            ASSERT_EQ(PptpTables().m_Ids.Find(c.m_Gateway, &owner), 0);
            EXPECT_EQ(owner->m_Serial, serialOf[c.m_Gateway]);
            const CTcpConnInfo2& r = *owner->m_pInfo;
            struct Way {
                uint32_t m_Src, m_Dst;
                int m_Expect;
            } ways[2] = {{kServerIp, r.m_Side[1].m_Key.ip_a, 1},
                         {c.m_Client, r.m_Side[0].m_Key.ip_b, 0x5001 + i}};
            for (const Way& w : ways) {
                for (bool checksum : {true, false}) {
                    std::vector<uint8_t> p = GrePacket(w.m_Src, w.m_Dst, c.m_Gateway, checksum, "ppp frame");
                    RuleMatchInfo match;
                    uint16_t out = 0;
                    ASSERT_TRUE(ProcessPptpGreBytes(p.data(), int32_t(p.size()), {w.m_Src, w.m_Dst, 0, 0},
                                                    match, &out));
                    EXPECT_EQ(out, w.m_Expect);
                    EXPECT_EQ(match.RuleName, "vpn");
                    if (checksum) {
                        rewritten.push_back(p);
                        expectIds.push_back(w.m_Expect);
                    }
                }
            }
        }
    }
    WritePcap(scratch.File("gre.pcap"), rewritten);
    std::string out;
    ASSERT_EQ(ZtRunProgram({"tshark", "-r", scratch.File("gre.pcap"), "-T", "fields", "-e",
                            "gre.checksum.status", "-e", "gre.key.call_id"},
                           &out, 60),
              0)
        << out;
    std::istringstream lines(out);
    for (int expect : expectIds) {
        std::string status, callId;
        lines >> status >> callId;
        EXPECT_EQ(status, "1") << "tshark: the GRE checksum is good\n" << out;
        EXPECT_EQ(std::stoi(callId, nullptr, 0), expect) << out;
    }

    // link info names the server's call by the gateway id; the disconnect clears the call
    ASSERT_TRUE(Send(calls[0].m_Fd, PptpMessage(ePptpSetLinkInfo, calls[0].m_Gateway)));
    ASSERT_TRUE(Send(calls[0].m_Fd, PptpMessage(ePptpCallDisconnectNotify, 1)));
    for (Call& c : calls) {
        ASSERT_TRUE(Send(c.m_Fd, PptpMessage(ePptpStopRequest)));
        EXPECT_EQ(PptpGet16(ReadMessage(c.m_Fd), 8), ePptpStopReply);
        ::close(c.m_Fd);
    }
    for (int i = 0; i < 500; i++) {
        {
            CQelGlobalHold hold("PptpPeersTest");
            if (PptpTables().m_Ids.GetCount() == 0 && PptpTables().m_Serials.GetCount() == 0)
                break;
        }
        ::usleep(10000);
    }
    {
        CQelGlobalHold hold("PptpPeersTest");
        EXPECT_EQ(PptpTables().m_Ids.GetCount(), 0u);
        EXPECT_EQ(PptpTables().m_CallIdMap.GetCount(), 0u);
        EXPECT_EQ(PptpTables().m_Serials.GetCount(), 0u);
    }
    std::ifstream again(log);
    std::string all((std::istreambuf_iterator<char>(again)), {});
    char sli[32], cdn[32];
    std::snprintf(sli, sizeof sli, "sli 5001\n");
    std::snprintf(cdn, sizeof cdn, "cdn %x\n", calls[0].m_Gateway);
    EXPECT_NE(all.find(sli), std::string::npos) << all;
    EXPECT_NE(all.find(cdn), std::string::npos) << all;
    engine.Stop();
}
} // namespace
