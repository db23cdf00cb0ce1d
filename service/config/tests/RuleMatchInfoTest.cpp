// The rule-match record's defaults, and the relay entries giving their pool
// pairs back through the installed pools.
#include "service/config/RuleMatchInfo.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "service/config/AddressPortPools.h"

namespace {

class CRecordingPools : public IZtAddressPortPools {
public:
    void Release(uint8_t kind, uint32_t ip, uint16_t port) override {
        m_Released.emplace_back(kind, ip, port);
    }
    std::vector<std::tuple<uint8_t, uint32_t, uint16_t>> m_Released;
};

class RuleMatchInfoTest : public ::testing::Test {
protected:
    void SetUp() override { ZtInstallAddressPortPools(&m_Pools); }
    void TearDown() override { ZtInstallAddressPortPools(nullptr); }
    CRecordingPools m_Pools;
};

TEST_F(RuleMatchInfoTest, DefaultsMeanTheDefaultBlockingRule) {
    RuleMatchInfo r;
    EXPECT_EQ(r.Verdict, 2);
    EXPECT_EQ(r.RuleName, "Default blocking rule");
    EXPECT_EQ(r.ProtocolName, "Unknown (not matched by any rule)");
    EXPECT_EQ(r.JournalIfaceNotPrimary, 1);
    EXPECT_EQ(r.ShaperLevelNotPrimary, 1);
    EXPECT_EQ(r.Bidirectional, 1);
    EXPECT_EQ(r.CloseOnUserChange, 1);
    EXPECT_EQ(r.HasJournal | r.RedirectIpSet | r.RedirectPortSet | r.NatSet | r.NatIpValid |
                  r.XmitToAdapterSet | r.KeepSourceAdapter | r.HasFilter | r.UserOnFinalIp |
                  r.ValidUserOnFinalIp | r.ReverseNat | r.Counted | r.AntiSynFlood,
              0);
    EXPECT_TRUE(r.FilterData.IsNull());
    EXPECT_EQ(r.RedirectPort, -1);
    EXPECT_EQ(r.UserId, -1);
    EXPECT_EQ(r.CountedUserId, -2);
    EXPECT_EQ(r.VpnBroadcastDup, 0x300u);
    EXPECT_EQ(r.SplitterIndex, -1);
    EXPECT_EQ(r.NewTtl, -1);
    EXPECT_FALSE(r.JournalName.IsNotNull());
    EXPECT_EQ(r.CCPrimary.Kind, 1);
    EXPECT_EQ(r.CCSecondary.Kind, 0);
    for (const CCRedirectEntry* e : {&r.CCPrimary, &r.CCSecondary}) {
        EXPECT_EQ(e->Taken, 0);
        EXPECT_EQ(e->AdapterIndex, -1);
        EXPECT_EQ(e->RelayIp | e->RelayIp2 | e->PoolIp | e->NextHop, 0u);
        EXPECT_EQ(e->RelayPort | e->PoolPort, 0);
        EXPECT_FALSE(e->Algorithm.IsNotNull());
    }
}

TEST_F(RuleMatchInfoTest, TakenPairsGoBackToThePoolOfTheirKind) {
    {
        RuleMatchInfo r;
        r.CCPrimary.Taken = 1;
        r.CCPrimary.PoolIp = 0x0A000001;
        r.CCPrimary.PoolPort = 4000;
        r.CCSecondary.PoolIp = 0x0A000002; // not taken: nothing given back
        r.CCSecondary.PoolPort = 4001;
    }
    ASSERT_EQ(m_Pools.m_Released.size(), 1u);
    EXPECT_EQ(m_Pools.m_Released[0], std::make_tuple(uint8_t(1), 0x0A000001u, uint16_t(4000)));
    {
        CCRedirectEntry e(0);
        e.Taken = 1;
        e.PoolIp = 7;
        e.PoolPort = 8;
    }
    ASSERT_EQ(m_Pools.m_Released.size(), 2u);
    EXPECT_EQ(m_Pools.m_Released[1], std::make_tuple(uint8_t(0), 7u, uint16_t(8)));
}

TEST_F(RuleMatchInfoTest, CopyCopiesEveryField) {
    RuleMatchInfo a;
    a.Verdict = 0;
    a.RuleName = "r";
    a.CCPrimary.Algorithm = CQelString("cubic\0relay", 11);
    a.CCPrimary.SrcMac[5] = 9;
    a.CCPrimary.Take(0x01000005, 2005);
    {
        RuleMatchInfo b(a);
        EXPECT_EQ(b.Verdict, 0);
        EXPECT_EQ(b.RuleName, "r");
        EXPECT_EQ(b.CCPrimary.Algorithm.Length(), 11);
        EXPECT_EQ(b.CCPrimary.SrcMac[5], 9);
        EXPECT_EQ(b.CCPrimary.Taken, 1);
        EXPECT_EQ(b.CCPrimary.PoolPort, 2005);
        EXPECT_FALSE(b.CCPrimary.OwnsPair());
        EXPECT_TRUE(a.CCPrimary.OwnsPair());
    }
    EXPECT_TRUE(m_Pools.m_Released.empty()) << "a copy's end gives its original's pair back";
}

// A pair taken once goes back once, however the record holding it was
// copied or assigned: a second record could else be handed a pair in use.
TEST_F(RuleMatchInfoTest, APairGoesBackOnceWhateverCopiesWereMade) {
    const auto pair = std::make_tuple(uint8_t(1), 0x01000007u, uint16_t(2007));
    struct Case {
        const char* name;
        void (*run)(RuleMatchInfo& owner);
    } cases[] = {
        {"a copy ends first", [](RuleMatchInfo& o) { RuleMatchInfo copy(o); }},
        {"a copy outlives nothing but is assigned over",
         [](RuleMatchInfo& o) {
             RuleMatchInfo copy(o);
             copy = RuleMatchInfo();
         }},
        {"a fresh record assigned from the owner",
         [](RuleMatchInfo& o) {
             RuleMatchInfo other;
             other = o;
         }},
        {"the owner assigned from its own copy", [](RuleMatchInfo& o) { o = RuleMatchInfo(o); }},
        {"the entry copied and assigned alone",
         [](RuleMatchInfo& o) {
             CCRedirectEntry e(o.CCPrimary);
             CCRedirectEntry f(1);
             f = e;
             e = f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Pools.m_Released.clear();
        {
            RuleMatchInfo owner;
            owner.CCPrimary.Take(0x01000007, 2007);
            c.run(owner);
            EXPECT_TRUE(m_Pools.m_Released.empty());
            EXPECT_TRUE(owner.CCPrimary.OwnsPair());
        }
        ASSERT_EQ(m_Pools.m_Released.size(), 1u);
        EXPECT_EQ(m_Pools.m_Released[0], pair);
    }
}

TEST_F(RuleMatchInfoTest, AssigningOverAnOwnedPairGivesItBackAndReleaseIsOnce) {
    {
        RuleMatchInfo a, b;
        a.CCSecondary.Take(0x01010001, 2001);
        b.CCSecondary.Take(0x01010002, 2002);
        a = b; // a's own pair goes back now; b's stays b's
        ASSERT_EQ(m_Pools.m_Released.size(), 1u);
        EXPECT_EQ(m_Pools.m_Released[0], std::make_tuple(uint8_t(0), 0x01010001u, uint16_t(2001)));
        EXPECT_FALSE(a.CCSecondary.OwnsPair());
        EXPECT_EQ(a.CCSecondary.PoolIp, 0x01010002u);
    }
    ASSERT_EQ(m_Pools.m_Released.size(), 2u);
    EXPECT_EQ(m_Pools.m_Released[1], std::make_tuple(uint8_t(0), 0x01010002u, uint16_t(2002)));
    m_Pools.m_Released.clear();
    {
        CCRedirectEntry e(1);
        e.Take(5, 6);
        e.ReleasePair();
        e.ReleasePair();
        EXPECT_EQ(e.Taken, 0);
        // a copy made before the release never gives the pair back
        CCRedirectEntry f(1);
        f.Take(7, 8);
        CCRedirectEntry g(f);
        g.ReleasePair();
        EXPECT_EQ(f.Taken, 1);
    }
    ASSERT_EQ(m_Pools.m_Released.size(), 2u);
    EXPECT_EQ(m_Pools.m_Released[0], std::make_tuple(uint8_t(1), 5u, uint16_t(6)));
    EXPECT_EQ(m_Pools.m_Released[1], std::make_tuple(uint8_t(1), 7u, uint16_t(8)));
}

TEST_F(RuleMatchInfoTest, WithoutPoolsAReleaseGoesNowhere) {
    ZtInstallAddressPortPools(nullptr);
    CCRedirectEntry e(1);
    e.Taken = 1;
}

} // namespace
