// The thread base: start, stop and the exit codes; crash reports written to
// the exceptions file of the log folder (and never through a planted link);
// a fault or an exception in a thread does not end the process.
#include "service/engine/core/MyThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelThread.h"
#include "service/engine/tests/FakeDevice.h"
#include "tests/support/ScratchFolder.h"

namespace {

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A worker whose body does one of several things, under the fault filter.
class CTestThread : public CMyThread {
public:
    enum EWhat { eSleep, eFault, eThrow };
    explicit CTestThread(EWhat what) : m_What(what) {}
    EWhat m_What;
    uint32_t m_Result = 0;
    std::atomic<bool> m_Gate{false};

    static void Body(void* self) {
        auto* t = static_cast<CTestThread*>(self);
        try {
            if (t->m_What == eSleep) {
                while (!t->m_Gate) // busy: the stop event is not looked at yet
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                for (;;)
                    t->Sleep(1000);
            } else if (t->m_What == eFault) {
                t->m_Point = 7;
                volatile uintptr_t bad = 0x10;
                volatile int* p = reinterpret_cast<volatile int*>(bad);
                t->m_Result = uint32_t(*p);
            } else {
                t->m_Point = 12;
                throw std::runtime_error("bad state");
            }
        } catch (const eExitThread&) {
            t->m_Result = 5;
        } catch (const std::exception& e) {
            CMyThread::ReportException("CMyPktThread_ZTSEFilter()", e.what(), t->m_Point);
            throw;
        }
    }
    static int Filter(const PlatformFaultRecord& r, void*) {
        return CMyThread::ExceptionFilter(r, "CMyCleaner_ZTSEFilter()", nullptr);
    }
    uint32_t Run() override {
        if (PlatformRunGuarded(Body, this, Filter, nullptr))
            return uint32_t(-1);
        return m_Result;
    }
};

TEST(MyThreadTest, StartStopAndExitCodes) {
    {
        CTestThread never(CTestThread::eSleep); // destroyed without a thread: at once
        EXPECT_FALSE(never.Stop(0));
    }
    CTestThread t(CTestThread::eSleep);
    ASSERT_TRUE(t.Start());
    EXPECT_NE(t.ThreadId(), 0xFFFFFFFFu);
    EXPECT_FALSE(t.Stop(0)) << "still running";
    EXPECT_TRUE(t.StopEvent().IsSet());
    t.m_Gate = true;
    EXPECT_TRUE(t.Stop(5000));
    EXPECT_EQ(t.ExitCode(), 5);
}

bool UnderAsan() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// A fault in a worker writes its report and ends the process: the thread
// may hold the global lock, so nothing may run on after it.
TEST(MyThreadTest, FaultWritesReportAndEndsTheProcess) {
    if (UnderAsan())
        GTEST_SKIP() << "the address sanitizer owns the fault signals";
    CScratchFolder home;
    EXPECT_EXIT(
        {
            // The second line comes while the log's writer gathers after
            // the first: the fault still gets it written.
            QelWriteStderrLine("a line before the fault");
            QelFlushStderrLog(-1);
            QelWriteStderrLine("the last line before the fault");
            CTestThread t(CTestThread::eFault);
            t.Start();
            t.Stop(5000);
            std::_Exit(0); // not reached: the fault ends the process first
        },
        ::testing::KilledBySignal(SIGSEGV), "the last line before the fault");
    std::string report = ReadAll(std::filesystem::path(home.Path()) / "Logs" / "exceptions.txt");
    EXPECT_NE(report.find(": ZTSvc: CMyCleaner_ZTSEFilter(): Exception code = c0000005, Address = "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("((ZTSEFilter=="), std::string::npos);
    EXPECT_NE(report.find("\r\nEXCEPTION_ACCESS_VIOLATION for data at 0x10 can not be read\r\n\r\n"),
              std::string::npos)
        << report;
}

TEST(MyThreadTest, ExceptionIsReportedWithItsPoint) {
    CScratchFolder home;
    CLogCapture log;
    CTestThread t(CTestThread::eThrow);
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.Stop(5000));
    EXPECT_EQ(t.ExitCode(), -1);
    EXPECT_TRUE(log.Has("catch(...) in CMyThread::Run0() for thread "));
    EXPECT_TRUE(log.Has(", point = 12"));
    std::string report = ReadAll(std::filesystem::path(home.Path()) / "Logs" / "exceptions.txt");
    EXPECT_NE(report.find("CMyPktThread_ZTSEFilter(): C++ exception, point = 12\r\nbad state"),
              std::string::npos)
        << report;
}

TEST(MyThreadTest, ReportNeverFollowsALink) {
    CScratchFolder home;
    CLogCapture log;
    std::filesystem::create_directories(std::filesystem::path(home.Path()) / "Logs");
    std::filesystem::path victim = std::filesystem::path(home.Path()) / "victim.txt";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, std::filesystem::path(home.Path()) / "Logs" / "exceptions.txt");
    EXPECT_TRUE(CMyThread::WriteExceptionReport("report one\r\n"));
    EXPECT_EQ(ReadAll(victim), "keep");
    int fresh = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(home.Path()) / "Logs"))
        if (e.path().filename().string().rfind("exceptions-", 0) == 0) {
            ++fresh;
            EXPECT_EQ(ReadAll(e.path()), "report one\r\n");
        }
    EXPECT_EQ(fresh, 1);

    // A log folder that is itself a link is not written to.
    CScratchFolder other;
    std::filesystem::create_directories(std::filesystem::path(other.Path()) / "elsewhere");
    std::filesystem::create_directory_symlink(std::filesystem::path(other.Path()) / "elsewhere",
                                              std::filesystem::path(other.Path()) / "Logs");
    EXPECT_FALSE(CMyThread::WriteExceptionReport("report two\r\n"));
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(other.Path()) / "elsewhere"));
    EXPECT_TRUE(log.Has("report two"));
}

} // namespace
