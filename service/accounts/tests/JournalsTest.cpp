// The journals under TZ=Europe/Berlin with a scratch program folder, a set
// clock and scripted prices: periods laid from local midnight (DST days
// included) and cut where the prices change, charging at the scheme's
// prices, the 32-byte day-file records read back with a reader of their
// own, records kept when their write fails, names that would leave the
// journals' folder, and the report selections including the open period.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelDateTime.h"
#include "service/accounts/BalanceCheckpoint.h"
#include "service/accounts/Journals.h"
#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"
#include "tests/support/ScratchFolder.h"

namespace {

// Seconds since 1970 of a Berlin wall-clock time.
int64_t At(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
    tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second, tm.tm_isdst = -1;
    return QelMakeLocalTime(&tm);
}

class CFakeJournalEnv : public IZtJournalEnv {
public:
    CFakeJournalEnv() { ZtSetJournalEnv(this); }
    ~CFakeJournalEnv() override { ZtSetJournalEnv(nullptr); }
    void GetTrafficCost(const CQelString& scheme, int64_t now, int64_t* end, double* in,
                        double* out) override {
        m_Asked.push_back(now);
        *in = *out = 0;
        if (scheme == "paid" && (m_PricesUntil == 0 || now < m_PricesUntil)) {
            *in = 2.0, *out = 1.0;
            if (m_PricesUntil && *end > m_PricesUntil)
                *end = m_PricesUntil;
        }
    }
    CQelString ProgramFolder() override { return CQelString(m_Folder.Path().c_str()); }
    int64_t TimeNow() override { return m_Now; }
    bool SaveFinalBalances() override { return m_FinalSave ? m_FinalSave() : true; }

    CScratchFolder m_Folder{CScratchFolder::eNone};
    int64_t m_Now = 0;
    int64_t m_PricesUntil = 0;
    std::vector<int64_t> m_Asked;
    std::function<bool()> m_FinalSave; // the save of the balances into ZT.xml at the stop
};

class JournalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        m_Journals = std::make_unique<CJournals>();
        AddNewUser(1, 100, 0);
        AddNewUser(2, 100, 0);
    }
    void TearDown() override {
        m_Journals.reset();
        RemoveAllUsers();
    }
    // The day file's records, read as the file format says: 32 bytes each,
    // little-endian, a trailing partial record ignored.
    struct FileRec {
        int32_t user;
        uint32_t ip;
        int32_t start, end;
        int64_t c1, c2;
    };
    std::vector<FileRec> DayFile(const char* journal, int64_t t) {
        QelLocalTimeRec r;
        r.Set(t);
        char path[512];
        snprintf(path, sizeof path, "%s/Journals/%s/%04d/%02d/%02d.zt", m_Env.m_Folder.Path().c_str(),
                 journal, r.m_Tm.tm_year + 1900, r.m_Tm.tm_mon + 1, r.m_Tm.tm_mday);
        std::ifstream f(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<FileRec> out;
        for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
            FileRec rec;
            std::memcpy(&rec.user, &bytes[at], 4);
            std::memcpy(&rec.ip, &bytes[at + 4], 4);
            std::memcpy(&rec.start, &bytes[at + 8], 4);
            std::memcpy(&rec.end, &bytes[at + 12], 4);
            std::memcpy(&rec.c1, &bytes[at + 16], 8);
            std::memcpy(&rec.c2, &bytes[at + 24], 8);
            out.push_back(rec);
        }
        return out;
    }
    double Balance(int32_t user) {
        double b = 0;
        GetBalance(user, &b, nullptr);
        return b;
    }

    CFakeJournalEnv m_Env;
    std::unique_ptr<CJournals> m_Journals;
};

TEST_F(JournalsTest, PeriodsLieEndToEndFromLocalMidnight) {
    ASSERT_TRUE(m_Journals->Create("Main", 300));
    CJournals::CJournal* j = m_Journals->Find("Main");
    m_Env.m_Now = At(2026, 6, 10, 10, 7, 13);
    EXPECT_TRUE(m_Journals->Add("Main", 1, 0x0A000002, 1000, 0, true));
    EXPECT_EQ(j->PeriodStart(), At(2026, 6, 10, 10, 5, 0));
    EXPECT_EQ(j->PeriodEnd(), At(2026, 6, 10, 10, 10, 0));
    m_Env.m_Now = At(2026, 6, 10, 10, 10, 0);
    m_Journals->Add("Main", 1, 0x0A000002, 0, 500, true);
    EXPECT_EQ(j->PeriodStart(), At(2026, 6, 10, 10, 10, 0));
    const auto written = DayFile("Main", m_Env.m_Now);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].user, 1);
    EXPECT_EQ(written[0].ip, 0x0A000002u);
    EXPECT_EQ(written[0].start, int32_t(At(2026, 6, 10, 10, 7, 13)));
    EXPECT_EQ(written[0].end, written[0].start);
    EXPECT_EQ(written[0].c1, 1000);
    EXPECT_EQ(written[0].c2, 0);

    // 7 hours: 00:00, 07:00, 14:00, 21:00, the last ending at midnight. On
    // the 23-hour day of the change to summer time the periods count seconds
    // from local midnight: the last starts 21 hours in (22:00 on the clock)
    // and ends at midnight all the same. A period below 60 s is 60 s.
    struct Case {
        int day, hour;
        int64_t start, end;
    } cases[] = {
        {10, 6, At(2026, 6, 10, 0, 0, 0), At(2026, 6, 10, 7, 0, 0)},
        {10, 22, At(2026, 6, 10, 21, 0, 0), At(2026, 6, 11, 0, 0, 0)},
        {29, 23, At(2026, 3, 29, 0, 0, 0) + 21 * 3600, At(2026, 3, 30, 0, 0, 0)},
    };
    ASSERT_TRUE(m_Journals->Create("Long", 7 * 3600));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hour);
        m_Env.m_Now = At(2026, c.day == 29 ? 3 : 6, c.day, c.hour, 30, 0);
        m_Journals->Add("Long", 1, 0, 1, 0, true);
        EXPECT_EQ(m_Journals->Find("Long")->PeriodStart(), c.start);
        EXPECT_EQ(m_Journals->Find("Long")->PeriodEnd(), c.end);
    }
    ASSERT_TRUE(m_Journals->Create("Short", 10));
    EXPECT_EQ(m_Journals->Find("Short")->Period(), 60);
    EXPECT_FALSE(m_Journals->Create("Short", 600)); // the name exists: nothing changes
    EXPECT_EQ(m_Journals->Find("Short")->Period(), 60);
}

TEST_F(JournalsTest, TrafficIsChargedAtTheSchemesPricesAndPeriodsEndWherePricesChange) {
    ASSERT_TRUE(m_Journals->Create("Paid", 3 * 3600));
    ASSERT_TRUE(m_Journals->SetParams("Paid", 3 * 3600, "paid"));
    m_Env.m_PricesUntil = At(2026, 6, 10, 8, 0, 0);
    m_Env.m_Now = At(2026, 6, 10, 6, 30, 0);
    EXPECT_TRUE(m_Journals->Add("Paid", 1, 0x0A000002, 1000, 0, true));  // received: In price
    EXPECT_TRUE(m_Journals->Add("Paid", 1, 0x0A000003, 1000, 0, false)); // sent: Out price
    EXPECT_DOUBLE_EQ(Balance(1), 100 - 1000 * 2.0 / 1048576 - 1000 * 1.0 / 1048576);
    CJournals::CJournal* j = m_Journals->Find("Paid");
    EXPECT_EQ(j->PeriodEnd(), At(2026, 6, 10, 8, 0, 0)); // not 09:00
    // nobody logged on: user -1, recorded but not charged
    EXPECT_FALSE(m_Journals->Add("Paid", -1, 0x0A000009, 500, 0, true));
    m_Env.m_Now = At(2026, 6, 10, 8, 0, 0);
    EXPECT_TRUE(m_Journals->Add("Paid", 1, 0x0A000002, 1000, 0, true)); // free from 08:00
    EXPECT_DOUBLE_EQ(Balance(1), 100 - 3000.0 / 1048576);
    auto written = DayFile("Paid", m_Env.m_Now);
    ASSERT_EQ(written.size(), 2u);
    if (written[0].user != 1)
        std::swap(written[0], written[1]);
    EXPECT_EQ(written[0].ip, 0u); // seen at two addresses
    EXPECT_EQ(written[0].c1, 1000);
    EXPECT_EQ(written[0].c2, 1000);
    EXPECT_EQ(written[1].user, -1);
    // a charge that takes the balance below the minimum ends the user's logons
    ASSERT_TRUE(LoginUser(2, 0x0A000005, 0, 0, nullptr));
    SetMinimumBalance(2, 99.99);
    m_Env.m_PricesUntil = 0;
    m_Journals->SetParams("Paid", 3 * 3600, "paid");
    EXPECT_FALSE(m_Journals->Add("Paid", 2, 0x0A000005, 10000, 0, true));
    EXPECT_EQ(GetLoggedOnUserByIp(0x0A000005), -1);
}

TEST_F(JournalsTest, RecordsWhoseWriteFailsWaitForTheNextFlush) {
    ASSERT_TRUE(m_Journals->Create("Main", 300));
    m_Env.m_Now = At(2026, 6, 10, 10, 7, 13);
    m_Journals->Add("Main", 1, 0x0A000002, 1000, 0, true);
    // the day file cannot be made: a folder stands in its place
    const std::string day = m_Env.m_Folder.Path() + "/Journals/Main/2026/06/10.zt";
    std::filesystem::create_directories(day);
    EXPECT_FALSE(m_Journals->Find("Main")->Flush(false, 0));
    EXPECT_EQ(m_Journals->Find("Main")->OpenRecords(), 1);
    std::filesystem::remove(day);
    m_Env.m_Now += 60;
    m_Journals->Add("Main", 1, 0x0A000002, 24, 0, true);
    EXPECT_TRUE(m_Journals->FlushAll(false));
    const auto written = DayFile("Main", m_Env.m_Now);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].c1, 1024); // nothing lost, nothing twice
}

// The balances file at every write: each balance is the start balance less
// the charges of the records in the day files, whatever is still in memory
// (another journal's open period, a failed write) added back.
TEST_F(JournalsTest, TheBalancesFileHoldsTheBalancesAsTheDayFilesChargedThem) {
    const double mb = 1048576;
    ASSERT_TRUE(m_Journals->Create("Paid", 300));
    ASSERT_TRUE(m_Journals->SetParams("Paid", 300, "paid"));
    ASSERT_TRUE(m_Journals->Create("Side", 3600));
    ASSERT_TRUE(m_Journals->SetParams("Side", 3600, "paid"));
    m_Env.m_Now = At(2026, 6, 10, 10, 7, 13);
    m_Journals->Add("Paid", 1, 0x0A000002, 1000, 0, true);
    m_Journals->Add("Paid", 2, 0x0A000003, 0, 3000, true);
    m_Journals->Add("Side", 1, 0x0A000002, 500, 0, true); // stays open past the write below
    m_Env.m_Now = At(2026, 6, 10, 10, 10, 0);
    m_Journals->Add("Paid", 1, 0x0A000002, 7000, 0, true); // writes 10:05-10:10, opens the next
    EXPECT_DOUBLE_EQ(Balance(1), 100 - 8500 * 2.0 / mb);
    SZtBalanceCheckpoint c;
    CQelString error;
    ASSERT_TRUE(ZtLoadBalanceCheckpoint(&c, &error)) << error.CStr();
    EXPECT_FALSE(c.m_CleanStop);
    std::map<int32_t, double> saved;
    for (const SZtBalance& b : c.m_Balances)
        saved[b.m_UserId] = b.m_Balance;
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_DOUBLE_EQ(saved[1], 100 - 1000 * 2.0 / mb);
    EXPECT_DOUBLE_EQ(saved[2], 100 - 3000 * 1.0 / mb);
    // the write it noted is the day file's new tail
    ASSERT_EQ(c.m_Writes.size(), 1u);
    EXPECT_EQ(c.m_Writes[0].m_Offset, 0);
    EXPECT_EQ(c.m_Writes[0].m_Records.size(), 2u);
    EXPECT_EQ(DayFile("Paid", m_Env.m_Now).size(), 2u);

    // a write that fails keeps its charges out of the file's balances
    const std::string day = m_Env.m_Folder.Path() + "/Journals/Side/2026/06/10.zt";
    std::filesystem::create_directories(day);
    EXPECT_FALSE(m_Journals->Find("Side")->Flush(false, 0));
    ASSERT_TRUE(ZtLoadBalanceCheckpoint(&c, &error));
    EXPECT_TRUE(c.m_Writes.empty());
    for (const SZtBalance& b : c.m_Balances)
        if (b.m_UserId == 1) {
            EXPECT_DOUBLE_EQ(b.m_Balance, 100 - 1000 * 2.0 / mb);
        }
    std::filesystem::remove(day);

    // the stop writes everything: the file then says so and holds the live balances
    m_Journals.reset();
    ASSERT_TRUE(ZtLoadBalanceCheckpoint(&c, &error));
    EXPECT_TRUE(c.m_CleanStop);
    for (const SZtBalance& b : c.m_Balances)
        EXPECT_DOUBLE_EQ(b.m_Balance, Balance(b.m_UserId));
    EXPECT_EQ(DayFile("Side", m_Env.m_Now).size(), 1u);
}

// The stop saves the balances into ZT.xml after its last write, so that the
// charge of every record is in them; the balances file says the stop was
// clean only when that save succeeded, else the next start takes its
// balances.
TEST_F(JournalsTest, TheStopSavesTheBalancesAfterItsLastWrite) {
    const double mb = 1048576;
    for (bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "ZT.xml saved" : "ZT.xml not saved");
        m_Journals = std::make_unique<CJournals>();
        ASSERT_TRUE(m_Journals->Create("Paid", 300));
        ASSERT_TRUE(m_Journals->SetParams("Paid", 300, "paid"));
        m_Env.m_Now = At(2026, 6, 10, 10, 7, 13);
        m_Journals->Add("Paid", 1, 0x0A000002, 1000, 0, true);
        size_t written = 0;
        double balance = 0;
        m_Env.m_FinalSave = [&] {
            written = DayFile("Paid", m_Env.m_Now).size();
            balance = Balance(1);
            return saved;
        };
        const double before = Balance(1);
        m_Journals.reset();
        m_Env.m_FinalSave = nullptr;
        EXPECT_EQ(written, 1u) << "the open period is written before the save";
        EXPECT_DOUBLE_EQ(balance, before);
        SZtBalanceCheckpoint c;
        CQelString error;
        ASSERT_TRUE(ZtLoadBalanceCheckpoint(&c, &error)) << error.CStr();
        EXPECT_EQ(c.m_CleanStop, saved);

        // the next start, ZT.xml as it was before the stop
        RemoveAllUsers();
        m_Journals = std::make_unique<CJournals>();
        m_Journals->RestoreBalances();
        AddNewUser(1, saved ? before : 100, 0);
        EXPECT_DOUBLE_EQ(Balance(1), 100 - 1000 * 2.0 / mb);
        m_Journals.reset();
        RemoveAllUsers();
        std::filesystem::remove_all(m_Env.m_Folder.Path() + "/Journals");
        AddNewUser(1, 100, 0);
        AddNewUser(2, 100, 0);
    }
}

// A kill at any point of a write: before the day file got the records, in
// the middle of them, or after. The next start finds each record once in
// the day file and the balances charged for exactly those.
TEST_F(JournalsTest, AStartAfterAKillFinishesTheWriteAndTakesTheBalances) {
    struct Case {
        const char* when;
        int64_t keep; // bytes of the write that reached the day file
    } cases[] = {{"before the write", 0}, {"in its middle", 40}, {"after it", 64}};
    const double mb = 1048576;
    const std::string path = m_Env.m_Folder.Path() + "/Journals/Paid/2026/06/10.zt";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.when);
        m_Journals = std::make_unique<CJournals>();
        ASSERT_TRUE(m_Journals->Create("Paid", 300));
        ASSERT_TRUE(m_Journals->SetParams("Paid", 300, "paid"));
        std::filesystem::remove(path);
        m_Env.m_Now = At(2026, 6, 10, 10, 0, 0);
        m_Journals->Add("Paid", 1, 0x0A000002, 1000, 0, true);
        m_Journals->FlushAll(false); // an earlier period already in the file
        m_Env.m_Now = At(2026, 6, 10, 10, 7, 0);
        m_Journals->Add("Paid", 1, 0x0A000002, 2000, 0, true);
        m_Journals->Add("Paid", 2, 0x0A000003, 4000, 0, true);
        m_Env.m_Now = At(2026, 6, 10, 10, 11, 0);
        m_Journals->Add("Paid", 2, 0x0A000003, 8000, 0, true); // open at the kill: lost with its charge
        const std::string noted = [&] {
            std::ifstream f(ZtBalanceCheckpointPath().CStr(), std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        }();
        // the kill: memory gone, the files as far as they got
        m_Journals.reset();
        RemoveAllUsers();
        std::filesystem::resize_file(path, 32 + k.keep);
        std::ofstream(ZtBalanceCheckpointPath().CStr(), std::ios::binary) << noted;

        m_Journals = std::make_unique<CJournals>();
        m_Journals->RestoreBalances();
        AddNewUser(1, 100, 0); // what ZT.xml still says
        AddNewUser(2, 100, 0);
        const auto written = DayFile("Paid", m_Env.m_Now);
        ASSERT_EQ(written.size(), 3u);
        EXPECT_EQ(std::filesystem::file_size(path), 96u);
        int64_t sum[3] = {};
        for (const FileRec& r : written)
            sum[r.user] += r.c1;
        EXPECT_EQ(sum[1], 3000);
        EXPECT_EQ(sum[2], 4000);
        EXPECT_DOUBLE_EQ(Balance(1), 100 - sum[1] * 2.0 / mb);
        EXPECT_DOUBLE_EQ(Balance(2), 100 - sum[2] * 2.0 / mb);
        // a second start finds the write done and writes nothing twice
        m_Journals.reset();
        RemoveAllUsers();
        m_Journals = std::make_unique<CJournals>();
        m_Journals->RestoreBalances();
        AddNewUser(1, 100, 0);
        EXPECT_EQ(std::filesystem::file_size(path), 96u);
        EXPECT_DOUBLE_EQ(Balance(1), 100 - sum[1] * 2.0 / mb);
        m_Journals.reset();
        RemoveAllUsers();
        std::filesystem::remove(ZtBalanceCheckpointPath().CStr());
        AddNewUser(1, 100, 0);
        AddNewUser(2, 100, 0);
    }
}

// A minimum balance set over the GUI link lives in memory until ZT.xml is
// saved: its own file keeps it across a kill, while the balances file keeps
// the layout its readers know. The next start takes the file's minimum in
// place of ZT.xml's unless a stop wrote ZT.xml after it.
TEST_F(JournalsTest, AMinimumBalanceSetOverTheLinkSurvivesAKill) {
    struct Case {
        const char* how;
        bool kill;     // else a stop
        bool saved;    // the stop's save into ZT.xml succeeded
        bool damage;   // the file is cut short after the kill
        double wanted; // user 1's minimum at the next start; ZT.xml says -7
    } cases[] = {
        {"killed", true, false, false, -50},
        {"a stop that saved ZT.xml", false, true, false, -7},
        {"a stop that could not save ZT.xml", false, false, false, -50},
        {"killed, the file damaged", true, false, true, -7},
    };
    const auto read = [](const CQelString& path) {
        std::ifstream f(path.CStr(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.how);
        m_Journals = std::make_unique<CJournals>();
        ASSERT_TRUE(m_Journals->Create("Paid", 300));
        EXPECT_TRUE(SetMinimumBalance(1, -50));
        EXPECT_TRUE(m_Journals->SaveBalances());
        const std::string minimums = read(ZtMinimumBalancesPath());
        ASSERT_FALSE(minimums.empty());
        // the balances file is as its readers know it: two users, no writes
        const std::string balances = read(ZtBalanceCheckpointPath());
        ASSERT_EQ(balances.size(), 20u + 2 * 16 + 8);
        EXPECT_EQ(balances.substr(0, 8), "ZTBALCK1");
        EXPECT_EQ(balances.substr(balances.size() - 8), "ZTBALEND");
        m_Env.m_FinalSave = [&] { return k.saved; };
        m_Journals.reset();
        m_Env.m_FinalSave = nullptr;
        RemoveAllUsers();
        if (k.kill) // the files as they were before the memory went
            std::ofstream(ZtMinimumBalancesPath().CStr(), std::ios::binary)
                << (k.damage ? minimums.substr(0, minimums.size() - 1) : minimums);

        m_Journals = std::make_unique<CJournals>();
        m_Journals->RestoreBalances();
        AddNewUser(1, 100, -7); // what ZT.xml says
        AddNewUser(2, 100, 0);
        double minimum = 0;
        ASSERT_TRUE(GetBalance(1, nullptr, &minimum));
        EXPECT_DOUBLE_EQ(minimum, k.wanted);
        ASSERT_TRUE(GetBalance(2, nullptr, &minimum));
        EXPECT_DOUBLE_EQ(minimum, 0);
        m_Journals.reset();
        RemoveAllUsers();
        std::filesystem::remove_all(m_Env.m_Folder.Path() + "/Journals");
        AddNewUser(1, 100, 0);
        AddNewUser(2, 100, 0);
    }
}

TEST_F(JournalsTest, ADamagedBalancesFileIsNotUsed) {
    const std::string path = ZtBalanceCheckpointPath().CStr();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::vector<SZtBalance> good{{1, 5}};
    ASSERT_TRUE(ZtSaveBalanceCheckpoint(false, good, {}));
    const auto whole = std::filesystem::file_size(path);
    for (uintmax_t cut : {uintmax_t(0), uintmax_t(10), whole - 1}) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(ZtSaveBalanceCheckpoint(false, good, {}));
        std::filesystem::resize_file(path, cut);
        SZtBalanceCheckpoint c;
        CQelString error;
        EXPECT_FALSE(ZtLoadBalanceCheckpoint(&c, &error));
        RemoveAllUsers();
        m_Journals->RestoreBalances();
        AddNewUser(1, 100, 0);
        EXPECT_DOUBLE_EQ(Balance(1), 100);
    }
}

TEST_F(JournalsTest, NamesThatWouldLeaveTheJournalsFolderAreRefused) {
    for (const char* name : {"../victim", "a/b", "a\\b", "/abs", "", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(m_Journals->Create(name, 300));
    }
    EXPECT_TRUE(m_Journals->Create("Traffic 2026", 300));
    EXPECT_TRUE(std::filesystem::is_directory(m_Env.m_Folder.Path() + "/Journals/Traffic 2026"));
    EXPECT_FALSE(std::filesystem::exists(m_Env.m_Folder.Path() + "/victim"));
}

TEST_F(JournalsTest, SelectionsReadTheDayFilesAndTheOpenPeriod) {
    ASSERT_TRUE(m_Journals->Create("Main", 3600));
    // yesterday two periods of user 1 at one address, one of user 2; today an open period
    m_Env.m_Now = At(2026, 6, 9, 9, 0, 0);
    m_Journals->Add("Main", 1, 0x0A000002, 100, 10, true);
    m_Env.m_Now = At(2026, 6, 9, 15, 0, 0);
    m_Journals->Add("Main", 1, 0x0A000002, 200, 20, true);
    m_Journals->Add("Main", 2, 0x0A000003, 7, 0, true);
    m_Env.m_Now = At(2026, 6, 10, 11, 0, 0);
    m_Journals->Add("Main", 1, 0x0A000004, 1000, 0, true); // flushes yesterday's last period
    // a trailing partial record in a day file is not read
    {
        std::ofstream f(m_Env.m_Folder.Path() + "/Journals/Main/2026/06/09.zt",
                        std::ios::binary | std::ios::app);
        f << "partial";
    }
    CQelUnivHash_New<int32_t, CJournals::UserRec> byUser;
    m_Journals->GetReportUsers("Main", byUser, At(2026, 6, 9, 9, 0, 0), At(2026, 6, 10, 23, 0, 0));
    CJournals::UserRec u;
    ASSERT_EQ(byUser.Find(1, &u), 0);
    EXPECT_EQ(u.m_Counter1, 1300); // both days, the open period included, from = a start time
    EXPECT_EQ(u.m_Counter2, 30);
    ASSERT_EQ(byUser.Find(2, &u), 0);
    EXPECT_EQ(u.m_Counter1, 7);

    CQelUnivHash_New<int32_t, int32_t> users;
    users.Add(1, 0);
    CQelUnivHash_New<CSelectYMDHListData::CKey, CSelectYMDHListData::CData> byTime;
    m_Journals->GetReportUsers("Main", 'd', byTime, users, At(2026, 6, 1, 0, 0, 0),
                               At(2026, 6, 10, 23, 0, 0));
    CSelectYMDHListData::CData d;
    ASSERT_EQ(byTime.Find({At(2026, 6, 9, 0, 0, 0), 1, 0}, &d), 0);
    EXPECT_EQ(d.m_Counter1, 300); // two periods of one day in one entry
    EXPECT_EQ(d.m_Ip, 0x0A000002u);
    ASSERT_EQ(byTime.Find({0, 1, 0}, &d), 0);
    EXPECT_EQ(d.m_Counter1, 1300);
    EXPECT_EQ(d.m_Ip, 0u);                // two addresses over the range
    EXPECT_NE(byTime.Find({0, 2, 0}), 0); // not asked for
    // an unknown journal, and a range of months without folders, give nothing
    m_Journals->GetReportUsers("None", byUser, 0, At(2026, 6, 10, 23, 0, 0));
    EXPECT_EQ(byUser.GetCount(), 0u);
    m_Journals->GetReportUsers("Main", byUser, At(2025, 1, 1, 0, 0, 0), At(2025, 12, 1, 0, 0, 0));
    EXPECT_EQ(byUser.GetCount(), 0u);
}

TEST_F(JournalsTest, TheOpenPeriodCountsBeforeTheMonthHasAFolder) {
    ASSERT_TRUE(m_Journals->Create("Main", 3600));
    m_Env.m_Now = At(2026, 7, 1, 0, 30, 0); // the first traffic of the month, not yet written
    m_Journals->Add("Main", 2, 0x0A000003, 42, 0, true);
    CQelUnivHash_New<int32_t, CJournals::UserRec> byUser;
    m_Journals->GetReportUsers("Main", byUser, At(2026, 7, 1, 0, 0, 0), At(2026, 7, 1, 23, 0, 0));
    CJournals::UserRec u;
    ASSERT_EQ(byUser.Find(2, &u), 0);
    EXPECT_EQ(u.m_Counter1, 42);
}

} // namespace

// A report's span after January 2038 finds that time's records: the file's
// 32-bit times read unsigned, the span is the whole 64-bit number.
TEST_F(JournalsTest, ReportsFindRecordsAfter2038) {
    ASSERT_TRUE(m_Journals->Create("Late", 300));
    for (const int year : {2026, 2040}) {
        m_Env.m_Now = At(year, 6, 10, 10, 7, 13);
        EXPECT_TRUE(m_Journals->Add("Late", 1, 0x0A000002, 1000 + year, 5, true));
        m_Env.m_Now = At(year, 6, 10, 10, 10, 0);
        m_Journals->Add("Late", 2, 0x0A000003, 1, 1, true); // closes the first period
        m_Env.m_Now = At(year, 6, 10, 12, 0, 0);
        CQelUnivHash_New<int32_t, CJournals::UserRec> users;
        m_Journals->GetReportUsers("Late", users, At(year, 6, 10, 0, 0, 0), At(year, 6, 11, 0, 0, 0) - 1);
        CJournals::UserRec* u = users.Lookup(1);
        ASSERT_NE(u, nullptr) << year;
        EXPECT_EQ(u->m_Counter1, 1000 + year) << year;
        CQelUnivHash_New<CSelectYMDHListData::CKey, CSelectYMDHListData::CData> table;
        CQelUnivHash_New<int32_t, int32_t> asked;
        asked.Add(1, 1);
        m_Journals->GetReportUsers("Late", 'h', table, asked, At(year, 6, 10, 0, 0, 0),
                                   At(year, 6, 11, 0, 0, 0) - 1);
        const CSelectYMDHListData::CKey hour{At(year, 6, 10, 10, 0, 0), 1, 0};
        ASSERT_NE(table.Lookup(hour), nullptr) << year;
        EXPECT_EQ(table.Lookup(hour)->m_Counter1, 1000 + year) << year;
    }
}
