// The secondary server on real sockets of 127.0.0.1: its tables of direct
// links and their temporary ids, the records of its direct members (the
// public key, logins wrapped for the primary server, data and broadcasts
// over TCP and UDP), the records its client takes off for it (relayed
// login results and errors, departures), and the whole road of a relayed
// login: a member logs in to a secondary server whose client is logged in
// to a real primary server, is registered there with the secondary server
// as its relay, is reached over its direct link, and leaves. Failed
// relayed logins are answered late and end the direct link after three.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "foundation/crypto/QelGostCipher.h"
#include "service/vpn/Vpn.h"
#include "service/vpn/VpnClientData.h"
#include "service/vpn/VpnPacketPath.h"
#include "service/vpn/VpnPrimaryServer.h"
#include "service/vpn/VpnRelayedLogins.h"
#include "service/vpn/VpnSecondaryProcessing.h"
#include "service/vpn/VpnSecondaryServer.h"
#include "service/vpn/VpnUserRegistry.h"
#include "service/vpn/core/VpnLogin.h"
#include "service/vpn/tests/VpnLinkFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kOwnId = 20; // the secondary server's member id
constexpr uint32_t kServerSalt = 0x5A17C0DE;

sIdKeyData KeyOf(uint8_t seed) {
    sIdKeyData k;
    for (int i = 0; i < 32; i++)
        k.m_Key[i] = uint8_t(seed + i * 7);
    return k;
}
const sIdKeyData kServerKey = KeyOf(3);

// The server's records come with a rising counter, as its link sends them.
uint32_t NextSalt() {
    static std::atomic<uint32_t> salt{1000};
    return ++salt;
}

void Seal(Bytes& r, const sIdKeyData& key, int32_t length = -1) {
    SealVpnRecord(r.data(), r.data() + r.size(), key.m_Key, length);
}

Bytes Be32(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(w >> s));
    return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the secondary server's client does for it, recorded.
class CRecordingRoute : public IVpnPacketRoute {
public:
    bool ClientLoggedIn() override { return m_bLoggedIn; }
    void SendToServer(const uint8_t* b, const uint8_t* e) override { Keep(b, e, false); }
    void SendToServerForced(const uint8_t* b, const uint8_t* e) override { Keep(b, e, true); }
    bool ServerSalt(uint8_t salt[4]) override {
        VpnRecord::StoreBe32(salt, kServerSalt);
        return true;
    }
    const CVpnRsaKeys* PrimaryPublicKey() override { return VpnTestKeys(); }
    void OnDirectLinkGone(const std::vector<int32_t>& members) override {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Gone.insert(m_Gone.end(), members.begin(), members.end());
    }
    std::vector<std::pair<Bytes, bool>> Up() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Up;
    }
    std::vector<int32_t> Gone() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Gone;
    }
    bool m_bLoggedIn = true;

private:
    void Keep(const uint8_t* b, const uint8_t* e, bool forced) {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Up.emplace_back(Bytes(b, e), forced);
    }
    std::mutex m_Lock;
    std::vector<std::pair<Bytes, bool>> m_Up;
    std::vector<int32_t> m_Gone;
};

struct SDelivered {
    Bytes m_Packet;
    int32_t m_Peer, m_Kind;
};

// A secondary server with client data of its own on a socket thread, raw
// peers as its direct members.
class VpnSecondaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test keys are checked once, at their first use: here, not on
        // the server's thread while a peer waits for its answer (the check's
        // RSA steps take seconds under the thread sanitizer on a busy machine).
        VpnTestKeys();
        VpnCatchLogs(m_Home.Path());
        m_pData = new CVpnClientData(&g_VpnLock);
        {
            CVpnHold hold(&g_VpnLock);
            m_pData->m_OwnId = kOwnId;
            m_pData->m_KeyNo = m_pData->m_MaxKeyNo = m_pData->m_CurrentKeyNo = 0;
            m_pData->m_ServerKeyA = kServerKey;
            m_pData->m_KeysA.Put(61, KeyOf(61));
            m_pData->m_KeysA.Put(62, KeyOf(62));
            m_pData->m_pRoute = &m_Route;
        }
        VpnSetPacketSink([this](const uint8_t* p, int32_t n, int32_t peer, int32_t kind) {
            std::lock_guard<std::mutex> g(m_DeliveredLock);
            m_Delivered.push_back({Bytes(p, p + n), peer, kind});
            return true;
        });
        m_pPart = std::make_unique<CSecondaryVpnServerPart>(m_pData, 0, kLoopback, 0);
        m_nPort = m_pPart->Port();
    }
    void TearDown() override {
        m_pPart.reset();
        {
            CVpnHold hold(&g_VpnLock);
            EXPECT_EQ(CSecondaryVpnServer::Running(), nullptr);
            if (m_pData)
                m_pData->m_pRoute = nullptr;
        }
        if (m_pData)
            m_pData->Release();
        VpnSetPacketSink(nullptr);
        QelSetLogSink(nullptr);
    }
    CSecondaryVpnServer* Server() { return CSecondaryVpnServer::Running(); }
    size_t LinkCount() {
        CVpnHold hold(&g_VpnLock);
        return Server() ? Server()->Links().size() : 0;
    }
    // A raw member connected and greeted; its link is the newest.
    CSecondaryVpn* Connect(CRawPeer& peer, uint32_t from = 0) {
        const size_t before = LinkCount();
        if (from) {
            peer.m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(from);
            EXPECT_EQ(::bind(peer.m_Fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(uint16_t(m_nPort));
            to.sin_addr.s_addr = htonl(kLoopback);
            EXPECT_EQ(::connect(peer.m_Fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        } else {
            EXPECT_TRUE(peer.Connect(m_nPort));
        }
        EXPECT_EQ(peer.TakeLine(), "Zeltrane 1.9.6 Secondary VPN Server");
        EXPECT_TRUE(WaitFor([&] { return LinkCount() > before; }));
        CVpnHold hold(&g_VpnLock);
        return Server()->Links().back();
    }
    int32_t IdOf(CSecondaryVpn* link) {
        CVpnHold hold(&g_VpnLock);
        return link->m_nMemberId;
    }
    // The client's record from its server: one result layer for the handle.
    static Bytes ResultLayer(int32_t handle, int32_t id, uint32_t flags, const Bytes& nested,
                             const sIdKeyData& key = kServerKey, int32_t receiver = kOwnId) {
        Bytes r = Record(eVpnRelayedLoginResult, kVpnAllMembers, receiver, NextSalt(),
                         Cat(Be32({uint32_t(handle), uint32_t(id), flags}), nested));
        Seal(r, key, -1);
        return r;
    }
    static Bytes InnerResult() {
        return Record(eVpnLoginResult, kVpnServerId, kVpnNewClientId, 9, Bytes(kVpnLoginResultSize, 0x44));
    }
    // Establishes the peer's link under id as the primary server's answer would.
    void Establish(CRawPeer& peer, CSecondaryVpn* link, int32_t id, uint32_t flags = eVpnTcpOnly) {
        const Bytes inner = InnerResult();
        Bytes layer = ResultLayer(IdOf(link), id, flags, inner);
        ASSERT_TRUE(VpnClientRelayedRecord(*m_pData, VpnRecord(layer.data())));
        Bytes got;
        ASSERT_TRUE(peer.TakeRecord(&got));
        EXPECT_EQ(got, inner);
    }
    std::vector<SDelivered> Delivered() {
        std::lock_guard<std::mutex> g(m_DeliveredLock);
        return m_Delivered;
    }

    CQelSocketsLibrary m_Library;
    CScratchFolder m_Home{CScratchFolder::eHome, "zt-vpnsecondary"};
    CRecordingRoute m_Route;
    CVpnClientData* m_pData = nullptr;
    std::unique_ptr<CSecondaryVpnServerPart> m_pPart;
    int32_t m_nPort = 0;
    std::mutex m_DeliveredLock;
    std::vector<SDelivered> m_Delivered;
};

TEST_F(VpnSecondaryTest, LinksTakeFreeTemporaryIdsAndLeaveNoEntryBehind) {
    CRawPeer a, b, c;
    CSecondaryVpn* la = Connect(a);
    CSecondaryVpn* lb = Connect(b);
    EXPECT_EQ(IdOf(la), -3);
    EXPECT_EQ(IdOf(lb), -4); // -3 was taken
    {
        CVpnHold hold(&g_VpnLock);
        // an id another link holds stays that link's
        Server()->SetLinkId(la, -4);
        EXPECT_EQ(Server()->LinkByAnyId(-4), lb);
        EXPECT_EQ(Server()->LinkByAnyId(-3), nullptr);
        Server()->SetLinkId(la, -3);
        EXPECT_EQ(Server()->LinkByAnyId(-3), la);
    }
    // a link that ends before its member is known leaves nothing behind
    a.Close();
    ASSERT_TRUE(WaitFor([&] { return LinkCount() == 1; }));
    {
        CVpnHold hold(&g_VpnLock);
        EXPECT_EQ(Server()->LinkByAnyId(-3), nullptr);
        EXPECT_EQ(Server()->LinkByAddress(kLoopback), nullptr);
    }
    // the count goes on from the id given last, past those taken
    CSecondaryVpn* lc = Connect(c);
    EXPECT_EQ(IdOf(lc), -5);
    EXPECT_TRUE(m_Route.Gone().empty()) << "no member was reached over those links";
}

TEST_F(VpnSecondaryTest, PublicKeyCarriesTheLinksOneChallengeAndLoginsGoUpWrapped) {
    CRawPeer peer;
    CSecondaryVpn* link = Connect(peer);
    Bytes first, second;
    ASSERT_TRUE(peer.Write(Record(eVpnGetPublicKey, kVpnNewClientId, kVpnServerId, 0)));
    ASSERT_TRUE(peer.TakeRecord(&first));
    ASSERT_TRUE(peer.Write(Record(eVpnGetPublicKey, kVpnNewClientId, kVpnServerId, 0)));
    ASSERT_TRUE(peer.TakeRecord(&second));
    EXPECT_EQ(first, second) << "a second request gets the same challenge";
    VpnRecord key(first.data());
    EXPECT_EQ(key.Kind(), eVpnPublicKey);
    EXPECT_EQ(key.SenderId(), kVpnServerId);
    EXPECT_EQ(key.ReceiverId(), kVpnNewClientId);
    ASSERT_EQ(key.Length(), 2 * CVpnRsaKeys::kNumberBytes);
    uint8_t expected[2 * CVpnRsaKeys::kNumberBytes];
    VpnTestKeys()->GetPublicBytes(expected);
    EXPECT_EQ(memcmp(key.Payload(), expected, sizeof expected), 0) << "the primary server's key";
    uint32_t challenge;
    {
        CVpnHold hold(&g_VpnLock);
        challenge = link->m_nChallenge;
        EXPECT_EQ(link->m_nState, CSecondaryVpn::eKeyAsked);
    }
    EXPECT_EQ(key.Salt(), challenge);

    // a login goes up wrapped, the record inside as it came
    const Bytes login = Record(eVpnLogin, kVpnNewClientId, kVpnServerId, 77, Bytes(128, 0x5C));
    ASSERT_TRUE(peer.Write(login));
    ASSERT_TRUE(WaitFor([&] { return m_Route.Up().size() == 1; }));
    auto [wrapper, forced] = m_Route.Up()[0];
    EXPECT_TRUE(forced);
    VpnRecord w(wrapper.data());
    EXPECT_EQ(w.Kind(), eVpnRelayedLogin);
    EXPECT_EQ(w.SenderId(), kOwnId);
    EXPECT_EQ(w.ReceiverId(), kVpnServerId);
    EXPECT_EQ(w.Length(), 37 + int32_t(login.size()) - kVpnHeaderSize);
    CVpnSalts salts;
    ASSERT_EQ(CheckVpnRecord(wrapper.data(), kServerKey.m_Key, 12, salts), 12);
    EXPECT_EQ(int32_t(VpnRecord::LoadBe32(w.Payload())), -3);
    EXPECT_EQ(VpnRecord::LoadBe32(w.Payload() + 4), kServerSalt);
    EXPECT_EQ(VpnRecord::LoadBe32(w.Payload() + 8), challenge);
    EXPECT_EQ(Bytes(wrapper.begin() + 37, wrapper.end()), login);

    // one guess at a time: a second login before the answer is not passed on,
    // nor is a relayed login from a link that is not established, nor a
    // login too long to be wrapped
    ASSERT_TRUE(peer.Write(login));
    Bytes relayed = Record(eVpnRelayedLogin, 5, kVpnServerId, 1, Bytes(40, 1));
    ASSERT_TRUE(peer.Write(relayed));
    Bytes fat = Record(eVpnLogin, kVpnNewClientId, kVpnServerId, 1, Bytes(65412, 2));
    ASSERT_TRUE(peer.Write(fat));
    ASSERT_TRUE(peer.Write(Record(eVpnGetPublicKey, kVpnNewClientId, kVpnServerId, 0)));
    ASSERT_TRUE(peer.TakeRecord(&first, 15000)); // the sanitizers' builds read 65 KB slowly
    EXPECT_EQ(m_Route.Up().size(), 1u);
}

TEST_F(VpnSecondaryTest, ClientRecordsEstablishLinksPassAnswersAndRemoveMembers) {
    CRawPeer a, b, c;
    CSecondaryVpn* la = Connect(a);
    CSecondaryVpn* lb = Connect(b);
    Establish(a, la, 61, eVpnTcpOnly);
    {
        CVpnHold hold(&g_VpnLock);
        EXPECT_EQ(Server()->LinkByMember(61), la);
        EXPECT_EQ(Server()->LinkByAnyId(61), la);
        EXPECT_EQ(Server()->LinkByAddress(kLoopback), la);
        EXPECT_EQ(la->m_nState, CSecondaryVpn::eEstablished);
        EXPECT_EQ(m_pData->m_LinkFlags[61], uint32_t(eVpnTcpOnly));
    }
    // a layer without a new id passes its record on and changes no table
    const Bytes nested = Cat(ResultLayer(5, 9, 0, InnerResult(), KeyOf(99), 5), {});
    Bytes layer = ResultLayer(IdOf(lb), -1, 0, nested);
    ASSERT_TRUE(VpnClientRelayedRecord(*m_pData, VpnRecord(layer.data())));
    Bytes got;
    ASSERT_TRUE(b.TakeRecord(&got));
    EXPECT_EQ(got, nested);
    {
        CVpnHold hold(&g_VpnLock);
        EXPECT_EQ(lb->m_nState, CSecondaryVpn::eAccepted);
        EXPECT_EQ(Server()->LinkByAnyId(-4), lb);
    }
    // a relayed login error becomes the login error of the waiting member
    Bytes error = Record(eVpnRelayedLoginError, kVpnServerId, kOwnId, NextSalt(), Be32({uint32_t(-4), 1}));
    Seal(error, kServerKey);
    ASSERT_TRUE(VpnClientRelayedRecord(*m_pData, VpnRecord(error.data())));
    ASSERT_TRUE(b.TakeRecord(&got));
    EXPECT_EQ(got, Record(eVpnLoginError, kVpnServerId, kVpnServerId, 1));

    // a newer established link of the same address ends the older one
    CSecondaryVpn* lc = Connect(c);
    Establish(c, lc, 62);
    EXPECT_TRUE(a.ClosedWithin(3000));
    ASSERT_TRUE(WaitFor([&] { return m_Route.Gone() == std::vector<int32_t>{61}; }))
        << "the client is told which members the ended link reached";

    // a departure with exactly 4 bytes removes the member and passes nothing
    Bytes gone = Record(eVpnUserGone, kVpnAllMembers, kOwnId, NextSalt(), Be32({62}));
    Seal(gone, kServerKey);
    ASSERT_TRUE(VpnClientRelayedRecord(*m_pData, VpnRecord(gone.data())));
    {
        CVpnHold hold(&g_VpnLock);
        EXPECT_EQ(Server()->LinkByMember(62), nullptr);
        EXPECT_EQ(Server()->LinkByAnyId(62), lc) << "the link itself stays";
    }
    EXPECT_FALSE(c.ClosedWithin(200));
    EXPECT_TRUE(c.m_In.empty());
    // departures from a server below go on up unchanged
    Bytes up = Record(eVpnRelayedUsersGone, 62, kVpnServerId, 3, Be32({70}));
    ASSERT_TRUE(VpnClientRelayedRecord(*m_pData, VpnRecord(up.data())));
    ASSERT_FALSE(m_Route.Up().empty());
    EXPECT_EQ(m_Route.Up().back(), std::make_pair(up, true));
}

TEST_F(VpnSecondaryTest, BadRecordsFromTheServerChangeNothing) {
    CRawPeer a;
    CSecondaryVpn* link = Connect(a);
    const int32_t handle = IdOf(link);
    const Bytes inner = InnerResult();
    struct SCase {
        const char* m_Name;
        Bytes m_Record;
    };
    auto layer = [&](auto change) {
        Bytes r = Record(eVpnRelayedLoginResult, kVpnAllMembers, kOwnId, NextSalt(),
                         Cat(Be32({uint32_t(handle), 61, 0}), inner));
        change(r);
        return r;
    };
    auto sealed = [](Bytes r) {
        Seal(r, kServerKey);
        return r;
    };
    std::vector<SCase> cases = {
        {"another receiver", ResultLayer(handle, 61, 0, inner, kServerKey, kOwnId + 1)},
        {"another key", ResultLayer(handle, 61, 0, inner, KeyOf(4))},
        {"a key number that is neither generation", layer([&](Bytes& r) {
             Seal(r, kServerKey);
             r[1] = 7;
         })},
        {"tampered after sealing", layer([&](Bytes& r) {
             Seal(r, kServerKey);
             r[30] ^= 1;
         })},
        {"an unknown handle", ResultLayer(-40, 61, 0, inner)},
        {"a nested record of another kind",
         ResultLayer(handle, 61, 0, Record(eVpnData, 1, 2, 3, Bytes(55, 1)))},
        {"a nested length that does not fill the layer", layer([&](Bytes& r) {
             r.push_back(0);
             VpnRecord(r.data()).SetLength(int32_t(r.size()) - kVpnHeaderSize);
             Seal(r, kServerKey, -1);
         })},
        {"a layer shorter than its hop header", sealed(Record(eVpnRelayedLoginResult, kVpnAllMembers, kOwnId,
                                                              NextSalt(), Be32({uint32_t(handle), 61})))},
        {"an error shorter than 8 bytes",
         sealed(Record(eVpnRelayedLoginError, kVpnServerId, kOwnId, NextSalt(), Be32({uint32_t(handle)})))},
        {"an error for an unknown handle",
         sealed(Record(eVpnRelayedLoginError, kVpnServerId, kOwnId, NextSalt(), Be32({uint32_t(-40), 1})))},
        {"a departure without an id", sealed(Record(eVpnUserGone, kVpnAllMembers, kOwnId, NextSalt()))},
        {"departures from a server below not for the server",
         Record(eVpnRelayedUsersGone, 62, kOwnId, 3, Be32({70}))},
    };
    const Bytes good = ResultLayer(handle, 61, 0, inner);
    cases.push_back({"a repeated record", good});
    ASSERT_TRUE(VpnClientRelayedRecord(*m_pData, VpnRecord(Bytes(good).data())));
    Bytes got;
    ASSERT_TRUE(a.TakeRecord(&got));
    {
        CVpnHold hold(&g_VpnLock);
        Server()->ForgetMember(61);
    }
    const size_t up = m_Route.Up().size();
    for (SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        EXPECT_TRUE(VpnClientRelayedRecord(*m_pData, VpnRecord(c.m_Record.data())));
        CVpnHold hold(&g_VpnLock);
        EXPECT_EQ(Server()->LinkByMember(61), nullptr);
    }
    EXPECT_FALSE(a.ClosedWithin(300));
    EXPECT_TRUE(a.m_In.empty()) << "nothing reached the member";
    EXPECT_EQ(m_Route.Up().size(), up);
    // the client's other records are not the relay's
    Bytes data = Record(eVpnData, 1, kOwnId, 1, Bytes(20, 0));
    EXPECT_FALSE(VpnClientRelayedRecord(*m_pData, VpnRecord(data.data())));
}

// A sealed record of a direct member for the secondary server or another member.
Bytes MemberRecord(uint8_t kind, int32_t sender, int32_t receiver, const Bytes& payload,
                   const sIdKeyData& key) {
    Bytes r = Record(kind, sender, receiver, NextSalt(), payload);
    Seal(r, key);
    return r;
}

Bytes Packet(uint8_t mark) {
    Bytes p(40, mark);
    p[0] = 0x45;
    return p;
}

TEST_F(VpnSecondaryTest, DataAndBroadcastsOfDirectMembersGoTheShortestWay) {
    CRawPeer a, b2, c;
    CSecondaryVpn* la = Connect(a);
    Establish(a, la, 61);
    // each member from an address of its own: a newer link of an address ends the older
    CSecondaryVpn* lb = Connect(b2, kLoopback + 5);
    Establish(b2, lb, 62);
    CSecondaryVpn* lc = Connect(c); // never established
    (void)lc;

    // data between two direct members goes unchanged over the receiver's link
    const Bytes toB = MemberRecord(eVpnData, 61, 62, Packet(1), KeyOf(99));
    ASSERT_TRUE(a.Write(toB));
    Bytes got;
    ASSERT_TRUE(b2.TakeRecord(&got));
    EXPECT_EQ(got, toB);
    // data for this gateway is delivered here, data for others goes up
    ASSERT_TRUE(a.Write(MemberRecord(eVpnData, 61, kOwnId, Packet(2), KeyOf(61))));
    ASSERT_TRUE(WaitFor([&] { return Delivered().size() == 1; }));
    EXPECT_EQ(Delivered()[0].m_Packet, Packet(2));
    EXPECT_EQ(Delivered()[0].m_Peer, 61);
    const Bytes toOther = MemberRecord(eVpnData, 61, 99, Packet(3), KeyOf(99));
    ASSERT_TRUE(a.Write(toOther));
    ASSERT_TRUE(WaitFor([&] { return m_Route.Up().size() == 1; }));
    EXPECT_EQ(m_Route.Up()[0], std::make_pair(toOther, false));
    // nothing back to the sender, nothing from a link that is not established
    ASSERT_TRUE(a.Write(MemberRecord(eVpnData, 61, 61, Packet(4), KeyOf(61))));
    ASSERT_TRUE(c.Write(MemberRecord(eVpnData, 63, 62, Packet(5), KeyOf(99))));

    // a broadcast is delivered here, then sealed again up to the server and
    // for the other direct member, each copy from this gateway
    const Bytes body = Cat(Be32({61}), Packet(6));
    ASSERT_TRUE(a.Write(MemberRecord(eVpnBroadcast, 61, kOwnId, body, KeyOf(61))));
    ASSERT_TRUE(b2.TakeRecord(&got));
    ASSERT_TRUE(WaitFor([&] { return m_Route.Up().size() == 2; }));
    EXPECT_EQ(Delivered().back().m_Packet, Packet(6));
    EXPECT_EQ(Delivered().back().m_Kind, -1);
    CVpnSalts salts;
    VpnRecord copy(got.data());
    EXPECT_EQ(copy.SenderId(), kOwnId);
    EXPECT_EQ(copy.ReceiverId(), 62);
    ASSERT_EQ(CheckVpnRecord(got.data(), KeyOf(62).m_Key, -1, salts), int32_t(body.size()));
    EXPECT_EQ(Bytes(got.begin() + kVpnHeaderSize, got.end()), body);
    Bytes upCopy = m_Route.Up()[1].first;
    EXPECT_EQ(VpnRecord(upCopy.data()).ReceiverId(), kVpnServerId);
    CVpnSalts serverSalts; // the server's window: the copies' counters differ per receiver
    ASSERT_EQ(CheckVpnRecord(upCopy.data(), kServerKey.m_Key, -1, serverSalts), int32_t(body.size()));
    EXPECT_EQ(Bytes(upCopy.begin() + kVpnHeaderSize, upCopy.end()), body);

    // a member passes on only its own broadcasts
    ASSERT_TRUE(a.Write(MemberRecord(eVpnBroadcast, 61, kOwnId, Cat(Be32({62}), Packet(7)), KeyOf(61))));
    ASSERT_TRUE(WaitFor([&] { return Delivered().size() == 3; }));

    // datagrams take the same ways through the cipher pool
    auto pool = std::make_unique<CSecondaryVpnCryptPool>(8, 2);
    int32_t udpPort;
    {
        CVpnHold hold(&g_VpnLock);
        udpPort = Server()->UdpServer()->GetLocalPort();
    }
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(uint16_t(udpPort));
    dst.sin_addr.s_addr = htonl(kLoopback);
    const Bytes viaUdp = MemberRecord(eVpnData, 61, 62, Packet(8), KeyOf(99));
    const Bytes castUdp = MemberRecord(eVpnBroadcast, 61, kOwnId, Cat(Be32({61}), Packet(9)), KeyOf(61));
    const Bytes stranger = MemberRecord(eVpnData, 77, 62, Packet(10), KeyOf(99));
    for (const Bytes* d : {&stranger, &viaUdp, &castUdp})
        ::sendto(udp, d->data(), d->size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
    ::close(udp);
    ASSERT_TRUE(b2.TakeRecord(&got));
    Bytes second;
    ASSERT_TRUE(b2.TakeRecord(&second));
    // the pool's threads may take them in either order
    if (got != viaUdp)
        std::swap(got, second);
    EXPECT_EQ(got, viaUdp);
    EXPECT_EQ(VpnRecord(second.data()).Kind(), eVpnBroadcast);
    ASSERT_TRUE(WaitFor([&] { return m_Route.Up().size() == 3; }));
    EXPECT_EQ(Delivered().back().m_Packet, Packet(9));
    pool.reset();

    EXPECT_FALSE(a.ClosedWithin(200));
    EXPECT_TRUE(a.m_In.empty()) << "the sender gets none of its own";
    EXPECT_TRUE(b2.m_In.empty()) << "nothing from the stranger, nor a forged broadcast";
    EXPECT_EQ(m_Route.Up().size(), 3u);
}

TEST_F(VpnSecondaryTest, TheServerEndsWithTheClientDataAndEveryLinkWithIt) {
    CRawPeer a, b;
    Establish(a, Connect(a), 61);
    Connect(b);
    m_pData->m_pRoute = nullptr;
    m_pData->Release();
    m_pData = nullptr;
    EXPECT_TRUE(a.ClosedWithin(3000));
    EXPECT_TRUE(b.ClosedWithin(3000));
    EXPECT_TRUE(WaitFor([&] {
        CVpnHold hold(&g_VpnLock);
        return CSecondaryVpnServer::Running() == nullptr;
    }));
}

TEST_F(VpnSecondaryTest, MutatedRecordsEndAtMostTheirOwnLink) {
    // the members from addresses of their own, the mutated stream from another
    CRawPeer a, b;
    Establish(a, Connect(a, kLoopback + 7), 61);
    CSecondaryVpn* lb = Connect(b, kLoopback + 8);
    std::vector<Bytes> seeds = {
        Record(eVpnGetPublicKey, 1, kVpnServerId, 0),
        Record(eVpnLogin, 1, kVpnServerId, 3, Bytes(128, 7)),
        Record(eVpnRelayedLogin, 61, kVpnServerId, 3, Bytes(80, 7)),
        MemberRecord(eVpnData, 61, 62, Packet(1), KeyOf(99)),
        MemberRecord(eVpnData, 61, kOwnId, Packet(2), KeyOf(61)),
        MemberRecord(eVpnBroadcast, 61, kOwnId, Cat(Be32({61}), Packet(3)), KeyOf(61)),
        Record(eVpnKeepAliveToServer, 61, kVpnServerId, 0),
        ResultLayer(IdOf(lb), 62, 0, InnerResult()),
        ResultLayer(IdOf(lb), -1, 0, InnerResult()),
        MemberRecord(eVpnRelayedLoginError, kVpnServerId, kOwnId, Be32({uint32_t(IdOf(lb)), 1}), kServerKey),
        MemberRecord(eVpnUserGone, kVpnAllMembers, kOwnId, Be32({62}), kServerKey),
        Record(eVpnRelayedUsersGone, 62, kVpnServerId, 3, Be32({70})),
    };
    std::mt19937 random(4242);
    CVpnPacketPool spares(2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int64_t cases = 0;
    CRawPeer stream;
    while (std::chrono::steady_clock::now() < end) {
        Bytes r = seeds[random() % seeds.size()];
        for (int n = int(random() % 4); n >= 0; n--)
            r[random() % r.size()] ^= uint8_t(1u << (random() % 8));
        if (random() % 4 == 0) {
            // a Length at or past the record's end
            VpnRecord(r.data()).SetLength(int32_t(random() % 70000));
        }
        // the handlers take whole records: the buffer holds what the header says
        Bytes whole = r;
        whole.resize(size_t(VpnRecord(r.data()).Size()), 0xA5);
        VpnClientRelayedRecord(*m_pData, VpnRecord(whole.data()));
        Bytes datagram = r;
        sVpnDataPacket* spare = spares.TakeSpare();
        VpnSecondaryProcessDatagram(datagram.data(), datagram.size(), spare);
        spares.Release(spare);
        if (cases % 16 == 0) {
            if (stream.m_Fd < 0 || !stream.ReadSome(0)) {
                stream.Close();
                stream.m_In.clear();
                ASSERT_TRUE(stream.Connect(m_nPort));
            }
            stream.Write(whole);
        }
        cases++;
    }
    stream.Close();
    std::printf("%lld mutated records\n", static_cast<long long>(cases));
    ASSERT_TRUE(WaitFor([&] { return LinkCount() == 2; }));
    // the established member and the server still work
    CRawPeer c;
    Connect(c);
    Bytes got;
    ASSERT_TRUE(c.Write(Record(eVpnGetPublicKey, 1, kVpnServerId, 0)));
    ASSERT_TRUE(c.TakeRecord(&got));
    EXPECT_EQ(got[0], eVpnPublicKey);
    {
        CVpnHold hold(&g_VpnLock);
        EXPECT_EQ(Server()->LinkByMember(61) != nullptr, true);
    }
}

TEST_F(VpnSecondaryTest, ALinkThatNeverLogsInEndsAtItsTimeWhateverItSends) {
    {
        CVpnHold hold(&g_VpnLock);
        Server()->m_Periods.m_PreLogin = 300000;
    }
    CRawPeer waiting, member;
    Connect(waiting);
    Establish(member, Connect(member, kLoopback + 3), 61);
    // keep-alives and key requests do not make a link live longer
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        waiting.Write(Record(eVpnKeepAliveToServer, 1, kVpnServerId, 0));
        waiting.Write(Record(eVpnGetPublicKey, 1, kVpnServerId, 0));
        closed = !waiting.ReadSome(50);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(CVpnLogCatch::Has("no login within its time"));
    EXPECT_FALSE(member.ClosedWithin(500)) << "an established link outlives that time";
}

TEST_F(VpnSecondaryTest, AFloodOfLinksWaitingForALoginLeavesTheEstablishedMemberWorking) {
    CRawPeer member, other;
    Establish(member, Connect(member, kLoopback + 3), 61);
    Establish(other, Connect(other, kLoopback + 4), 62);
    std::vector<std::unique_ptr<CRawPeer>> flood;
    for (size_t i = 0; i < CVpnWaitingLinks::kMostPerAddress + 8; i++) {
        flood.push_back(std::make_unique<CRawPeer>());
        ASSERT_TRUE(flood.back()->Connect(m_nPort));
    }
    size_t refused = 0;
    for (auto& p : flood)
        if (p->ClosedWithin(100))
            refused++;
    EXPECT_EQ(refused, flood.size() - CVpnWaitingLinks::kMostPerAddress);
    EXPECT_TRUE(CVpnLogCatch::Has("refused, too many connections wait for a login"));
    // the established members go on talking through the server
    const Bytes data = MemberRecord(eVpnData, 61, 62, Packet(1), KeyOf(99));
    ASSERT_TRUE(member.Write(data));
    Bytes got;
    ASSERT_TRUE(other.TakeRecord(&got));
    EXPECT_EQ(got, data);
}

TEST_F(VpnSecondaryTest, ABroadcastFromTheServerGoesOnToEveryDirectMemberWithItsOwnCounter) {
    CRawPeer a, b, c;
    Establish(a, Connect(a, kLoopback + 3), 61);
    Establish(b, Connect(b, kLoopback + 4), 62);
    Connect(c, kLoopback + 5); // not established: nothing for it
    const Bytes body = Cat(Be32({99}), Packet(5));
    std::map<int32_t, uint32_t> last;
    for (int round = 0; round < 2; round++) {
        Bytes cast = MemberRecord(eVpnBroadcast, kVpnServerId, kOwnId, body, kServerKey);
        const int32_t n = VpnDeliverData(VpnRecord(cast.data()), *m_pData, true, &g_VpnLock);
        ASSERT_EQ(n, int32_t(body.size()));
        {
            CVpnHold hold(&g_VpnLock);
            EXPECT_EQ(VpnSecondaryPassBroadcast(*m_pData, VpnRecord(cast.data()), n), 2);
        }
        for (auto [peer, id] : {std::pair<CRawPeer*, int32_t>{&a, 61}, {&b, 62}}) {
            Bytes got;
            ASSERT_TRUE(peer->TakeRecord(&got));
            VpnRecord r(got.data());
            EXPECT_EQ(r.SenderId(), kOwnId);
            EXPECT_EQ(r.ReceiverId(), id);
            // each member's counter steps on its own
            if (round == 1) {
                EXPECT_EQ(r.Salt(), VpnNextSalt(last[id]));
            }
            last[id] = r.Salt();
            CVpnSalts window;
            ASSERT_EQ(CheckVpnRecord(got.data(), KeyOf(uint8_t(id)).m_Key, -1, window), n);
            EXPECT_EQ(Bytes(got.begin() + kVpnHeaderSize, got.end()), body);
        }
    }
    EXPECT_FALSE(c.ClosedWithin(200));
    EXPECT_TRUE(c.m_In.empty());
    EXPECT_EQ(Delivered().size(), 2u);
}

// --- the whole road: a real primary server, the secondary server's client
// logged in to it, and members that log in through the secondary server

// The accounts of the tests: two secondary servers', which may act as
// such, and a member's.
int64_t CheckRelayTestLogin(const std::string& login, const std::string& password, int32_t* id,
                            bool* secondary) {
    struct SAccount {
        const char* m_Login;
        int32_t m_Id;
        bool m_Secondary;
    };
    static const SAccount kAccounts[] = {{"sec", kOwnId, true}, {"sec2", 21, true}, {"mem", 30, false}};
    for (const SAccount& a : kAccounts)
        if (login == a.m_Login && password == "secret") {
            *id = a.m_Id;
            *secondary = a.m_Secondary;
            return Ip(10, 1, 0, uint32_t(a.m_Id));
        }
    return 0;
}

// The secondary server's VPN client as the server sees it: its data filled
// from its login answer, its link to the primary server as the route, and
// the server's records from its server taken off by the relay's handlers.
class CSecondaryClientSide : public CFakeClientSide, public IVpnPacketRoute {
public:
    explicit CSecondaryClientSide(CVpnClientData* data) : m_pData(data) {}
    void OnLoggedIn(CVpnClient* client, const CVpnLoginResult& result) override {
        m_pData->m_OwnId = result.m_Id;
        m_pData->m_ServerId = result.m_ServerId;
        m_pData->m_KeyNo = result.m_KeyNo;
        m_pData->m_MaxKeyNo = result.m_MaxKeyNo;
        m_pData->m_CurrentKeyNo = result.m_CurrentKeyNo;
        memcpy(m_pData->m_ServerKeyA.m_Key, client->m_KeyA.data(), 32);
        memcpy(m_pData->m_ServerKeyB.m_Key, client->m_KeyB.data(), 32);
        m_pData->m_pRoute = this;
        CFakeClientSide::OnLoggedIn(client, result);
    }
    void OnRecord(CVpnClient* client, VpnRecord record, bool datagram) override {
        if (!datagram && VpnClientRelayedRecord(*m_pData, record))
            return;
        CFakeClientSide::OnRecord(client, record, datagram);
    }
    bool ClientLoggedIn() override { return m_pClient && m_pClient->GetState() == CVpnClient::eLoggedIn; }
    void SendToServer(const uint8_t* b, const uint8_t* e) override {
        if (m_pClient)
            m_pClient->Send(b, e, false);
    }
    void SendToServerForced(const uint8_t* b, const uint8_t* e) override {
        if (m_pClient)
            m_pClient->Send(b, e, true);
    }
    bool ServerSalt(uint8_t salt[4]) override {
        if (!m_pClient)
            return false;
        m_pClient->GetServerSalt(salt);
        return true;
    }
    const CVpnRsaKeys* PrimaryPublicKey() override { return &m_ServerKey; }
    void OnDirectLinkGone(const std::vector<int32_t>& members) override {
        if (m_pClient)
            m_pClient->SendRelayedUsersGone(members);
    }

private:
    CVpnClientData* m_pData;
};

struct SClient {
    explicit SClient(CFakeClientSide* side) : m_pSide(side) {}
    CFakeClientSide* m_pSide;
    CQelSockThread m_Thread;
    bool m_bStarted = false;
};

class VpnRelayedLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZtSetVpnAddressPlanSource(TestPlan);
        VpnCatchLogs(m_Home.Path());
        m_pData = new CVpnClientData(&g_VpnLock);
        m_pSecondarySide = std::make_unique<CSecondaryClientSide>(m_pData);
        m_Secondary.m_pSide = m_pSecondarySide.get();
        {
            CVpnHold hold(&g_VpnLock);
            VpnTestKeys()->AddRef();
            m_Vpn.m_RsaKeys = VpnTestKeys();
        }
        auto part = std::make_unique<CPrimaryVpnServerPart>(m_Vpn, 0, kLoopback, -1);
        m_pPrimary = part.get();
        m_nPrimaryPort = part->Port();
        CVpnHold hold(&g_VpnLock);
        m_Vpn.m_PrimaryServer = std::move(part);
        CPrimaryVpnSide* s = &m_pPrimary->Side();
        s->m_pChecker = CheckRelayTestLogin;
        s->m_pNamer = TestName;
        s->m_Periods.m_LoginDelay = 100000;
    }
    // A client from its own loopback address (one login per address).
    CVpnClient* Start(SClient& c, const char* login, const char* password, int32_t port, uint32_t from) {
        SVpnClientSettings s;
        s.m_Server = "127.0.0.1";
        s.m_Login = login;
        s.m_Password = password;
        s.m_Flags = eVpnTcpOnly;
        s.m_UdpPort = 0;
        auto* client = new CVpnClient(c.m_Thread.GetSockets(), &g_VpnLock, c.m_pSide, s);
        {
            CVpnHold hold(&g_VpnLock);
            c.m_pSide->m_pClient = client;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from);
        EXPECT_EQ(::bind(client->GetSocket(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        client->Connect(kLoopback, port);
        EXPECT_TRUE(c.m_Thread.Start());
        c.m_bStarted = true;
        return client;
    }
    bool LoggedIn(SClient& c) {
        CVpnHold hold(&g_VpnLock);
        return c.m_pSide->m_pClient && c.m_pSide->m_pClient->GetState() == CVpnClient::eLoggedIn;
    }
    void Stop(SClient& c) {
        if (!c.m_bStarted)
            return;
        {
            CVpnHold hold(&g_VpnLock);
            if (c.m_pSide->m_pClient)
                c.m_pSide->m_pClient->CloseSoon();
        }
        c.m_Thread.PostCommand(-1, &c.m_Thread, 0);
        EXPECT_TRUE(c.m_Thread.WaitFinished(10000));
        c.m_bStarted = false;
    }
    // The secondary server's client logs in, then the server starts.
    void StartSecondary() {
        Start(m_Secondary, "sec", "secret", m_nPrimaryPort, kLoopback + 1);
        ASSERT_TRUE(WaitFor([&] { return LoggedIn(m_Secondary); }));
        m_pPart = std::make_unique<CSecondaryVpnServerPart>(m_pData, 0, kLoopback, -1);
        CVpnHold hold(&g_VpnLock);
        m_pPart->Server()->m_Periods.m_LoginDelay = 200000;
    }
    bool Registered(int32_t id) {
        CVpnHold hold(&g_VpnLock);
        return m_Vpn.m_UserIps.count(id) != 0;
    }
    void TearDown() override {
        Stop(m_Member);
        m_pPart.reset();
        Stop(m_Secondary);
        m_Vpn.StopAll();
        {
            CVpnHold hold(&g_VpnLock);
            EXPECT_TRUE(m_Vpn.m_Links.empty());
            m_pData->m_pRoute = nullptr;
        }
        m_pData->Release();
        ZtSetVpnAddressPlanSource(nullptr);
        QelSetLogSink(nullptr);
    }

    CQelSocketsLibrary m_Library;
    CScratchFolder m_Home{CScratchFolder::eHome, "zt-vpnrelayed"};
    CVpn m_Vpn;
    CPrimaryVpnServerPart* m_pPrimary = nullptr;
    int32_t m_nPrimaryPort = 0;
    CVpnClientData* m_pData = nullptr;
    std::unique_ptr<CSecondaryClientSide> m_pSecondarySide;
    SClient m_Secondary{nullptr};
    CFakeClientSide m_MemberSide;
    SClient m_Member{&m_MemberSide};
    std::unique_ptr<CSecondaryVpnServerPart> m_pPart;
};

TEST_F(VpnRelayedLoginTest, AMemberLogsInThroughTheSecondaryServerIsReachedDirectlyAndLeaves) {
    StartSecondary();
    Start(m_Member, "mem", "secret", m_pPart->Port(), kLoopback + 2);
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(m_Member); }));
    EXPECT_EQ(m_MemberSide.m_LoggedInAs, 30);
    {
        CVpnHold hold(&g_VpnLock);
        // the primary server holds the member with the secondary server as its relay
        ASSERT_EQ(m_Vpn.m_UserIps.count(30), 1u);
        const std::string_view relays = m_Vpn.m_RelayIds[30].View();
        ASSERT_EQ(relays.size(), 4u);
        int32_t relay;
        memcpy(&relay, relays.data(), 4);
        EXPECT_EQ(relay, kOwnId);
        // and the secondary server finds the member's direct link
        CSecondaryVpn* link = m_pPart->Server()->LinkByMember(30);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->m_nState, CSecondaryVpn::eEstablished);
        EXPECT_EQ(m_pPart->Server()->LinkByAddress(kLoopback + 2), link);
        EXPECT_EQ(m_pData->m_LinkFlags[30], uint32_t(eVpnTcpOnly));
    }
    EXPECT_TRUE(CVpnLogCatch::Has("CPrimaryVpn: user mem is logged in"));

    // a packet of the secondary gateway for the member goes over the direct link
    sIdKeyData pair = KeyOf(30), none;
    m_pData->ApplyLoginNotice(30, Ip(10, 1, 0, 30), pair, none, CQelString("mem"), std::string());
    uint8_t frame[60] = {};
    VpnRecord::StoreBe32(frame + 2, Ip(10, 1, 0, 30));
    frame[12] = 0x08;
    frame[14] = 0x45;
    const size_t before = m_MemberSide.Records();
    ASSERT_TRUE(m_pData->SendPacket(frame, sizeof frame));
    ASSERT_TRUE(WaitFor([&] { return m_MemberSide.Records() > before; }));
    {
        std::lock_guard<std::mutex> g(m_MemberSide.m_NotesLock);
        VpnRecord r(m_MemberSide.m_Records.back().data());
        EXPECT_EQ(r.Kind(), eVpnData);
        EXPECT_EQ(r.SenderId(), kOwnId);
        EXPECT_EQ(r.ReceiverId(), 30);
    }

    // the member leaves: its direct link ends and the primary server logs it out
    Stop(m_Member);
    EXPECT_TRUE(WaitFor([&] { return !Registered(30); }));
    CVpnHold hold(&g_VpnLock);
    EXPECT_EQ(m_pPart->Server()->LinkByMember(30), nullptr);
}

TEST_F(VpnRelayedLoginTest, FailedRelayedLoginsAreAnsweredLateAndEndTheDirectLinkAfterThree) {
    StartSecondary();
    CRawPeer peer;
    ASSERT_TRUE(peer.Connect(m_pPart->Port()));
    ASSERT_FALSE(peer.TakeLine().empty());
    Bytes key;
    ASSERT_TRUE(peer.Write(Record(eVpnGetPublicKey, kVpnNewClientId, kVpnServerId, 0)));
    ASSERT_TRUE(peer.TakeRecord(&key));
    std::vector<int64_t> waits;
    for (int attempt = 1; attempt <= 3; attempt++) {
        SCOPED_TRACE(attempt);
        CVpnLoginBlock block;
        memcpy(block.m_Challenge, key.data() + 13, 4);
        CQelGostCipher::RandomKey(block.m_SessionKey);
        block.m_Login = "mem";
        block.m_Password = "guess" + std::to_string(attempt);
        const std::vector<uint8_t> sealed = VpnEncipherLogin(*VpnTestKeys(), block);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(peer.Write(Record(eVpnLogin, kVpnNewClientId, kVpnServerId, 5, sealed)));
        Bytes answer;
        ASSERT_TRUE(peer.TakeRecord(&answer, 15000));
        waits.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        ASSERT_EQ(answer[0], eVpnLoginResult);
        CVpnSalts salts;
        const int32_t n = CheckVpnRecord(answer.data(), block.m_SessionKey, -1, salts);
        CVpnLoginResult result;
        ASSERT_TRUE(result.Decode(answer.data() + kVpnHeaderSize, size_t(n)));
        EXPECT_EQ(result.m_Address, 0u);
        EXPECT_EQ(result.m_ServerId, kOwnId) << "the member's server is the secondary server";
    }
    // each answer waits at least the secondary server's unit per failure of the link
    EXPECT_GE(waits[0], 200);
    EXPECT_GE(waits[1], 400);
    EXPECT_GE(waits[2], 600);
    EXPECT_TRUE(peer.ClosedWithin(3000)) << "the third failure ends the direct link";
    EXPECT_TRUE(CVpnLogCatch::Has("relayed login failed"));
    EXPECT_FALSE(Registered(30));
    EXPECT_TRUE(LoggedIn(m_Secondary)) << "the secondary server's own link stays";
}

// A plain member logged in directly wraps logins for another user itself,
// choosing the inner challenge: the right password and wrong ones are
// refused alike, without an answer, its link ends after the guard's count,
// and the user it guessed stays logged in.
TEST_F(VpnRelayedLoginTest, APlainMembersRelayedGuessesAreRefusedAlikeAndEndItsLink) {
    StartSecondary();
    CRawPeer peer;
    ASSERT_TRUE(peer.Connect(m_nPrimaryPort));
    ASSERT_FALSE(peer.TakeLine().empty());
    Bytes key;
    ASSERT_TRUE(peer.Write(Record(eVpnGetPublicKey, kVpnNewClientId, kVpnServerId, 0)));
    ASSERT_TRUE(peer.TakeRecord(&key));
    CVpnLoginBlock own;
    memcpy(own.m_Challenge, key.data() + 13, 4);
    CQelGostCipher::RandomKey(own.m_SessionKey);
    own.m_Login = "mem";
    own.m_Password = "secret";
    ASSERT_TRUE(peer.Write(
        Record(eVpnLogin, kVpnNewClientId, kVpnServerId, 5, VpnEncipherLogin(*VpnTestKeys(), own))));
    Bytes r;
    do
        ASSERT_TRUE(peer.TakeRecord(&r));
    while (r[0] != eVpnLoginResult);
    ASSERT_TRUE(Registered(30));
    uint8_t keyNo;
    {
        CVpnHold hold(&g_VpnLock);
        keyNo = m_Vpn.m_KeyNo;
    }
    uint32_t salt = 0;
    for (const char* password : {"secret", "wrong1", "wrong2"}) {
        salt++;
        CVpnLoginBlock block;
        const uint32_t inner = 0x5EC00000u + salt;
        VpnRecord::StoreBe32(block.m_Challenge, inner);
        CQelGostCipher::RandomKey(block.m_SessionKey);
        block.m_Login = "sec";
        block.m_Password = password;
        Bytes hop = Be32({1, 0, inner});
        memcpy(hop.data() + 4, key.data() + 13, 4);
        const Bytes login =
            Record(eVpnLogin, kVpnNewClientId, kVpnServerId, salt, VpnEncipherLogin(*VpnTestKeys(), block));
        Bytes wrapper = Record(eVpnRelayedLogin, 30, kVpnServerId, salt, Cat(hop, login));
        VpnRecord(wrapper.data()).SetKeyNo(keyNo);
        SealVpnRecord(wrapper.data(), wrapper.data() + wrapper.size(), own.m_SessionKey,
                      int32_t(wrapper.size()) - kVpnHeaderSize);
        ASSERT_TRUE(peer.Write(wrapper));
    }
    EXPECT_TRUE(peer.ClosedWithin(10000)) << "the third refused relay ends the member's link";
    const std::string rest = peer.m_In;
    for (size_t at = 0; at + size_t(kVpnHeaderSize) <= rest.size();) {
        const uint8_t kind = uint8_t(rest[at]);
        EXPECT_NE(kind, eVpnRelayedLoginResult);
        EXPECT_NE(kind, eVpnRelayedLoginError);
        EXPECT_NE(kind, eVpnLoginResult);
        at += size_t(kVpnHeaderSize) + (uint8_t(rest[at + 3]) << 8 | uint8_t(rest[at + 4]));
    }
    EXPECT_TRUE(CVpnLogCatch::Has("not a secondary server of the link, refused"));
    EXPECT_TRUE(WaitFor([&] { return !Registered(30); }));
    EXPECT_TRUE(Registered(kOwnId)) << "the guessed user stays logged in";
    EXPECT_TRUE(LoggedIn(m_Secondary));
}

TEST_F(VpnRelayedLoginTest, ALoginThroughTwoSecondaryServersIsAnsweredLayerByLayer) {
    StartSecondary();
    // a second secondary server logs in through the first, and the member through it
    CVpnClientData* data2 = new CVpnClientData(&g_VpnLock);
    CSecondaryClientSide side2(data2);
    SClient second(&side2);
    Start(second, "sec2", "secret", m_pPart->Port(), kLoopback + 3);
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(second); }));
    {
        CVpnHold hold(&g_VpnLock);
        EXPECT_EQ(data2->m_OwnId, 21);
        EXPECT_EQ(data2->m_ServerId, kOwnId) << "its broadcasts go to the server it reached";
    }
    auto part2 = std::make_unique<CSecondaryVpnServerPart>(data2, 0, kLoopback, -1);
    Start(m_Member, "mem", "secret", part2->Port(), kLoopback + 4);
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(m_Member); }));
    EXPECT_EQ(m_MemberSide.m_LoggedInAs, 30);
    {
        CVpnHold hold(&g_VpnLock);
        // the relays from the primary server's side inwards
        const std::string_view relays = m_Vpn.m_RelayIds[30].View();
        ASSERT_EQ(relays.size(), 8u);
        int32_t path[2];
        memcpy(path, relays.data(), 8);
        EXPECT_EQ(path[0], kOwnId);
        EXPECT_EQ(path[1], 21);
        // each secondary server finds the member behind the link it passed the answer on
        CSecondaryVpnServer* first = m_pPart->Server();
        CSecondaryVpnServer* inner = part2->Server();
        ASSERT_TRUE(first && inner);
        EXPECT_NE(first->LinkByMember(21), nullptr);
        EXPECT_EQ(first->LinkByMember(30), first->LinkByMember(21));
        ASSERT_NE(inner->LinkByMember(30), nullptr);
        EXPECT_EQ(inner->LinkByMember(30)->m_nState, CSecondaryVpn::eEstablished);
    }
    // the primary server lets the member go: the departure travels down the
    // relay path, each server frees the member and the inner one's direct
    // link to it stays open
    {
        CVpnHold hold(&g_VpnLock);
        m_Vpn.RemoveUser(30, 0, nullptr, true);
    }
    EXPECT_TRUE(WaitFor([&] {
        CVpnHold hold(&g_VpnLock);
        return m_pPart->Server()->LinkByMember(30) == nullptr && part2->Server()->LinkByMember(30) == nullptr;
    })) << "both secondary servers free the departed member";
    {
        CVpnHold hold(&g_VpnLock);
        EXPECT_NE(m_pPart->Server()->LinkByMember(21), nullptr) << "the inner server stays a member";
    }
    EXPECT_TRUE(LoggedIn(m_Member)) << "a departure closes no link by itself";
    Stop(m_Member);
    part2.reset();
    Stop(second);
    {
        CVpnHold hold(&g_VpnLock);
        data2->m_pRoute = nullptr;
    }
    data2->Release();
    EXPECT_TRUE(WaitFor([&] { return !Registered(21); }));
}

} // namespace
