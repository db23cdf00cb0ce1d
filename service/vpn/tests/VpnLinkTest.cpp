// The VPN links over loopback TCP: the greeting, the public key and the
// login between a client link and a primary server's link; the login's
// refusals; a peer that never reads; mutated streams through a server link;
// data records diverted to UDP, kept on TCP or blocked by the receiver's
// flags; the client's handshake and idle timers.
#include <gtest/gtest.h>

#include <random>

#include "foundation/crypto/QelGostCipher.h"
#include "service/vpn/VpnCipherPool.h"
#include "service/vpn/VpnPrimaryProcessing.h"
#include "service/vpn/core/VpnLogin.h"
#include "service/vpn/tests/VpnLinkFixture.h"
#include "tests/support/Mutator.h"

namespace {

using VpnLinkTest = VpnLinkFixture;

SVpnClientSettings Alice() {
    SVpnClientSettings s;
    s.m_Login = "alice";
    s.m_Password = "secret";
    s.m_Flags = eVpnNoBroadcasts;
    s.m_Ranges = "192.168.5.0-192.168.5.255";
    return s;
}

TEST_F(VpnLinkTest, AClientReadsTheGreetingFetchesThePublicKeyAndLogsIn) {
    StartServer();
    CVpnClient* c = StartClient(Alice());
    ASSERT_TRUE(WaitFor([&] { return ClientState() == CVpnClient::eLoggedIn; })) << CVpnLogCatch::Text();
    {
        CVpnHold hold(&m_Lock);
        EXPECT_EQ(c->GetOwnId(), 7);
        EXPECT_EQ(c->GetAddress(), 0x0A010007u);
        EXPECT_EQ(m_Primary.m_LoggedIn, std::vector<int32_t>{7});
        EXPECT_EQ(m_Primary.m_LoginFlags, uint32_t(eVpnNoBroadcasts));
        EXPECT_EQ(m_Primary.m_LoginRanges, "192.168.5.0-192.168.5.255");
        ASSERT_EQ(m_Primary.m_Links.size(), 1u);
        CPrimaryVpn* link = m_Primary.m_Links[0];
        EXPECT_TRUE(link->IsLoggedIn());
        // both ends hold the session key the client chose; table B a fresh one
        EXPECT_EQ(link->m_KeysA.at(7), c->m_KeyA);
        EXPECT_NE(link->m_KeysB.at(7), c->m_KeyA);
        // outside a key round the result carries no next key
        EXPECT_EQ(c->m_KeyB, VpnKey{});
        EXPECT_TRUE(m_Client.m_Received.m_N == VpnTestKeys()->m_N);
        EXPECT_EQ(m_Client.m_LoggedInAs, 7);
    }
    EXPECT_TRUE(CVpnLogCatch::Has("Remote server string: Zeltrane 1.9.6 Primary VPN Server\n"));
    EXPECT_TRUE(CVpnLogCatch::Has("Zeltrane 1.9.6 Primary VPN Server: Accept from: 127.0.0.1:"));
    EXPECT_TRUE(CVpnLogCatch::Has("CPrimaryVpn: user alice is logged in\n"));
    const std::string status(GetVpnConnectStatus().View());
    EXPECT_EQ(status, "VPN Client: connected to 127.0.0.1 (127.0.0.1:" + std::to_string(m_nPort) + ")");
}

TEST_F(VpnLinkTest, DuringAKeyRoundTheLoginResultCarriesTheNextKey) {
    m_Primary.m_KeyNo = 4;
    m_Primary.m_MaxKeyNo = 5;
    StartServer();
    CVpnClient* c = StartClient(Alice());
    ASSERT_TRUE(WaitFor([&] { return ClientState() == CVpnClient::eLoggedIn; }));
    CVpnHold hold(&m_Lock);
    EXPECT_EQ(c->m_KeyNo, 4);
    EXPECT_EQ(c->m_MaxKeyNo, 5);
    EXPECT_EQ(c->m_KeyB, m_Primary.m_Links.at(0)->m_KeysB.at(7));
    EXPECT_NE(c->m_KeyB, VpnKey{});
}

TEST_F(VpnLinkTest, DepartedUsersGoOutSealedWithEachReceiversKey) {
    StartServer();
    CVpnClient* c = StartClient(Alice());
    ASSERT_TRUE(WaitFor([&] { return ClientState() == CVpnClient::eLoggedIn; }));
    CPrimaryVpn* link = Link();
    // 99 has no key over this link: the list stops there
    link->SendUserGone({7, 99, 7}, 42);
    ASSERT_TRUE(WaitFor([&] { return m_Client.Records() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    VpnKey key;
    {
        CVpnHold hold(&m_Lock);
        key = c->m_KeyA;
    }
    {
        std::lock_guard<std::mutex> g(m_Client.m_NotesLock);
        ASSERT_EQ(m_Client.m_Records.size(), 1u);
        std::vector<uint8_t>& r = m_Client.m_Records[0];
        CVpnSalts salts;
        ASSERT_EQ(CheckVpnRecord(r.data(), key.data(), -1, salts), 4);
        EXPECT_EQ(r[0], eVpnUserGone);
        EXPECT_EQ(VpnRecord(r.data()).SenderId(), kVpnAllMembers);
        EXPECT_EQ(VpnRecord(r.data()).ReceiverId(), 7);
        EXPECT_EQ(VpnRecord::LoadBe32(r.data() + kVpnHeaderSize), 42u);
    }
    c->SendRelayedUsersGone({11, 12});
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(m_Primary.m_RecordsLock);
        return !m_Primary.m_Records.empty();
    }));
    std::lock_guard<std::mutex> g(m_Primary.m_RecordsLock);
    std::vector<uint8_t>& r = m_Primary.m_Records[0];
    CVpnSalts salts;
    ASSERT_EQ(CheckVpnRecord(r.data(), key.data(), -1, salts), 8);
    EXPECT_EQ(r[0], eVpnRelayedUsersGone);
    EXPECT_EQ(VpnRecord(r.data()).SenderId(), 7);
    EXPECT_EQ(VpnRecord(r.data()).ReceiverId(), kVpnServerId);
    EXPECT_EQ(VpnRecord::LoadBe32(r.data() + kVpnHeaderSize), 11u);
    EXPECT_EQ(VpnRecord::LoadBe32(r.data() + kVpnHeaderSize + 4), 12u);
}

// The answers a login can get, each seen at the client.
struct SLoginCase {
    const char* name;
    const char* login;
    const char* password;
    bool serverHasKeys;
    bool clientHasKey;
    CVpnClient::EState state; // while the link stays
    int32_t note;             // the notification the main object gets
    bool closes;
    const char* status; // the status text after it, or null
};

class VpnLoginCases : public VpnLinkFixture, public ::testing::WithParamInterface<SLoginCase> {};

TEST_P(VpnLoginCases, TheClientSeesTheServersAnswer) {
    const SLoginCase& k = GetParam();
    if (!k.serverHasKeys)
        m_Primary.m_pKeys = nullptr;
    if (!k.clientHasKey)
        m_Client.m_ServerKey = CVpnRsaKeys();
    StartServer();
    SVpnClientSettings s;
    s.m_Login = k.login;
    s.m_Password = k.password;
    StartClient(s);
    ASSERT_TRUE(WaitFor([&] { return m_Client.Noted(k.note); })) << k.name;
    if (k.closes) {
        ASSERT_TRUE(WaitFor([&] { return ClientGone(); }));
        CVpnHold hold(&m_Lock);
        // a login error ends the link without counting as a failed connection
        EXPECT_FALSE(m_Client.m_bGoneCounted);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(ClientGone()) << "the link stays open for another login";
        EXPECT_EQ(ClientState(), k.state);
        EXPECT_EQ(Links(), 1u);
    }
    if (k.status) {
        EXPECT_EQ(std::string(GetVpnConnectStatus().View()), k.status);
    }
    CVpnHold hold(&m_Lock);
    EXPECT_TRUE(m_Primary.m_LoggedIn.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VpnLoginCases,
    ::testing::Values(
        SLoginCase{"WrongPassword", "alice", "wrong", true, true, CVpnClient::eRefused, 4, false, nullptr},
        SLoginCase{"NoVpnAccess", "bob", "secret", true, true, CVpnClient::eRefused, 40, false, nullptr},
        SLoginCase{"NoPassword", "alice", "", true, true, CVpnClient::ePublicKeyReceived, 4, false, nullptr},
        SLoginCase{"NewServerKey", "alice", "secret", true, false, CVpnClient::ePublicKeyReceived, 3, false,
                   nullptr},
        SLoginCase{"ServerWithoutKeys", "alice", "secret", false, true, CVpnClient::ePublicKeyReceived, 7,
                   true, "Server has no RSA keys"}),
    [](const ::testing::TestParamInfo<SLoginCase>& info) { return std::string(info.param.name); });

// A raw client's login: the block with the challenge the server sent (or a
// changed one), enciphered with the server's key.
std::vector<uint8_t> LoginRecord(const std::vector<uint8_t>& publicKey, bool changeChallenge,
                                 uint8_t session[32]) {
    CVpnLoginBlock block;
    memcpy(block.m_Challenge, publicKey.data() + 13, 4);
    if (changeChallenge)
        block.m_Challenge[3] ^= 1;
    CQelGostCipher::RandomKey(session);
    memcpy(block.m_SessionKey, session, 32);
    block.m_Login = "alice";
    block.m_Password = "secret";
    const std::vector<uint8_t> sealed = VpnEncipherLogin(*VpnTestKeys(), block);
    return Record(eVpnLogin, 1, kVpnServerId, 0x1234, sealed);
}

CVpnLoginResult ReadResult(CRawPeer& peer, const uint8_t session[32]) {
    std::vector<uint8_t> r;
    CVpnLoginResult result;
    EXPECT_TRUE(peer.TakeRecord(&r));
    if (r.size() < size_t(kVpnHeaderSize))
        return result;
    EXPECT_EQ(r[0], eVpnLoginResult);
    CVpnSalts salts;
    EXPECT_EQ(CheckVpnRecord(r.data(), session, -1, salts), kVpnLoginResultSize);
    EXPECT_TRUE(result.Decode(r.data() + kVpnHeaderSize, size_t(kVpnLoginResultSize)));
    return result;
}

TEST_F(VpnLinkTest, AChangedChallengeAndASecondLoginAreRefusedAndCloseTheLink) {
    StartServer();
    for (bool change : {true, false}) {
        CRawPeer peer;
        ASSERT_TRUE(peer.Connect(m_nPort));
        EXPECT_EQ(peer.TakeLine(), "Zeltrane 1.9.6 Primary VPN Server");
        ASSERT_TRUE(peer.Write(Record(eVpnGetPublicKey, 1, kVpnServerId, 0)));
        std::vector<uint8_t> key;
        ASSERT_TRUE(peer.TakeRecord(&key));
        ASSERT_EQ(key.size(), size_t(kVpnHeaderSize + 256));
        EXPECT_EQ(key[0], eVpnPublicKey);
        EXPECT_EQ(VpnRecord(key.data()).SenderId(), kVpnServerId);
        EXPECT_NE(VpnRecord(key.data()).Salt(), 0u);
        uint8_t session[32];
        ASSERT_TRUE(peer.Write(LoginRecord(key, change, session)));
        CVpnLoginResult first = ReadResult(peer, session);
        if (change) {
            // a correct password does not help: code 1, and the link closes
            EXPECT_EQ(first.m_Code, uint32_t(eVpnLoginChallengeMismatch));
            EXPECT_EQ(first.m_Address, 0u);
            EXPECT_TRUE(peer.ClosedWithin(3000));
            continue;
        }
        EXPECT_EQ(first.m_Code, uint32_t(eVpnLoginOk));
        EXPECT_EQ(first.m_Address, 0x0A010007u);
        ASSERT_TRUE(peer.Write(LoginRecord(key, false, session)));
        CVpnLoginResult second = ReadResult(peer, session);
        EXPECT_EQ(second.m_Code, uint32_t(eVpnLoginRefused));
        EXPECT_TRUE(peer.ClosedWithin(3000));
    }
    CVpnHold hold(&m_Lock);
    EXPECT_EQ(m_Primary.m_LoggedIn, std::vector<int32_t>{7});
}

TEST_F(VpnLinkTest, APeerThatNeverReadsGetsItsLinkClosedAtTheOutputCap) {
    StartServer();
    CRawPeer peer;
    ASSERT_TRUE(peer.Connect(m_nPort, 4096));
    ASSERT_TRUE(WaitFor([&] { return Links() == 1; }));
    std::vector<uint8_t> control =
        Record(eVpnUserGone, kVpnAllMembers, 7, 1, std::vector<uint8_t>(60000, 0x5A));
    std::vector<uint8_t> data = Record(eVpnData, 3, 7, 1, std::vector<uint8_t>(100, 0x45));
    bool sawDrop = false;
    size_t queued = 0;
    for (int i = 0; i < 1000; i++) {
        CVpnHold hold(&m_Lock);
        if (m_Primary.m_Links.empty())
            break;
        CPrimaryVpn* link = m_Primary.m_Links[0];
        if (link->OverflowSize() > 0 && !sawDrop) {
            // while control records wait in the overflow, data records are
            // dropped even where the buffer has room
            EXPECT_FALSE(link->Send(data.data(), data.data() + data.size(), false));
            sawDrop = true;
        }
        if (link->Send(control.data(), control.data() + control.size(), true))
            queued += control.size();
        EXPECT_LE(link->OverflowSize(), CVpnLinkOutput::kOverflowMost);
        hold.Release();
        if (i % 16 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(sawDrop);
    ASSERT_TRUE(WaitFor([&] { return Links() == 0; })) << "the link outlived its cap";
    EXPECT_GT(queued, CVpnLinkOutput::kOverflowMost);
    CVpnHold hold(&m_Lock);
    EXPECT_EQ(m_Primary.m_nGone, 1);
}

TEST_F(VpnLinkTest, MutatedStreamsEndOnlyTheirOwnLink) {
    StartServer();
    std::vector<std::string> seeds;
    auto add = [&](const std::vector<uint8_t>& r) { seeds.emplace_back(r.begin(), r.end()); };
    add(Record(eVpnGetPublicKey, 1, kVpnServerId, 0));
    add(Record(eVpnLogin, 1, kVpnServerId, 9, std::vector<uint8_t>(128, 0x33)));
    add(Record(eVpnKeepAliveToServer, 7, kVpnServerId, 0));
    add(Record(eVpnData, 7, 8, 5, std::vector<uint8_t>(60, 0x45)));
    add(Record(eVpnUpdateKeys, 7, kVpnServerId, 5, std::vector<uint8_t>(72, 1)));
    // every length field at its limits
    std::vector<uint8_t> big = Record(eVpnBroadcast, 7, kVpnAllMembers, 5, std::vector<uint8_t>(65535, 0x21));
    add(big);
    std::vector<uint8_t> past = Record(eVpnData, 7, 8, 5);
    VpnRecord(past.data()).SetLength(65535); // announces more than ever comes
    add(past);
    ZtMutator mutate;
    mutate.seeds = &seeds;
    mutate.numberLimit = 70000;
    std::mt19937 rng(4004);
    for (int run = 0; run < 120; run++) {
        std::string stream;
        const int records = 1 + int(rng() % 6);
        for (int i = 0; i < records; i++)
            stream += seeds[rng() % seeds.size()];
        stream = mutate(stream, rng);
        CRawPeer peer;
        ASSERT_TRUE(peer.Connect(m_nPort));
        peer.Write(stream.data(), stream.size());
        peer.ReadSome(5);
        peer.Close();
    }
    // every link ends with its peer, and the server still serves
    ASSERT_TRUE(WaitFor([&] { return Links() == 0; }, 20000));
    CRawPeer peer;
    ASSERT_TRUE(peer.Connect(m_nPort));
    EXPECT_EQ(peer.TakeLine(), "Zeltrane 1.9.6 Primary VPN Server");
    ASSERT_TRUE(peer.Write(Record(eVpnGetPublicKey, 1, kVpnServerId, 0)));
    std::vector<uint8_t> key;
    ASSERT_TRUE(peer.TakeRecord(&key));
    EXPECT_EQ(key[0], eVpnPublicKey);
}

TEST_F(VpnLinkTest, AStreamOfWholeAndSplitRecordsReachesTheSideRecordByRecord) {
    StartServer();
    CRawPeer peer;
    ASSERT_TRUE(peer.Connect(m_nPort));
    EXPECT_EQ(peer.TakeLine(), "Zeltrane 1.9.6 Primary VPN Server");
    std::vector<uint8_t> stream;
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> r =
            Record(eVpnData, 7, 8, uint32_t(i + 1), std::vector<uint8_t>(size_t(i * 700), 0x45));
        stream.insert(stream.end(), r.begin(), r.end());
    }
    std::vector<uint8_t> empty = Record(eVpnKeepAliveToServer, 7, kVpnServerId, 0);
    stream.insert(stream.end(), empty.begin(), empty.end());
    // two and a half records, then the rest a byte at a time
    const size_t first = 25 + 25 + 700 + 12;
    ASSERT_TRUE(peer.Write(stream.data(), first));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (size_t i = first; i < stream.size(); i += 97)
        ASSERT_TRUE(peer.Write(stream.data() + i, std::min<size_t>(97, stream.size() - i)));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(m_Primary.m_RecordsLock);
        return m_Primary.m_Records.size() == 4;
    }));
    std::lock_guard<std::mutex> g(m_Primary.m_RecordsLock);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(m_Primary.m_Records[size_t(i)].size(), size_t(25 + i * 700));
        EXPECT_EQ(VpnRecord(m_Primary.m_Records[size_t(i)].data()).Salt(), uint32_t(i + 1));
    }
    EXPECT_EQ(m_Primary.m_Records[3][0], eVpnKeepAliveToServer);
}

TEST_F(VpnLinkTest, AMemberThatFallsSilentIsDroppedAfterTheIdleTimeAndRecordsKeepItAlive) {
    m_nLinkIdleMicros = 500000;
    StartServer();
    CRawPeer silent, talking;
    ASSERT_TRUE(silent.Connect(m_nPort));
    ASSERT_TRUE(talking.Connect(m_nPort));
    // records of any kind, each well inside the idle time
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    bool silentClosed = false;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(talking.Write(Record(eVpnData, 7, 8, 1, std::vector<uint8_t>(20, 0x45))));
        if (!silentClosed)
            silentClosed = silent.ClosedWithin(100);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(silentClosed);
    ASSERT_TRUE(WaitFor([&] { return Links() == 1; }));
    EXPECT_FALSE(talking.ClosedWithin(10)) << "the talking member's link stays";
}

// --- a secondary server's direct link

class CFakeSecondarySide : public IVpnSecondarySide {
public:
    uint32_t ReceiverFlags(int32_t) override { return 0; }
    CVpnUdpServer* UdpServer() override { return nullptr; }
    bool GetClientIds(int32_t* ownId, uint8_t* maxKeyNo) override {
        *ownId = 5;
        *maxKeyNo = 3;
        return true;
    }
    void OnLinkGone(CSecondaryVpn* link) override {
        if (link == m_pLink)
            m_pLink = nullptr;
        m_nGone++;
    }
    CSecondaryVpn* m_pLink = nullptr;
    int m_nGone = 0;
};

class CTestSecondaryServer : public CQelUnivServer {
public:
    CTestSecondaryServer(CQelFdSockets* set, CQelWin32Lock* lock, CFakeSecondarySide* side)
        : CQelUnivServer(set, 0, "VPN test secondary server", kLoopback), m_pLock(lock), m_pSide(side) {}
    CQelTcpSocket* CreateConnection(CQelFdSockets* set) override {
        auto* link = new CSecondaryVpn(set, m_pLock, m_pSide);
        link->SetTimerPeriods(CVpnLink::kHandshakeMicros, 50000, 400000);
        CVpnHold hold(m_pLock);
        m_pSide->m_pLink = link;
        return link;
    }
    CQelWin32Lock* m_pLock;
    CFakeSecondarySide* m_pSide;
};

TEST_F(VpnLinkTest, ADirectLinkGreetsAsSecondaryKeepsItsMemberAliveAndDropsASilentOne) {
    CFakeSecondarySide side;
    auto* server = new CTestSecondaryServer(m_ServerThread.GetSockets(), &m_Lock, &side);
    const int32_t port = server->GetLocalPort();
    ASSERT_TRUE(m_ServerThread.Start());
    CRawPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    EXPECT_EQ(peer.TakeLine(), "Zeltrane 1.9.6 Secondary VPN Server");
    EXPECT_TRUE(CVpnLogCatch::Has("Zeltrane 1.9.6 Secondary VPN Server: Accept from: 127.0.0.1:"));
    {
        CVpnHold hold(&m_Lock);
        ASSERT_NE(side.m_pLink, nullptr);
        side.m_pLink->StartKeepAlive(9);
    }
    std::vector<uint8_t> r;
    ASSERT_TRUE(peer.TakeRecord(&r));
    VpnRecord k(r.data());
    EXPECT_EQ(k.Kind(), eVpnKeepAliveToClient);
    EXPECT_EQ(k.KeyNo(), 0xFF);
    EXPECT_EQ(k.MaxKeyNo(), 3);
    EXPECT_EQ(k.SenderId(), 5);
    EXPECT_EQ(k.ReceiverId(), 9);
    EXPECT_EQ(k.Length(), 0);
    // its own keep-alives do not keep the member's silence from ending it
    EXPECT_TRUE(peer.ClosedWithin(5000));
    ASSERT_TRUE(WaitFor([&] {
        CVpnHold hold(&m_Lock);
        return side.m_nGone == 1;
    }));
    m_ServerThread.PostCommand(-1, &m_ServerThread, 0);
    EXPECT_TRUE(m_ServerThread.WaitFinished(10000));
}

// --- data records, UDP and flags ----------------------------------------------

class CUdpOwner : public IVpnUdpOwner {
public:
    void OnUdpServerGone(CVpnUdpServer*) override { m_nGone++; }
    int m_nGone = 0;
};

class VpnLinkUdpTest : public VpnLinkFixture {
protected:
    void TearDown() override {
        VpnLinkFixture::TearDown();
        m_pPool.reset();
    }
    CUdpOwner m_Owner;
    std::unique_ptr<CVpnCipherPool> m_pPool;
    CVpnCipherPool* m_pPoolSlot = nullptr;
};

int SendDatagram(int32_t port, const std::vector<uint8_t>& d) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(kLoopback);
    const ssize_t n = ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
    return int(n);
}

TEST_F(VpnLinkUdpTest, DataRecordsGoByUdpUnlessTheReceiverWantsTcpAndBlockedBroadcastsAreDropped) {
    std::atomic<int> processed{0};
    m_pPool = std::make_unique<CVpnCipherPool>(
        100, [&](sVpnDataPacket&) { processed++; }, 2);
    m_pPoolSlot = m_pPool.get();
    auto* udp = new CPrimaryUdpVpnServer(m_ServerThread.GetSockets(), 0, kLoopback, &m_Lock, &m_pPoolSlot);
    udp->SetOwner(&m_Owner);
    m_Primary.m_pUdp = udp;
    const int32_t serverUdpPort = udp->GetLocalPort();
    StartServer();
    CVpnClient* c = StartClient(Alice());
    ASSERT_TRUE(WaitFor([&] { return ClientState() == CVpnClient::eLoggedIn; }));
    CPrimaryVpn* link = Link();
    {
        CVpnHold hold(&m_Lock);
        link->SetPeerUdpPort(c->GetUdpServer()->GetLocalPort());
    }
    auto send = [&](uint8_t kind, uint32_t flags) {
        CVpnHold hold(&m_Lock);
        m_Primary.m_Flags[7] = flags;
        std::vector<uint8_t> r = Record(kind, 3, 7, 1, std::vector<uint8_t>(300, 0x45));
        return link->Send(r.data(), r.data() + r.size(), false);
    };
    EXPECT_FALSE(send(eVpnData, 0)) << "diverted to UDP: not queued";
    ASSERT_TRUE(WaitFor([&] { return m_Client.Datagrams() == 1; }));
    EXPECT_TRUE(send(eVpnData, eVpnTcpOnly));
    ASSERT_TRUE(WaitFor([&] { return m_Client.Records() == 1; }));
    EXPECT_FALSE(send(eVpnBroadcast, eVpnNoBroadcasts));
    EXPECT_TRUE(CVpnLogCatch::Has("blocked broadcast vpn packet in CPrimaryVpn::Send()\n"));
    EXPECT_TRUE(send(eVpnBroadcast, eVpnTcpOnly));
    ASSERT_TRUE(WaitFor([&] { return m_Client.Records() == 2; }));

    // the servers' UDP socket takes only datagrams of one whole record
    struct {
        size_t size;
        int32_t length;
        bool taken;
    } cases[] = {{24, 0, false},      {25, 0, true},    {1872, 1847, true},
                 {1873, 1848, false}, {100, 74, false}, {100, 76, false}};
    int expected = 0;
    for (const auto& k : cases) {
        std::vector<uint8_t> d(k.size, 0x20);
        if (k.size >= 5)
            VpnRecord(d.data()).SetLength(k.length);
        ASSERT_EQ(SendDatagram(serverUdpPort, d), int(k.size));
        expected += k.taken ? 1 : 0;
    }
    ASSERT_TRUE(WaitFor([&] { return processed.load() == expected; }));
    ASSERT_TRUE(WaitFor([&] { return udp->Received() == 6; }));
    EXPECT_EQ(udp->Ignored(), 4u);
    // and so does the client's
    const int32_t clientUdpPort = [&] {
        CVpnHold hold(&m_Lock);
        return c->GetUdpServer()->GetLocalPort();
    }();
    for (const auto& k : cases) {
        std::vector<uint8_t> d(k.size, 0x20);
        if (k.size >= 5)
            VpnRecord(d.data()).SetLength(k.length);
        SendDatagram(clientUdpPort, d);
    }
    ASSERT_TRUE(WaitFor([&] { return m_Client.Datagrams() == size_t(1 + expected); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_Client.Datagrams(), size_t(1 + expected));
}

// A sender without the VPN lock gets the link's datagram target where Send
// would divert the data record to UDP, and none where it would queue it on
// the stream; the target's socket is its own descriptor, which sends on
// after the server's was closed.
TEST_F(VpnLinkUdpTest, DatagramTargetsGoWhereSendWouldDivertAndOutliveTheServersDescriptor) {
    m_pPool = std::make_unique<CVpnCipherPool>(
        100, [&](sVpnDataPacket&) {}, 1);
    m_pPoolSlot = m_pPool.get();
    auto* udp = new CPrimaryUdpVpnServer(m_ServerThread.GetSockets(), 0, kLoopback, &m_Lock, &m_pPoolSlot);
    udp->SetOwner(&m_Owner);
    m_Primary.m_pUdp = udp;
    StartServer();
    CVpnClient* c = StartClient(Alice());
    ASSERT_TRUE(WaitFor([&] { return ClientState() == CVpnClient::eLoggedIn; }));
    CPrimaryVpn* link = Link();
    int32_t clientUdpPort = 0;
    {
        CVpnHold hold(&m_Lock);
        clientUdpPort = c->GetUdpServer()->GetLocalPort();
        link->SetPeerUdpPort(clientUdpPort);
    }
    const std::vector<uint8_t> r = Record(eVpnData, 3, 7, 1, std::vector<uint8_t>(300, 0x45));
    auto target = [&](uint32_t flags, sVpnDatagramTarget* t) {
        CVpnHold hold(&m_Lock);
        m_Primary.m_Flags[7] = flags;
        return link->DatagramTarget(7, t);
    };
    sVpnDatagramTarget t;
    EXPECT_FALSE(target(eVpnTcpOnly, &t));
    ASSERT_TRUE(target(0, &t));
    EXPECT_EQ(t.m_Ip, kLoopback);
    EXPECT_EQ(t.m_Port, clientUdpPort);
    EXPECT_TRUE(t.Send(r.data(), r.data() + r.size()));
    ASSERT_TRUE(WaitFor([&] { return m_Client.Datagrams() == 1; }));

    // a descriptor of its own: the socket it was made from may close first
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    CVpnDatagramOut out(fd);
    ::close(fd);
    EXPECT_TRUE(out.Send(r.data(), r.size(), kLoopback, clientUdpPort));
    ASSERT_TRUE(WaitFor([&] { return m_Client.Datagrams() == 2; }));
    EXPECT_FALSE(CVpnDatagramOut(-1).Send(r.data(), r.size(), kLoopback, clientUdpPort));
    EXPECT_FALSE(sVpnDatagramTarget{}.Send(r.data(), r.data() + r.size()));
}

// The primary's UDP socket with its routing passes data records on at once,
// unchanged and in the order they came, on its own thread (the pool's work
// never sees them); broadcasts, which carry cipher work, still go to the
// pool; without a routing data goes to the pool as before.
class CRecordingLink : public IVpnPrimaryLink {
public:
    explicit CRecordingLink(int32_t id) : m_Id(id) {}
    bool LinkLoggedIn() const override { return true; }
    int32_t LinkUserId() const override { return m_Id; }
    const VpnKey* LinkKey(int32_t, bool) const override { return nullptr; }
    uint32_t LinkNextSalt() override { return 1; }
    bool LinkSend(const uint8_t* b, const uint8_t* e, bool) override {
        std::lock_guard<std::mutex> g(m_SentLock);
        m_Sent.emplace_back(b, e);
        return true;
    }
    std::vector<std::vector<uint8_t>> Sent() {
        std::lock_guard<std::mutex> g(m_SentLock);
        return m_Sent;
    }

private:
    int32_t m_Id;
    std::mutex m_SentLock;
    std::vector<std::vector<uint8_t>> m_Sent;
};

class CTwoMembers : public IVpnPrimaryRouting {
public:
    explicit CTwoMembers(CQelWin32Lock* lock) : m_pLock(lock) {}
    CQelWin32Lock* Lock() override { return m_pLock; }
    IVpnPrimaryLink* LinkById(int32_t id) override { return id == 11 ? &m_A : id == 12 ? &m_B : nullptr; }
    std::vector<IVpnPrimaryLink*> Links() override { return {&m_A, &m_B}; }
    void KeyNumbers(uint8_t* k, uint8_t* m, uint8_t* c) override { *k = *m = *c = 0; }
    CVpnSalts& Salts() override { return m_Salts; }
    CRecordingLink m_A{11}, m_B{12};

private:
    CQelWin32Lock* m_pLock;
    CVpnSalts m_Salts;
};

TEST_F(VpnLinkUdpTest, ThePrimarysSocketPassesDataOnAtOnceInOrderAndBroadcastsToThePool) {
    std::atomic<int> pooled{0};
    m_pPool = std::make_unique<CVpnCipherPool>(
        100, [&](sVpnDataPacket&) { pooled++; }, 2);
    m_pPoolSlot = m_pPool.get();
    CTwoMembers members(&m_Lock);
    IVpnPrimaryRouting* routing = &members;
    auto* udp =
        new CPrimaryUdpVpnServer(m_ServerThread.GetSockets(), 0, kLoopback, &m_Lock, &m_pPoolSlot, &routing);
    udp->SetOwner(&m_Owner);
    m_Primary.m_pUdp = udp;
    const int32_t port = udp->GetLocalPort();
    StartServer();
    constexpr uint32_t kData = 300;
    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t salt = 1; salt <= kData; salt++) {
        sent.push_back(Record(eVpnData, 11, 12, salt, std::vector<uint8_t>(200, uint8_t(salt))));
        ASSERT_EQ(SendDatagram(port, sent.back()), int(sent.back().size()));
        if (salt % 100 == 0) {
            const std::vector<uint8_t> b = Record(eVpnBroadcast, 11, kVpnServerId, salt, {0, 0, 0, 11, 0x45});
            ASSERT_EQ(SendDatagram(port, b), int(b.size()));
        }
    }
    ASSERT_TRUE(WaitFor([&] { return members.m_B.Sent().size() == kData && pooled.load() == 3; }));
    EXPECT_EQ(members.m_B.Sent(), sent) << "unchanged, in the order sent";
    EXPECT_TRUE(members.m_A.Sent().empty());
    EXPECT_EQ(udp->Ignored(), 0u);
    // without its routing the socket hands data to the pool
    {
        CVpnHold hold(&m_Lock);
        routing = nullptr;
    }
    ASSERT_EQ(SendDatagram(port, sent.front()), int(sent.front().size()));
    ASSERT_TRUE(WaitFor([&] { return pooled.load() == 4; }));
    EXPECT_EQ(members.m_B.Sent().size(), size_t(kData));
}

// --- the client's timers --------------------------------------------------------

// A listening socket that plays the server by hand.
class CRawServer {
public:
    CRawServer() {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        ::bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_Fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_nPort = ntohs(a.sin_port);
    }
    ~CRawServer() { ::close(m_Fd); }
    bool Accept(CRawPeer& peer) {
        pollfd p{m_Fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        peer.m_Fd = ::accept(m_Fd, nullptr, nullptr);
        return peer.m_Fd >= 0;
    }
    int m_Fd;
    int32_t m_nPort;
};

class VpnClientTimerTest : public VpnLinkFixture {
protected:
    CVpnClient* Start(int64_t handshake, int64_t keepAlive, int64_t idle) {
        m_nPort = m_Server.m_nPort;
        SVpnClientSettings s = Alice();
        s.m_UdpPort = 0;
        s.m_Server = "127.0.0.1";
        auto* c = new CVpnClient(m_ClientThread.GetSockets(), &m_Lock, &m_Client, s);
        c->SetTimerPeriods(handshake, keepAlive, idle);
        {
            CVpnHold hold(&m_Lock);
            m_Client.m_pClient = c;
        }
        c->Connect(kLoopback, m_nPort);
        EXPECT_TRUE(m_ClientThread.Start());
        m_bClientStarted = true;
        return c;
    }
    CRawServer m_Server;
};

TEST_F(VpnClientTimerTest, AServerThatNeverGreetsIsDroppedAfterTheHandshakeTime) {
    Start(300000, 60 * CVpnLink::kSecond, 60 * CVpnLink::kSecond);
    CRawPeer peer;
    ASSERT_TRUE(m_Server.Accept(peer));
    EXPECT_TRUE(peer.ClosedWithin(5000));
    ASSERT_TRUE(WaitFor([&] { return ClientGone(); }));
    EXPECT_EQ(ClientClosedBy(), "OnTimer(1)");
    EXPECT_EQ(std::string(GetVpnConnectStatus().View()), "VPN Client: disconnected")
        << "no other status came";
}

TEST_F(VpnClientTimerTest, AGreetingSplitAcrossReadsIsTakenAndASilentServerIsDroppedAfterTheIdleTime) {
    Start(60 * CVpnLink::kSecond, 100000, 1500000);
    CRawPeer peer;
    ASSERT_TRUE(m_Server.Accept(peer));
    const std::string greeting = VpnGreeting(true);
    for (char ch : greeting) {
        ASSERT_TRUE(peer.Write(&ch, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // the request for the key, and keep-alives every period from the
    // connection on (the first may come before the greeting is whole)
    bool request = false, keepAlive = false;
    std::vector<uint8_t> r;
    while (!(request && keepAlive)) {
        ASSERT_TRUE(peer.TakeRecord(&r, 3000)) << request << keepAlive;
        VpnRecord k(r.data());
        if (k.Kind() == eVpnGetPublicKey) {
            request = true;
            EXPECT_EQ(k.SenderId(), kVpnNewClientId);
            EXPECT_EQ(k.ReceiverId(), kVpnServerId);
        } else {
            ASSERT_EQ(k.Kind(), eVpnKeepAliveToServer);
            EXPECT_EQ(k.KeyNo(), 0xFF);
            keepAlive = true;
        }
    }
    // a keep-alive from the server restarts the idle time once
    peer.Write(Record(eVpnKeepAliveToClient, kVpnServerId, 1, 0));
    EXPECT_TRUE(peer.ClosedWithin(5000));
    ASSERT_TRUE(WaitFor([&] { return ClientGone(); }));
    EXPECT_EQ(ClientClosedBy(), "OnTimer(12)");
    EXPECT_TRUE(CVpnLogCatch::Has("Remote server string: Zeltrane 1.9.6 Primary VPN Server\n"));
}

TEST_F(VpnClientTimerTest, AGreetingWithoutTheNameClosesTheLink) {
    Start(60 * CVpnLink::kSecond, 60 * CVpnLink::kSecond, 60 * CVpnLink::kSecond);
    CRawPeer peer;
    ASSERT_TRUE(m_Server.Accept(peer));
    const std::string bad = "Zeltran 1.9.6 Primary VPN Server\n";
    peer.Write(bad.data(), bad.size());
    EXPECT_TRUE(peer.ClosedWithin(5000));
    ASSERT_TRUE(WaitFor([&] { return ClientGone(); }));
    EXPECT_EQ(ClientClosedBy(), "Bad greeting");
    EXPECT_FALSE(CVpnLogCatch::Has("Remote server string"));
}

TEST_F(VpnClientTimerTest, MutatedStreamsFromAServerEndOnlyThatClient) {
    // a server's answers as a client meets them, and records at their limits
    std::vector<std::string> seeds;
    auto add = [&](const std::vector<uint8_t>& r) { seeds.emplace_back(r.begin(), r.end()); };
    std::vector<uint8_t> key(256);
    VpnTestKeys()->GetPublicBytes(key.data());
    add(Record(eVpnPublicKey, kVpnServerId, 1, 0x01020304, key));
    add(Record(eVpnLoginResult, kVpnServerId, 1, 7, std::vector<uint8_t>(55, 0x11)));
    add(Record(eVpnLoginResult, kVpnServerId, 1, 7, std::vector<uint8_t>(18, 0x11)));
    add(Record(eVpnLoginError, kVpnServerId, 1, 1));
    add(Record(eVpnKeepAliveToClient, kVpnServerId, 1, 0));
    add(Record(eVpnUpdateKeys, kVpnServerId, 1, 9, std::vector<uint8_t>(72, 2)));
    std::vector<uint8_t> past = Record(eVpnData, 8, 1, 5);
    VpnRecord(past.data()).SetLength(65535);
    add(past);
    const std::string greeting = VpnGreeting(true);
    ZtMutator mutate;
    mutate.seeds = &seeds;
    mutate.delimiters = std::string_view("\n\r\0", 3);
    mutate.numberLimit = 70000;
    std::mt19937 rng(4005);
    m_nPort = m_Server.m_nPort;
    for (int run = 0; run < 40; run++) {
        std::string stream = greeting;
        const int records = 1 + int(rng() % 4);
        for (int i = 0; i < records; i++)
            stream += seeds[rng() % seeds.size()];
        stream = mutate(stream, rng);
        auto thread = std::make_unique<CQelSockThread>();
        SVpnClientSettings s = Alice();
        s.m_UdpPort = 0;
        s.m_Server = "127.0.0.1";
        auto* c = new CVpnClient(thread->GetSockets(), &m_Lock, &m_Client, s);
        {
            CVpnHold hold(&m_Lock);
            m_Client.m_pClient = c;
            m_Client.m_nGone = 0;
        }
        c->Connect(kLoopback, m_nPort);
        ASSERT_TRUE(thread->Start());
        CRawPeer peer;
        ASSERT_TRUE(m_Server.Accept(peer));
        peer.Write(stream.data(), stream.size());
        peer.ReadSome(5);
        peer.Close();
        // the peer's close ends the client, whatever it made of the bytes
        ASSERT_TRUE(WaitFor([&] { return ClientGone(); })) << run;
        ASSERT_TRUE(thread->WaitFinished(5000)) << run;
    }
}

} // namespace
