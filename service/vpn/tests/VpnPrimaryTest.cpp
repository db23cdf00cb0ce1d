// The primary server's user registry (tables, LAN ranges, pair keys, the
// notices it queues), the notice entries as they are encoded, and the real
// server over loopback: two clients that learn of each other's login and
// logout, the keep-alive after a login, failed logins answered late and
// ended, links that never log in, and a flood of connections that wait for
// a login beside a member that keeps working.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "foundation/crypto/QelGostCipher.h"
#include "service/vpn/Vpn.h"
#include "service/vpn/VpnNotices.h"
#include "service/vpn/VpnPrimaryServer.h"
#include "service/vpn/VpnUserRegistry.h"
#include "service/vpn/core/VpnLogin.h"
#include "service/vpn/tests/VpnLinkFixture.h"

namespace {

// --- the registry on links that are never connected

class VpnRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZtSetVpnAddressPlanSource(TestPlan);
        QelSetLogSink(&CVpnLogCatch::Sink);
        std::lock_guard<std::mutex> g(CVpnLogCatch::Lock());
        CVpnLogCatch::Text().clear();
    }
    void TearDown() override {
        {
            CVpnHold hold(&g_VpnLock);
            for (auto& l : m_Links)
                for (auto& [id, ip] : std::map<int32_t, uint32_t>(l->m_Ids))
                    m_Vpn.RemoveUser(id, 0, l.get(), false);
            for (auto& l : m_Links)
                m_Vpn.RemoveLink(l.get());
        }
        m_Links.clear();
        ZtSetVpnAddressPlanSource(nullptr);
        QelSetLogSink(nullptr);
    }
    CPrimaryVpn* NewLink(uint32_t remote) {
        auto link = std::make_unique<CPrimaryVpn>(m_Thread.GetSockets(), &g_VpnLock, nullptr);
        link->Notify_Accepted(remote, 4000);
        CVpnHold hold(&g_VpnLock);
        m_Vpn.AddLink(link.get());
        m_Links.push_back(std::move(link));
        return m_Links.back().get();
    }
    bool Add(int32_t id, uint32_t ip, CPrimaryVpn* link, const char* ranges) {
        return m_Vpn.AddUser(id, ip, link, false, 0, CQelString(), CQelString(ranges));
    }
    std::vector<SVpnRange> Ranges(int32_t id) {
        CVpnHold hold(&g_VpnLock);
        std::vector<SVpnRange> out;
        const std::string_view s = m_Vpn.m_LanRanges.at(id).View();
        for (size_t i = 0; i + 8 <= s.size(); i += 8) {
            SVpnRange r;
            memcpy(&r.m_First, s.data() + i, 4);
            memcpy(&r.m_Last, s.data() + i + 4, 4);
            out.push_back(r);
        }
        return out;
    }
    CQelSocketsLibrary m_Library;
    CScratchFolder m_Home{CScratchFolder::eHome, "zt-vpnreg"};
    CQelSockThread m_Thread;
    CVpn m_Vpn;
    std::vector<std::unique_ptr<CPrimaryVpn>> m_Links;
};

struct SRangeCase {
    const char* text;
    std::vector<SVpnRange> expected;
};

TEST_F(VpnRegistryTest, RangeListsAreTakenUpToTheFirstBadItem) {
    const uint32_t a = Ip(10, 1, 0, 10), b = Ip(10, 1, 0, 20), c = Ip(10, 1, 0, 30);
    const std::vector<SRangeCase> cases = {
        {"10.1.0.10-10.1.0.20, 10.1.0.30", {{a, b}, {c, c}}},
        {"  10.1.0.10 -  10.1.0.20 ;10.1.0.30  ", {{a, b}, {c, c}}},
        {"10.1.0.30-10.1.0.20", {}},
        {"10.1.0.10, 192.168.1.1-192.168.1.9, 10.1.0.40", {{a, a}}},
        {"10.1.0.10, 10.1.0.256, 10.1.0.30", {{a, a}}},
        {"10.1.0.10, junk, 10.1.0.30", {{a, a}}},
        {"10.1.0.10-", {}},
        {"", {}},
        // over the member's own address, or the router's
        {"10.1.0.10, 10.1.0.5-10.1.0.9", {{a, a}}},
        {"10.1.0.10, 10.1.0.240-10.1.0.255", {{a, a}}},
    };
    CPrimaryVpn* link = NewLink(Ip(192, 0, 2, 1));
    for (const SRangeCase& k : cases) {
        ASSERT_TRUE(Add(3, Ip(10, 1, 0, 7), link, k.text)) << k.text;
        EXPECT_EQ(Ranges(3), k.expected) << k.text;
        m_Vpn.RemoveUser(3, 0, link, false);
    }
    EXPECT_TRUE(
        CVpnLogCatch::Has("CVpn::AddUser(): LAN range 10.1.0.5-10.1.0.9 of user 3 holds a VPN address"));
}

TEST_F(VpnRegistryTest, OverlappingAndVpnAddressRangesOfALaterMemberAreLeftOut) {
    CPrimaryVpn* first = NewLink(Ip(192, 0, 2, 1));
    CPrimaryVpn* second = NewLink(Ip(192, 0, 2, 2));
    CPrimaryVpn* third = NewLink(Ip(192, 0, 2, 3));
    ASSERT_TRUE(Add(1, Ip(10, 1, 0, 1), first, "10.1.1.0-10.1.1.255"));
    ASSERT_TRUE(Add(2, Ip(10, 1, 0, 2), second, "10.1.2.0-10.1.2.9, 10.1.1.200-10.1.3.0, 10.1.4.0"));
    EXPECT_EQ(Ranges(2), (std::vector<SVpnRange>{{Ip(10, 1, 2, 0), Ip(10, 1, 2, 9)}}));
    // a range over member 1's VPN address
    ASSERT_TRUE(Add(3, Ip(10, 1, 0, 3), third, "10.1.0.1-10.1.0.1"));
    EXPECT_TRUE(Ranges(3).empty());
    EXPECT_TRUE(
        CVpnLogCatch::Has("LAN range 10.1.1.200-10.1.3.0 of user 2 overlaps another member's, refused"));
}

TEST_F(VpnRegistryTest, TablesPairKeysAndNoticesFollowLoginsAndLogouts) {
    CPrimaryVpn* l1 = NewLink(Ip(192, 0, 2, 1));
    CPrimaryVpn* l2 = NewLink(Ip(192, 0, 2, 2));
    CPrimaryVpn* l3 = NewLink(Ip(192, 0, 2, 3));
    ASSERT_TRUE(Add(1, Ip(10, 1, 0, 1), l1, ""));
    ASSERT_TRUE(Add(2, Ip(10, 1, 0, 2), l2, ""));
    {
        CVpnHold hold(&g_VpnLock);
        l1->m_GeneralNotices.clear();
        l2->m_GeneralNotices.clear();
        l1->m_NoticesById.clear();
        l2->m_NoticesById.clear();
        l3->m_GeneralNotices.clear();
    }
    // refusals: a registered id, a registered address, a relay that may not relay
    EXPECT_FALSE(Add(1, Ip(10, 1, 0, 9), l3, ""));
    EXPECT_FALSE(Add(3, Ip(10, 1, 0, 2), l3, ""));
    int32_t relay = 1;
    EXPECT_FALSE(m_Vpn.AddUser(3, Ip(10, 1, 0, 3), l3, false, 0,
                               CQelString(reinterpret_cast<char*>(&relay), 4), CQelString()));
    {
        CVpnHold hold(&g_VpnLock);
        m_Vpn.m_MaxKeyNo = 1; // a rotation runs
    }
    ASSERT_TRUE(Add(3, Ip(10, 1, 0, 3), l3, ""));
    {
        CVpnHold hold(&g_VpnLock);
        for (auto [a, b] : {std::pair{1, 2}, std::pair{1, 3}, std::pair{2, 3}})
            EXPECT_TRUE(m_Vpn.m_PairKeys.Find(sIdKey::Of(a, b))) << a << "," << b;
        EXPECT_TRUE(m_Vpn.m_NextPairKeys.Find(sIdKey::Of(1, 3)));
        EXPECT_TRUE(m_Vpn.m_NextPairKeys.Find(sIdKey::Of(2, 3)));
        EXPECT_EQ(m_Vpn.m_IdByIp.at(Ip(10, 1, 0, 3)), 3);
        EXPECT_EQ(m_Vpn.m_LinksById.at(3), l3);
        EXPECT_EQ(m_Vpn.m_LinksByAddress.at(Ip(192, 0, 2, 3)), l3);
        // every link hears of 3; 3's link also hears of 1 and 2, for 3 only
        for (CPrimaryVpn* l : {l1, l2, l3}) {
            auto items = VpnNoticeItems(l->m_GeneralNotices);
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0].m_Id, 3);
            EXPECT_TRUE(items[0].m_LoggedIn);
        }
        auto own = VpnNoticeItems(l3->m_NoticesById[3]);
        ASSERT_EQ(own.size(), 2u);
        EXPECT_EQ(own[0].m_Id + own[1].m_Id, 3);
        l1->m_GeneralNotices.clear();
        m_Vpn.m_MaxKeyNo = 0;
    }
    // an id that is not logged in and an address that user 2 holds: 2 goes
    m_Vpn.RemoveUser(9, Ip(10, 1, 0, 2), l1, false);
    {
        CVpnHold hold(&g_VpnLock);
        EXPECT_FALSE(m_Vpn.m_UserIps.count(2));
        EXPECT_FALSE(m_Vpn.m_LinksById.count(2));
        EXPECT_FALSE(m_Vpn.m_PairKeys.Find(sIdKey::Of(1, 2)));
        EXPECT_TRUE(m_Vpn.m_PairKeys.Find(sIdKey::Of(1, 3)));
        EXPECT_TRUE(l2->m_Ids.empty());
        // its link has no user left and is made to close; the caller's is not
        EXPECT_TRUE(l2->m_Timers[CVpnLink::eCloseTimer].IsEnabled());
        EXPECT_FALSE(l1->m_Timers[CVpnLink::eCloseTimer].IsEnabled());
        auto items = VpnNoticeItems(l1->m_GeneralNotices);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].m_Id, 2);
        EXPECT_FALSE(items[0].m_LoggedIn);
    }
    // a second client from 1's address ends 1's link when it logs in directly
    CPrimaryVpn* again = NewLink(Ip(192, 0, 2, 1));
    ASSERT_TRUE(Add(4, Ip(10, 1, 0, 4), again, ""));
    CVpnHold hold(&g_VpnLock);
    EXPECT_TRUE(l1->m_Timers[CVpnLink::eCloseTimer].IsEnabled());
    EXPECT_EQ(m_Vpn.m_LinksByAddress.at(Ip(192, 0, 2, 1)), again);
}

// --- the entries of a notice

TEST(VpnNoticeEntry, SizesNamesAndRangesAreCutAsTheReceiverReadsThem) {
    SVpnNoticeEntry e;
    e.m_Id = 5;
    e.m_Ip = Ip(10, 1, 0, 5);
    e.m_LoggedIn = true;
    memset(e.m_PairKey, 0xAA, 32);
    memset(e.m_NextPairKey, 0xBB, 32);
    e.m_Name = "carol";
    for (uint32_t i = 0; i < 40; i++) {
        const uint32_t first = Ip(10, 1, 2, 0) + i * 2, last = first + 1;
        e.m_Ranges.append(reinterpret_cast<const char*>(&first), 4);
        e.m_Ranges.append(reinterpret_cast<const char*>(&last), 4);
    }
    for (bool rotation : {false, true}) {
        std::vector<uint8_t> body;
        VpnAppendNoticeEntry(body, e, rotation);
        const size_t keys = rotation ? 64 : 32;
        ASSERT_EQ(body.size(), 8 + keys + 1 + 5 + 1 + 31 * 8);
        EXPECT_EQ(body.size(), VpnNoticeEntrySize(e, rotation));
        EXPECT_EQ(VpnRecord::LoadBe32(body.data()), 5u);
        EXPECT_EQ(VpnRecord::LoadBe32(body.data() + 4), Ip(10, 1, 0, 5));
        EXPECT_EQ(body[8], 0xAA);
        if (rotation) {
            EXPECT_EQ(body[40], 0xBB);
        }
        EXPECT_EQ(body[8 + keys], 5);
        EXPECT_EQ(std::string(body.begin() + 9 + long(keys), body.begin() + 14 + long(keys)), "carol");
        EXPECT_EQ(body[14 + keys], 248);
        EXPECT_EQ(VpnRecord::LoadBe32(body.data() + 15 + keys), Ip(10, 1, 2, 0));
    }
    e.m_Name.assign(300, 'n');
    e.m_LoggedIn = false;
    std::vector<uint8_t> body;
    VpnAppendNoticeEntry(body, e, false);
    // a logout: no address, no keys, no ranges, but the name (cut to 255)
    ASSERT_EQ(body.size(), 8 + 32 + 1 + 255 + 1u);
    EXPECT_EQ(VpnRecord::LoadBe32(body.data() + 4), 0u);
    EXPECT_EQ(body[8], 0);
    EXPECT_EQ(body[40], 255);
    EXPECT_EQ(body.back(), 0);
}

// --- the real server over loopback

struct SEntry {
    int32_t m_Id;
    uint32_t m_Ip;
    VpnKey m_Key;
    std::string m_Name;
};

// A client with a thread and a side of its own.
struct SMember {
    CFakeClientSide m_Side;
    CQelSockThread m_Thread;
    CVpnClient* m_pClient = nullptr;
    bool m_bStarted = false;
};

class VpnPrimaryServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZtSetVpnAddressPlanSource(TestPlan);
        VpnCatchLogs(m_Home.Path());
        CVpnHold hold(&g_VpnLock);
        VpnTestKeys()->AddRef();
        m_Vpn.m_RsaKeys = VpnTestKeys();
    }
    void StartServer() {
        auto part = std::make_unique<CPrimaryVpnServerPart>(m_Vpn, 0, kLoopback, -1, m_Periods);
        m_pPart = part.get();
        CVpnHold hold(&g_VpnLock);
        // the manager holds it, and stops it as it stops the role
        m_Vpn.m_PrimaryServer = std::move(part);
        CPrimaryVpnSide* s = &m_pPart->Side();
        s->m_pChecker = CheckTestLogin;
        s->m_pNamer = TestName;
        m_nPort = m_pPart->Port();
    }
    SMember& Join(const char* login, const char* password = "secret") {
        m_Members.push_back(std::make_unique<SMember>());
        SMember& m = *m_Members.back();
        SVpnClientSettings s;
        s.m_Server = "127.0.0.1";
        s.m_Login = login;
        s.m_Password = password;
        s.m_Flags = eVpnTcpOnly;
        s.m_UdpPort = 0;
        m.m_pClient = new CVpnClient(m.m_Thread.GetSockets(), &g_VpnLock, &m.m_Side, s);
        {
            CVpnHold hold(&g_VpnLock);
            m.m_Side.m_pClient = m.m_pClient;
        }
        // each member from an address of its own: a second login from one
        // address ends the first one's link
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(kLoopback + uint32_t(m_Members.size()));
        EXPECT_EQ(::bind(m.m_pClient->GetSocket(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        m.m_pClient->Connect(kLoopback, m_nPort);
        EXPECT_TRUE(m.m_Thread.Start());
        m.m_bStarted = true;
        return m;
    }
    bool LoggedIn(SMember& m) {
        CVpnHold hold(&g_VpnLock);
        return m.m_Side.m_pClient && m.m_Side.m_pClient->GetState() == CVpnClient::eLoggedIn;
    }
    void Leave(SMember& m) {
        {
            CVpnHold hold(&g_VpnLock);
            if (m.m_Side.m_pClient)
                m.m_Side.m_pClient->CloseSoon();
        }
        m.m_Thread.PostCommand(-1, &m.m_Thread, 0);
        EXPECT_TRUE(m.m_Thread.WaitFinished(10000));
        m.m_bStarted = false;
    }
    // The entries of every login notice the member got, in order.
    std::vector<SEntry> Notices(SMember& m) {
        std::vector<SEntry> out;
        std::lock_guard<std::mutex> g(m.m_Side.m_NotesLock);
        VpnKey key;
        {
            CVpnHold hold(&g_VpnLock);
            if (!m.m_Side.m_pClient)
                return out;
            key = m.m_Side.m_pClient->m_KeyA;
        }
        for (std::vector<uint8_t> r : m.m_Side.m_Records) {
            if (r[0] != eVpnLoggedInUsers)
                continue;
            CVpnSalts salts;
            const int32_t n = CheckVpnRecord(r.data(), key.data(), -1, salts);
            EXPECT_GE(n, 3);
            const uint8_t* p = r.data() + kVpnHeaderSize + 3;
            const uint8_t* end = r.data() + kVpnHeaderSize + n;
            while (p < end) {
                SEntry e;
                e.m_Id = int32_t(VpnRecord::LoadBe32(p));
                e.m_Ip = VpnRecord::LoadBe32(p + 4);
                memcpy(e.m_Key.data(), p + 8, 32);
                const uint8_t nameLength = p[40];
                e.m_Name.assign(reinterpret_cast<const char*>(p + 41), nameLength);
                p += 41 + nameLength;
                p += 1 + *p;
                out.push_back(e);
            }
        }
        return out;
    }
    static bool Has(const std::vector<SEntry>& entries, int32_t id, bool loggedIn) {
        for (const SEntry& e : entries)
            if (e.m_Id == id && (e.m_Ip != 0) == loggedIn)
                return true;
        return false;
    }
    void TearDown() override {
        for (auto& m : m_Members)
            if (m->m_bStarted)
                Leave(*m);
        m_Vpn.StopAll();
        {
            CVpnHold hold(&g_VpnLock);
            EXPECT_TRUE(m_Vpn.m_Links.empty());
            EXPECT_TRUE(m_Vpn.m_UserIps.empty());
        }
        m_Members.clear();
        ZtSetVpnAddressPlanSource(nullptr);
        QelSetLogSink(nullptr);
    }

    CQelSocketsLibrary m_Library;
    CScratchFolder m_Home{CScratchFolder::eHome, "zt-vpnprimary"};
    CVpn m_Vpn;
    CPrimaryVpnSide::SPeriods m_Periods;
    CPrimaryVpnServerPart* m_pPart = nullptr;
    std::vector<std::unique_ptr<SMember>> m_Members;
    int32_t m_nPort = 0;
};

TEST_F(VpnPrimaryServerTest, TwoMembersLearnOfEachOthersLoginAndLogoutWithOnePairKey) {
    StartServer();
    SMember& alice = Join("alice");
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(alice); })) << CVpnLogCatch::Text();
    SMember& carol = Join("carol");
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(carol); })) << CVpnLogCatch::Text();
    ASSERT_TRUE(WaitFor([&] { return Has(Notices(alice), 8, true) && Has(Notices(carol), 7, true); }))
        << CVpnLogCatch::Text();
    const std::vector<SEntry> a = Notices(alice), c = Notices(carol);
    // each hears of itself first, with no key; then of the other, with the pair key
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[0].m_Id, 7);
    EXPECT_EQ(a[0].m_Key, VpnKey{});
    EXPECT_EQ(a[0].m_Name, "user7");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].m_Id, 8);
    EXPECT_EQ(c[1].m_Id, 7);
    EXPECT_EQ(c[1].m_Ip, Ip(10, 1, 0, 7));
    const SEntry& carolInAlices = a.back();
    EXPECT_EQ(carolInAlices.m_Id, 8);
    EXPECT_EQ(carolInAlices.m_Ip, Ip(10, 1, 0, 8));
    EXPECT_EQ(carolInAlices.m_Key, c[1].m_Key);
    EXPECT_NE(c[1].m_Key, VpnKey{});
    // alice goes: carol hears it, and the registry forgets her
    Leave(alice);
    ASSERT_TRUE(WaitFor([&] { return Has(Notices(carol), 7, false); }));
    const std::vector<SEntry> after = Notices(carol);
    EXPECT_EQ(after.back().m_Name, "user7");
    EXPECT_EQ(after.back().m_Key, VpnKey{});
    ASSERT_TRUE(WaitFor([&] {
        CVpnHold hold(&g_VpnLock);
        return m_Vpn.m_Links.size() == 1 && !m_Vpn.m_UserIps.count(7) && m_Vpn.m_PairKeys.Size() == 0;
    }));
}

// The records of a kind the member got, deciphered with the key.
std::vector<std::vector<uint8_t>> Opened(SMember& m, uint8_t kind, const VpnKey& key) {
    std::vector<std::vector<uint8_t>> out;
    std::lock_guard<std::mutex> g(m.m_Side.m_NotesLock);
    for (std::vector<uint8_t> r : m.m_Side.m_Records) {
        if (r[0] != kind)
            continue;
        CVpnSalts salts;
        const int32_t n = CheckVpnRecord(r.data(), key.data(), -1, salts);
        if (n >= 0)
            out.emplace_back(r.begin() + kVpnHeaderSize, r.begin() + kVpnHeaderSize + n);
    }
    return out;
}

TEST_F(VpnPrimaryServerTest, AKeyRoundSendsTheNewKeysAndSwitchesOnceTheyLeft) {
    m_Periods.m_TxKeysDone = 50000;
    m_Periods.m_TxKeysCheck = 50000;
    StartServer();
    SMember& alice = Join("alice");
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(alice); }));
    SMember& carol = Join("carol");
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(carol); }));
    ASSERT_TRUE(WaitFor([&] { return Has(Notices(alice), 8, true); }));
    ASSERT_TRUE(m_Vpn.StartUpdateKeys());
    VpnKey keyA, keyB, pair;
    {
        CVpnHold hold(&g_VpnLock);
        keyA = alice.m_pClient->m_KeyA;
        CPrimaryVpn* link = m_Vpn.m_LinksById.at(7);
        keyB = link->m_KeysB.at(7);
        memcpy(pair.data(), m_Vpn.m_NextPairKeys.Find(sIdKey::Of(7, 8))->m_Key, 32);
    }
    ASSERT_TRUE(WaitFor([&] { return !Opened(alice, eVpnUpdateKeys, keyA).empty(); }));
    const std::vector<uint8_t> update = Opened(alice, eVpnUpdateKeys, keyA).at(0);
    // the server's entry with alice's next key, then carol's next pair key
    ASSERT_EQ(update.size(), 72u);
    EXPECT_EQ(VpnRecord::LoadBe32(update.data()), uint32_t(kVpnServerId));
    EXPECT_TRUE(std::equal(keyB.begin(), keyB.end(), update.begin() + 4));
    EXPECT_EQ(VpnRecord::LoadBe32(update.data() + 36), 8u);
    EXPECT_TRUE(std::equal(pair.begin(), pair.end(), update.begin() + 40));
    // once both links' keys have left, the server switches to the new generation
    ASSERT_TRUE(WaitFor([&] {
        CVpnHold hold(&g_VpnLock);
        return m_Vpn.m_CurrentKeyNo == m_Vpn.m_MaxKeyNo;
    }));
    // the switch goes out under the generation it ends
    ASSERT_TRUE(WaitFor([&] { return !Opened(alice, eVpnChangeKeys, keyA).empty(); }));
    EXPECT_EQ(Opened(alice, eVpnChangeKeys, keyA).at(0), (std::vector<uint8_t>{1, 0}));
    EXPECT_TRUE(CVpnLogCatch::Has("CPrimaryVpn::SendUpdateKeys(): New keys to id=8 are sent\n"));
    // the reset: generation 1 in force everywhere, the tables swapped
    m_Vpn.OnTxKeysMakeReset();
    ASSERT_TRUE(WaitFor([&] { return !Opened(alice, eVpnChangeKeys, keyB).empty(); }));
    EXPECT_EQ(Opened(alice, eVpnChangeKeys, keyB).at(0), (std::vector<uint8_t>{1, 1}));
    CVpnHold hold(&g_VpnLock);
    EXPECT_EQ(m_Vpn.m_LinksById.at(7)->m_KeysA.at(7), keyB);
    EXPECT_TRUE(m_Vpn.m_LinksById.at(7)->m_KeysB.empty());
    EXPECT_TRUE(std::equal(pair.begin(), pair.end(), m_Vpn.m_PairKeys.Find(sIdKey::Of(7, 8))->m_Key));
}

TEST_F(VpnPrimaryServerTest, KeyRoundsFollowTheServersScheduleToTheirEnd) {
    // the whole round on the schedule alone: started by the rotation check,
    // switched once the links' parts are done, and the old keys reset
    m_Periods.m_RotationCheck = 50000;
    m_Periods.m_RotationDueMs = 200;
    m_Periods.m_TxKeysWait = 50000;
    m_Periods.m_TxKeysDone = 50000;
    m_Periods.m_TxKeysCheck = 50000;
    m_Periods.m_KeyResetSeconds = 1;
    StartServer();
    SMember& alice = Join("alice");
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(alice); }));
    SMember& carol = Join("carol");
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(carol); }));
    VpnKey keyA;
    {
        CVpnHold hold(&g_VpnLock);
        keyA = alice.m_pClient->m_KeyA;
    }
    // two rounds end by themselves: the generation in force moves on twice
    ASSERT_TRUE(WaitFor(
        [&] {
            CVpnHold hold(&g_VpnLock);
            return m_Vpn.m_KeyNo == 2 && m_Vpn.m_CurrentKeyNo == 2;
        },
        10000));
    EXPECT_FALSE(Opened(alice, eVpnChangeKeys, keyA).empty());
    EXPECT_TRUE(CVpnLogCatch::Has("CVpn::StartUpdateKeys(): UpdateKeys is started\n"));
}

TEST_F(VpnPrimaryServerTest, ALoggedInLinkGetsKeepAlivesAndOutlivesThePreLoginTime) {
    m_Periods.m_KeepAlive = 100000;
    m_Periods.m_PreLogin = 300000;
    StartServer();
    SMember& alice = Join("alice");
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(alice); }));
    std::vector<uint8_t> keepAlive;
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(alice.m_Side.m_NotesLock);
        for (const auto& r : alice.m_Side.m_Records)
            if (r[0] == eVpnKeepAliveToClient)
                keepAlive = r;
        return !keepAlive.empty();
    }));
    ASSERT_EQ(keepAlive.size(), size_t(kVpnHeaderSize));
    VpnRecord k(keepAlive.data());
    EXPECT_EQ(k.KeyNo(), 255);
    EXPECT_EQ(k.SenderId(), kVpnServerId);
    EXPECT_EQ(k.ReceiverId(), 7);
    EXPECT_EQ(k.Length(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(LoggedIn(alice));
}

TEST_F(VpnPrimaryServerTest, ALinkThatNeverLogsInEndsAtThePreLoginTimeWhateverItSends) {
    m_Periods.m_PreLogin = 300000;
    StartServer();
    CRawPeer peer;
    ASSERT_TRUE(peer.Connect(m_nPort));
    EXPECT_EQ(peer.TakeLine(), "Zeltrane 1.9.6 Primary VPN Server");
    bool closed = false;
    for (int i = 0; i < 100 && !closed; i++) {
        peer.Write(Record(eVpnKeepAliveToServer, 1, kVpnServerId, uint32_t(i + 1)));
        closed = peer.ClosedWithin(50);
    }
    EXPECT_TRUE(closed) << "keep-alives do not keep a link that never logged in";
    EXPECT_TRUE(CVpnLogCatch::Has("no login within its time"));
}

// One login with the password over a raw connection: the answer's code, or
// -1 when the link closed without one.
struct CGuesser {
    CRawPeer m_Peer;
    std::vector<uint8_t> m_Key;
    bool Open(int32_t port) {
        if (!m_Peer.Connect(port) || m_Peer.TakeLine() != "Zeltrane 1.9.6 Primary VPN Server")
            return false;
        return m_Peer.Write(Record(eVpnGetPublicKey, 1, kVpnServerId, 0)) && m_Peer.TakeRecord(&m_Key);
    }
    bool Guess(const char* password) {
        CVpnLoginBlock block;
        memcpy(block.m_Challenge, m_Key.data() + 13, 4);
        CQelGostCipher::RandomKey(block.m_SessionKey);
        block.m_Login = "alice";
        block.m_Password = password;
        return m_Peer.Write(
            Record(eVpnLogin, 1, kVpnServerId, 0x1234, VpnEncipherLogin(*VpnTestKeys(), block)));
    }
    bool Answered() {
        std::vector<uint8_t> r;
        return m_Peer.TakeRecord(&r, 5000) && r[0] == eVpnLoginResult;
    }
};

TEST_F(VpnPrimaryServerTest, FailedLoginsAreAnsweredLateAndEndTheLinkPerLinkAndPerAddress) {
    m_Periods.m_LoginDelay = 20000;
    StartServer();
    // three wrong passwords on one link: three answers, then the link ends
    for (int link = 0; link < 3; link++) {
        CGuesser g;
        ASSERT_TRUE(g.Open(m_nPort));
        for (int i = 0; i < CPrimaryVpn::kLoginFailuresPerLink; i++) {
            ASSERT_TRUE(g.Guess("wrong"));
            ASSERT_TRUE(g.Answered()) << link << "/" << i;
        }
        EXPECT_TRUE(g.m_Peer.ClosedWithin(3000));
    }
    // nine failures from the address: the tenth ends its link at once
    CGuesser g;
    ASSERT_TRUE(g.Open(m_nPort));
    ASSERT_TRUE(g.Guess("wrong"));
    ASSERT_TRUE(g.Answered());
    EXPECT_TRUE(g.m_Peer.ClosedWithin(3000));
    EXPECT_TRUE(CVpnLogCatch::Has("failed login 1 (10 from the address)"));
    // a guess while the last one's answer is held back ends the link
    CGuesser quick;
    ASSERT_TRUE(quick.Open(m_nPort));
    ASSERT_TRUE(quick.Guess("wrong"));
    ASSERT_TRUE(quick.Guess("wrong"));
    EXPECT_TRUE(quick.m_Peer.ClosedWithin(5000));
    EXPECT_TRUE(CVpnLogCatch::Has("login while a failed login is answered"));
}

// A challenge given out is not given again until it ages, however the
// draws fall; the memory stays bounded.
TEST(VpnChallenges, AChallengeIsNotGivenAgainUntilItAges) {
    static std::vector<uint32_t> draws;
    auto next = []() -> uint32_t {
        const uint32_t d = draws.front();
        draws.erase(draws.begin());
        return d;
    };
    CVpnChallenges c;
    draws = {7, 7, 0, 7, 9};
    EXPECT_EQ(c.Issue(1000, next), 7u);
    EXPECT_EQ(c.Issue(2000, next), 9u) << "7 again and 0 are drawn over";
    EXPECT_TRUE(draws.empty());
    EXPECT_TRUE(c.Remembered(7) && c.Remembered(9));
    // once 7 aged it may come again; 9 went out later and is still remembered
    draws = {9, 7};
    EXPECT_EQ(c.Issue(1000 + CVpnChallenges::kAgeMs + 1, next), 7u);
    EXPECT_EQ(c.Size(), 2u);
    CVpnChallenges bounded;
    static uint32_t counter = 0;
    for (size_t i = 0; i < CVpnChallenges::kMost + 10; i++)
        bounded.Issue(5, [] { return ++counter; });
    EXPECT_EQ(bounded.Size(), CVpnChallenges::kMost);
}

// Each public key answer draws a challenge: a link gets a few, then ends.
TEST_F(VpnPrimaryServerTest, ALinkGetsAFewChallengesAndEndsAtTheNext) {
    StartServer();
    CRawPeer peer;
    ASSERT_TRUE(peer.Connect(m_nPort));
    EXPECT_EQ(peer.TakeLine(), "Zeltrane 1.9.6 Primary VPN Server");
    std::set<uint32_t> challenges;
    for (int32_t i = 0; i < CVpnChallenges::kMostPerLink; i++) {
        ASSERT_TRUE(peer.Write(Record(eVpnGetPublicKey, 1, kVpnServerId, 0)));
        std::vector<uint8_t> key;
        ASSERT_TRUE(peer.TakeRecord(&key));
        EXPECT_EQ(key[0], eVpnPublicKey);
        challenges.insert(VpnRecord(key.data()).Salt());
    }
    EXPECT_EQ(challenges.size(), size_t(CVpnChallenges::kMostPerLink));
    ASSERT_TRUE(peer.Write(Record(eVpnGetPublicKey, 1, kVpnServerId, 0)));
    EXPECT_TRUE(peer.ClosedWithin(3000));
    EXPECT_TRUE(CVpnLogCatch::Has("too many public key requests"));
}

TEST_F(VpnPrimaryServerTest, AFloodOfLinksWaitingForALoginLeavesMembersWorking) {
    StartServer();
    SMember& alice = Join("alice");
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(alice); }));
    // 1,000 connections that never log in, a few at a time (the listener's
    // queue is short); those the server lets wait stay open
    size_t refused = 0;
    std::vector<std::unique_ptr<CRawPeer>> waiting;
    for (int wave = 0; wave < 250; wave++) {
        std::vector<std::unique_ptr<CRawPeer>> peers;
        for (int i = 0; i < 4; i++) {
            peers.push_back(std::make_unique<CRawPeer>());
            ASSERT_TRUE(peers.back()->Connect(m_nPort));
        }
        for (auto& p : peers) {
            if (p->ClosedWithin(waiting.size() < CPrimaryVpnSide::kMostWaitingPerAddress ? 200 : 2000))
                refused++;
            else
                waiting.push_back(std::move(p));
        }
    }
    {
        CVpnHold hold(&g_VpnLock);
        EXPECT_EQ(m_pPart->Side().Waiting(), CPrimaryVpnSide::kMostWaitingPerAddress);
    }
    EXPECT_EQ(refused, 1000u - CPrimaryVpnSide::kMostWaitingPerAddress);
    EXPECT_TRUE(CVpnLogCatch::Has("refused, too many connections wait for a login"));
    // the member is still there, and a new one logs in and is announced to it
    EXPECT_TRUE(LoggedIn(alice));
    SMember& carol = Join("carol");
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(carol); }, 10000)) << CVpnLogCatch::Text();
    ASSERT_TRUE(WaitFor([&] { return Has(Notices(alice), 8, true); }));
}

} // namespace
