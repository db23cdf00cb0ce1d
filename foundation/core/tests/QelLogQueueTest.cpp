// The log's writer queue, the per-reason limit, the levels, and the lines
// formatted after the global named lock is let go. Threaded: runs under
// ThreadSanitizer too.
#include "foundation/core/QelLogQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelLogRateLimit.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Lock.h"

namespace {

// A writer that keeps what it is given, and can be made to hang as a journal
// that is behind does.
class CRecordingWriter {
public:
    void Write(std::string_view text) {
        std::unique_lock<std::mutex> hold(m_Lock);
        ++m_Calls;
        m_Entered.notify_all();
        m_Open.wait(hold, [&] { return !m_bShut; });
        m_Text.append(text);
    }
    void Shut() {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_bShut = true;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            m_bShut = false;
        }
        m_Open.notify_all();
    }
    void WaitForCall(int32_t n) {
        std::unique_lock<std::mutex> hold(m_Lock);
        m_Entered.wait(hold, [&] { return m_Calls >= n; });
    }
    std::string Text() {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Text;
    }
    int32_t Calls() {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Calls;
    }
    CQelLogQueue::Writer Fn() {
        return [this](std::string_view text) { Write(text); };
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Open, m_Entered;
    bool m_bShut = false;
    int32_t m_Calls = 0;
    std::string m_Text;
};

std::string Lines(int32_t from, int32_t to) {
    std::string text;
    for (int32_t i = from; i < to; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

} // namespace

TEST(LogQueueTest, AHangingWriterCostsTheLoggersNothingAndTheLossIsCountedAndReported) {
    CRecordingWriter writer;
    writer.Shut();
    CQelLogQueue queue(writer.Fn(), 10, 1 << 20);
    ASSERT_TRUE(queue.Push("line 0\n"));
    writer.WaitForCall(1); // the writer holds line 0 and hangs
    int32_t accepted = 0;
    for (int32_t i = 1; i <= 100; ++i)
        accepted += queue.Push("line " + std::to_string(i) + "\n") ? 1 : 0;
    EXPECT_EQ(accepted, 10) << "ten lines wait, the rest are dropped at once";
    EXPECT_EQ(queue.Dropped(), 90u);
    EXPECT_FALSE(queue.Flush(50)) << "the writer still hangs";
    writer.Open();
    ASSERT_TRUE(queue.Flush(10000));
    EXPECT_EQ(writer.Text(), Lines(0, 11) + CQelLogQueue::DroppedLine(90))
        << "the lines kept their order, and the count of the lost ones follows them";
    ASSERT_TRUE(queue.Push("line 101\n"));
    ASSERT_TRUE(queue.Flush(10000));
    EXPECT_EQ(writer.Text(), Lines(0, 11) + CQelLogQueue::DroppedLine(90) + "line 101\n")
        << "a loss is reported once";
}

TEST(LogQueueTest, TheBytesWaitingAreBoundedTooAndABatchCountsItsLines) {
    CRecordingWriter writer;
    writer.Shut();
    CQelLogQueue queue(writer.Fn(), 1000, 64);
    ASSERT_TRUE(queue.Push("first\n"));
    writer.WaitForCall(1);
    EXPECT_TRUE(queue.Push(std::string(40, 'a') + "\n"));
    EXPECT_FALSE(queue.Push("one\ntwo\nthree\n" + std::string(20, 'b') + "\n")) << "64 bytes would be passed";
    EXPECT_TRUE(queue.Push("short\n"));
    EXPECT_EQ(queue.Dropped(), 4u) << "the dropped text held four lines";
    writer.Open();
    ASSERT_TRUE(queue.Flush(10000));
    EXPECT_EQ(writer.Text(), "first\n" + std::string(40, 'a') + "\nshort\n" + CQelLogQueue::DroppedLine(4));
}

TEST(LogQueueTest, LinesOfManyThreadsAllArriveEachThreadsInItsOrder) {
    CRecordingWriter writer;
    constexpr int32_t kThreads = 4, kLines = 2000;
    {
        CQelLogQueue queue(writer.Fn(), kThreads * kLines, 16 << 20);
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < kThreads; ++t)
            threads.emplace_back([&queue, t] {
                for (int32_t i = 0; i < kLines; ++i)
                    queue.Push(std::to_string(t) + " " + std::to_string(i) + "\n", i % 7 != 0);
            });
        for (auto& t : threads)
            t.join();
        queue.Wake();
        EXPECT_EQ(queue.Dropped(), 0u);
    } // the destructor writes what waits
    std::string text = writer.Text();
    std::vector<int32_t> next(kThreads, 0);
    size_t at = 0, lines = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        int32_t t = std::stoi(text.substr(at));
        int32_t i = std::stoi(text.substr(text.find(' ', at) + 1));
        ASSERT_EQ(i, next[size_t(t)]) << "thread " << t << " out of order";
        ++next[size_t(t)];
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(lines, size_t(kThreads * kLines));
}

TEST(LogQueueTest, LinesOfAStreamAreWrittenInBatches) {
    // One line every 200 microseconds: each would find the writer idle and
    // wake it, but a writer that gathers after a write takes them a few
    // milliseconds' worth at a time.
    CRecordingWriter writer;
    CQelLogQueue queue(writer.Fn(), 10000, 1 << 20);
    constexpr int32_t kLines = 200;
    for (int32_t i = 0; i < kLines; ++i) {
        ASSERT_TRUE(queue.Push("line " + std::to_string(i) + "\n"));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(queue.Flush(10000));
    EXPECT_EQ(writer.Text(), Lines(0, kLines));
    EXPECT_LT(writer.Calls(), kLines / 4) << "the lines were written in batches";
}

TEST(LogQueueTest, AFlushAndTheEndCutTheGatheringShortAndAHalfFullQueueIsWrittenAtOnce) {
    // A writer that gathers for ten minutes: a flush, the end or a crowded
    // queue that waited for the gathering would hang the test.
    CRecordingWriter writer;
    {
        CQelLogQueue queue(writer.Fn(), 8, 1 << 20, 600000);
        ASSERT_TRUE(queue.Push("line 0\n"));
        writer.WaitForCall(1); // written at once: the writer was idle; now it gathers
        ASSERT_TRUE(queue.Push("line 1\n"));
        ASSERT_TRUE(queue.Flush(-1));
        EXPECT_EQ(writer.Text(), Lines(0, 2));
        writer.WaitForCall(2);
        for (int32_t i = 2; i < 6; ++i) // the fourth of these fills half the queue
            ASSERT_TRUE(queue.Push("line " + std::to_string(i) + "\n"));
        writer.WaitForCall(3);
        ASSERT_TRUE(queue.Push("line 6\n"));
    } // the end writes line 6
    EXPECT_EQ(writer.Text(), Lines(0, 7));
}

TEST(LogRateLimitTest, EachReasonHasABurstThenASteadyRateAndTheHeldLinesAreCounted) {
    CQelLogRateLimit limit(2, 3); // 2 lines a second after a burst of 3
    struct Step {
        uintptr_t m_Reason;
        uint32_t m_Ms;
        bool m_bAllowed;
        uint64_t m_Held; // told with an allowed line
    };
    const Step steps[] = {
        {1, 0, true, 0},     {1, 0, true, 0},      {1, 0, true, 0},
        {1, 0, false, 0},    {1, 100, false, 0},   {2, 100, true, 0}, // another reason has its own burst
        {1, 499, false, 0},  {1, 500, true, 3},                       // one line's worth after 500 ms
        {1, 501, false, 0},  {1, 60000, true, 1},  {1, 60000, true, 0},
        {1, 60000, true, 0}, {1, 60000, false, 0}, // a long pause refills only the burst
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "reason " << s.m_Reason << " at " << s.m_Ms);
        uint64_t held = 99;
        EXPECT_EQ(limit.Allow(s.m_Reason, s.m_Ms, &held), s.m_bAllowed);
        if (s.m_bAllowed) {
            EXPECT_EQ(held, s.m_Held);
        }
    }
    EXPECT_EQ(limit.HeldBack(), 5u);
}

TEST(LogRateLimitTest, TheTickMayWrapAndManyReasonsShareTheTable) {
    CQelLogRateLimit limit(1000, 1);
    uint32_t t = 0xFFFFFFF0u;
    EXPECT_TRUE(limit.Allow(7, t, nullptr));
    EXPECT_FALSE(limit.Allow(7, t, nullptr));
    EXPECT_TRUE(limit.Allow(7, t + 0x20, nullptr)) << "32 ms later, across the wrap";
    for (uintptr_t r = 100; r < 5000; ++r)
        ASSERT_TRUE(limit.Allow(r, t + 0x20, nullptr)) << "a new reason starts with its burst: " << r;
}

TEST(LogLevelTest, NamesAndNumbersParse) {
    const std::pair<const char*, int32_t> cases[] = {
        {"errors", 1}, {"Decisions", 2}, {"DETAILS", 3}, {"1", 1},      {"3", 3},
        {"0", 0},      {"4", 0},         {"", 0},        {"detail", 0},
    };
    for (auto [text, level] : cases) {
        SCOPED_TRACE(text);
        EQelLogLevel parsed = EQelLogLevel::eDetails;
        EXPECT_EQ(QelParseLogLevel(text, &parsed), level != 0);
        if (level) {
            EXPECT_EQ(int32_t(parsed), level);
        }
    }
    EXPECT_STREQ(QelLogLevelName(EQelLogLevel::eDecisions), "decisions");
}

namespace {

struct CSeen {
    std::string m_Line;
};
std::vector<CSeen> g_Seen;
int32_t g_Formats = 0;

int32_t SeenSink(CProtocolListData*, const CQelString& line) {
    g_Seen.push_back({std::string(line.CStr(), size_t(line.Length()))});
    return 1;
}

CQelString Counted(const char* text) {
    ++g_Formats;
    return CQelString(text);
}

class LogKindTest : public testing::Test {
protected:
    void SetUp() override {
        g_Seen.clear();
        g_Formats = 0;
        QelSetLogSink(&SeenSink);
    }
    void TearDown() override {
        QelSetLogSink(nullptr);
        QelSetLogLevel(EQelLogLevel::eDetails);
    }
};

} // namespace

TEST_F(LogKindTest, DetailLinesAreNeitherEvaluatedNorFormattedBelowTheDetailsLevel) {
    QelSetLogLevel(EQelLogLevel::eDecisions);
    EXPECT_EQ(LogDetailPrintf(nullptr, "%S", Counted("hidden")), -1);
    EXPECT_EQ(g_Formats, 0);
    EXPECT_TRUE(g_Seen.empty());
    QelSetLogLevel(EQelLogLevel::eDetails);
    EXPECT_EQ(LogDetailPrintf(nullptr, "%S", Counted("shown")), 1);
    EXPECT_EQ(g_Formats, 1);
    ASSERT_EQ(g_Seen.size(), 1u);
    EXPECT_EQ(g_Seen[0].m_Line, "shown");
}
