// The engine's DNS paths: the name codec on a table of well-formed and
// malformed names, the DNS log of a message, the responder's answers for the
// private zones, IDNA rewriting (the expected ASCII forms are those of
// Python's IDNA codec), malformed messages that must be left alone, and a
// bounded mutation run over all the parsers.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/EngineSwitches.h"
#include "service/config/ResolvConf.h"
#include "service/records/conn/ConnTables.h"
#include "service/engine/dnsdhcp/DnsIdna.h"
#include "service/engine/dnsdhcp/DnsLog.h"
#include "service/engine/dnsdhcp/DnsName.h"
#include "service/engine/dnsdhcp/DnsResponder.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PktThread.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/tests/FakeDevice.h"
#include "service/engine/tests/UdpFrames.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr uint32_t kAdapter = 5;
constexpr uint32_t kGateway = 0x0A4D0101; // 10.77.1.1
constexpr uint32_t kClient = 0x0A4D0107;  // 10.77.1.7
constexpr uint32_t kServer = 0x08080808;
const uint8_t kGatewayMac[6] = {0x02, 0, 0, 0, 0, 0x01};
const uint8_t kClientMac[6] = {0x02, 0, 0, 0, 0, 0x07};

void PutName(std::vector<uint8_t>& b, const std::string& name) {
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        b.push_back(uint8_t(dot - start));
        b.insert(b.end(), name.begin() + long(start), name.begin() + long(dot));
        start = dot + 1;
    }
    b.push_back(0);
}

void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

std::vector<uint8_t> Query(uint16_t flags, const std::vector<std::pair<std::string, uint16_t>>& questions) {
    std::vector<uint8_t> b = {0xAB, 0xCD};
    Put16(b, flags);
    Put16(b, uint16_t(questions.size()));
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 0);
    for (const auto& q : questions) {
        PutName(b, q.first);
        Put16(b, q.second);
        Put16(b, 1);
    }
    return b;
}

// A decoded message, for reading answers.
struct Record {
    std::string m_Name;
    uint16_t m_Type = 0;
    uint32_t m_Ttl = 0;
    uint32_t m_Ip = 0;
    std::string m_Target;
};
struct Message {
    uint16_t m_Id = 0, m_Flags = 0;
    std::vector<Record> m_Sections[4];
};

bool Decode(const std::vector<uint8_t>& m, Message& out) {
    if (m.size() < 12)
        return false;
    out.m_Id = ZtGet16(m.data());
    out.m_Flags = ZtGet16(m.data() + 2);
    ZeDnsCursor c{m.data(), int32_t(m.size())};
    for (int32_t s = 0; s < 4; ++s)
        for (int32_t i = 0; i < ZeDnsCount(m.data(), s); ++i) {
            Record r;
            CQelString name;
            uint16_t klass = 0, length = 0;
            if (!c.Name(name) || !c.U16(r.m_Type) || !c.U16(klass))
                return false;
            r.m_Name = std::string(name.View());
            if (s > 0) {
                if (!c.U32(r.m_Ttl) || !c.U16(length) || !c.Left(length))
                    return false;
                ZeDnsCursor d{m.data(), c.m_Pos + length, c.m_Pos};
                CQelString target;
                if (r.m_Type == 1 && length == 4)
                    r.m_Ip = ZtGet32(m.data() + c.m_Pos);
                else if ((r.m_Type == 2 || r.m_Type == 5 || r.m_Type == 12 || r.m_Type == 6) &&
                         d.Name(target))
                    r.m_Target = std::string(target.View());
                c.m_Pos += length;
            }
            out.m_Sections[s].push_back(r);
        }
    return true;
}

class CDirectory : public IZeDnsDirectory {
public:
    int32_t LogonUserOf(uint32_t ip) override {
        auto it = m_Logons.find(ip);
        return it == m_Logons.end() ? -1 : it->second;
    }
    void LogonAddressesOf(int32_t userId, std::vector<uint32_t>& out) override {
        for (const auto& [ip, id] : m_Logons)
            if (id == userId)
                out.push_back(ip);
    }
    bool FindVpnPeer(const CQelString& name, int32_t* peerId) override {
        for (const auto& [id, peer] : m_Peers)
            if (CQelString(peer.c_str()).ToLower(65001) == name) {
                *peerId = id;
                return true;
            }
        return false;
    }
    bool VpnPeerAddress(int32_t peerId, uint32_t* ip) override {
        auto it = m_PeerIps.find(peerId);
        if (it == m_PeerIps.end())
            return false;
        *ip = it->second;
        return true;
    }
    bool VpnPeerNameAt(uint32_t ip, CQelString* name) override {
        for (const auto& [id, address] : m_PeerIps)
            if (address == ip) {
                *name = m_Peers[id].c_str();
                return true;
            }
        return false;
    }
    std::map<uint32_t, int32_t> m_Logons;
    std::map<int32_t, std::string> m_Peers;
    std::map<int32_t, uint32_t> m_PeerIps;
};

class CRows : public IZeDnsLog {
public:
    bool AddRec(const ZeDnsLogRow& row) override {
        m_Rows.push_back(row);
        return true;
    }
    std::vector<ZeDnsLogRow> m_Rows;
};

const char kConfig[] = R"(<Config>
 <UsersLists>
  <User Login="PC" Id="5"/>
  <User Login="pc" Id="9"/>
  <User Login="nobody" Id="-1"/>
  <User Login="Иван" Id="6"/>
 </UsersLists>
</Config>)";

class DnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformSetClock(&m_Clock);
        ZtSetResolvConfPath(CQelString(m_Home.File("resolv.conf").c_str()));
        ZtConfigHooks() = CZtConfigHooks();
        m_Config = std::make_unique<CConfig>();
        ASSERT_TRUE(m_Config->SetConfig(kConfig, nullptr, true));
        g_pConfig = m_Config.get();
        g_pZeltraneApi = &m_Device;
        m_Node.m_Info.m_AdapterIndex = kAdapter;
        g_hAdapters[kAdapter] = &m_Node;
        ZeClearMibII();
        auto nic = std::make_unique<CMibII::NicInfo>();
        nic->m_Ip = kGateway;
        nic->m_Mask = 0xFFFFFF00;
        g_MibII.m_NicList.push_back(std::move(nic));
        auto loopback = std::make_unique<CMibII::NicInfo>();
        loopback->m_Ip = 0x7F000001;
        g_MibII.m_NicList.push_back(std::move(loopback));
        ZeSetDnsDirectory(&m_Directory);
        ZeSetDnsLog(&m_Rows);
        ZeDnsClearCache();
        ZeIdnaClearQueries();
        m_Match.Filter = "DNS";
        m_Match.UserId = 5;
        m_Lock.Lock(-1);
    }
    void TearDown() override {
        m_Lock.UnLock();
        ZeIdnaClearQueries();
        ZeSetDnsDirectory(nullptr);
        ZeSetDnsLog(nullptr);
        g_hAdapters.erase(kAdapter);
        ZeClearMibII();
        g_pZeltraneApi = nullptr;
        g_pConfig = nullptr;
        g_VpnAdapterNumber = -4;
        PlatformSetClock(nullptr);
    }

    // The query received from the client, asked of the server.
    CZTIpPacket* Received(const std::vector<uint8_t>& dns, uint32_t dst = kServer) {
        return MakeDatagram(kAdapter, ZT_PKT_UP,
                            UdpFrame(kGatewayMac, kClientMac, kClient, dst, 40000, 53, dns));
    }
    // Runs the responder; answers the message it sent (empty when none).
    std::vector<uint8_t> Respond(const std::vector<uint8_t>& dns, bool* answered = nullptr) {
        m_Device.m_Put.clear();
        CZTIpPacket* d = Received(dns);
        EXPECT_NE(d, nullptr);
        if (!d)
            return {};
        CTcpHashKey key{kClient, kServer, 40000, 53};
        bool r = DnsResponder(*d, key, m_Match);
        ZtThePacketPool().FreeIpPacket(d);
        if (answered)
            *answered = r;
        if (!r) {
            EXPECT_TRUE(m_Device.m_Put.empty());
            return {};
        }
        EXPECT_EQ(m_Device.m_Put.size(), 1u);
        if (m_Device.m_Put.empty())
            return {};
        const CZeltrane_Packet0& p = m_Device.m_Put[0];
        EXPECT_EQ(p.m_Header.m_Status & ZT_PKT_UP, 0u); // back down to the client
        EXPECT_EQ(memcmp(p.m_Frame, kClientMac, 6), 0);
        EXPECT_EQ(ZtGet32(p.m_Frame + 14 + 12), kServer);
        EXPECT_EQ(ZtGet32(p.m_Frame + 14 + 16), kClient);
        EXPECT_EQ(ZtGet16(p.m_Frame + 34), 53);
        EXPECT_EQ(ZtGet16(p.m_Frame + 36), 40000);
        EXPECT_TRUE(UdpChecksumVerifies(p));
        return UdpPayloadOf(p);
    }

    CPlatformFakeClock m_Clock;
    CScratchFolder m_Home{CScratchFolder::eHome, "ze-dns"};
    std::unique_ptr<CConfig> m_Config;
    CFakeDevice m_Device;
    CLogCapture m_Log;
    ZTAdapterNode m_Node;
    CDirectory m_Directory;
    CRows m_Rows;
    RuleMatchInfo m_Match;
    CQelWin32Locker m_Lock{g_QelGlobalLock, "DnsTest"};
};

TEST(DnsNameTest, DecodeTable) {
    struct Case {
        const char* what;
        std::vector<uint8_t> message; // the name starts at offset 12
        int32_t taken;
        const char* name;
    } cases[] = {
        {"plain", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'p', 'c', 1, 'l', 0}, 6, "pc.l"},
        {"root", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, ""},
        {"pointer to an earlier name",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 0xC0, 18, 0, 0, 1, 'l', 0},
         4,
         "a.l"},
        {"pointer at its own place", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 12}, -1, ""},
        {"pointer past the end", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 14}, -1, ""},
        {"truncated pointer", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0}, -1, ""},
        {"two pointers in a loop", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 14, 0xC0, 12}, -1, ""},
        {"label past the end", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 'a', 'b'}, -1, ""},
        {"label without its end", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b'}, -1, ""},
        {"label starting with a zero byte", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, -1, ""},
        {"nothing left", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, ""},
        // The first byte of a label: 0 to 63 a length, 0xC0 a pointer; the
        // types 0x40 (extended) and 0x80 (reserved) are no names.
        {"extended label type", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x20, 'a', 0}, -1, ""},
        {"reserved label type", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0}, -1, ""},
        {"reserved type after a label", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 0xBF, 0}, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQelString text;
        const uint8_t* m = c.message.data();
        int32_t n = DnsNameDecode(m + 12, int32_t(c.message.size()) - 12, m, text);
        EXPECT_EQ(n, c.taken);
        if (n >= 0) {
            EXPECT_EQ(std::string(text.View()), c.name);
        }
    }
    // A chain of pointers, each to the one before: deeper than 100 fails,
    // shallower works.
    for (int32_t depth : {50, 150}) {
        std::vector<uint8_t> m(12, 0);
        m.push_back(1);
        m.push_back('x');
        m.push_back(0);
        int32_t previous = 12;
        for (int32_t i = 0; i < depth && m.size() < 250; ++i) {
            int32_t at = int32_t(m.size());
            m.push_back(0xC0);
            m.push_back(uint8_t(previous));
            previous = at;
        }
        CQelString text;
        int32_t n = DnsNameDecode(m.data() + previous, int32_t(m.size()) - previous, m.data(), text);
        EXPECT_EQ(n, depth == 50 ? 2 : -1) << depth; // 250 bytes hold 117 pointers
    }
    // Pointers carry 14 bits of offset: a name past offset 255 is reached
    // (0xC1 0x2C is offset 300), one past the end is not.
    std::vector<uint8_t> far(300, 0);
    far[12] = 0xC1;
    far[13] = 0x2C;
    far.insert(far.end(), {2, 'p', 'c', 1, 'l', 0});
    CQelString farName;
    EXPECT_EQ(DnsNameDecode(far.data() + 12, int32_t(far.size()) - 12, far.data(), farName), 2);
    EXPECT_EQ(std::string(farName.View()), "pc.l");
    far[12] = 0xC2;
    farName = CQelString();
    EXPECT_EQ(DnsNameDecode(far.data() + 12, int32_t(far.size()) - 12, far.data(), farName), -1);
    // A label of 63 bytes is a name; one of 64, or more, is not, even when
    // the message holds its bytes.
    for (int32_t length : {63, 64, 100, 128, 191}) {
        std::vector<uint8_t> m(12, 0);
        m.push_back(uint8_t(length));
        m.insert(m.end(), size_t(length), 'a');
        m.push_back(0);
        CQelString label;
        EXPECT_EQ(DnsNameDecode(m.data() + 12, int32_t(m.size()) - 12, m.data(), label),
                  length == 63 ? 65 : -1)
            << length;
    }
    // Labels of more than 1024 bytes in one name fail.
    std::vector<uint8_t> big(12, 0);
    for (int i = 0; i < 20; ++i) {
        big.push_back(63);
        big.insert(big.end(), 63, 'a');
    }
    big.push_back(0);
    CQelString text;
    EXPECT_EQ(DnsNameDecode(big.data() + 12, int32_t(big.size()) - 12, big.data(), text), -1);
}

TEST(DnsNameTest, EncodeCompressesAndRefusesBadLabels) {
    uint8_t out[64] = {};
    ZeDnsCompression table;
    int32_t a = DnsNameEncode(out + 12, 52, out, "pc.l", table);
    ASSERT_EQ(a, 6);
    int32_t b = DnsNameEncode(out + 18, 46, out, "ns1.l", table);
    ASSERT_EQ(b, 6); // 3 "ns1" then a pointer to "l"
    EXPECT_EQ(out[22], 0xC0);
    EXPECT_EQ(out[23], 15);
    EXPECT_EQ(DnsNameEncode(out + 24, 40, out, "pc.l", table), 2);
    CQelString text;
    EXPECT_EQ(DnsNameDecode(out + 18, 46, out, text), 6);
    EXPECT_EQ(std::string(text.View()), "ns1.l");

    // A name beyond offset 255 is compressed to with a wider pointer; one
    // beyond what a pointer reaches is written in full.
    std::vector<uint8_t> big(0x4100, 0);
    ZeDnsCompression wide;
    ASSERT_EQ(DnsNameEncode(big.data() + 300, 100, big.data(), "pc.l", wide), 6);
    ASSERT_EQ(DnsNameEncode(big.data() + 400, 100, big.data(), "pc.l", wide), 2);
    EXPECT_EQ(big[400], 0xC1);
    EXPECT_EQ(big[401], 0x2C);
    ZeDnsCompression beyond;
    ASSERT_EQ(DnsNameEncode(big.data() + 0x4000, 100, big.data(), "pc.l", beyond), 6);
    EXPECT_EQ(DnsNameEncode(big.data() + 0x4010, 100, big.data(), "pc.l", beyond), 6);

    struct Case {
        const char* name;
        int32_t room;
    } bad[] = {{".l", 40}, {"a..l", 40}, {"pc.l", 5}, {nullptr, 200}};
    std::string longLabel(64, 'x');
    for (const Case& c : bad) {
        ZeDnsCompression fresh;
        uint8_t buffer[256];
        CQelString name = c.name ? CQelString(c.name) : CQelString(longLabel.c_str());
        EXPECT_EQ(DnsNameEncode(buffer, c.room, buffer, name, fresh), -1) << (c.name ? c.name : "64 bytes");
    }
}

TEST(DnsIdnaTest, CyrillicCountAndConversion) {
    EXPECT_EQ(CountCyrillicUtf8("пример.l", false), 6);
    EXPECT_EQ(CountCyrillicUtf8("пример.l", true), 1);
    EXPECT_EQ(CountCyrillicUtf8("Ёлка ёж", false), 6);
    EXPECT_EQ(CountCyrillicUtf8("example.l", false), 0);
    int32_t count = 0;
    CQelString name = "пример.l";
    EXPECT_TRUE(ConvertDnsNameIdna(name, +1, count));
    EXPECT_EQ(std::string(name.View()), "xn--e1afmkfd.l");
    EXPECT_FALSE(ConvertDnsNameIdna(name, +1, count)); // already ASCII
    EXPECT_TRUE(ConvertDnsNameIdna(name, -1, count));
    EXPECT_EQ(std::string(name.View()), "пример.l");
    EXPECT_EQ(count, 2);
}

TEST_F(DnsTest, LocalUserNameIsAnswered) {
    m_Directory.m_Logons = {{0x0A000007, 5}, {0x7F000001, 5}, {0x0A000009, 9}};
    Message m;
    ASSERT_TRUE(Decode(Respond(Query(0x0100, {{"pc.l", 1}})), m));
    EXPECT_EQ(m.m_Id, 0xABCD);
    EXPECT_EQ(m.m_Flags, 0x8180);
    ASSERT_EQ(m.m_Sections[0].size(), 1u);
    ASSERT_EQ(m.m_Sections[1].size(), 1u); // 127.0.0.1 is left out; id 5 is the smaller of PC and pc
    EXPECT_EQ(m.m_Sections[1][0].m_Ip, 0x0A000007u);
    EXPECT_EQ(m.m_Sections[1][0].m_Ttl, 60u);
    EXPECT_EQ(m.m_Sections[1][0].m_Name, "pc.l");
    ASSERT_EQ(m.m_Sections[2].size(), 2u);
    EXPECT_EQ(m.m_Sections[2][0].m_Target, "ns1.l");
    EXPECT_EQ(m.m_Sections[2][1].m_Target, "ns2.l");
    ASSERT_EQ(m.m_Sections[3].size(), 2u); // the gateway's address, not loopback, for both
    EXPECT_EQ(m.m_Sections[3][0].m_Name, "ns1.l");
    EXPECT_EQ(m.m_Sections[3][1].m_Name, "ns2.l");
    EXPECT_EQ(m.m_Sections[3][0].m_Ip, kGateway);
}

TEST_F(DnsTest, UnknownLocalNameGetsNameErrorWithTheZonesSoa) {
    Message m;
    ASSERT_TRUE(Decode(Respond(Query(0x0100, {{"nobody.l", 1}})), m)); // an Id of -1 is no user
    EXPECT_EQ(m.m_Flags, 0x8183);
    EXPECT_TRUE(m.m_Sections[1].empty());
    ASSERT_EQ(m.m_Sections[2].size(), 1u);
    EXPECT_EQ(m.m_Sections[2][0].m_Name, "l");
    EXPECT_EQ(m.m_Sections[2][0].m_Type, 6);
    EXPECT_EQ(m.m_Sections[2][0].m_Target, "ns1.l");
    EXPECT_TRUE(m.m_Sections[3].empty());
}

TEST_F(DnsTest, QueriesTheResponderLeavesAlone) {
    struct Case {
        const char* what;
        std::vector<uint8_t> dns;
    } cases[] = {
        {"no recursion desired", Query(0x0000, {{"pc.l", 1}})},
        {"other name", Query(0x0100, {{"example.com", 1}})},
        {"other type", Query(0x0100, {{"pc.l", 28}})},
        {"PTR of an address nobody is logged on from", Query(0x0100, {{"9.9.9.10.in-addr.arpa", 12}})},
        {"PTR with a number above 255", Query(0x0100, {{"7.0.0.310.in-addr.arpa", 12}})},
    };
    m_Directory.m_Logons = {{0x0A000007, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool answered = true;
        Respond(c.dns, &answered);
        EXPECT_FALSE(answered);
    }
    m_Match.Filter = "";
    bool answered = true;
    Respond(Query(0x0100, {{"pc.l", 1}}), &answered);
    EXPECT_FALSE(answered); // only for rules with the DNS filter
}

TEST_F(DnsTest, OnlyThePrivateQuestionIsAnswered) {
    m_Directory.m_Logons = {{0x0A000007, 5}};
    Message m;
    ASSERT_TRUE(Decode(Respond(Query(0x0100, {{"example.com", 1}, {"PC.L", 1}})), m));
    ASSERT_EQ(m.m_Sections[0].size(), 1u);
    EXPECT_EQ(m.m_Sections[0][0].m_Name, "PC.L");
    ASSERT_EQ(m.m_Sections[1].size(), 1u);
}

TEST_F(DnsTest, ReverseNamesOfLoggedOnUsersAndVpnPeers) {
    m_Directory.m_Logons = {{0x0A000007, 6}, {0x0A000008, 6}};
    Message m;
    ASSERT_TRUE(Decode(Respond(Query(0x0100, {{"7.0.0.10.in-addr.arpa", 12}})), m));
    ASSERT_EQ(m.m_Sections[1].size(), 2u); // one per address of the user
    EXPECT_EQ(m.m_Sections[1][0].m_Target, "xn--80adrw.l");
    EXPECT_EQ(m.m_Sections[1][1].m_Target, "xn--80adrw.l");

    // Inside the VPN range with a VPN adapter: the peer's name, or unknown.vpn.
    g_VpnAdapterNumber = 9;
    m_Directory.m_Peers = {{3, "Office"}};
    m_Directory.m_PeerIps = {{3, 0x0A010005}};
    Message v;
    ASSERT_TRUE(
        Decode(Respond(Query(0x0100, {{"5.0.1.10.in-addr.arpa", 12}, {"6.0.1.10.in-addr.arpa", 12}})), v));
    ASSERT_EQ(v.m_Sections[1].size(), 2u);
    EXPECT_EQ(v.m_Sections[1][0].m_Target, "office.vpn");
    EXPECT_EQ(v.m_Sections[1][1].m_Target, "unknown.vpn");
    Message a;
    ASSERT_TRUE(Decode(Respond(Query(0x0100, {{"office.vpn", 1}, {"nosuch.vpn", 1}})), a));
    ASSERT_EQ(a.m_Sections[1].size(), 1u);
    EXPECT_EQ(a.m_Sections[1][0].m_Ip, 0x0A010005u);
    EXPECT_EQ(a.m_Flags, 0x8183); // nosuch.vpn does not exist
}

TEST_F(DnsTest, MalformedQueriesAreLeftAloneAndLogged) {
    std::vector<uint8_t> good = Query(0x0100, {{"pc.l", 1}});
    auto with = [&](size_t at, std::vector<uint8_t> bytes, size_t cut = 0) {
        std::vector<uint8_t> m = good;
        m.resize(at);
        m.insert(m.end(), bytes.begin(), bytes.end());
        if (cut)
            m.resize(cut);
        return m;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> dns;
    } cases[] = {
        {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 7)},
        {"pointer at itself", with(12, {0xC0, 12, 0, 1, 0, 1})},
        {"pointer past the end", with(12, {0xC0, 200, 0, 1, 0, 1})},
        {"label past the end", with(12, {40, 'p', 'c'})},
        {"question without type and class", with(12, {2, 'p', 'c', 1, 'l', 0, 0})},
        {"more questions than there are",
         with(4, {0, 9, 0, 0, 0, 0, 0, 0, 2, 'p', 'c', 1, 'l', 0, 0, 1, 0, 1})},
    };
    m_Directory.m_Logons = {{0x0A000007, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool answered = true;
        Respond(c.dns, &answered);
        EXPECT_FALSE(answered);
        m_Log.Clear();
        CZTIpPacket* d = Received(c.dns);
        ASSERT_NE(d, nullptr);
        DumpDns(*d, 0, 0, 5);
        ZtThePacketPool().FreeIpPacket(d);
        EXPECT_TRUE(m_Log.Has("Error parsing DNS packet"));
        EXPECT_TRUE(m_Log.Has("udp recv packet was not fully processed"));
    }
    // A UDP length beyond the datagram is logged and left.
    std::vector<uint8_t> frame = UdpFrame(kGatewayMac, kClientMac, kClient, kServer, 40000, 53, good);
    ZtPut16(frame.data() + 38, uint16_t(8 + good.size() + 10));
    CZeltrane_Packet* b = ZtThePacketPool().AllocPacket();
    b->m_Header = {};
    b->m_Header.m_Adapter = kAdapter;
    b->m_Header.m_Status = ZT_PKT_UP;
    b->m_Header.m_Length = uint32_t(frame.size());
    memcpy(b->m_Frame, frame.data(), frame.size());
    CZTIpPacket* d = ReassembleIpFragment(ZtThePacketPool(), b);
    ASSERT_NE(d, nullptr);
    m_Log.Clear();
    DumpDns(*d, 0, 0, 5);
    EXPECT_TRUE(m_Log.Has("DumpDns: len > a.m_End:"));
    ZtThePacketPool().FreeIpPacket(d);
}

TEST_F(DnsTest, LogRowsAndNameCacheOfAnAnswer) {
    std::vector<uint8_t> m = Query(0x8180, {{"www.example.com", 1}});
    m[7] = 2; // two answers: an alias, then two addresses
    PutName(m, "www.example.com");
    Put16(m, 5);
    Put16(m, 1);
    m.insert(m.end(), {0, 0, 0, 30});
    std::vector<uint8_t> target;
    PutName(target, "web.example.com");
    Put16(m, uint16_t(target.size()));
    m.insert(m.end(), target.begin(), target.end());
    m.insert(m.end(), {0xC0, 12}); // the question's name
    Put16(m, 1);
    Put16(m, 1);
    m.insert(m.end(), {0, 0, 1, 44, 0, 8, 93, 184, 216, 34, 93, 184, 216, 35});
    CZTIpPacket* d =
        MakeDatagram(kAdapter, 0, UdpFrame(kClientMac, kGatewayMac, kServer, kClient, 53, 40000, m));
    ASSERT_NE(d, nullptr);
    DumpDns(*d, 0, 0, 5);
    ZtThePacketPool().FreeIpPacket(d);
    ASSERT_EQ(m_Rows.m_Rows.size(), 3u);
    const ZeDnsLogRow& q = m_Rows.m_Rows[0];
    EXPECT_EQ(q.m_Time, m_Clock.m_Wall);
    EXPECT_EQ(q.m_ClientIp, kServer); // 0 stands for the datagram's source
    EXPECT_EQ(q.m_Section, 0);
    EXPECT_EQ(q.m_Kind, -1); // an A question of a response is not classified
    const ZeDnsLogRow& alias = m_Rows.m_Rows[1];
    EXPECT_EQ(alias.m_Time, -1);
    EXPECT_EQ(alias.m_Kind, 4);
    EXPECT_EQ(std::string(alias.m_Name2.View()), "web.example.com");
    const ZeDnsLogRow& a = m_Rows.m_Rows[2];
    EXPECT_EQ(a.m_Kind, 3);
    EXPECT_EQ(a.m_Number, 1);
    EXPECT_EQ(std::string(a.m_Name2.View()), "93.184.216.34, 93.184.216.35");
    EXPECT_EQ(a.m_Ips[0], 0x5DB8D822u);
    EXPECT_EQ(a.m_Ips[1], 0x5DB8D823u);
    CQelString name;
    uint32_t ttl = 0;
    ASSERT_TRUE(ZeDnsCachedName(0x5DB8D822u, &name, &ttl));
    EXPECT_EQ(std::string(name.View()), "www.example.com");
    EXPECT_EQ(ttl, 300u);
    EXPECT_FALSE(ZeDnsCachedName(0x5DB8D823u, nullptr, nullptr)); // only the first address
    EXPECT_TRUE(m_Log.Has("Answer[2] Name = www.example.com Ip = 93.184.216.34, 93.184.216.35"));
    EXPECT_FALSE(m_Log.Has("not fully processed"));
}

// A server's answer written by hand, with its compression pointers placed
// where a server would put them.
class CAnswer {
public:
    explicit CAnswer(uint16_t id) {
        Put16(m_Bytes, id);
        Put16(m_Bytes, 0x8180);
        m_Bytes.resize(12, 0);
    }
    // A question; answers its offset.
    uint16_t Question(const std::string& name, uint16_t type = 1) {
        uint16_t at = uint16_t(m_Bytes.size());
        PutName(m_Bytes, name);
        Put16(m_Bytes, type);
        Put16(m_Bytes, 1);
        Count(0);
        return at;
    }
    // Labels followed by a pointer (no labels: the pointer alone).
    static std::vector<uint8_t> Pointed(const std::string& labels, uint16_t to) {
        std::vector<uint8_t> b;
        if (!labels.empty()) {
            PutName(b, labels);
            b.pop_back();
        }
        b.push_back(uint8_t(0xC0 | to >> 8));
        b.push_back(uint8_t(to));
        return b;
    }
    // A record; answers the offset of its data.
    uint16_t Record(int32_t section, const std::vector<uint8_t>& owner, uint16_t type,
                    const std::vector<uint8_t>& data) {
        m_Bytes.insert(m_Bytes.end(), owner.begin(), owner.end());
        Put16(m_Bytes, type);
        Put16(m_Bytes, 1);
        m_Bytes.insert(m_Bytes.end(), {0, 0, 0, 60});
        Put16(m_Bytes, uint16_t(data.size()));
        uint16_t at = uint16_t(m_Bytes.size());
        m_Bytes.insert(m_Bytes.end(), data.begin(), data.end());
        Count(section);
        return at;
    }
    uint16_t A(int32_t section, const std::vector<uint8_t>& owner, uint32_t ip) {
        std::vector<uint8_t> d(4);
        ZtPut32(d.data(), ip);
        return Record(section, owner, 1, d);
    }
    std::vector<uint8_t> m_Bytes;

private:
    void Count(int32_t section) {
        ZtPut16(m_Bytes.data() + 4 + 2 * section, ZtGet16(m_Bytes.data() + 4 + 2 * section) + 1);
    }
};

// One name of a decoded message: section, owner, type, and the target name
// or the address.
struct Seen {
    int32_t m_Section;
    std::string m_Name;
    uint16_t m_Type;
    std::string m_Target;
    uint32_t m_Ip;
    bool operator==(const Seen&) const = default;
};
std::vector<Seen> Names(const Message& m) {
    std::vector<Seen> out;
    for (int32_t s = 0; s < 4; ++s)
        for (const Record& r : m.m_Sections[s])
            out.push_back({s, r.m_Name, r.m_Type, r.m_Target, r.m_Ip});
    return out;
}
std::ostream& operator<<(std::ostream& o, const Seen& s) {
    return o << s.m_Section << " " << s.m_Name << " " << s.m_Type << " " << s.m_Target << " " << s.m_Ip;
}

class DnsRewriteTest : public DnsTest {
protected:
    static constexpr uint32_t kWan = 0x0A4D0201; // the gateway's outside address
    static constexpr uint16_t kNatPort = 61000;

    void SetUp() override {
        DnsTest::SetUp();
        ASSERT_TRUE(m_Data.Parse("<Data DNSUseIDNAUtf8AutoConvertion=\"true\"/>"));
        m_Match.FilterData = m_Data.GetRootElement();
    }
    void TearDown() override {
        m_Connection.reset();
        DnsTest::TearDown();
    }
    // The client's connection to the server, translated to the gateway's
    // outside address and a port of its own, as UDP processing keeps it.
    void Translate() {
        m_Connection = std::make_unique<CUdpConnInfo1>();
        m_Connection->k0 = m_QueryKey;
        m_Connection->k1 = {kServer, kWan, 53, kNatPort};
        m_Connection->m_Match.Bidirectional = true;
        ASSERT_EQ(m_Connection->AddToHashes(), 0);
    }
    // The key of the server's answers as they arrive.
    CTcpHashKey AnswerKey() const {
        return m_Connection ? m_Connection->k1 : CTcpHashKey{kServer, kClient, 53, 40000};
    }
    // The datagram's DNS message; its checksum verifies.
    static std::vector<uint8_t> MessageOf(CZTIpPacket& d) {
        CZeltrane_Packet0 out{};
        out.m_Header = d.First()->m_Header;
        memcpy(out.m_Frame, d.First()->m_Frame, d.First()->m_Header.m_Length);
        EXPECT_TRUE(UdpChecksumVerifies(out));
        return UdpPayloadOf(out);
    }
    // The client's query through the rewrite: the message sent on, and
    // whether it was rewritten.
    std::vector<uint8_t> Ask(const std::vector<uint8_t>& query, bool* rewritten) {
        CZTIpPacket* d = Received(query);
        EXPECT_NE(d, nullptr);
        if (!d)
            return {};
        *rewritten = AutoConvertIDNA(*d, m_QueryKey, m_Match);
        std::vector<uint8_t> sent = MessageOf(*d);
        ZtThePacketPool().FreeIpPacket(d);
        return sent;
    }
    // The server's answer through the rewrite: the message passed on to the
    // client, and whether it was rewritten.
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& answer, bool* rewritten) {
        CTcpHashKey k = AnswerKey();
        CZTIpPacket* d =
            MakeDatagram(kAdapter, ZT_PKT_UP,
                         UdpFrame(kGatewayMac, kClientMac, k.ip_a, k.ip_b, k.port_a, k.port_b, answer));
        EXPECT_NE(d, nullptr);
        if (!d)
            return {};
        *rewritten = AutoConvertIDNA(*d, k, m_Match);
        std::vector<uint8_t> passed = MessageOf(*d);
        ZtThePacketPool().FreeIpPacket(d);
        return passed;
    }

    CQelXmlDocument m_Data{CQelString("Data")};
    CTcpHashKey m_QueryKey{kClient, kServer, 40000, 53};
    std::unique_ptr<CUdpConnInfo1> m_Connection;
};

// The answer to a rewritten query has the question the client asked, and
// only the names the query's rewrite changed are given back in the client's
// form; queries that were not rewritten, and their answers, pass untouched.
// Every case runs with the connection translated and routed as it is.
TEST_F(DnsRewriteTest, AnswersGetBackTheQuestionAsTheClientAskedIt) {
    using Answerer = std::function<std::vector<uint8_t>(const Message& query)>;
    // The server's answer: an address for each question, its owner a pointer
    // to the question.
    Answerer addresses = [](const Message& q) {
        CAnswer a(q.m_Id);
        std::vector<uint16_t> at;
        for (const Record& r : q.m_Sections[0])
            at.push_back(a.Question(r.m_Name));
        for (size_t i = 0; i < at.size(); ++i)
            a.A(1, CAnswer::Pointed("", at[i]), 0x0A000001 + uint32_t(i));
        return a.m_Bytes;
    };
    // An alias whose target points into the question's name, the target's
    // addresses pointing at the target, and enough of them that the name
    // server's name lies past offset 255 and the address of that server
    // needs a pointer with more than 8 bits: every pointer after the changed
    // question moves.
    Answerer alias = [](const Message& q) {
        CAnswer a(q.m_Id);
        uint16_t question = a.Question(q.m_Sections[0][0].m_Name);
        uint16_t domain = uint16_t(question + 4); // past "www"
        uint16_t target = a.Record(1, CAnswer::Pointed("", question), 5, CAnswer::Pointed("cdn", domain));
        for (uint32_t i = 0; i < 16; ++i)
            a.A(1, CAnswer::Pointed("", target), 0x0A000100 + i);
        uint16_t server = a.Record(2, CAnswer::Pointed("", domain), 2, CAnswer::Pointed("ns1", domain));
        EXPECT_GT(server, 255);
        a.A(3, CAnswer::Pointed("", server), 0x0A000053);
        return a.m_Bytes;
    };
    const std::string ace = "xn--e1afmkfd.xn--p1ai", utf8 = "пример.рф";
    std::vector<Seen> aliasSeen = {{0, "www." + utf8, 1, "", 0}, {1, "www." + utf8, 5, "cdn." + ace, 0}};
    for (uint32_t i = 0; i < 16; ++i)
        aliasSeen.push_back({1, "cdn." + ace, 1, "", 0x0A000100 + i});
    aliasSeen.push_back({2, ace, 2, "ns1." + ace, 0});
    aliasSeen.push_back({3, "ns1." + ace, 1, "", 0x0A000053});

    struct Case {
        const char* what;
        std::vector<std::string> asked; // the client's questions
        std::vector<std::string> sent;  // as they leave for the server
        Answerer answerer;
        std::vector<Seen> seen; // what the client gets
    } cases[] = {
        {"UTF-8 query", {utf8}, {ace}, addresses, {{0, utf8, 1, "", 0}, {1, utf8, 1, "", 0x0A000001}}},
        {"ACE query", {ace}, {ace}, addresses, {{0, ace, 1, "", 0}, {1, ace, 1, "", 0x0A000001}}},
        {"mixed labels",
         {"mail.пример.xn--p1ai"},
         {"mail." + ace},
         addresses,
         {{0, "mail.пример.xn--p1ai", 1, "", 0}, {1, "mail.пример.xn--p1ai", 1, "", 0x0A000001}}},
        {"one of two questions rewritten",
         {"example.com", utf8},
         {"example.com", ace},
         addresses,
         {{0, "example.com", 1, "", 0},
          {0, utf8, 1, "", 0},
          {1, "example.com", 1, "", 0x0A000001},
          {1, utf8, 1, "", 0x0A000002}}},
        {"compression pointers", {"www." + utf8}, {"www." + ace}, alias, aliasSeen},
        {"a name the rewrite leaves alone",
         {"example.com"},
         {"example.com"},
         addresses,
         {{0, "example.com", 1, "", 0}, {1, "example.com", 1, "", 0x0A000001}}},
    };
    for (bool translated : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (translated ? ", translated" : ", routed"));
            if (translated)
                Translate();
            else
                m_Connection.reset();
            std::vector<std::pair<std::string, uint16_t>> questions;
            for (const std::string& name : c.asked)
                questions.emplace_back(name, 1);
            std::vector<uint8_t> query = Query(0x0100, questions);
            bool rewritten = false;
            Message sent;
            std::vector<uint8_t> out = Ask(query, &rewritten);
            ASSERT_TRUE(Decode(out, sent));
            EXPECT_EQ(rewritten, c.asked != c.sent);
            ASSERT_EQ(sent.m_Sections[0].size(), c.sent.size());
            for (size_t i = 0; i < c.sent.size(); ++i)
                EXPECT_EQ(sent.m_Sections[0][i].m_Name, c.sent[i]);
            EXPECT_EQ(ZeIdnaWaitingQueries(), rewritten ? 1u : 0u);

            std::vector<uint8_t> answer = c.answerer(sent);
            std::vector<uint8_t> passed = Answer(answer, &rewritten);
            EXPECT_EQ(rewritten, c.asked != c.sent);
            if (!rewritten) {
                EXPECT_EQ(passed, answer); // byte for byte
            }
            Message got;
            ASSERT_TRUE(Decode(passed, got));
            EXPECT_EQ(got.m_Id, 0xABCD);
            EXPECT_EQ(got.m_Flags, 0x8180);
            EXPECT_EQ(Names(got), c.seen);
            EXPECT_EQ(ZeIdnaWaitingQueries(), 0u); // the answer came: forgotten

            // A second answer to the same query (or a stray one) passes as it is.
            EXPECT_EQ(Answer(answer, &rewritten), answer);
            EXPECT_FALSE(rewritten);
        }
    }

    // The switch off: nothing is rewritten.
    ASSERT_TRUE(m_Data.Parse("<Data DNSUseIDNAUtf8AutoConvertion=\"false\"/>"));
    m_Match.FilterData = m_Data.GetRootElement();
    bool rewritten = true;
    Ask(Query(0x0100, {{utf8, 1}}), &rewritten);
    EXPECT_FALSE(rewritten);
    EXPECT_EQ(ZeIdnaWaitingQueries(), 0u);
}

// The rewritten queries wait at most 30 s for their answers, and at most
// 4096 wait at once (the oldest go first).
TEST_F(DnsRewriteTest, WaitingQueriesAreBounded) {
    std::vector<uint8_t> query = Query(0x0100, {{"пример.рф", 1}});
    bool rewritten = false;
    for (uint32_t id = 0; id < 5000; ++id) {
        ZtPut16(query.data(), uint16_t(id));
        Ask(query, &rewritten);
        ASSERT_TRUE(rewritten);
    }
    EXPECT_EQ(ZeIdnaWaitingQueries(), 4096u);
    EXPECT_EQ(ZeIdnaRewrittenNames(m_QueryKey, 0), nullptr);
    ASSERT_NE(ZeIdnaRewrittenNames(m_QueryKey, 4999), nullptr);
    m_Clock.AdvanceMs(30001);
    EXPECT_EQ(ZeIdnaRewrittenNames(m_QueryKey, 4999), nullptr);
    EXPECT_EQ(ZeIdnaWaitingQueries(), 0u);
}

// The responder looks names up in UTF-8 and gives back the question the
// client asked: in ASCII form when it asked so, in UTF-8 when it asked so,
// also after the IDNA rewrite turned its query to ASCII form.
TEST_F(DnsRewriteTest, ResponderAnswersWithTheQuestionAsAsked) {
    m_Directory.m_Logons = {{0x0A000007, 6}};
    struct Case {
        const char* what;
        const char* asked;
        bool idna;
    } cases[] = {
        {"ASCII form", "xn--80adrw.l", false},
        {"ASCII form, rewrite on", "xn--80adrw.l", true},
        {"UTF-8", "иван.l", false},
        {"UTF-8, rewrite on", "иван.l", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> query = Query(0x0100, {{c.asked, 1}});
        if (c.idna) {
            bool rewritten = false;
            query = Ask(query, &rewritten);
            EXPECT_EQ(rewritten, std::string(c.asked) != "xn--80adrw.l");
        }
        Message m;
        ASSERT_TRUE(Decode(Respond(query), m));
        ASSERT_EQ(m.m_Sections[0].size(), 1u);
        EXPECT_EQ(m.m_Sections[0][0].m_Name, c.asked);
        ASSERT_EQ(m.m_Sections[1].size(), 1u);
        EXPECT_EQ(m.m_Sections[1][0].m_Name, c.asked);
        EXPECT_EQ(m.m_Sections[1][0].m_Ip, 0x0A000007u);
        ASSERT_EQ(m.m_Sections[2].size(), 2u);
        EXPECT_EQ(m.m_Sections[2][0].m_Name, c.asked);
        EXPECT_EQ(ZeIdnaWaitingQueries(), 0u); // answered here: nothing waits
    }
}

// Random mutations of valid messages through every parser: nothing may
// crash, hang or read outside the message (the sanitizer build checks).
TEST_F(DnsTest, MutatedMessagesNeverCrashTheParsers) {
    CQelXmlDocument data{CQelString("Data")};
    ASSERT_TRUE(data.Parse("<Data DNSUseIDNAUtf8AutoConvertion=\"true\"/>"));
    m_Match.FilterData = data.GetRootElement();
    m_Directory.m_Logons = {{0x0A000007, 5}};
    std::vector<uint8_t> seeds[] = {
        Query(0x0100, {{"pc.l", 1}, {"7.0.0.10.in-addr.arpa", 12}}),
        Query(0x0100, {{"пример.рф", 1}}),
    };
    std::vector<uint8_t> answer = Query(0x8180, {{"xn--e1afmkfd.xn--p1ai", 1}});
    answer[7] = 2;
    answer.insert(answer.end(), {0xC0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 2, 0xC0, 12});
    answer.insert(answer.end(), {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0, 0, 1});
    std::mt19937 random(20261215);
    CTcpHashKey key{kClient, kServer, 40000, 53};
    QelSetLogSink([](CProtocolListData*, const CQelString&) { return int32_t(1); });
    for (int32_t round = 0; round < 30000; ++round) {
        std::vector<uint8_t> m = round % 3 == 2 ? answer : seeds[round % 2];
        int32_t edits = 1 + int32_t(random() % 4);
        for (int32_t e = 0; e < edits; ++e) {
            switch (random() % 4) {
            case 0:
                m[random() % m.size()] = uint8_t(random());
                break;
            case 1:
                m[random() % m.size()] = uint8_t(0xC0 | (random() % 2 ? 0 : random() % 64));
                break;
            case 2:
                m.resize(std::max<size_t>(1, random() % (m.size() + 1)));
                break;
            default:
                m.insert(m.begin() + long(random() % m.size()), uint8_t(random()));
            }
        }
        CQelString text;
        DnsNameDecode(m.data() + std::min<size_t>(12, m.size() - 1),
                      int32_t(m.size() - std::min<size_t>(12, m.size() - 1)), m.data(), text);
        CZTIpPacket* d = Received(m);
        ASSERT_NE(d, nullptr);
        DumpDns(*d, 0, 0, 5);
        if (round % 3 == 2) {
            // An answer to a query that the rewrite changed (unless the
            // mutation hit its id): its names are given back.
            CZTIpPacket* q = Received(seeds[1]);
            ASSERT_NE(q, nullptr);
            AutoConvertIDNA(*q, key, m_Match);
            ZtThePacketPool().FreeIpPacket(q);
            AutoConvertIDNA(*d, CTcpHashKey{kServer, kClient, 53, 40000}, m_Match);
        } else {
            AutoConvertIDNA(*d, key, m_Match);
        }
        m_Device.m_Put.clear();
        DnsResponder(*d, key, m_Match);
        ZtThePacketPool().FreeIpPacket(d);
    }
    EXPECT_EQ(ZtThePacketPool().FreeBuffers(), ZTPacketPool::kBuffers);
    EXPECT_EQ(ZtThePacketPool().FreeContexts(), ZTPacketPool::kContexts);
}

} // namespace
