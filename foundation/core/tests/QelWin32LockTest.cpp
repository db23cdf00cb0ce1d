#include "foundation/core/QelWin32Lock.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/core/QelAfterUnlockCalls.h"
#include "foundation/core/QelGlobalNamedLock.h"
#include "foundation/core/QelWin32Locker.h"
#include "foundation/core/tests/SyncTestSupport.h"

namespace {

class QelWin32LockTest : public ::testing::Test {
protected:
    CScratchFolder m_Home;
    CHookTexts m_Hook;
};

std::vector<std::string> HolderTexts(CQelWin32Lock& lock) {
    std::vector<std::string> texts;
    char buf[256];
    for (int32_t i = 0; lock.GetHolderText(i, buf, sizeof buf); ++i)
        texts.push_back(buf);
    return texts;
}

} // namespace

TEST_F(QelWin32LockTest, RecursiveTakesAreCountedAndRecorded) {
    CQelWin32Lock lock;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(lock.Lock(-1), 0);
    EXPECT_EQ(lock.GetDepth(), 3);
    EXPECT_EQ(lock.GetCount(), 3);
    EXPECT_EQ(lock.GetRefCount(), 4);
    EXPECT_EQ(HolderTexts(lock),
              (std::vector<std::string>{"[0]: unnamed(-1)", "[1]: unnamed(-1)", "[2]: unnamed(-1)"}));
    EXPECT_EQ(lock.UnLock(), 2);
    EXPECT_FALSE(FreeForOthers(&lock));
    EXPECT_EQ(lock.UnLock(), 1);
    EXPECT_EQ(lock.UnLock(), 0);
    EXPECT_TRUE(FreeForOthers(&lock));
    EXPECT_TRUE(m_Hook.Texts().empty());
}

TEST_F(QelWin32LockTest, HolderRecordKeepsTheFirstTwentyHolds) {
    CQelWin32Lock lock;
    for (int i = 0; i < 25; ++i)
        lock.Lock(-1);
    char buf[256];
    EXPECT_EQ(lock.GetDepth(), 25);
    EXPECT_TRUE(lock.GetHolderText(19, buf, sizeof buf));
    EXPECT_STREQ(buf, "[19]: unnamed(-1)");
    EXPECT_FALSE(lock.GetHolderText(20, buf, sizeof buf));
    EXPECT_FALSE(lock.GetHolderText(-1, buf, sizeof buf));
    EXPECT_FALSE(lock.GetHolderText(0, buf, 99));
    for (int i = 0; i < 25; ++i)
        lock.UnLock();
    EXPECT_FALSE(lock.GetHolderText(0, buf, sizeof buf));
}

TEST_F(QelWin32LockTest, ReleaseWithoutTakeIsReportedAndChangesNothing) {
    CQelWin32Lock lock;
    EXPECT_EQ(lock.UnLockF("CTest::Run()", 12), -1);
    EXPECT_EQ(lock.GetCount(), 0);
    EXPECT_EQ(lock.GetRefCount(), 1);
    const std::string text =
        "CQelWin32Lock::UnLockF(CTest::Run(), 12) error : xx = 0 (lock count less then 0)";
    EXPECT_EQ(m_Hook.Texts(), std::vector<std::string>{text});
    std::string file = LockErrorFile(m_Home);
    EXPECT_EQ(CountOf(file, "lock count less then 0"), 1u);
    EXPECT_EQ(file.substr(0, 2), "\r\n");
    EXPECT_NE(file.find(": " + text + "\r\n"), std::string::npos) << file;
    EXPECT_TRUE(FreeForOthers(&lock));
}

// A release from a thread that does not hold the lock must neither change
// the holder's counts nor free the lock under the holder.
TEST_F(QelWin32LockTest, ReleaseByAnotherThreadLeavesTheHolderAlone) {
    CQelWin32Lock lock;
    ASSERT_EQ(lock.Lock(-1), 0);
    ASSERT_EQ(lock.Lock(-1), 0);
    int32_t stray = 0;
    std::thread([&] { stray = lock.UnLock(); }).join();
    EXPECT_EQ(stray, -1);
    EXPECT_EQ(lock.GetCount(), 2);
    EXPECT_EQ(lock.GetDepth(), 2);
    EXPECT_EQ(lock.GetRefCount(), 3);
    EXPECT_FALSE(FreeForOthers(&lock));
    EXPECT_EQ(m_Hook.Texts().size(), 1u);
    EXPECT_EQ(lock.UnLock(), 1);
    EXPECT_EQ(lock.UnLock(), 0);
}

TEST_F(QelWin32LockTest, TakesExcludeOtherThreads) {
    struct Case {
        const char* m_Name;
        CQelWin32Lock* m_Lock;
    };
    CQelWin32Lock own;
    for (const Case& c : {Case{"own lock", &own}, Case{"global named lock", g_QelGlobalLock}}) {
        SCOPED_TRACE(c.m_Name);
        std::atomic<int> inside{0}, overlaps{0};
        int64_t total = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                CQelWin32Locker locker(c.m_Lock, CQelString("TakesExcludeOtherThreads"));
                for (int i = 0; i < 2000; ++i) {
                    ASSERT_EQ(locker.Lock(-1), 0);
                    if (inside.fetch_add(1) != 0)
                        ++overlaps;
                    total = total + 1;
                    inside.fetch_sub(1);
                    locker.UnLock();
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(overlaps, 0);
        EXPECT_EQ(total, 6 * 2000);
    }
    EXPECT_TRUE(m_Hook.Texts().empty());
}

TEST_F(QelWin32LockTest, TimedTakeGivesUpWhileAnotherThreadHolds) {
    CQelWin32Lock lock;
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        lock.Lock(-1);
        held = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.UnLock();
    });
    while (!held)
        std::this_thread::yield();
    CQelWin32Locker locker(&lock, CQelString("TimedTake"));
    EXPECT_EQ(locker.Lock(0), 258);
    EXPECT_EQ(locker.Lock(30), 258);
    EXPECT_EQ(locker.GetX(), 0);
    done = true;
    EXPECT_EQ(locker.Lock(10000), 0);
    EXPECT_EQ(locker.GetX(), 1);
    EXPECT_EQ(locker.UnLock(), 0);
    holder.join();
}

TEST_F(QelWin32LockTest, LockAbandonedByAnEndedThreadIsTakenAfresh) {
    CQelWin32Lock lock;
    std::thread([&] {
        lock.Lock(-1);
        lock.Lock(-1);
    }).join();
    EXPECT_EQ(lock.Lock(1000), 0);
    EXPECT_EQ(lock.GetDepth(), 1);
    EXPECT_EQ(lock.GetCount(), 1);
    EXPECT_EQ(lock.GetRefCount(), 2);
    EXPECT_EQ(HolderTexts(lock), std::vector<std::string>{"[0]: unnamed(-1)"});
    EXPECT_EQ(lock.UnLock(), 0);
    EXPECT_TRUE(FreeForOthers(&lock));
}

TEST_F(QelWin32LockTest, ReleasedLockLivesUntilItsLastHoldGoes) {
    // The owner holds it itself when it drops its share.
    auto* lock = new CQelWin32Lock;
    lock->Lock(-1);
    EXPECT_EQ(lock->Release(), 1);
    bool deleted = false;
    EXPECT_EQ(lock->UnLockF("unknown", -1, &deleted), -1);
    EXPECT_TRUE(deleted);

    // Another thread holds it: the owner's release waits for it and frees
    // the lock with the last hold.
    lock = new CQelWin32Lock;
    std::atomic<bool> held{false}, released{false};
    std::thread holder([&] {
        lock->Lock(-1);
        held = true;
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(lock->UnLock(), 0);
    });
    while (!held)
        std::this_thread::yield();
    std::thread owner([&] {
        bool gone = false;
        EXPECT_EQ(lock->Release(&gone), -1);
        EXPECT_TRUE(gone);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
    holder.join();
    owner.join();
}

TEST_F(QelWin32LockTest, InitiallyOwnedLockCountsTheCreatorsTake) {
    auto* lock = new CQelWin32Lock(true);
    EXPECT_EQ(lock->GetCount(), 1);
    EXPECT_FALSE(FreeForOthers(lock));
    EXPECT_EQ(lock->UnLock(), 0);
    EXPECT_TRUE(FreeForOthers(lock));
    EXPECT_TRUE(m_Hook.Texts().empty());
    bool deleted = false;
    lock->Release(&deleted);
    EXPECT_TRUE(deleted);
}

TEST_F(QelWin32LockTest, TraceFileRecordsTakesAndReleases) {
    std::string path = m_Home.Path() + "/trace.txt";
    {
        CQelWin32Lock lock;
        lock.SetTraceFileName(CQelString(path.c_str()));
        lock.Lock(-1);
        lock.UnLock();
        lock.FlushLog(true);
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("Lock(-1): x == 0 (WAIT_OBJECT_0), e = "), 0u) << text;
        EXPECT_NE(text.find("\r\nUnlocking...\r\nUnLock() - ok\r\n"), std::string::npos) << text;
        lock.Lock(-1);
        lock.UnLock();
    }
    // The destructor flushed the rest.
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(CountOf(text, "UnLock() - ok"), 2u);
}

TEST_F(QelWin32LockTest, TraceFileNamedByASharedSubstring) {
    std::string path = m_Home.Path() + "/trace.txt";
    {
        CQelWin32Lock lock;
        CQelString parent((path + ".old").c_str());
        lock.SetTraceFileName(parent.MidShared(0, int32_t(path.size())));
        lock.Lock(-1);
        lock.UnLock();
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(CountOf(text, "UnLock() - ok"), 1u);
}

TEST_F(QelWin32LockTest, GlobalNamedLockIsMadeByItsFirstUseAndIsRecursive) {
    ASSERT_NE(QelGlobalNamedLockCtl(true), nullptr);
    EXPECT_EQ(QelNamedLockObject(g_QelGlobalLock), QelGlobalNamedLockCtl(true));
    CQelWin32Locker first(g_QelGlobalLock, CQelString("First()"));
    CQelWin32Locker second(nullptr, CQelString("Second()"));
    ASSERT_EQ(first.Lock(-1), 0);
    ASSERT_EQ(second.Lock(-1), 0);
    EXPECT_EQ(second.UnLock(), 1) << "one hold left";
    EXPECT_FALSE(FreeForOthers(g_QelGlobalLock));
    EXPECT_EQ(first.UnLock(), 0);
    EXPECT_TRUE(FreeForOthers(g_QelGlobalLock));
    EXPECT_EQ(QelInitLock(), 1);
    EXPECT_EQ(QelInitLock(), 1);
    EXPECT_EQ(QelInitUnlock(), 1);
    EXPECT_EQ(QelInitUnlock(), 1);
}

// The designator is an object of its own whose members act on the global
// named lock, as the QelNamed* functions do.
TEST_F(QelWin32LockTest, MemberCallsOnTheDesignatorActOnTheGlobalNamedLock) {
    CQelWin32Lock* real = QelGlobalNamedLockCtl(true);
    ASSERT_NE(real, nullptr);
    EXPECT_NE(g_QelGlobalLock, real);
    EXPECT_TRUE(QelIsGlobalLockDesignator(g_QelGlobalLock));
    EXPECT_FALSE(QelIsGlobalLockDesignator(real));
    EXPECT_FALSE(QelIsGlobalLockDesignator(nullptr));
    EXPECT_TRUE(g_QelGlobalLock->IsValid());

    ASSERT_EQ(g_QelGlobalLock->Lock(-1), 0);
    ASSERT_EQ(QelNamedLock(g_QelGlobalLock, -1), 0);
    EXPECT_FALSE(FreeForOthers(real));
    EXPECT_EQ(g_QelGlobalLock->GetCount(), 2);
    EXPECT_EQ(g_QelGlobalLock->GetDepth(), real->GetDepth());
    EXPECT_EQ(g_QelGlobalLock->GetRefCount(), real->GetRefCount());
    EXPECT_EQ(HolderTexts(*g_QelGlobalLock), HolderTexts(*real));
    EXPECT_EQ(HolderTexts(*g_QelGlobalLock).size(), 2u);
    // The library owns the lock's share: the designator's AddRef and Release leave it.
    const int32_t refs = real->GetRefCount();
    g_QelGlobalLock->AddRef();
    bool deleted = true;
    EXPECT_EQ(g_QelGlobalLock->Release(&deleted), 1);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(real->GetRefCount(), refs);
    g_QelGlobalLock->FlushLog(true);

    EXPECT_EQ(g_QelGlobalLock->UnLock(), 1);
    EXPECT_EQ(g_QelGlobalLock->UnLockF("MemberCalls", 1, &deleted), 0);
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(FreeForOthers(g_QelGlobalLock));
    EXPECT_EQ(QelGlobalNamedLockCtl(true), real) << "the lock object stays";
    // A release without a take is reported as on any lock.
    EXPECT_EQ(g_QelGlobalLock->UnLockF("Stray", 2), -1);
    EXPECT_EQ(m_Hook.Texts().size(), 1u);
}

TEST_F(QelWin32LockTest, InternedNamesAreDistinctCopies) {
    CQelString* a = QelInternString("CDnsLogListData::AddRec()");
    CQelString* b = QelInternString(CQelString("CDnsLogListData::AddRec()"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(*a == *b);
    EXPECT_TRUE(*a == "CDnsLogListData::AddRec()");
}

namespace {
std::vector<int>* g_Ran = nullptr;
void Note(void* n) {
    g_Ran->push_back(int(reinterpret_cast<intptr_t>(n)));
}
// Work that takes and releases the lock itself, and leaves more work.
void TakesTheLock(void*) {
    g_Ran->push_back(3);
    QelNamedLock(g_QelGlobalLock, -1);
    QelAfterGlobalUnlock(Note, reinterpret_cast<void*>(4));
    QelNamedUnLock(g_QelGlobalLock);
}
} // namespace

TEST_F(QelWin32LockTest, WorkAfterTheGlobalLockRunsAtTheCallersLastRelease) {
    std::vector<int> ran;
    g_Ran = &ran;
    QelAfterGlobalUnlock(Note, reinterpret_cast<void*>(9));
    EXPECT_EQ(ran, (std::vector<int>{9})) << "without the lock it runs at once";
    ran.clear();

    ASSERT_EQ(QelNamedLock(g_QelGlobalLock, -1), 0);
    ASSERT_EQ(QelNamedLock(g_QelGlobalLock, -1), 0);
    QelAfterGlobalUnlock(Note, reinterpret_cast<void*>(1));
    QelAfterGlobalUnlock(TakesTheLock, nullptr);
    QelAfterGlobalUnlock(Note, reinterpret_cast<void*>(2));
    // Another thread's release, before and while it holds the lock itself,
    // runs none of this thread's work.
    std::thread other([] { QelAfterGlobalUnlock(Note, reinterpret_cast<void*>(8)); });
    other.join();
    ASSERT_EQ(ran, (std::vector<int>{8}));
    ran.clear();
    QelNamedUnLock(g_QelGlobalLock);
    EXPECT_TRUE(ran.empty()) << "the caller still holds the lock";
    QelNamedUnLock(g_QelGlobalLock);
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 4, 2}));
    EXPECT_TRUE(FreeForOthers(g_QelGlobalLock));
    g_Ran = nullptr;
}

namespace {
int g_StateSeen = 0;
struct CNoteState {
    std::shared_ptr<int> m_Value;
};
} // namespace

TEST_F(QelWin32LockTest, WorkOnItsOwnStateRunsAfterTheReleaseAndFreesIt) {
    auto value = std::make_shared<int>(5);
    std::weak_ptr<int> seen = value;
    g_StateSeen = 0;
    ASSERT_EQ(QelNamedLock(g_QelGlobalLock, -1), 0);
    QelAfterGlobalUnlock<[](CNoteState& s) { g_StateSeen = *s.m_Value; }>(
        std::make_unique<CNoteState>(CNoteState{value}));
    value.reset();
    EXPECT_EQ(g_StateSeen, 0) << "the work waits for the release";
    EXPECT_FALSE(seen.expired()) << "and so does its state";
    QelNamedUnLock(g_QelGlobalLock);
    EXPECT_EQ(g_StateSeen, 5);
    EXPECT_TRUE(seen.expired()) << "the state is freed once the work ran";
}

namespace {
// Calls that note their number; call 1 waits until the test lets it go.
std::vector<int> g_Sent;
std::atomic<bool> g_FirstCallWaits{false}, g_FirstCallGoes{false};
void SendNumbered(const int& n) {
    if (n == 1) {
        g_FirstCallWaits = true;
        while (!g_FirstCallGoes)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_Sent.push_back(n);
}
} // namespace

TEST_F(QelWin32LockTest, AThreadThatLetsTheLockGoWhileAnotherSendsLeavesItsCallsToThatSender) {
    // The sender's call 1 can go on only once the other thread's release of
    // the lock has returned: a release that waited for the sender would
    // never return.
    CQelAfterUnlockCalls<int> calls(&SendNumbered);
    g_Sent.clear();
    std::thread sender([&] {
        QelNamedLock(g_QelGlobalLock, -1);
        calls.Queue(1);
        QelNamedUnLock(g_QelGlobalLock);
    });
    while (!g_FirstCallWaits)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread other([&] {
        QelNamedLock(g_QelGlobalLock, -1);
        calls.Queue(2);
        calls.Queue(3);
        QelNamedUnLock(g_QelGlobalLock);
    });
    other.join();
    g_FirstCallGoes = true;
    sender.join();
    EXPECT_EQ(g_Sent, (std::vector<int>{1, 2, 3})) << "in queue order, by the thread that was sending";
    calls.Queue(4); // without the lock: sent at once
    EXPECT_EQ(g_Sent.back(), 4);
    EXPECT_TRUE(FreeForOthers(g_QelGlobalLock));
}
