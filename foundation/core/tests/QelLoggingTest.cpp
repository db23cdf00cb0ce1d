#include "foundation/core/QelLogging.h"

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelWin32Lock.h"
#include "platform/Clock.h"
#include "foundation/core/tests/SyncTestSupport.h"

namespace {

struct CSinkRow {
    std::string m_Line;
    LogColorPair m_Color;
};
std::vector<CSinkRow> g_Rows;

int32_t TestSink(CProtocolListData*, const CQelString& line) {
    g_Rows.push_back({std::string(line.CStr(), size_t(line.Length())), GetLogColor()});
    return int32_t(g_Rows.size());
}

} // namespace

TEST(QelLoggingTest, KindsChooseTheBackground) {
    const std::pair<unsigned, int32_t> cases[] = {{0, -1},       {1, 0xAAAAFF}, {2, 0xAAFFAA},
                                                  {3, 0xFFAAAA}, {4, 0x64FFFF}, {5, 0x00AAFF},
                                                  {6, 0xAAFF00}, {7, 0xFFAA00}, {8, -1}};
    for (auto [kind, back] : cases) {
        SCOPED_TRACE(kind);
        LogColorPair saved;
        SetLogColor(saved, kind);
        EXPECT_EQ(GetLogColor(), (LogColorPair{back, -1}));
        EXPECT_FALSE(FreeForOthers(g_QelGlobalLock));
        RestoreLogColor(saved);
        EXPECT_EQ(GetLogColor(), (LogColorPair{-1, -1}));
    }
    EXPECT_TRUE(FreeForOthers(g_QelGlobalLock));
}

TEST(QelLoggingTest, NestedScopesRestoreTheirOuterColours) {
    LogColorPair outer, inner, rgb;
    SetLogColor(outer, 1);
    SetLogColor(inner, 3);
    EXPECT_EQ(GetLogColor(), (LogColorPair{0xFFAAAA, -1}));
    EXPECT_EQ(inner, (LogColorPair{0xAAAAFF, -1}));
    RestoreLogColor(inner);
    EXPECT_EQ(GetLogColor(), (LogColorPair{0xAAAAFF, -1}));
    EXPECT_FALSE(FreeForOthers(g_QelGlobalLock));
    RestoreLogColor(outer);
    EXPECT_EQ(GetLogColor(), (LogColorPair{-1, -1}));
    SetLogColorRgb(rgb, 0x123456, 0x654321);
    EXPECT_EQ(GetLogColor(), (LogColorPair{0x123456, 0x654321}));
    RestoreLogColor(rgb);
    EXPECT_TRUE(FreeForOthers(g_QelGlobalLock));
}

TEST(QelLoggingTest, ScopeObjectIsLeftWhenAnExceptionPasses) {
    try {
        CQelLogColorScope scope(5);
        EXPECT_EQ(GetLogColor().m_Back, 0x00AAFF);
        throw std::runtime_error("write failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(GetLogColor(), (LogColorPair{-1, -1}));
    EXPECT_TRUE(FreeForOthers(g_QelGlobalLock));
}

TEST(QelLoggingTest, LinesReachTheSinkInTheScopesColours) {
    EXPECT_EQ(QelLogLine(nullptr, CQelString("dropped")), -1) << "no sink installed";
    QelSetLogSink(&TestSink);
    g_Rows.clear();
    {
        CQelLogColorScope scope(1);
        EXPECT_EQ(QelLogLine(nullptr, CQelString("Can't open ZT.xml")), 1);
    }
    QelSetLogSink(nullptr);
    ASSERT_EQ(g_Rows.size(), 1u);
    EXPECT_EQ(g_Rows[0].m_Line, "Can't open ZT.xml");
    EXPECT_EQ(g_Rows[0].m_Color, (LogColorPair{0xAAAAFF, -1}));
}

TEST(QelLoggingTest, LogPrintfHandsTheLineToTheSinkInTheScopesColours) {
    EXPECT_EQ(LogPrintf(nullptr, "dropped %d", 1), -1) << "no sink installed";
    QelSetLogSink(&TestSink);
    g_Rows.clear();
    {
        CQelLogColorScope scope(1);
        EXPECT_EQ(LogPrintf(nullptr, "Can't open %s: %d", "ZT.xml", 13), 1);
    }
    {
        CQelLogColorScope scope(-1, -1);
        EXPECT_EQ(LogPrintf(nullptr, "plain"), 2);
    }
    QelSetLogSink(nullptr);
    ASSERT_EQ(g_Rows.size(), 2u);
    EXPECT_EQ(g_Rows[0].m_Line, "Can't open ZT.xml: 13");
    EXPECT_EQ(g_Rows[0].m_Color, (LogColorPair{0xAAAAFF, -1}));
    EXPECT_EQ(g_Rows[1].m_Line, "plain");
    EXPECT_EQ(g_Rows[1].m_Color, (LogColorPair{-1, -1}));
}

namespace {

CQelString g_Traced;
int32_t TraceSink(CQelString text) {
    g_Traced = text;
    return 7;
}

} // namespace

TEST(QelLoggingTest, TracePrintfFormatsOnlyWithAHook) {
    EXPECT_EQ(QelTracePrintf(CQelString("%d"), 1), 0);
    g_QelTraceHook = &TraceSink;
    EXPECT_EQ(QelTracePrintf(CQelString("lock %S at %d"), CQelString("CMain::OnTimer()"), 12), 7);
    g_QelTraceHook = nullptr;
    EXPECT_TRUE(g_Traced == "lock CMain::OnTimer() at 12");
    g_Traced.Empty();
}

namespace {
// Standard error sent to a scratch file for the life of the object.
class CStderrToFile {
public:
    CStderrToFile() : m_Path(m_Folder.File("stderr")) {
        std::fflush(stderr);
        m_Saved = ::dup(2);
        int fd = ::open(m_Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CStderrToFile() {
        std::fflush(stderr);
        ::dup2(m_Saved, 2);
        ::close(m_Saved);
    }
    std::string Text() const { return m_Folder.ReadFile("stderr"); }

private:
    CScratchFolder m_Folder{CScratchFolder::eNone};
    std::string m_Path;
    int m_Saved = -1;
};
} // namespace

TEST(QelLoggingTest, StderrLinesOfAHolderOfTheGlobalLockAreWrittenWhenItLetsGo) {
    CStderrToFile err;
    QelWriteStderrLine("first");
    ASSERT_TRUE(QelFlushStderrLog(10000));
    EXPECT_EQ(err.Text(), "first\n") << "without the lock a line is handed on at once, with its line feed";
    ASSERT_EQ(QelNamedLock(g_QelGlobalLock, -1), 0);
    QelWriteStderrLine("second\n");
    QelWriteStderrLine("third");
    std::thread other([] {
        QelWriteStderrLine("other");
        QelFlushStderrLog(10000);
    });
    other.join();
    EXPECT_EQ(err.Text(), "first\nother\n");
    QelNamedUnLock(g_QelGlobalLock);
    ASSERT_TRUE(QelFlushStderrLog(10000));
    EXPECT_EQ(err.Text(), "first\nother\nsecond\nthird\n");
    EXPECT_EQ(QelStderrLinesDropped(), 0u);
}

namespace {
std::vector<std::string> g_ListRows;
int32_t ListSink(CProtocolListData*, const CQelString& line) {
    g_ListRows.emplace_back(line.CStr(), size_t(line.Length()));
    return int32_t(g_ListRows.size());
}
} // namespace

// Below the details level a detail line reaches the common log list alone,
// within the list's budget of lines a second; a program without a list
// sink does not even evaluate its arguments.
TEST(QelLoggingTest, LinesBelowTheLevelReachOnlyTheListWithinItsBudget) {
    CPlatformFakeClock clock;
    PlatformSetClock(&clock);
    const EQelLogLevel level = QelGetLogLevel();
    QelSetLogLevel(EQelLogLevel::eDecisions);
    QelSetLogSink(&TestSink);
    g_Rows.clear();
    g_ListRows.clear();
    int32_t evaluated = 0;
    const auto arg = [&] { return ++evaluated; };
    LogDetailPrintf(nullptr, "detail %d", arg());
    EXPECT_EQ(evaluated, 0) << "no list sink: nothing formatted";

    QelSetLogListSink(&ListSink);
    clock.AdvanceMs(5000); // a fresh second
    for (int32_t i = 0; i < 150; i++)
        LogDetailPrintf(nullptr, "detail %d", arg());
    EXPECT_FALSE(QelLogListTake()); // the engine's lines share the budget
    EXPECT_EQ(g_ListRows.size(), size_t(kQelLogListOnlyPerSecond));
    EXPECT_EQ(evaluated, int32_t(kQelLogListOnlyPerSecond)) << "lines past the budget are not formatted";
    EXPECT_EQ(g_ListRows.front(), "detail 1");
    EXPECT_TRUE(g_Rows.empty()) << "standard error's sink got a line below the level";
    clock.AdvanceMs(1000);
    ASSERT_TRUE(QelLogListTake()) << "the next second has a budget of its own";
    QelLogKindListPrintf(5, "kind %d", 5);
    EXPECT_EQ(g_ListRows.back(), "kind 5");
    // at the details level the line goes the usual way, to the sink
    QelSetLogLevel(EQelLogLevel::eDetails);
    LogDetailPrintf(nullptr, "detail %s", "written");
    ASSERT_EQ(g_Rows.size(), 1u);
    EXPECT_EQ(g_Rows[0].m_Line, "detail written");

    QelSetLogListSink(nullptr);
    QelSetLogSink(nullptr);
    QelSetLogLevel(level);
    PlatformSetClock(nullptr);
}
