// The VPN client role against the real primary server over loopback: two
// members log in, learn of each other, and exchange a packet and a
// broadcast through the server; a server that goes away counts a failure;
// an unsealed login error schedules the longest wait instead of stopping
// the reconnection; the way through an HTTP proxy (100 then 200, 407, a
// proxy that never answers, an answer without end) and through a real
// tinyproxy's CONNECT tunnel; the proxy answer's and
// the stored password's readers as tables.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "foundation/crypto/QelGostCipher.h"
#include "service/vpn/Vpn.h"
#include "service/vpn/VpnClientProxy.h"
#include "service/vpn/VpnClientRole.h"
#include "service/vpn/VpnPacketPath.h"
#include "service/config/VpnPassword.h"
#include "service/vpn/VpnPrimaryServer.h"
#include "service/vpn/VpnUserRegistry.h"
#include "service/vpn/tests/VpnLinkFixture.h"
#include "tests/support/Background.h"
#include "tests/support/Loopback.h"

namespace {

// The notifications the VPN posts to the main object.
class CNoteHost : public IZtVpnHost {
public:
    bool FirewallStartError() override { return false; }
    void ReadConfig(const std::function<void(const CQelXmlDocument&)>&) override {}
    void Notify(int32_t code) override {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Codes.push_back(code);
    }
    bool Saw(int32_t code) {
        std::lock_guard<std::mutex> g(m_Lock);
        return std::find(m_Codes.begin(), m_Codes.end(), code) != m_Codes.end();
    }
    std::mutex m_Lock;
    std::vector<int32_t> m_Codes;
};

// The manager's tables as the primary processing reads them (the service's
// factory does the same over g_Vpn).
class CRouting : public IVpnPrimaryRouting {
public:
    explicit CRouting(CVpn& vpn) : m_Vpn(vpn) {}
    CQelWin32Lock* Lock() override { return &g_VpnLock; }
    IVpnPrimaryLink* LinkById(int32_t id) override {
        auto it = m_Vpn.m_LinksById.find(id);
        return it == m_Vpn.m_LinksById.end() ? nullptr : it->second;
    }
    std::vector<IVpnPrimaryLink*> Links() override {
        return std::vector<IVpnPrimaryLink*>(m_Vpn.m_Links.begin(), m_Vpn.m_Links.end());
    }
    void KeyNumbers(uint8_t* k, uint8_t* m, uint8_t* c) override {
        *k = m_Vpn.m_KeyNo;
        *m = m_Vpn.m_MaxKeyNo;
        *c = m_Vpn.m_CurrentKeyNo;
    }
    CVpnSalts& Salts() override { return m_Salts; }
    CVpn& m_Vpn;
    CVpnSalts m_Salts;
};
CRouting* g_Routing = nullptr;

struct SDelivered {
    std::vector<uint8_t> m_Packet;
    int32_t m_Peer, m_Kind;
};

// A listener on loopback that runs a script for each connection it accepts
// (a stand-in proxy or server).
class CScriptedPeer {
public:
    explicit CScriptedPeer(std::function<void(int fd)> script) : m_Script(std::move(script)) {
        m_Listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        EXPECT_EQ(::bind(m_Listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_nPort = ntohs(a.sin_port);
        ::listen(m_Listen, 4);
        m_Thread = std::thread([this] {
            pollfd p{m_Listen, POLLIN, 0};
            while (!m_bStop) {
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int fd = ::accept(m_Listen, nullptr, nullptr);
                if (fd < 0)
                    continue;
                m_Script(fd);
                ::close(fd);
            }
        });
    }
    ~CScriptedPeer() {
        m_bStop = true;
        m_Thread.join();
        ::close(m_Listen);
    }
    int32_t Port() const { return m_nPort; }
    std::atomic<bool> m_bStop{false};

private:
    std::function<void(int)> m_Script;
    int m_Listen = -1;
    int32_t m_nPort = 0;
    std::thread m_Thread;
};

// Reads until the blank line that ends an HTTP request (at most 4 s).
std::string ReadRequest(int fd) {
    std::string got;
    char buffer[1024];
    pollfd p{fd, POLLIN, 0};
    while (got.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 4000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
    }
    return got;
}

void SendText(int fd, const std::string& text) {
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// Waits until the other end closes (at most ms).
void WaitClosed(int fd, int ms) {
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

// Relays both directions between fd and a new connection to port until either closes.
void Relay(int fd, int32_t port, const std::atomic<bool>& stop) {
    const int up = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(kLoopback);
    if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(up);
        return;
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
    char buffer[16384];
    while (!stop) {
        if (::poll(p, 2, 200) < 0)
            break;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; i++) {
            if (!(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
            closed = n <= 0 || ::send(p[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL) != n;
        }
        if (closed)
            break;
    }
    ::close(up);
}

class VpnClientRoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // the VPN object's key test thread reads the host: it ends first
        m_Vpn.WaitRsaKeysTest(-1);
        ZtSetVpnAddressPlanSource(TestPlan);
        ZtSetVpnHost(&m_Host);
        QelSetLogSink(&CVpnLogCatch::Sink);
        {
            std::lock_guard<std::mutex> g(CVpnLogCatch::Lock());
            CVpnLogCatch::Text().clear();
        }
        std::filesystem::create_directories(m_Home.Path() + "/Logs");
        VpnSetPacketSink([this](const uint8_t* packet, int32_t length, int32_t peer, int32_t kind) {
            std::lock_guard<std::mutex> g(m_DeliveredLock);
            m_Delivered.push_back({std::vector<uint8_t>(packet, packet + length), peer, kind});
            return true;
        });
        CVpnHold hold(&g_VpnLock);
        VpnTestKeys()->AddRef();
        m_Vpn.m_RsaKeys = VpnTestKeys();
        m_Vpn.m_ServerPublicKey.m_N = VpnTestKeys()->m_N;
        m_Vpn.m_ServerPublicKey.m_E = VpnTestKeys()->m_E;
        g_Routing = &m_Routing;
    }
    void TearDown() override {
        m_Members.clear();
        m_Vpn.StopAll();
        VpnSetPacketSink(nullptr);
        ZtSetVpnHost(nullptr);
        ZtSetVpnAddressPlanSource(nullptr);
        QelSetLogSink(nullptr);
        g_Routing = nullptr;
    }
    void StartServer() {
        auto part = std::make_unique<CPrimaryVpnServerPart>(m_Vpn, 0, kLoopback, -1);
        CVpnHold hold(&g_VpnLock);
        CPrimaryVpnSide& side = part->Side();
        side.m_pChecker = CheckTestLogin;
        side.m_pNamer = TestName;
        side.m_pRecordHandler = [](CPrimaryVpn* link, VpnRecord record) {
            VpnPrimaryProcessRecord(*link, record, *g_Routing);
        };
        m_nPort = part->Port();
        m_Vpn.m_PrimaryServer = std::move(part);
    }
    void StopServer() { m_Vpn.StopAll(); }
    CVpnClientSettings Settings(const char* login, const char* ranges = "") {
        CVpnClientSettings s;
        s.m_ServerIp = "127.0.0.1";
        s.m_Login = login;
        s.m_Password = "secret";
        s.m_LanRanges = ranges;
        s.m_TcpOnly = true;
        s.m_Mode = 1;
        return s;
    }
    SVpnClientRoleOptions Options(uint32_t localIp, int32_t port) {
        SVpnClientRoleOptions o;
        o.m_ServerPort = port;
        o.m_UdpPort = 0;
        o.m_LocalIp = localIp;
        return o;
    }
    CVpnClientRole& Join(const CVpnClientSettings& s, const SVpnClientRoleOptions& o) {
        m_Members.push_back(std::make_unique<CVpnClientRole>(&m_Vpn, s, o));
        return *m_Members.back();
    }
    // The server, then alice (LAN 10.1.11.0/24) and carol (LAN 10.1.12.0/24)
    // through it: false when one did not log in.
    bool JoinAliceAndCarol(CVpnClientRole** alice, CVpnClientRole** carol) {
        StartServer();
        *alice = &Join(Settings("alice", "10.1.11.0 - 10.1.11.255"), Options(Ip(127, 0, 0, 2), m_nPort));
        if (!WaitFor([&] { return LoggedIn(**alice); }))
            return false;
        *carol = &Join(Settings("carol", "10.1.12.0 - 10.1.12.255"), Options(Ip(127, 0, 0, 3), m_nPort));
        return WaitFor([&] { return LoggedIn(**carol); });
    }
    static bool LoggedIn(CVpnClientRole& m) {
        CVpnHold hold(&g_VpnLock);
        return m.Client() && m.Client()->GetState() == CVpnClient::eLoggedIn;
    }
    int32_t Failures() {
        CVpnHold hold(&g_VpnLock);
        return m_Vpn.m_ClientFailures;
    }
    std::vector<SDelivered> Delivered() {
        std::lock_guard<std::mutex> g(m_DeliveredLock);
        return m_Delivered;
    }

    CQelSocketsLibrary m_Library;
    CScratchFolder m_Home{CScratchFolder::eHome, "zt-vpnclient"};
    CVpn m_Vpn;
    CRouting m_Routing{m_Vpn};
    CNoteHost m_Host;
    int32_t m_nPort = 0;
    std::vector<std::unique_ptr<CVpnClientRole>> m_Members;
    std::mutex m_DeliveredLock;
    std::vector<SDelivered> m_Delivered;
};

// The common log so far (the client's threads write it meanwhile).
std::string LogText() {
    std::lock_guard<std::mutex> g(CVpnLogCatch::Lock());
    return CVpnLogCatch::Text();
}

// An Ethernet frame of an IPv4 packet from 10.1.11.2 (a bridged LAN address) to dst, for the
// member whose VPN address is the destination MAC's last four bytes.
std::vector<uint8_t> Frame(uint32_t member, uint32_t dst, const char* text, bool broadcast = false) {
    std::vector<uint8_t> f(14 + 20 + strlen(text));
    if (broadcast) {
        memset(f.data(), 0xFF, 6);
    } else {
        f[0] = 0x00;
        f[1] = 0x01;
        VpnRecord::StoreBe32(f.data() + 2, member);
    }
    f[12] = 0x08;
    f[13] = 0x00;
    uint8_t* ip = f.data() + 14;
    ip[0] = 0x45;
    ip[3] = uint8_t(f.size() - 14);
    ip[8] = 64;
    ip[9] = 17;
    VpnRecord::StoreBe32(ip + 12, Ip(10, 1, 11, 2));
    VpnRecord::StoreBe32(ip + 16, dst);
    memcpy(ip + 20, text, strlen(text));
    return f;
}

TEST_F(VpnClientRoleTest, TwoMembersLearnOfEachOtherAndExchangeAPacketAndABroadcastThroughTheServer) {
    CVpnClientRole *a = nullptr, *c = nullptr;
    ASSERT_TRUE(JoinAliceAndCarol(&a, &c)) << LogText();
    CVpnClientRole &alice = *a, &carol = *c;
    // each member's data holds the other's address, pair key and LAN range
    auto knows = [](CVpnClientRole& m, int32_t id, uint32_t ip, uint32_t lan) {
        CVpnHold hold(&g_VpnLock);
        CVpnClientData& d = m.Data();
        auto it = d.m_IpById.find(id);
        return it != d.m_IpById.end() && it->second == ip && d.m_KeysA.Find(id) && d.FindLanRange(lan) == id;
    };
    ASSERT_TRUE(WaitFor([&] {
        return knows(alice, 8, Ip(10, 1, 0, 8), Ip(10, 1, 12, 9)) &&
               knows(carol, 7, Ip(10, 1, 0, 7), Ip(10, 1, 11, 9));
    })) << LogText();
    {
        CVpnHold hold(&g_VpnLock);
        EXPECT_EQ(alice.Data().m_OwnId, 7);
        EXPECT_EQ(alice.Data().m_OwnIp, Ip(10, 1, 0, 7));
        EXPECT_EQ(0, memcmp(alice.Data().m_KeysA.Find(8)->m_Key, carol.Data().m_KeysA.Find(7)->m_Key, 32));
    }
    EXPECT_TRUE(WaitFor([&] { return m_Host.Saw(14); }));
    EXPECT_TRUE(WaitFor([&] { return m_Host.Saw(5); }));
    EXPECT_NE(LogText().find("VPN Login success. Id=8 Ip=10.1.0.8"), std::string::npos);

    // a packet from alice's LAN to carol's, and a broadcast
    uint8_t mac[6] = {0x00, 0x01, 0, 0, 0, 0};
    const std::vector<uint8_t> unicast = Frame(Ip(10, 1, 0, 8), Ip(10, 1, 12, 9), "to carol");
    ASSERT_TRUE(alice.Data().SendPacket(unicast.data(), unicast.size(), nullptr, mac));
    const std::vector<uint8_t> broadcast = Frame(0, Ip(10, 1, 255, 255), "to all", true);
    ASSERT_TRUE(alice.Data().SendPacket(broadcast.data(), broadcast.size(), nullptr, mac));
    ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= 2; })) << LogText();
    std::vector<SDelivered> got = Delivered();
    ASSERT_EQ(got.size(), 2u);
    // the unicast is sealed on the cipher threads, the broadcast on the
    // caller's: the two may arrive in either order
    if (got[0].m_Kind == -1)
        std::swap(got[0], got[1]);
    EXPECT_EQ(got[0].m_Packet, std::vector<uint8_t>(unicast.begin() + 14, unicast.end()));
    EXPECT_EQ(got[0].m_Peer, 7);
    EXPECT_EQ(got[0].m_Kind, 8);
    EXPECT_EQ(got[1].m_Packet, std::vector<uint8_t>(broadcast.begin() + 14, broadcast.end()));
    EXPECT_EQ(got[1].m_Peer, 7);
    EXPECT_EQ(got[1].m_Kind, -1);

    // alice leaves: carol forgets her, and a stop by the manager counts no failure
    m_Members.front().reset();
    ASSERT_TRUE(WaitFor([&] {
        CVpnHold hold(&g_VpnLock);
        return carol.Data().m_IpById.count(7) == 0 && carol.Data().FindLanRange(Ip(10, 1, 11, 9)) == -1;
    }));
    EXPECT_EQ(Failures(), 0);
    EXPECT_FALSE(m_Host.Saw(6));

    // the server goes: carol's link ends, which counts one failure and asks for a restart
    StopServer();
    ASSERT_TRUE(WaitFor([&] { return carol.LinkEnded(); }));
    EXPECT_EQ(Failures(), 1);
    EXPECT_TRUE(WaitFor([&] { return m_Host.Saw(6); }));
    CVpnClientSettings same = Settings("carol", "10.1.12.0 - 10.1.12.255");
    EXPECT_FALSE(carol.Reconfigure(same)) << "a client whose link ended is replaced";
}

// Many packets at once between two members: sealed on the sender's cipher
// threads and deciphered on the receiver's, they arrive all of them and in
// the order they were sent. A datagram repeated or forged on the way is
// still refused, and the repetition logged.
TEST_F(VpnClientRoleTest, ABurstOfPacketsBetweenMembersArrivesWholeAndInOrder) {
    CVpnClientRole *a = nullptr, *c = nullptr;
    ASSERT_TRUE(JoinAliceAndCarol(&a, &c)) << LogText();
    CVpnClientRole &alice = *a, &carol = *c;
    ASSERT_TRUE(WaitFor([&] {
        CVpnHold hold(&g_VpnLock);
        return alice.Data().m_IdByIp.count(Ip(10, 1, 0, 8)) && carol.Data().m_KeysA.Find(7);
    })) << LogText();

    // alice's LAN to carol's over the link: the send side's threads
    constexpr int kBurst = 300;
    uint8_t mac[6] = {0x00, 0x01, 0, 0, 0, 0};
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < kBurst; i++) {
        const std::string text = "packet " + std::to_string(i);
        const std::vector<uint8_t> f = Frame(Ip(10, 1, 0, 8), Ip(10, 1, 12, 9), text.c_str());
        ASSERT_TRUE(alice.Data().SendPacket(f.data(), f.size(), nullptr, mac));
        sent.emplace_back(f.begin() + 14, f.end());
    }
    ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= size_t(kBurst); })) << LogText();
    std::vector<std::vector<uint8_t>> got;
    for (const SDelivered& d : Delivered())
        got.push_back(d.m_Packet);
    EXPECT_EQ(got, sent);

    // datagrams sealed by alice reach carol's UDP reader: the receive side's threads
    VpnKey pair{};
    uint8_t keyNo = 0;
    // the salts go on from alice's counter for carol, so that the window
    // takes them as new
    uint32_t firstSalt = 0;
    {
        CVpnHold hold(&g_VpnLock);
        memcpy(pair.data(), carol.Data().m_KeysA.Find(7)->m_Key, pair.size());
        keyNo = carol.Data().m_CurrentKeyNo;
        firstSalt = alice.Data().m_SendCounters.at(8) + 1;
    }
    auto datagram = [&](uint32_t salt, int i) {
        const std::string text = "datagram " + std::to_string(i);
        std::vector<uint8_t> r(size_t(kVpnHeaderSize) + 20 + text.size());
        VpnRecord v(r.data());
        v.Clear();
        v.SetKind(eVpnData);
        v.SetKeyNo(keyNo);
        v.SetMaxKeyNo(keyNo);
        v.SetSenderId(7);
        v.SetReceiverId(8);
        v.SetSalt(salt);
        const std::vector<uint8_t> f = Frame(Ip(10, 1, 0, 8), Ip(10, 1, 12, 9), text.c_str());
        memcpy(v.Payload(), f.data() + 14, f.size() - 14);
        SealVpnRecord(r.data(), r.data() + r.size(), pair.data(), -1);
        return r;
    };
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < kBurst; i++) {
        std::vector<uint8_t> r = datagram(firstSalt + uint32_t(i), i);
        std::vector<uint8_t> copy = r;
        expected.emplace_back(); // filled from the plain frame below
        const std::string text = "datagram " + std::to_string(i);
        const std::vector<uint8_t> f = Frame(Ip(10, 1, 0, 8), Ip(10, 1, 12, 9), text.c_str());
        expected.back().assign(f.begin() + 14, f.end());
        {
            CVpnHold hold(&g_VpnLock);
            carol.Client()->OnVpnDatagram(r.data(), r.size(), 0, 0);
        }
        if (i == 10) {
            // the same datagram again, and one whose seal does not match
            std::vector<uint8_t> forged = datagram(firstSalt + 100000, i);
            forged.back() ^= 1;
            CVpnHold hold(&g_VpnLock);
            carol.Client()->OnVpnDatagram(copy.data(), copy.size(), 0, 0);
            carol.Client()->OnVpnDatagram(forged.data(), forged.size(), 0, 0);
        }
    }
    ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= size_t(2 * kBurst); })) << LogText();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // nothing more comes
    got.clear();
    const std::vector<SDelivered> all = Delivered();
    for (size_t i = size_t(kBurst); i < all.size(); i++)
        got.push_back(all[i].m_Packet);
    EXPECT_EQ(got, expected);
    EXPECT_NE(LogText().find("Duplicated vpn packet: Id = 7"), std::string::npos);
}
TEST_F(VpnClientRoleTest, ANewPasswordLogsInOnTheSameLinkWhileRefusedAndReplacesALoggedInClient) {
    StartServer();
    CVpnClientSettings s = Settings("alice");
    s.m_Password = "wrong";
    CVpnClientRole& m = Join(s, Options(0, m_nPort));
    auto state = [&] {
        CVpnHold hold(&g_VpnLock);
        return m.Client() ? m.Client()->GetState() : CVpnClient::eWaitingGreeting;
    };
    ASSERT_TRUE(WaitFor([&] { return state() == CVpnClient::eRefused; })) << LogText();
    EXPECT_TRUE(WaitFor([&] { return m_Host.Saw(4); })) << "credentials wanted";
    CVpnClient* link;
    {
        CVpnHold hold(&g_VpnLock);
        link = m.Client();
    }
    // unchanged settings keep the client; a new password is tried on the same link
    EXPECT_TRUE(m.Reconfigure(s));
    s.m_Password = "secret";
    EXPECT_TRUE(m.Reconfigure(s));
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(m); })) << LogText();
    {
        CVpnHold hold(&g_VpnLock);
        EXPECT_EQ(m.Client(), link);
    }
    // logged in, the same settings keep it and another password or server replaces it
    EXPECT_TRUE(m.Reconfigure(s));
    CVpnClientSettings other = s;
    other.m_Password = "secret2";
    EXPECT_FALSE(m.Reconfigure(other));
    other = s;
    other.m_ServerIp = "127.0.0.2";
    EXPECT_FALSE(m.Reconfigure(other));
}

TEST_F(VpnClientRoleTest, AnUnsealedLoginErrorSchedulesTheLongestNormalWaitInsteadOfNone) {
    // anyone on the path can write this record: it carries no seal
    CScriptedPeer forger([](int fd) {
        SendText(fd, "Zeltrane 1.9.6 Primary VPN Server\n");
        uint8_t record[kVpnHeaderSize] = {};
        VpnRecord r(record);
        r.Clear();
        r.SetKind(eVpnLoginError);
        r.SetSalt(eVpnErrorNoRsaKeys);
        ::send(fd, record, sizeof record, MSG_NOSIGNAL);
        WaitClosed(fd, 3000);
    });
    CVpnClientRole& m = Join(Settings("alice"), Options(0, forger.Port()));
    ASSERT_TRUE(WaitFor([&] { return m.LinkEnded(); })) << LogText();
    EXPECT_TRUE(WaitFor([&] { return m_Host.Saw(7); }));
    EXPECT_TRUE(WaitFor([&] { return m_Host.Saw(6); })) << "the reconnection must not stop for good";
    EXPECT_EQ(Failures(), 3) << "the next attempt waits the longest normal time";
    EXPECT_NE(LogText().find("Server has no RSA keys"), std::string::npos);
}

TEST_F(VpnClientRoleTest, ThroughAProxyTheClientLogsInAfter100And200AndSendsItsCredentials) {
    StartServer();
    std::mutex lock;
    std::string request;
    std::atomic<bool> stop{false};
    CScriptedPeer proxy([&](int fd) {
        std::string got = ReadRequest(fd);
        {
            std::lock_guard<std::mutex> g(lock);
            request = got;
        }
        SendText(fd, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Connection established\r\n\r\n");
        Relay(fd, m_nPort, stop);
    });
    CVpnClientSettings s = Settings("alice");
    s.m_Proxy = CQelString::Format("127.0.0.1:%d", proxy.Port());
    s.m_ProxyLogin = "proxyuser";
    s.m_ProxyPassword = "proxy pass";
    s.m_ServerIp = CQelString::Format(":%d", m_nPort);
    CVpnClientRole& m = Join(s, Options(0, -1));
    const bool loggedIn = WaitFor([&] { return LoggedIn(m); });
    stop = !loggedIn;
    ASSERT_TRUE(loggedIn) << LogText();
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(request.rfind(std::string("CONNECT 127.0.0.1:") + std::to_string(m_nPort) + " HTTP/1.1\r\n", 0),
              0u)
        << request;
    EXPECT_NE(request.find("Host: 127.0.0.1\r\n"), std::string::npos) << request;
    // base64 of "proxyuser:proxy pass"
    EXPECT_NE(request.find("Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5IHBhc3M=\r\n"), std::string::npos)
        << request;
    EXPECT_EQ(LogText().find("proxy pass"), std::string::npos) << "no secret in the log";
    stop = true;
}

// A real HTTP proxy on loopback with its own configuration, tunnelling
// CONNECT to the server's port only: carol logs in through it, and a packet
// from alice's LAN reaches her over the tunnel.
TEST_F(VpnClientRoleTest, ThroughTinyproxyAMemberLogsInAndItsTrafficPasses) {
    if (::access("/usr/bin/tinyproxy", X_OK) != 0)
        GTEST_SKIP() << "tinyproxy is needed (scripts/deps installs it)";
    StartServer();
    const int port = ZtFreeLoopbackPort();
    const std::string conf = m_Home.Path() + "/tinyproxy.conf";
    const std::string log = m_Home.Path() + "/tinyproxy.log";
    {
        std::ofstream f(conf);
        f << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 8\nAllow 127.0.0.1\n"
          << "ConnectPort " << m_nPort << "\nLogLevel Connect\nLogFile \"" << log << "\"\n"
          << "PidFile \"" << m_Home.Path() << "/tinyproxy.pid\"\n";
    }
    CZtBackground tinyproxy({"tinyproxy", "-d", "-c", conf});
    ASSERT_TRUE(ZtAwaitLoopbackBound(port)) << "tinyproxy did not start";

    CVpnClientRole& alice =
        Join(Settings("alice", "10.1.11.0 - 10.1.11.255"), Options(Ip(127, 0, 0, 2), m_nPort));
    CVpnClientSettings s = Settings("carol", "10.1.12.0 - 10.1.12.255");
    s.m_Proxy = CQelString::Format("127.0.0.1:%d", port);
    s.m_ServerIp = CQelString::Format(":%d", m_nPort);
    CVpnClientRole& carol = Join(s, Options(0, -1));
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(alice) && LoggedIn(carol); })) << LogText();
    ASSERT_TRUE(WaitFor([&] {
        CVpnHold hold(&g_VpnLock);
        return alice.Data().m_KeysA.Find(8) && alice.Data().FindLanRange(Ip(10, 1, 12, 9)) == 8;
    })) << LogText();

    uint8_t mac[6] = {0x00, 0x01, 0, 0, 0, 0};
    const std::vector<uint8_t> unicast = Frame(Ip(10, 1, 0, 8), Ip(10, 1, 12, 9), "through tinyproxy");
    ASSERT_TRUE(alice.Data().SendPacket(unicast.data(), unicast.size(), nullptr, mac));
    ASSERT_TRUE(WaitFor([&] { return !Delivered().empty(); })) << LogText();
    const std::vector<SDelivered> got = Delivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].m_Packet, std::vector<uint8_t>(unicast.begin() + 14, unicast.end()));
    EXPECT_EQ(got[0].m_Peer, 7);

    // the tunnel was tinyproxy's
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_NE(text.str().find("CONNECT 127.0.0.1:" + std::to_string(m_nPort)), std::string::npos)
        << text.str();
}

struct SProxyCase {
    const char* name;
    std::string answer; // then the proxy waits for the client to close
    const char* logged;
};

TEST_F(VpnClientRoleTest, AProxyThatRefusesNeverAnswersOrTalksWithoutEndLeadsToTheNormalRetry) {
    const SProxyCase cases[] = {
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
         "Wrong status code (407) in vpn proxy connection"},
        {"silent", "", "OnTimer(1)"},
        {"endless header", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a'),
         "The answer of the vpn proxy is too long"},
    };
    for (const SProxyCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CVpnHold hold(&g_VpnLock);
            m_Vpn.m_ClientFailures = 0;
        }
        CScriptedPeer proxy([&](int fd) {
            ReadRequest(fd);
            if (!c.answer.empty())
                SendText(fd, c.answer);
            WaitClosed(fd, 3000);
        });
        CVpnClientSettings s = Settings("alice");
        s.m_Proxy = CQelString::Format("127.0.0.1:%d", proxy.Port());
        SVpnClientRoleOptions o = Options(0, -1);
        o.m_ProxyWaitMicros = 300000;
        CVpnClientRole& m = Join(s, o);
        ASSERT_TRUE(WaitFor([&] { return m.LinkEnded(); })) << LogText();
        EXPECT_EQ(Failures(), 1) << LogText();
        EXPECT_TRUE(WaitFor([&] { return m_Host.Saw(6); }));
        if (std::string(c.logged) != "OnTimer(1)") {
            EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
        }
        m_Members.clear();
    }
}

TEST(VpnProxyAnswer, AnswersAreReadAsTheirStatusAndBounded) {
    struct SCase {
        std::string input;
        EVpnProxyAnswer result;
        int32_t code;
        std::string rest;
    };
    const SCase cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\nZeltrane 1.9.6 Primary VPN Server\n", EVpnProxyAnswer::eTaken, 200,
         "Zeltrane 1.9.6 Primary VPN Server\n"},
        {"HTTP/1.1 200 OK\r\n\r\nZeltr", EVpnProxyAnswer::eMore, 200, ""},
        {"HTTP/1.0 100 Continue\r\n\r\nHTTP/1.0   200 OK\r\n\r\nZ\r", EVpnProxyAnswer::eTaken, 200, "Z\r"},
        {"HTTP/1.1 407 Auth\r\n\r\n", EVpnProxyAnswer::eRefused, 407, ""},
        {"SSH-2.0-x\r\n\r\n", EVpnProxyAnswer::eRefused, -1, ""},
        {"HTTP/1.1 200 OK\r\n", EVpnProxyAnswer::eMore, 0, ""},
        {"HTTP/1.1 200 OK\r\n" + std::string(kVpnProxyAnswerMost, 'x'), EVpnProxyAnswer::eRefused, -2, ""},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(kVpnProxyAnswerMost, 'x') + "\r\n\r\nZ\n",
         EVpnProxyAnswer::eRefused, -2, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        std::string input = c.input;
        int32_t code = 0;
        EXPECT_EQ(VpnTakeProxyAnswer(input, &code), c.result);
        if (c.result != EVpnProxyAnswer::eMore || c.code != 0) {
            EXPECT_EQ(code, c.code);
        }
        if (c.result == EVpnProxyAnswer::eTaken) {
            EXPECT_EQ(input, c.rest);
        }
    }
    EXPECT_EQ(VpnProxyConnectRequest(CQelString(":10005"), 10005, "", ""),
              "CONNECT 127.0.0.1:10005 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST(VpnPassword, TheStoredFormDecodesAndAnythingElseGivesNoPassword) {
    CScratchFolder home{CScratchFolder::eHome, "zt-vpnpassword"};
    const std::string stored = EncodeVpnPassword("s3cret pass");
    ASSERT_EQ(stored.size(), 544u);
    EXPECT_EQ(DecodeVpnPassword(stored), "s3cret pass");
    EXPECT_NE(EncodeVpnPassword("s3cret pass"), stored) << "a fresh initial value each time";
    EXPECT_EQ(DecodeVpnPassword(EncodeVpnPassword("")), "");
    std::string flipped = stored;
    flipped[100] = flipped[100] == '0' ? '1' : '0';
    std::string badDigit = stored;
    badDigit[3] = 'g';
    for (const std::string& bad :
         {std::string(), std::string("plain"), stored.substr(2), stored + "00", flipped, badDigit}) {
        SCOPED_TRACE(bad.substr(0, 20));
        EXPECT_EQ(DecodeVpnPassword(bad), "");
    }
}

} // namespace
