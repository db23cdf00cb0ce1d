// The engine's log lines: the level decides before anything is formatted,
// and below the details level each call site is held to its rate.
#include "service/records/base/EngineLog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelWin32Lock.h"
#include "platform/Clock.h"
#include "service/engine/frame/PacketLock.h"
#include "service/engine/core/PacketLog.h"

namespace {

std::vector<std::string> g_Lines;
int32_t g_Formats = 0;

int32_t Sink(CProtocolListData*, const CQelString& line) {
    g_Lines.emplace_back(line.CStr(), size_t(line.Length()));
    return 1;
}

// Stands for the connection and rule texts the call sites format.
CQelString ConnectionText() {
    ++g_Formats;
    return CQelString("10.0.0.1:1 --> 10.0.0.2:2");
}

class EngineLogTest : public testing::Test {
protected:
    void SetUp() override {
        g_Lines.clear();
        g_Formats = 0;
        QelSetLogSink(&Sink);
        PlatformSetClock(&m_Clock);
    }
    void TearDown() override {
        PlatformSetClock(nullptr);
        QelSetLogSink(nullptr);
        QelSetLogLevel(EQelLogLevel::eDetails);
    }
    CPlatformFakeClock m_Clock;
};

} // namespace

TEST_F(EngineLogTest, TheLevelIsCheckedBeforeTheArgumentsAreFormatted) {
    struct Case {
        EQelLogLevel m_Level;
        unsigned m_Kind;
        bool m_bWritten;
    };
    const Case cases[] = {
        {EQelLogLevel::eErrors, 1, true},     {EQelLogLevel::eErrors, 2, false},
        {EQelLogLevel::eErrors, 3, false},    {EQelLogLevel::eDecisions, 1, true},
        {EQelLogLevel::eDecisions, 2, true},  {EQelLogLevel::eDecisions, 3, false},
        {EQelLogLevel::eDecisions, 5, false}, {EQelLogLevel::eDecisions, 0, false},
        {EQelLogLevel::eDetails, 0, true},    {EQelLogLevel::eDetails, 3, true},
        {EQelLogLevel::eDetails, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << int32_t(c.m_Level) << ", kind " << c.m_Kind);
        QelSetLogLevel(c.m_Level);
        g_Lines.clear();
        g_Formats = 0;
        m_Clock.AdvanceMs(60000); // the site's rate is not what is tested here
        ZeLog(c.m_Kind, "Deny udp connection %s by %s\n", ConnectionText().CStr(), "rule");
        EXPECT_EQ(g_Formats, c.m_bWritten ? 1 : 0);
        ASSERT_EQ(g_Lines.size(), c.m_bWritten ? 1u : 0u);
        if (c.m_bWritten) {
            EXPECT_EQ(g_Lines[0], "Deny udp connection 10.0.0.1:1 --> 10.0.0.2:2 by rule\n");
        }
    }
}

TEST_F(EngineLogTest, BelowTheDetailsLevelACallSiteWritesABurstThenItsRateAndTellsWhatItHeldBack) {
    QelSetLogLevel(EQelLogLevel::eDecisions);
    auto refuse = [](int32_t i) { ZeLog(1, "refused frame %d\n", i); };
    for (int32_t i = 0; i < 150; ++i)
        refuse(i);
    ASSERT_EQ(g_Lines.size(), 100u) << "a burst of 100";
    EXPECT_EQ(g_Lines.back(), "refused frame 99\n");
    ZeLog(1, "another reason\n");
    ASSERT_EQ(g_Lines.size(), 101u) << "each call site has a limit of its own";
    m_Clock.AdvanceMs(1000);
    g_Lines.clear();
    for (int32_t i = 150; i < 200; ++i)
        refuse(i);
    ASSERT_EQ(g_Lines.size(), 21u) << "20 a second, and the note of what was held back";
    EXPECT_EQ(g_Lines[0], "(50 lines like the next were not written: too many at once)\n");
    EXPECT_EQ(g_Lines[1], "refused frame 150\n");

    QelSetLogLevel(EQelLogLevel::eDetails);
    g_Lines.clear();
    for (int32_t i = 0; i < 150; ++i)
        refuse(i);
    EXPECT_EQ(g_Lines.size(), 150u) << "the details level writes every line";
}

namespace {

RuleMatchInfo WebRule() {
    RuleMatchInfo m;
    m.RuleName = "web";
    m.ProtocolName = "http";
    m.SourceAdapterName = "LAN";
    m.DestinationAdapterName = "WAN";
    return m;
}

CTcpHashKey ClientKey(uint16_t port) {
    return CTcpHashKey{0x0A000001u, 0x0A000002u, port, 80};
}

std::string AllowLine(int32_t port, const char* rule = "web") {
    return "Allow tcp route connection 10.0.0.1:" + std::to_string(port) +
           " --> 10.0.0.2:80, source adapter = LAN, destination adapter = WAN by rule: " + rule +
           ", protocol: http\n";
}

} // namespace

TEST_F(EngineLogTest, APacketLockHoldersDecisionsAreWrittenFromCopiesInTheirOrderOnceItLetsGo) {
    QelSetLogLevel(EQelLogLevel::eDecisions);
    RuleMatchInfo m = WebRule();
    CTcpHashKey key{0x0A000001u, 0x0A000002u, 1000, 80};
    CZePacketLock lock("EngineLogTest");
    lock.Lock();
    ZeLogDecision(2, "Allow tcp %s connection %s by %s\n", "route", key, m);
    ZeLog(1, "tcp: deny\n");
    m.RuleName = "changed after the decision";
    key.port_a = 9;
    EXPECT_TRUE(g_Lines.empty()) << "nothing is written while the lock is held";
    lock.UnLock();
    ASSERT_EQ(g_Lines.size(), 2u);
    EXPECT_EQ(g_Lines[0], AllowLine(1000));
    EXPECT_EQ(g_Lines[1], "tcp: deny\n") << "a later line stays behind the kept decision";

    g_Lines.clear();
    ZeLogDecision(1, "Deny tcp %s connection %s by %s\n", "send", key, m);
    ASSERT_EQ(g_Lines.size(), 1u) << "without the lock a decision is written at once";
    EXPECT_EQ(g_Lines[0], "Deny tcp send connection 10.0.0.1:9 --> 10.0.0.2:80, source adapter = LAN, "
                          "destination adapter = WAN by rule: changed after the decision, protocol: http\n");

    g_Lines.clear();
    QelSetLogLevel(EQelLogLevel::eErrors);
    lock.Lock();
    ZeLogDecision(2, "Allow tcp %s connection %s by %s\n", "route", key, m);
    lock.UnLock();
    EXPECT_TRUE(g_Lines.empty()) << "a level that does not write the kind keeps nothing";
}

TEST_F(EngineLogTest, KeptDecisionsUnderAnOuterHoldAreWrittenWhenThePacketLockEndsAndTheirNumberIsBounded) {
    QelSetLogLevel(EQelLogLevel::eDetails); // no rate limit: every line counts
    const RuleMatchInfo m = WebRule();
    ASSERT_EQ(QelNamedLock(g_QelGlobalLock, -1), 0);
    {
        CZePacketLock lock("EngineLogTest");
        lock.Lock();
        ZeLogDecision(2, "Allow tcp %s connection %s by %s\n", "route", ClientKey(7), m);
        lock.UnLock();
        EXPECT_TRUE(g_Lines.empty()) << "the outer holder still holds the lock";
    }
    ASSERT_EQ(g_Lines.size(), 1u) << "the packet lock's end writes what it kept";
    EXPECT_EQ(g_Lines[0], AllowLine(7));
    QelNamedUnLock(g_QelGlobalLock);

    g_Lines.clear();
    CZePacketLock lock("EngineLogTest");
    lock.Lock();
    for (uint16_t port = 1; port <= 600; ++port)
        ZeLogDecision(2, "Allow tcp %s connection %s by %s\n", "route", ClientKey(port), m);
    EXPECT_LE(g_Lines.size(), 600u - 1u) << "some wait for the release";
    EXPECT_GE(g_Lines.size(), 600u - 256u) << "at most 256 wait for one release";
    lock.UnLock();
    ASSERT_EQ(g_Lines.size(), 600u);
    for (uint16_t port = 1; port <= 600; ++port)
        ASSERT_EQ(g_Lines[port - 1], AllowLine(port)) << "in their order";
}
