#include "foundation/core/QelGlobalLocks.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "foundation/core/QelString.h"
#include "platform/RecursiveMutex.h"

namespace {

// Takes and releases both locks while the program's static objects are still
// being built, and records what the calls answered.
struct EarlyUse {
    int32_t results[4];
    EarlyUse() : results{QelGlobalLock(), QelGlobalUnlock(), QelErrorLock(), QelErrorUnlock()} {}
} g_EarlyUse;

} // namespace

TEST(QelGlobalLocksTest, LocksWorkBeforeStaticObjectsAreBuilt) {
    for (int32_t r : g_EarlyUse.results)
        EXPECT_EQ(r, 1);
    EXPECT_EQ(QelGlobalLock(), 1);
    EXPECT_EQ(QelGlobalUnlock(), 1);
}

TEST(QelGlobalLocksTest, TheLockIsRecursiveAndFreedOnlyByTheLastRelease) {
    std::atomic<bool> otherHasIt{false};
    EXPECT_EQ(QelGlobalLock(), 1);
    EXPECT_EQ(QelGlobalLock(), 1);
    std::thread other([&] {
        QelGlobalLock();
        otherHasIt = true;
        QelGlobalUnlock();
    });
    EXPECT_EQ(QelGlobalUnlock(), 1);
    // Still held once: the other thread must not get in.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherHasIt.load());
    EXPECT_EQ(QelGlobalUnlock(), 1);
    other.join();
    EXPECT_TRUE(otherHasIt.load());
}

TEST(QelGlobalLocksTest, AReleaseByAThreadThatDoesNotHoldTheLockChangesNothing) {
    CPlatformRecursiveMutex mutex;
    mutex.Lock();
    bool refused = false;
    std::thread([&] { refused = !mutex.Unlock(); }).join();
    EXPECT_TRUE(refused);
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
    EXPECT_FALSE(otherGotIt); // still ours
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock());

    QelErrorLock();
    int32_t result = 0;
    std::thread([&] { result = QelErrorUnlock(); }).join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(QelErrorUnlock(), 1);
}

// After main returns, exit handlers and static destructors still build and drop
// strings (whose pool lives under the global lock) and take both locks, also
// while this thread holds the global lock through exit.
namespace {

struct UsesLocksAtExit {
    ~UsesLocksAtExit() {
        CQelString text("made while static objects are destroyed");
        CQelString copy = LockedCopyText(text.MidShared(5, 5));
        QelGlobalLock();
        QelGlobalUnlock();
        if (copy == "while")
            std::fputs("static destructor ok\n", stderr);
    }
};

void AtExit() {
    CQelString s = CQelString("exit ") + "handler";
    QelErrorLock();
    QelErrorUnlock();
    if (s == "exit handler")
        std::fputs("exit handler ok\n", stderr);
}

[[noreturn]] void ExitHoldingTheLock() {
    static UsesLocksAtExit late;
    std::atexit(AtExit);
    QelGlobalLock();
    std::exit(0);
}

} // namespace

TEST(QelGlobalLocksTest, LocksAndStringsStayUsableDuringExit) {
    EXPECT_EXIT(ExitHoldingTheLock(), testing::ExitedWithCode(0), "exit handler ok\nstatic destructor ok");
}

TEST(QelGlobalLocksTest, LockedCopyTextNeverSeesAReleasedText) {
    CQelString status("initial");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            CQelString next = (i % 2) ? CQelString("odd status text") : CQelString("even status text");
            CQelErrorLockScope lock;
            status = next;
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                CQelString seen = LockedCopyText(status);
                if (seen != "initial" && seen != "odd status text" && seen != "even status text")
                    ++bad;
            }
        });
    writer.join();
    for (auto& th : readers)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}
