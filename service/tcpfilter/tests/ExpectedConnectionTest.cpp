// The rule of an expected data connection, built from the control
// connection's match: what is copied in the control connection's own
// direction and what is inverted, cleared or exchanged in the opposite one,
// for the FTP and the IRC forms.

#include <gtest/gtest.h>

#include "service/tcpfilter/ExpectedConnection.h"

namespace {
RuleMatchInfo Control() {
    RuleMatchInfo c;
    c.Verdict = RuleMatchInfo::eAllow;
    c.RuleName = "Lan out";
    c.ProtocolName = "FTP";
    c.Filter = "FTP";
    c.HasFilter = 1;
    c.UserId = 12;
    c.UserLookupIp = 0x0a000005;
    c.HasJournal = 1;
    c.JournalName = "j1";
    c.JournalIfaceNotPrimary = 0;
    c.NatSet = 1;
    c.NatIpValid = 1;
    c.NatIp = 0xc6336401;
    c.XmitToAdapterSet = 1;
    c.XmitToAdapter = "wan0";
    c.GatewayIp = 0xc6336402;
    c.KeepSourceAdapter = 1;
    c.UserOnFinalIp = 1;
    c.ValidUserOnFinalIp = 1;
    c.ReverseNat = 1;
    c.ShaperLevelNotPrimary = 0;
    c.Shaper = "office";
    c.Bidirectional = 0;
    c.CCPrimary.Algorithm = "cubic";
    c.CCSecondary.Algorithm = "bbr";
    return c;
}

TEST(ExpectedConnection, DataConnectionRule) {
    CExpectedConnection e;
    e.m_RealIp = 0x0a000005;
    e.m_RealPort = 40000;
    const RuleMatchInfo control = Control();
    struct Case {
        const char* what;
        bool same;
        const char* protocol;
        bool nat;
        const char* adapter;
    } cases[] = {
        {"FTP passive", true, "FTP-Data", true, "lan0"},
        {"FTP active, SYN on the control rule's adapter", false, "FTP-Data", true, "wan0"},
        {"FTP active, SYN elsewhere", false, "FTP-Data", true, "lan0"},
        {"IRC offer to the outside", false, "IRC-Data", false, "wan0"},
        {"IRC offer reaching the client", true, "IRC-Data", false, "wan0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuleMatchInfo r;
        MakeDataConnRule(e, control, r, c.adapter, c.same, c.protocol, c.nat, 0x0a000001, "test");
        EXPECT_EQ(r.Verdict, RuleMatchInfo::eAllow);
        EXPECT_STREQ(r.RuleName.CStr(), "Lan out");
        EXPECT_STREQ(r.ProtocolName.CStr(), c.protocol);
        EXPECT_STREQ(r.Filter.CStr(), c.protocol);
        EXPECT_EQ(r.HasFilter, 0);
        EXPECT_EQ(r.UserId, 12);
        EXPECT_EQ(r.UserLookupIp, 0x0a000005u);
        EXPECT_STREQ(r.JournalName.CStr(), "j1");
        EXPECT_STREQ(r.Shaper.CStr(), "office");
        EXPECT_EQ(r.Bidirectional, 0);
        EXPECT_TRUE(r.RedirectIpSet && r.RedirectPortSet);
        EXPECT_EQ(r.RedirectIp, 0x0a000005u);
        EXPECT_EQ(r.RedirectPort, 40000);
        EXPECT_EQ(r.CCPrimary.Taken, 0);
        if (c.same) {
            EXPECT_EQ(r.JournalIfaceNotPrimary, 0);
            EXPECT_EQ(r.NatSet, 1);
            EXPECT_EQ(r.NatIpValid, 1);
            EXPECT_EQ(r.NatIp, 0xc6336401u);
            EXPECT_STREQ(r.XmitToAdapter.CStr(), "wan0");
            EXPECT_EQ(r.GatewayIp, 0xc6336402u);
            EXPECT_EQ(r.KeepSourceAdapter, 1);
            EXPECT_EQ(r.UserOnFinalIp, 1);
            EXPECT_EQ(r.ValidUserOnFinalIp, 1);
            EXPECT_EQ(r.ReverseNat, 1);
            EXPECT_EQ(r.ShaperLevelNotPrimary, 0);
            EXPECT_STREQ(r.CCPrimary.Algorithm.CStr(), "cubic");
            EXPECT_STREQ(r.CCSecondary.Algorithm.CStr(), "bbr");
            continue;
        }
        EXPECT_EQ(r.JournalIfaceNotPrimary, 1);
        EXPECT_EQ(r.NatSet, c.nat ? 1 : 0);
        EXPECT_EQ(r.NatIpValid, 0);
        EXPECT_EQ(r.NatIp, c.nat ? 0x0a000001u : 0u);
        EXPECT_EQ(r.XmitToAdapterSet, 0);
        EXPECT_EQ(r.GatewayIp, 0u);
        EXPECT_EQ(r.KeepSourceAdapter, std::string(c.adapter) == "wan0" ? 1 : 0);
        EXPECT_EQ(r.UserOnFinalIp, 0);
        EXPECT_EQ(r.ValidUserOnFinalIp, 0);
        EXPECT_EQ(r.ReverseNat, 0);
        EXPECT_EQ(r.ShaperLevelNotPrimary, 1);
        EXPECT_STREQ(r.CCPrimary.Algorithm.CStr(), "bbr");
        EXPECT_STREQ(r.CCSecondary.Algorithm.CStr(), "cubic");
    }
}
} // namespace
