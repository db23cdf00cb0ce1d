#include "foundation/core/QelWin32Locker.h"

#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>

#include "foundation/core/tests/SyncTestSupport.h"
#include "platform/Clock.h"

namespace {

class QelWin32LockerTest : public ::testing::Test {
protected:
    CScratchFolder m_Home;
    CHookTexts m_Hook;
};

} // namespace

TEST_F(QelWin32LockerTest, LockerLeftByAnExceptionReportsAndReleases) {
    CQelWin32Lock lock;
    try {
        CQelWin32Locker locker(&lock, CQelString("CJournals::CJournal::GetReportUsers()"));
        ASSERT_EQ(locker.Lock(-1), 0);
        throw std::runtime_error("work failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(FreeForOthers(&lock));
    EXPECT_EQ(lock.GetCount(), 0);
    std::string file = LockErrorFile(m_Home);
    EXPECT_NE(file.find(" CQelWin32Locker::~CQelWin32Locker(): error: m_x=1, "
                        "m_Name=CJournals::CJournal::GetReportUsers()\r\n[0]: unnamed(-1)\r\n"),
              std::string::npos)
        << file;
    EXPECT_EQ(m_Hook.Texts(), (std::vector<std::string>{"CQelWin32Locker::~CQelWin32Locker() name "
                                                        "\"CJournals::CJournal::GetReportUsers()\" m_x == 1",
                                                        "[0]: unnamed(-1)"}));
}

TEST_F(QelWin32LockerTest, ModeLetsALockerReleaseItsCallersHold) {
    CQelWin32Locker caller(g_QelGlobalLock, CQelString("Caller()"));
    ASSERT_EQ(caller.Lock(-1), 0);
    {
        CQelWin32Locker step(g_QelGlobalLock, CQelString("LongStep()"));
        step.SetMode(true);
        step.UnLock();
        EXPECT_EQ(step.GetX(), -1);
        EXPECT_TRUE(FreeForOthers(g_QelGlobalLock)) << "others get in during the step";
        ASSERT_EQ(step.Lock(-1), 0);
        EXPECT_EQ(step.GetX(), 0);
    }
    EXPECT_FALSE(FreeForOthers(g_QelGlobalLock));
    caller.UnLock();
    EXPECT_TRUE(LockErrorFile(m_Home).empty());
    EXPECT_TRUE(m_Hook.Texts().empty());
}

TEST_F(QelWin32LockerTest, LockerThatGaveBackAHoldTakesItAgainWhenDestroyed) {
    CQelWin32Lock lock;
    lock.Lock(-1);
    {
        CQelWin32Locker step(&lock, CQelString("Step()"));
        step.SetMode(true);
        step.UnLock();
    }
    EXPECT_EQ(lock.GetCount(), 1) << "the caller's hold is back";
    EXPECT_NE(LockErrorFile(m_Home).find("error: m_x=-1, m_Name=Step()"), std::string::npos);
    lock.UnLock();
}

TEST_F(QelWin32LockerTest, ReleaseWithoutTakeIsReportedAndReleasesNothing) {
    CQelWin32Lock lock;
    lock.Lock(-1);
    CQelWin32Locker locker(&lock, CQelString("CDnsLogListData::AddRec()"));
    EXPECT_EQ(locker.UnLock("Flush", 7), -1);
    EXPECT_EQ(lock.GetCount(), 1);
    EXPECT_EQ(m_Hook.Texts(), std::vector<std::string>{"CQelWin32Locker::UnLock(Flush, 7) name "
                                                       "\"CDnsLogListData::AddRec()\" m_x == 0"});
    EXPECT_NE(LockErrorFile(m_Home).find(
                  " CQelWin32Locker::UnLock(Flush, 7): error: m_x=0, m_Name=CDnsLogListData::AddRec()\r\n"),
              std::string::npos);
    lock.UnLock();
}

// A name that is a shared substring of a longer text is reported without
// the rest of that text.
TEST_F(QelWin32LockerTest, NameFromASharedSubstringEndsWhereTheSubstringEnds) {
    CQelWin32Lock lock;
    CQelString parent("CDnsLogListData::AddRec()-AND-THE-REST");
    CQelWin32Locker locker(&lock, parent.MidShared(0, 25));
    EXPECT_EQ(locker.UnLock("Flush", 7), -1);
    EXPECT_EQ(m_Hook.Texts(), std::vector<std::string>{"CQelWin32Locker::UnLock(Flush, 7) name "
                                                       "\"CDnsLogListData::AddRec()\" m_x == 0"});
    EXPECT_NE(LockErrorFile(m_Home).find(", m_Name=CDnsLogListData::AddRec()\r\n"), std::string::npos);
}

// Long places and names are cut so that the text so far stays within its
// limit: 176 bytes up to the place, 226 up to the name.
TEST_F(QelWin32LockerTest, LongPlacesAndNamesAreCut) {
    std::string place(300, 'p'), name(300, 'n');
    CQelWin32Lock lock;
    lock.UnLockF(place.c_str(), 1);
    CQelWin32Locker locker(&lock, CQelString(name.c_str()));
    locker.UnLock(place.c_str(), 2);
    auto texts = m_Hook.Texts();
    ASSERT_EQ(texts.size(), 2u);
    std::string head = "CQelWin32Lock::UnLockF(";
    EXPECT_EQ(texts[0],
              head + std::string(176 - head.size(), 'p') + ", 1) error : xx = 0 (lock count less then 0)");
    std::string lockerHead = "CQelWin32Locker::UnLock(";
    std::string expected = lockerHead + std::string(176 - lockerHead.size(), 'p') + ", 2) name \"";
    expected += std::string(226 - expected.size(), 'n') + "\" m_x == 0";
    EXPECT_EQ(texts[1], expected);
}

TEST_F(QelWin32LockerTest, ErrorLinesCarryTheLocalTimeOfTheMoment) {
    setenv("TZ", "UTC", 1);
    tzset();
    CPlatformFakeClock clock;
    clock.m_Wall = 1700000000; // 14 November 2023, 22:13:20 UTC
    PlatformSetClock(&clock);
    CQelWin32Lock lock;
    lock.UnLockF("Stamp", 3);
    clock.m_Wall = 1704096000 + 5; // 1 January 2024, 08:00:05 UTC
    {
        CQelWin32Locker locker(&lock, CQelString("Stamp()"));
        locker.UnLock("Stamp", 4);
    }
    PlatformSetClock(nullptr);
    EXPECT_EQ(LockErrorFile(m_Home),
              "\r\n14.11.2023 22:13:20: CQelWin32Lock::UnLockF(Stamp, 3) error : xx = 0 (lock count less "
              "then 0)\r\n"
              " 1.01.2024 08:00:05 CQelWin32Locker::UnLock(Stamp, 4): error: m_x=0, m_Name=Stamp()\r\n");
}

// A name given as a C text is the caller's own text, kept without a copy,
// and a hold's error names it; a name given as a string stays readable after
// the caller's string is gone.
TEST_F(QelWin32LockerTest, ALiteralNameIsKeptAsTheCallersTextAndAStringNameIsKept) {
    static const char kName[] = "CZTTcpFilterBase::~CZTTcpFilterBase() //CloseNow()";
    CQelWin32Lock lock;
    {
        CQelWin32Locker locker(&lock, kName);
        EXPECT_EQ(locker.GetName(), kName);
        ASSERT_EQ(locker.Lock(-1), 0);
        locker.UnLock();
        EXPECT_EQ(locker.UnLock("Flush", 8), -1);
    }
    EXPECT_EQ(m_Hook.Texts(), std::vector<std::string>{"CQelWin32Locker::UnLock(Flush, 8) name \"" +
                                                       std::string(kName) + "\" m_x == 0"});
    std::unique_ptr<CQelWin32Locker> kept;
    {
        std::string made = "Made" + std::to_string(42) + "()";
        kept = std::make_unique<CQelWin32Locker>(&lock, CQelString(made.c_str()));
    }
    EXPECT_STREQ(kept->GetName(), "Made42()");
    ASSERT_EQ(kept->Lock(-1), 0);
    kept->UnLock();
}
