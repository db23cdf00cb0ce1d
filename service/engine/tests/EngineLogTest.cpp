// The engine's log lines: the level decides before anything is formatted,
// and below the details level each call site is held to its rate.
#include "service/engine/base/EngineLog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"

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
        if (c.m_bWritten)
            EXPECT_EQ(g_Lines[0], "Deny udp connection 10.0.0.1:1 --> 10.0.0.2:2 by rule\n");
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
