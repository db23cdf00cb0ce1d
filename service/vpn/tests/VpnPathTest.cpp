// The packet path of the VPN: the member's peer directory, local packets
// sealed for the right member and broadcasts for the server, received
// records checked and delivered to a TAP, and the primary server's handling
// of data, broadcasts and keep-alives from its links, over TCP and as
// datagrams through a cipher pool, with a bounded fuzz run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "service/records/base/DropCounters.h"
#include "service/vpn/VpnCipherPool.h"
#include "service/vpn/VpnClientData.h"
#include "service/vpn/VpnPacketPath.h"
#include "service/vpn/VpnPrimaryProcessing.h"

namespace {

VpnKey KeyOf(uint8_t seed) {
    VpnKey k;
    for (size_t i = 0; i < k.size(); i++)
        k[i] = uint8_t(seed * 31 + i + 1);
    return k;
}
sIdKeyData IdKeyOf(uint8_t seed) {
    sIdKeyData k;
    VpnKey v = KeyOf(seed);
    memcpy(k.m_Key, v.data(), 32);
    return k;
}

using Bytes = std::vector<uint8_t>;

// A record of kind with a payload, sealed with key (or left plain).
Bytes Record(uint8_t kind, int32_t sender, int32_t receiver, const Bytes& payload, const VpnKey* key,
             uint32_t salt, uint8_t keyNo = 0, uint8_t maxKeyNo = 0) {
    Bytes r(size_t(kVpnHeaderSize) + payload.size());
    VpnRecord v(r.data());
    v.Clear();
    v.SetKind(kind);
    v.SetKeyNo(keyNo);
    v.SetMaxKeyNo(maxKeyNo);
    v.SetSenderId(sender);
    v.SetReceiverId(receiver);
    v.SetSalt(salt);
    v.SetLength(int32_t(payload.size()));
    std::copy(payload.begin(), payload.end(), r.begin() + kVpnHeaderSize);
    if (key)
        SealVpnRecord(r.data(), r.data() + r.size(), key->data(), -1);
    return r;
}

Bytes BroadcastPayload(int32_t origin, size_t packet = 40) {
    Bytes p(4 + packet, 0x45);
    VpnRecord::StoreBe32(p.data(), uint32_t(origin));
    return p;
}

class CFakeLink : public IVpnPrimaryLink {
public:
    CFakeLink(int32_t id, bool loggedIn, bool withKey = true)
        : m_Id(loggedIn ? id : -1), m_LoggedIn(loggedIn) {
        if (loggedIn && withKey) {
            m_A[id] = KeyOf(uint8_t(id));
            m_B[id] = KeyOf(uint8_t(id + 100));
        }
    }
    bool LinkLoggedIn() const override { return m_LoggedIn; }
    int32_t LinkUserId() const override { return m_Id; }
    const VpnKey* LinkKey(int32_t id, bool tableB) const override {
        auto& t = tableB ? m_B : m_A;
        auto it = t.find(id);
        return it == t.end() ? nullptr : &it->second;
    }
    uint32_t LinkNextSalt() override { return m_Salt = VpnNextSalt(m_Salt); }
    bool LinkSend(const uint8_t* b, const uint8_t* e, bool force) override {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Sent.emplace_back(b, e);
        m_Forced.push_back(force);
        return true;
    }
    std::vector<Bytes> Sent() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Sent;
    }

    int32_t m_Id;
    bool m_LoggedIn;
    std::map<int32_t, VpnKey> m_A, m_B;
    uint32_t m_Salt = 0xFFFFFFF0u;
    std::mutex m_Lock;
    std::vector<Bytes> m_Sent;
    std::vector<bool> m_Forced;
};

class CFakeRouting : public IVpnPrimaryRouting {
public:
    CQelWin32Lock* Lock() override { return &m_VpnLock; }
    IVpnPrimaryLink* LinkById(int32_t id) override {
        for (auto* l : m_Links)
            if (l->LinkLoggedIn() && l->LinkUserId() == id)
                return l;
        return nullptr;
    }
    std::vector<IVpnPrimaryLink*> Links() override { return {m_Links.begin(), m_Links.end()}; }
    void KeyNumbers(uint8_t* k, uint8_t* m, uint8_t* c) override {
        *k = m_KeyNo;
        *m = m_MaxKeyNo;
        *c = m_Current;
    }
    CVpnSalts& Salts() override { return m_Salts; }

    CQelWin32Lock m_VpnLock;
    std::vector<CFakeLink*> m_Links;
    uint8_t m_KeyNo = 0, m_MaxKeyNo = 0, m_Current = 0;
    CVpnSalts m_Salts;
};

// A server with logged-in members 11, 12, 13, a link not logged in, and a
// logged-in member 15 without a key of its own.
struct PrimaryFixture {
    CFakeLink a{11, true}, b{12, true}, c{13, true}, anon{0, false}, keyless{15, true, false};
    CFakeRouting routing;
    PrimaryFixture() { routing.m_Links = {&a, &b, &c, &anon, &keyless}; }
    size_t Received() {
        return b.Sent().size() + c.Sent().size() + anon.Sent().size() + keyless.Sent().size();
    }
};

TEST(VpnPrimaryProcessing, EveryKindInEveryLinkStateHasItsOutcome) {
    struct Case {
        uint8_t kind;
        bool loggedIn;
        int32_t expect; // records sent on, -1 dropped or skipped
    };
    const Case cases[] = {
        {eVpnGetPublicKey, false, -1},
        {eVpnGetPublicKey, true, -1}, // answered by the link itself
        {eVpnLogin, false, -1},
        {eVpnLogin, true, -1},
        {eVpnPublicKey, true, -1},
        {eVpnLoginError, true, -1},
        {eVpnLoginResult, true, -1},
        {eVpnLoggedInUsers, true, -1},
        {eVpnRelayedLogin, true, -1},
        {eVpnRelayedUsersGone, true, -1},
        {eVpnUserGone, true, -1},
        {eVpnUpdateKeys, true, -1},
        {eVpnChangeKeys, true, -1},
        {eVpnKeepAliveToClient, true, -1},
        {99, true, -1},
        {eVpnKeepAliveToServer, false, 0},
        {eVpnKeepAliveToServer, true, 0},
        {eVpnData, false, -1},
        {eVpnData, true, 1},
        {eVpnBroadcast, false, -1},
        {eVpnBroadcast, true, 3 - 1}, // to 12 and 13; the keyless member gets nothing
    };
    for (const Case& k : cases) {
        PrimaryFixture f;
        f.a.m_LoggedIn = k.loggedIn;
        const VpnKey key = KeyOf(11);
        Bytes r = k.kind == eVpnBroadcast ? Record(k.kind, 11, kVpnServerId, BroadcastPayload(11), &key, 7)
                                          : Record(k.kind, 11, 12, Bytes(30, 1), nullptr, 7);
        EXPECT_EQ(VpnPrimaryProcessRecord(f.a, VpnRecord(r.data()), f.routing), k.expect)
            << "kind " << int(k.kind) << " logged in " << k.loggedIn;
        EXPECT_EQ(f.Received(), size_t(k.expect < 0 ? 0 : k.expect)) << "kind " << int(k.kind);
    }
}

TEST(VpnPrimaryProcessing, BroadcastReachesEveryOtherLoggedInLinkOnceSealedForIt) {
    PrimaryFixture f;
    const VpnKey key = KeyOf(11);
    const Bytes payload = BroadcastPayload(11, 100);
    Bytes r = Record(eVpnBroadcast, 11, kVpnServerId, payload, &key, 7);
    ASSERT_EQ(VpnPrimaryProcessRecord(f.a, VpnRecord(r.data()), f.routing), 2);
    EXPECT_TRUE(f.a.Sent().empty());
    EXPECT_TRUE(f.anon.Sent().empty());
    EXPECT_TRUE(f.keyless.Sent().empty());
    for (CFakeLink* d : {&f.b, &f.c}) {
        auto sent = d->Sent();
        ASSERT_EQ(sent.size(), 1u);
        VpnRecord copy(sent[0].data());
        EXPECT_EQ(copy.SenderId(), kVpnServerId);
        EXPECT_EQ(copy.ReceiverId(), d->m_Id);
        EXPECT_EQ(copy.Salt(), 0xFFFFFFF1u);
        EXPECT_FALSE(d->m_Forced[0]);
        CVpnSalts salts;
        const VpnKey theirs = KeyOf(uint8_t(d->m_Id));
        ASSERT_EQ(CheckVpnRecord(sent[0].data(), theirs.data(), -1, salts), int32_t(payload.size()));
        EXPECT_EQ(Bytes(copy.Payload(), copy.Payload() + payload.size()), payload);
    }
    // the same record again is a duplicate
    r = Record(eVpnBroadcast, 11, kVpnServerId, payload, &key, 7);
    EXPECT_EQ(VpnPrimaryProcessRecord(f.a, VpnRecord(r.data()), f.routing), -1);
}

TEST(VpnPrimaryProcessing, BadBroadcastsAreDropped) {
    const VpnKey key = KeyOf(11), wrong = KeyOf(99);
    struct Case {
        const char* what;
        Bytes record;
    };
    const Case cases[] = {
        {"receiver not the server", Record(eVpnBroadcast, 11, 12, BroadcastPayload(11), &key, 7)},
        {"sender not the link's user",
         Record(eVpnBroadcast, 12, kVpnServerId, BroadcastPayload(11), &key, 7)},
        {"originating id of another link",
         Record(eVpnBroadcast, 11, kVpnServerId, BroadcastPayload(12), &key, 7)},
        {"no packet after the id", Record(eVpnBroadcast, 11, kVpnServerId, BroadcastPayload(11, 0), &key, 7)},
        {"wrong key", Record(eVpnBroadcast, 11, kVpnServerId, BroadcastPayload(11), &wrong, 7)},
        {"generation unknown", Record(eVpnBroadcast, 11, kVpnServerId, BroadcastPayload(11), &key, 7, 5, 5)},
    };
    for (const Case& k : cases) {
        PrimaryFixture f;
        Bytes r = k.record;
        EXPECT_EQ(VpnPrimaryProcessRecord(f.a, VpnRecord(r.data()), f.routing), -1) << k.what;
        EXPECT_EQ(f.Received(), 0u) << k.what;
    }
}

TEST(VpnPrimaryProcessing, BroadcastDuringARotationUsesEachGeneration) {
    PrimaryFixture f;
    f.routing.m_KeyNo = 1;
    f.routing.m_MaxKeyNo = 2;
    f.routing.m_Current = 2;
    const VpnKey newKey = KeyOf(111);
    Bytes r = Record(eVpnBroadcast, 11, kVpnServerId, BroadcastPayload(11), &newKey, 7, 2, 2);
    ASSERT_EQ(VpnPrimaryProcessRecord(f.a, VpnRecord(r.data()), f.routing), 2);
    auto sent = f.b.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(VpnRecord(sent[0].data()).KeyNo(), 2);
    CVpnSalts salts;
    const VpnKey theirs = KeyOf(112);
    EXPECT_GT(CheckVpnRecord(sent[0].data(), theirs.data(), -1, salts), 0);
}

TEST(VpnPrimaryProcessing, DataGoesUnchangedOnlyToAnotherLoggedInLink) {
    struct Case {
        const char* what;
        int32_t receiver;
        bool datagram;
        int32_t expect;
    };
    const Case cases[] = {
        {"to a member", 12, false, 1},           {"to a member by datagram", 12, true, 1},
        {"to every member", -1, false, 3},       {"to every member by datagram", -1, true, -1},
        {"to the sender itself", 11, false, -1}, {"to an unknown id", 77, true, -1},
    };
    for (const Case& k : cases) {
        PrimaryFixture f;
        Bytes r = Record(eVpnData, 11, k.receiver, Bytes(60, 3), nullptr, 9);
        const Bytes sent = r;
        const int32_t got = k.datagram ? VpnPrimaryProcessDatagram(r.data(), r.size(), f.routing, nullptr)
                                       : VpnPrimaryProcessRecord(f.a, VpnRecord(r.data()), f.routing);
        EXPECT_EQ(got, k.expect) << k.what;
        if (k.receiver == 12) {
            EXPECT_EQ(f.b.Sent().at(0), sent) << k.what;
        }
        EXPECT_TRUE(f.a.Sent().empty()) << k.what;
        EXPECT_TRUE(f.anon.Sent().empty()) << k.what;
    }
}

TEST(VpnPrimaryProcessing, DatagramsOfTheWrongSizeOrFromUnknownSendersAreDropped) {
    PrimaryFixture f;
    Bytes r = Record(eVpnData, 11, 12, Bytes(60, 3), nullptr, 9);
    EXPECT_EQ(VpnPrimaryProcessDatagram(r.data(), r.size() - 1, f.routing, nullptr), -1);
    EXPECT_EQ(VpnPrimaryProcessDatagram(r.data(), 24, f.routing, nullptr), -1);
    Bytes stranger = Record(eVpnData, 77, 12, Bytes(60, 3), nullptr, 9);
    EXPECT_EQ(VpnPrimaryProcessDatagram(stranger.data(), stranger.size(), f.routing, nullptr), -1);
    // a broadcast without a spare is not fanned out
    const VpnKey key = KeyOf(11);
    Bytes b = Record(eVpnBroadcast, 11, kVpnServerId, BroadcastPayload(11), &key, 7);
    EXPECT_EQ(VpnPrimaryProcessDatagram(b.data(), b.size(), f.routing, nullptr), -1);
    EXPECT_EQ(f.Received(), 0u);
}

TEST(VpnPrimaryProcessing, CipherPoolFansOutDatagramBroadcastsAndReturnsEveryPacket) {
    PrimaryFixture f;
    CVpnCipherPool* self = nullptr;
    CVpnCipherPool pool(
        20, [&](sVpnDataPacket& p) { VpnPrimaryCipherWork(p, f.routing, self->Packets()); }, 4);
    self = &pool;
    const VpnKey key = KeyOf(11);
    const int kRecords = 50;
    for (int i = 0; i < kRecords; i++) {
        Bytes b = Record(eVpnBroadcast, 11, kVpnServerId, BroadcastPayload(11), &key, uint32_t(100 + i));
        // a full queue drops the oldest: pace the sends
        while (pool.Packets().Free() < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(pool.Enqueue(b.data(), b.size(), 0x0A000001, 10004));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool.Processed() < uint64_t(kRecords) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(pool.Stop());
    EXPECT_EQ(pool.Packets().Free(), 20u);
    EXPECT_EQ(f.b.Sent().size() + pool.Packets().Overwritten(), size_t(kRecords));
    EXPECT_EQ(f.c.Sent().size(), f.b.Sent().size());
    EXPECT_TRUE(f.anon.Sent().empty());
}

// Many members: a pool deleted during long fan-outs skips the rest and
// ends at once, every packet back in its free list.
TEST(VpnPrimaryProcessing, DeletingThePoolStopsFanOutsInProgress) {
    std::vector<std::unique_ptr<CFakeLink>> links;
    CFakeRouting routing;
    for (int32_t id = 11; id < 1011; id++) {
        links.push_back(std::make_unique<CFakeLink>(id, true));
        routing.m_Links.push_back(links.back().get());
    }
    auto pool = std::make_unique<CPrimaryVpnCryptPool>(routing, 20, 4);
    const VpnKey key = KeyOf(11);
    for (int i = 0; i < 8; i++) {
        Bytes b =
            Record(eVpnBroadcast, 11, kVpnServerId, BroadcastPayload(11, 1400), &key, uint32_t(100 + i));
        ASSERT_TRUE(pool->Pool().Enqueue(b.data(), b.size(), 0x0A000001, 10004));
    }
    while (links[1]->Sent().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.reset();
    size_t copies = 0;
    for (auto& l : links)
        copies += l->Sent().size();
    EXPECT_GT(copies, 0u);
    EXPECT_LT(copies, size_t(8 * 999));
}

TEST(VpnPrimaryProcessing, FuzzedRecordsNeverCrashOrReachTheSender) {
    std::mt19937 rng(41);
    const VpnKey key = KeyOf(11);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int runs = 0;
    while (std::chrono::steady_clock::now() < end && runs < 20000) {
        PrimaryFixture f;
        f.a.m_LoggedIn = rng() % 4 != 0;
        const uint8_t kinds[] = {0, 1, 2, 3, 5, 7, 16, 20, 21, 23, 25, 32, 33, 252, 253, uint8_t(rng())};
        const uint8_t kind = kinds[rng() % 16];
        Bytes r =
            Record(kind, 11, rng() % 2 ? kVpnServerId : int32_t(10 + rng() % 7),
                   BroadcastPayload(int32_t(10 + rng() % 3), rng() % 80), rng() % 2 ? &key : nullptr, rng());
        for (int flips = rng() % 4; flips > 0; flips--)
            r[rng() % r.size()] ^= uint8_t(1u << (rng() % 8));
        if (rng() % 2) {
            // over TCP the stream reader gives whole records only
            if (VpnRecord(r.data()).Size() != int32_t(r.size()))
                r.resize(size_t(VpnRecord(r.data()).Size()), 0);
            VpnPrimaryProcessRecord(f.a, VpnRecord(r.data()), f.routing);
            // nothing the link sends comes back to it
            EXPECT_TRUE(f.a.Sent().empty());
        } else {
            sVpnDataPacket spare;
            VpnPrimaryProcessDatagram(r.data(), r.size() - rng() % 2, f.routing, &spare);
        }
        runs++;
    }
    EXPECT_GT(runs, 100);
}

// --- the member's side

const uint8_t kMac[6] = {0x02, 0x5A, 0, 0, 0, 0};

Bytes Frame(const uint8_t dest[6], size_t ipBytes, uint16_t type = 0x0800) {
    Bytes f(14 + ipBytes, 0x11);
    std::copy(dest, dest + 6, f.begin());
    f[12] = uint8_t(type >> 8);
    f[13] = uint8_t(type);
    return f;
}
Bytes FrameTo(uint32_t vpnIp, size_t ipBytes = 60) {
    uint8_t mac[6] = {kMac[0], kMac[1]};
    VpnRecord::StoreBe32(mac + 2, vpnIp);
    return Frame(mac, ipBytes);
}
std::string Ranges(std::initializer_list<std::pair<uint32_t, uint32_t>> list) {
    std::string s;
    for (auto [a, b] : list) {
        s.append(reinterpret_cast<const char*>(&a), 4);
        s.append(reinterpret_cast<const char*>(&b), 4);
    }
    return s;
}

class CFakeRoute : public IVpnPacketRoute {
public:
    bool ClientLoggedIn() override { return m_LoggedIn; }
    void SendToServer(const uint8_t* b, const uint8_t* e) override { m_ToServer.emplace_back(b, e); }
    bool SendDirect(int32_t member, const uint8_t* b, const uint8_t* e) override {
        if (!m_Direct.count(member))
            return false;
        m_Direct[member].emplace_back(b, e);
        return true;
    }
    std::vector<int32_t> DirectMembers() override {
        std::vector<int32_t> ids;
        for (auto& [id, v] : m_Direct)
            ids.push_back(id);
        return ids;
    }
    bool m_LoggedIn = true;
    std::vector<Bytes> m_ToServer;
    std::map<int32_t, std::vector<Bytes>> m_Direct;
};

struct MemberFixture {
    CVpnClientData* data = new CVpnClientData(nullptr);
    MemberFixture() {
        data->SetAdapterMac(kMac);
        data->m_OwnId = 5;
        data->m_OwnIp = 0x0A080005;
        data->m_KeyNo = data->m_MaxKeyNo = data->m_CurrentKeyNo = 0;
        data->m_ServerKeyA = IdKeyOf(200);
        sIdKeyData a = IdKeyOf(6), b{};
        data->ApplyLoginNotice(6, 0x0A080006, a, b, CQelString("six"),
                               Ranges({{0xC0A80600, 0xC0A806FF}, {0xC0A80700, 0xC0A807FF}}));
        sIdKeyData a7 = IdKeyOf(7), b7{};
        data->ApplyLoginNotice(7, 0x0A080007, a7, b7, CQelString("seven"),
                               Ranges({{0xC0A80780, 0xC0A80790}, {0xC0A80800, 0xC0A808FF}}));
    }
    ~MemberFixture() { data->Release(); }
};

TEST(VpnClientData, PeerDirectoryFindsMembersByAddressAndRangeUntilTheyLeave) {
    MemberFixture m;
    CVpnClientData& d = *m.data;
    EXPECT_TRUE(d.IsKnownIp(0x0A080006));
    EXPECT_TRUE(g_VpnPeers.IsVpnPeerIp(0x0A080007));
    EXPECT_EQ(g_VpnPeers.m_NameById.at(6), CQelString("six"));
    EXPECT_EQ(g_VpnPeers.FindVpnLanRange(0xC0A80610), 6);
    EXPECT_EQ(g_VpnPeers.FindVpnLanRange(0xC0A80785), 6);
    // member 7's first range overlaps member 6's second: only its second is taken
    EXPECT_EQ(g_VpnPeers.FindVpnLanRange(0xC0A80810), 7);
    EXPECT_EQ(d.m_RangeTable.size(), 3u);
    // a range over a member's VPN address is refused
    sIdKeyData a{}, b{};
    d.ApplyLoginNotice(8, 0x0A080008, a, b, CQelString("eight"), Ranges({{0x0A080000, 0x0A0800FF}}));
    EXPECT_EQ(g_VpnPeers.FindVpnLanRange(0x0A080010), -1);
    // a new address replaces the old one
    sIdKeyData a6 = IdKeyOf(6);
    d.ApplyLoginNotice(6, 0x0A080016, a6, b, CQelString("six"), Ranges({{0xC0A80600, 0xC0A806FF}}));
    EXPECT_FALSE(g_VpnPeers.IsVpnPeerIp(0x0A080006));
    EXPECT_TRUE(g_VpnPeers.IsVpnPeerIp(0x0A080016));
    EXPECT_EQ(g_VpnPeers.FindVpnLanRange(0xC0A80785), -1);
    // the logout takes every trace
    d.ApplyLoginNotice(6, 0, a, b, CQelString(), std::string());
    EXPECT_FALSE(g_VpnPeers.IsVpnPeerIp(0x0A080016));
    EXPECT_FALSE(d.IsKnownIp(0x0A080016));
    EXPECT_EQ(g_VpnPeers.FindVpnLanRange(0xC0A80610), -1);
    EXPECT_EQ(d.m_KeysA.Find(6), nullptr);
    EXPECT_EQ(g_VpnPeers.m_NameById.count(6), 0u);
}

TEST(VpnClientData, DirectoryIsEmptiedWhenItsOwnerGoes) {
    {
        MemberFixture m;
        EXPECT_EQ(g_VpnPeers.m_Owner, m.data);
    }
    EXPECT_EQ(g_VpnPeers.m_Owner, nullptr);
    EXPECT_TRUE(g_VpnPeers.m_IdByIp.empty());
    EXPECT_TRUE(g_VpnPeers.m_RangeTable.empty());
}

TEST(VpnClientData, DnsNamesAreReadUnderTheGlobalLockWhileNoticesChangeThem) {
    // The DNS responder reads the directory on a packet thread, under the
    // global lock, while the client's thread applies login and logout notices.
    MemberFixture m;
    constexpr int kRounds = 2000;
    std::atomic<bool> done{false};
    std::thread notices([&] {
        for (int i = 0; i < kRounds; i++) {
            sIdKeyData a = IdKeyOf(9), b{};
            m.data->ApplyLoginNotice(9, i % 2 ? 0 : 0x0A080009, a, b, CQelString("Nine"), std::string());
        }
        done = true;
    });
    while (!done) {
        CQelWin32Locker global(g_QelGlobalLock, "DnsNamesTest");
        global.Lock(-1);
        int32_t id = -1;
        uint32_t ip = 0;
        CQelString name;
        if (g_VpnPeers.FindByName(CQelString("nine"), &id)) {
            EXPECT_EQ(id, 9);
            // a name and its address change together
            ASSERT_TRUE(g_VpnPeers.AddressOf(id, &ip));
            EXPECT_EQ(ip, 0x0A080009u);
            ASSERT_TRUE(g_VpnPeers.NameAt(ip, &name));
            EXPECT_EQ(name, CQelString("Nine"));
        } else {
            EXPECT_FALSE(g_VpnPeers.NameAt(0x0A080009, &name));
        }
        EXPECT_TRUE(g_VpnPeers.FindByName(CQelString("SIX"), &id));
        global.UnLock();
    }
    notices.join();
    int32_t id = -1;
    EXPECT_FALSE(g_VpnPeers.FindByName(CQelString("nine"), &id)); // the last notice was a logout
}

TEST(VpnClientData, LocalPacketsAreSealedForTheirMember) {
    MemberFixture m;
    CFakeRoute route;
    Bytes frame = FrameTo(0x0A080006, 80);
    ASSERT_TRUE(m.data->SendPacket(frame.data(), frame.size(), &route));
    ASSERT_EQ(route.m_ToServer.size(), 1u);
    Bytes r = route.m_ToServer[0];
    VpnRecord v(r.data());
    EXPECT_EQ(v.Kind(), eVpnData);
    EXPECT_EQ(v.SenderId(), 5);
    EXPECT_EQ(v.ReceiverId(), 6);
    CVpnSalts salts;
    const VpnKey pair = KeyOf(6);
    ASSERT_EQ(CheckVpnRecord(r.data(), pair.data(), -1, salts), 80);
    EXPECT_EQ(Bytes(v.Payload(), v.Payload() + 80), Bytes(frame.begin() + 14, frame.end()));
    // the next record steps the counter, past 0
    m.data->m_SendCounters[6] = 0xFFFFFFFFu;
    ASSERT_TRUE(m.data->SendPacket(frame.data(), frame.size(), &route));
    EXPECT_EQ(VpnRecord(route.m_ToServer[1].data()).Salt(), 1u);
}

TEST(VpnClientData, BroadcastsGoToTheServerOnceAndToEachDirectMember) {
    MemberFixture m;
    CFakeRoute route;
    route.m_Direct[7];
    const uint8_t all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes frame = Frame(all, 50);
    ASSERT_TRUE(m.data->SendPacket(frame.data(), frame.size(), &route));
    ASSERT_EQ(route.m_ToServer.size(), 1u);
    VpnRecord v(route.m_ToServer[0].data());
    EXPECT_EQ(v.Kind(), eVpnBroadcast);
    EXPECT_EQ(v.ReceiverId(), kVpnServerId);
    CVpnSalts salts;
    const VpnKey server = KeyOf(200);
    ASSERT_EQ(CheckVpnRecord(route.m_ToServer[0].data(), server.data(), -1, salts), 54);
    EXPECT_EQ(VpnRecord::LoadBe32(v.Payload()), 5u);
    ASSERT_EQ(route.m_Direct[7].size(), 1u);
    const VpnKey pair7 = KeyOf(7);
    CVpnSalts theirs;
    EXPECT_EQ(CheckVpnRecord(route.m_Direct[7][0].data(), pair7.data(), -1, theirs), 54);
    EXPECT_EQ(VpnRecord(route.m_Direct[7][0].data()).ReceiverId(), 7);
}

TEST(VpnClientData, FramesNotForTheVpnAreNotTaken) {
    MemberFixture m;
    CFakeRoute route;
    const uint8_t other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    struct Case {
        const char* what;
        Bytes frame;
    };
    const Case cases[] = {
        {"not IPv4", Frame(all, 40, 0x0806)},      {"too short", Bytes(13, 0)},
        {"too long", FrameTo(0x0A080006, 1509)},   {"no member at the address", FrameTo(0x0A080009)},
        {"foreign MAC address", Frame(other, 40)},
    };
    for (const Case& k : cases)
        EXPECT_FALSE(m.data->SendPacket(k.frame.data(), k.frame.size(), &route)) << k.what;
    // without a key for the receiver
    sIdKeyData none{};
    sIdKeyData none2{};
    m.data->ApplyLoginNotice(9, 0x0A080009, none, none2, CQelString("nine"), std::string());
    Bytes toNine = FrameTo(0x0A080009);
    EXPECT_FALSE(m.data->SendPacket(toNine.data(), toNine.size(), &route));
    m.data->m_NoBroadcasts = true;
    Bytes b = Frame(all, 40);
    EXPECT_FALSE(m.data->SendPacket(b.data(), b.size(), &route));
    EXPECT_TRUE(route.m_ToServer.empty());
}

struct Tap {
    std::vector<std::pair<Bytes, int32_t>> got;
    Tap() {
        VpnSetPacketSink([this](const uint8_t* p, int32_t n, int32_t peer, int32_t) {
            got.emplace_back(Bytes(p, p + n), peer);
            return true;
        });
    }
    ~Tap() { VpnSetPacketSink(nullptr); }
};

TEST(VpnPacketPath, ReceivedRecordsAreCheckedAndDeliveredToTheTap) {
    MemberFixture m;
    Tap tap;
    const VpnKey pair = KeyOf(6), server = KeyOf(200), wrong = KeyOf(1);
    Bytes data = Record(eVpnData, 6, 5, Bytes(40, 0x45), &pair, 1);
    EXPECT_EQ(VpnDeliverData(VpnRecord(data.data()), *m.data, true, nullptr), 40);
    Bytes broadcast = Record(eVpnBroadcast, kVpnServerId, 5, BroadcastPayload(7, 30), &server, 2);
    EXPECT_EQ(VpnDeliverData(VpnRecord(broadcast.data()), *m.data, true, nullptr), 34);
    ASSERT_EQ(tap.got.size(), 2u);
    EXPECT_EQ(tap.got[0], std::make_pair(Bytes(40, 0x45), 6));
    EXPECT_EQ(tap.got[1], std::make_pair(Bytes(30, 0x45), 7));

    struct Case {
        const char* what;
        Bytes record;
        bool loggedIn;
        int32_t expect;
    };
    const Case cases[] = {
        {"not logged in", Record(eVpnData, 6, 5, Bytes(40, 1), &pair, 3), false, -1},
        {"for another member", Record(eVpnData, 6, 7, Bytes(40, 1), &pair, 4), true, -2},
        {"from a member without key", Record(eVpnData, 8, 5, Bytes(40, 1), &pair, 5), true, -2},
        {"tampered", Record(eVpnData, 6, 5, Bytes(40, 1), &wrong, 6), true, -1},
        {"repeated", Record(eVpnData, 6, 5, Bytes(40, 0x45), &pair, 1), true, -2},
        {"not data", Record(eVpnUserGone, 6, 5, Bytes(4, 1), &pair, 7), true, -3},
    };
    const uint64_t badMac = ZeDropCounter(eZeDropVpnBadMac), replayed = ZeDropCounter(eZeDropVpnReplayed),
                   noKey = ZeDropCounter(eZeDropVpnNoKey);
    for (const Case& k : cases) {
        Bytes r = k.record;
        EXPECT_EQ(VpnDeliverData(VpnRecord(r.data()), *m.data, k.loggedIn, nullptr), k.expect) << k.what;
    }
    EXPECT_EQ(tap.got.size(), 2u);
    // the drops of received records count by reason
    EXPECT_EQ(ZeDropCounter(eZeDropVpnBadMac), badMac + 1);
    EXPECT_EQ(ZeDropCounter(eZeDropVpnReplayed), replayed + 1);
    EXPECT_EQ(ZeDropCounter(eZeDropVpnNoKey), noKey + 2);
}

std::mutex g_PathLogLock;
std::string g_PathLog;

int32_t PathLogSink(CProtocolListData*, const CQelString& line) {
    std::lock_guard<std::mutex> g(g_PathLogLock);
    g_PathLog += std::string(line.View());
    return 0;
}

// A flood of records that fail their check: every one counts, the log
// gets one line for the interval.
TEST(VpnPacketPath, RecordsFailingTheirCheckCountEachAndLogOncePerInterval) {
    MemberFixture m;
    Tap tap;
    QelSetLogSink(&PathLogSink);
    const VpnKey wrong = KeyOf(1);
    const uint64_t before = ZeDropCounter(eZeDropVpnBadMac);
    for (uint32_t i = 0; i < 200; i++) {
        Bytes r = Record(eVpnData, 6, 5, Bytes(40, 1), &wrong, 100 + i);
        EXPECT_EQ(VpnDeliverData(VpnRecord(r.data()), *m.data, true, nullptr), -1);
    }
    QelSetLogSink(nullptr);
    EXPECT_EQ(ZeDropCounter(eZeDropVpnBadMac), before + 200);
    std::lock_guard<std::mutex> g(g_PathLogLock);
    const std::string log = g_PathLog;
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("integrity value does not check", at)) != std::string::npos; at++)
        lines++;
    EXPECT_LE(lines, 1u) << log;
    EXPECT_TRUE(tap.got.empty());
}

} // namespace

// A send lane of two cipher threads that notes the number each local packet
// carries (the fifth byte of its IP header) as it sends it, in turn.
class CNumberedLane {
public:
    CVpnCipherPool* Get() { return m_pLane.get(); }
    void Reset() { m_pLane.reset(); }
    std::vector<int> Sent() {
        std::lock_guard<std::mutex> g(m_Mutex);
        return m_Sent;
    }
    // Waits (up to 10 s) until the lane has processed count packets.
    size_t AwaitProcessed(size_t count) {
        for (int waited = 0; m_pLane->Processed() < count && waited < 1000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_pLane->Processed();
    }

private:
    std::mutex m_Mutex;
    std::vector<int> m_Sent;
    std::unique_ptr<CVpnCipherPool> m_pLane = std::make_unique<CVpnCipherPool>(
        16, [](sVpnDataPacket&) {},
        [this](sVpnDataPacket& p) {
            std::lock_guard<std::mutex> g(m_Mutex);
            m_Sent.push_back(VpnRecord(p.m_Data.get()).Payload()[4]);
        },
        2);
};

// Sends local packets numbered first to last (the number in the fifth
// byte of their IP header) from the member.
void SendNumbered(CVpnClientData& d, int first, int last) {
    Bytes frame = FrameTo(0x0A080006, 80);
    for (int i = first; i <= last; ++i) {
        frame[14 + 4] = uint8_t(i);
        EXPECT_TRUE(d.SendPacket(frame.data(), frame.size()));
    }
}

// Local packets sent during a burst go through the member's send lane in
// the order sent, all of them once the burst (and not a nested one) ends;
// a burst whose lane went meanwhile (the client stopped) ends without it.
TEST(VpnPacketPath, ASendBurstWakesTheSendLaneAtItsEnd) {
    MemberFixture m;
    CVpnClientData& d = *m.data;
    CNumberedLane lane;
    d.m_pSendLane = lane.Get();
    {
        CVpnSendBurst burst(d);
        SendNumbered(d, 0, 3);
        { CVpnSendBurst nested(d); }
        SendNumbered(d, 4, 7);
    }
    lane.AwaitProcessed(8);
    EXPECT_EQ(lane.Sent(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    {
        CVpnSendBurst burst(d);
        SendNumbered(d, 8, 10);
        d.m_pSendLane = nullptr;
        lane.Reset();
    }
}

// While the thread holds its wake-ups, the ends of its bursts leave the
// packets queued, and the release wakes the lane once for all of them, in
// the order sent; a release after the lane went (the client stopped) finds
// none to wake, and the lane's owner waits for no waker left behind.
TEST(VpnPacketPath, HeldWakeUpsWakeTheSendLaneAtTheirRelease) {
    MemberFixture m;
    CVpnClientData& d = *m.data;
    CNumberedLane lane;
    auto sendBurst = [&](int first, int last) {
        CVpnSendBurst burst(d);
        SendNumbered(d, first, last);
    };
    d.m_pSendLane = lane.Get();
    VpnHoldSendWakes();
    sendBurst(0, 2);
    sendBurst(3, 5);
    // The bursts' ends woke no taker: the lane's wake-up is owed, with a
    // reference of the member's data. (A taker still starting, or awake
    // anyway, may have taken some of the packets already: what is queued
    // is no measure of the wake-ups.)
    const int32_t refs = d.RefCount();
    VpnReleaseSendWakes();
    EXPECT_EQ(d.RefCount(), refs - 1); // the reference of the owed wake-up went with it
    lane.AwaitProcessed(6);
    EXPECT_EQ(lane.Sent(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // without a hold, a burst wakes the lane at its end as before
    sendBurst(6, 7);
    EXPECT_EQ(lane.AwaitProcessed(8), 8u);

    VpnHoldSendWakes();
    sendBurst(8, 9);
    d.m_pSendLane = nullptr;
    d.AwaitSendLaneWakers();
    lane.Reset();
    VpnReleaseSendWakes();
    EXPECT_EQ(d.RefCount(), refs - 1);
}
