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
    a.CCPrimary.Taken = 1;
    RuleMatchInfo b(a);
    EXPECT_EQ(b.Verdict, 0);
    EXPECT_EQ(b.RuleName, "r");
    EXPECT_EQ(b.CCPrimary.Algorithm.Length(), 11);
    EXPECT_EQ(b.CCPrimary.SrcMac[5], 9);
    EXPECT_EQ(b.CCPrimary.Taken, 1);
    b.CCPrimary.Taken = 0; // one owner of the pair
    a.CCPrimary.Taken = 0;
}

TEST_F(RuleMatchInfoTest, WithoutPoolsAReleaseGoesNowhere) {
    ZtInstallAddressPortPools(nullptr);
    CCRedirectEntry e(1);
    e.Taken = 1;
}

} // namespace
