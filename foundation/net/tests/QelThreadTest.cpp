#include "foundation/net/QelThread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/Thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// A body that pauses with Sleep until it is stopped; it counts its passes.
class CPausingThread : public CQelThread {
public:
    explicit CPausingThread(int32_t pauseMs, bool catchExit) : m_PauseMs(pauseMs), m_CatchExit(catchExit) {}
    ~CPausingThread() override { StopAndWait(); }
    int32_t Run() override {
        QelSetThreadName(-1, "CPausingThread");
        m_Name = PlatformGetThreadName(0);
        if (!m_CatchExit) {
            for (;;) {
                ++m_Passes;
                Sleep(m_PauseMs);
            }
        }
        try {
            for (;;) {
                ++m_Passes;
                Sleep(m_PauseMs);
            }
        } catch (eExitThread) {
            return 4;
        }
    }
    std::atomic<int> m_Passes{0};
    std::string m_Name;

private:
    int32_t m_PauseMs;
    bool m_CatchExit;
};

// A body that throws, returns at once, or runs on for a while without looking at the stop event.
class CPlainThread : public CQelThread {
public:
    enum Kind { eReturn, eThrowText, eThrowStd, eIgnoreStop };
    explicit CPlainThread(Kind kind) : m_Kind(kind) {}
    int32_t Run() override {
        switch (m_Kind) {
        case eReturn:
            return 17;
        case eThrowText:
            throw "failure";
        case eThrowStd:
            throw std::runtime_error("failure");
        case eIgnoreStop:
            g_Running.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            g_Ended.store(true);
            return 0;
        }
        return 0;
    }
    static std::atomic<bool> g_Running, g_Ended;

private:
    Kind m_Kind;
};
std::atomic<bool> CPlainThread::g_Running{false}, CPlainThread::g_Ended{false};

std::mutex g_LogMutex;
std::string g_Log;
void CaptureLog(const char* line) {
    std::lock_guard<std::mutex> hold(g_LogMutex);
    g_Log += line;
}

} // namespace

TEST(QelThreadTest, SleepingThreadStopsWhenAsked) {
    CPausingThread thread(1000, true);
    EXPECT_EQ(thread.ThreadId(), -1);
    EXPECT_EQ(thread.m_Point.load(), CQelThread::kNoPoint);
    ASSERT_TRUE(thread.Start());
    EXPECT_GT(thread.ThreadId(), 0);
    while (thread.m_Passes.load() == 0)
        std::this_thread::yield();
    auto asked = Clock::now();
    // A zero wait only sets the stop event.
    bool endedAtOnce = thread.Stop(0);
    EXPECT_TRUE(thread.Stop(5000));
    // Within a second of the request, with room for a loaded machine.
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));
    EXPECT_EQ(thread.ExitCode(), 4);
    EXPECT_EQ(thread.m_Passes.load(), 1);
    EXPECT_EQ(thread.m_Name, "CPausingThread");
    (void)endedAtOnce;
    // Once stopped, Sleep throws at once.
    EXPECT_THROW(thread.Sleep(10000), eExitThread);
    EXPECT_TRUE(thread.WaitFinished(0));
}

TEST(QelThreadTest, SleepReturnsTimeoutWhileRunning) {
    CPausingThread thread(20, true);
    ASSERT_TRUE(thread.Start());
    while (thread.m_Passes.load() < 3)
        std::this_thread::yield();
    EXPECT_FALSE(thread.WaitFinished(0));
    EXPECT_EQ(thread.ExitCode(), CQelThread::kStillActive);
    EXPECT_EQ(thread.StopAndWait(), 0);
    EXPECT_EQ(thread.ExitCode(), 4);
}

TEST(QelThreadTest, ExitCodes) {
    struct Case {
        CPlainThread::Kind m_Kind;
        int32_t m_Code;
    } cases[] = {{CPlainThread::eReturn, 17}, {CPlainThread::eThrowText, -1}, {CPlainThread::eThrowStd, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.m_Kind));
        CPlainThread thread(c.m_Kind);
        ASSERT_TRUE(thread.Start());
        EXPECT_TRUE(thread.WaitFinished(10000));
        EXPECT_EQ(thread.ExitCode(), c.m_Code);
        EXPECT_FALSE(thread.Start()); // an object runs once
    }
    // eExitThread that leaves the body ends the thread with -1 as well.
    CPausingThread uncaught(1000, false);
    ASSERT_TRUE(uncaught.Start());
    EXPECT_TRUE(uncaught.Stop(10000));
    EXPECT_EQ(uncaught.ExitCode(), -1);
}

TEST(QelThreadTest, NeverStartedThread) {
    CPlainThread thread(CPlainThread::eReturn);
    EXPECT_FALSE(thread.Stop(1000));
    EXPECT_TRUE(thread.WaitFinished(0));
    EXPECT_EQ(thread.StopAndWait(), 0);
    EXPECT_EQ(thread.ExitCode(), CQelThread::kStillActive);
}

// The base destructor waits for a thread that outlives its wait, and logs it,
// instead of freeing the object under it.
TEST(QelThreadTest, DestructorWaitsForThreadStillRunning) {
    CQelThread::SetDestroyWaitMs(50);
    CQelThread::SetLogHook(&CaptureLog);
    CPlainThread::g_Ended.store(false);
    {
        auto* thread = new CPlainThread(CPlainThread::eIgnoreStop);
        ASSERT_TRUE(thread->Start());
        // Deleted while its body runs: the fault owners avoid by stopping first.
        while (!CPlainThread::g_Running.load())
            std::this_thread::yield();
        delete thread;
    }
    EXPECT_TRUE(CPlainThread::g_Ended.load());
    {
        std::lock_guard<std::mutex> hold(g_LogMutex);
        EXPECT_NE(g_Log.find("still running 50 ms after it was told to stop"), std::string::npos) << g_Log;
        g_Log.clear();
    }
    // A thread that ends in time leaves no line.
    {
        CPausingThread quick(1000, true);
        ASSERT_TRUE(quick.Start());
    }
    std::lock_guard<std::mutex> hold(g_LogMutex);
    EXPECT_EQ(g_Log, "");
    CQelThread::SetLogHook(nullptr);
    CQelThread::SetDestroyWaitMs(CQelThread::kDestroyWaitMs);
}

TEST(QelThreadTest, NamesOtherThreads) {
    CPausingThread thread(1000, true);
    ASSERT_TRUE(thread.Start());
    while (thread.m_Passes.load() == 0)
        std::this_thread::yield();
    QelSetThreadName(thread.ThreadId(), "a-rather-long-thread-name");
    EXPECT_EQ(PlatformGetThreadName(uint32_t(thread.ThreadId())), "a-rather-long-t");
}
