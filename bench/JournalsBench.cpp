// Charging and the journals with 1,000 and 10,000 logged-on users (the same
// figure at both shows that nothing scans the user table): datagrams charged
// a second through the journal store (one global-lock hold per record, so
// the time per record is the hold), the look-up of the user at an address,
// a housekeeping round's fast-path records of 100,000 open connections
// (records charged a second and the global-lock hold per record), the write
// of a period (the day file and the balances file, the hold of the flush),
// and the selection of one month of a 10,000-user journal (four periods a
// day) against reading the same day files with Python's struct module, with
// the memory the selection takes.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "bench/BenchTimes.h"
#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelFile.h"
#include "foundation/core/QelLockHolds.h"
#include "foundation/core/QelWin32Locker.h"
#include "service/accounts/BalanceCheckpoint.h"
#include "service/accounts/Journals.h"
#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr int32_t kUsers = 10000;
constexpr int32_t kConnections = 100000;

class CBenchEnv : public IZtJournalEnv {
public:
    void GetTrafficCost(const CQelString&, int64_t, int64_t*, double* in, double* out) override {
        *in = 2.0, *out = 1.0;
    }
    CQelString ProgramFolder() override { return CQelString(m_Folder.Path().c_str()); }
    int64_t TimeNow() override { return m_Now; }
    CScratchFolder m_Folder{CScratchFolder::eNone};
    int64_t m_Now = 0;
};

// That many accounts, each logged on at an address of its own.
void Populate(int32_t users) {
    static int32_t current = -1;
    if (current == users)
        return;
    RemoveAllUsers();
    for (int32_t u = 0; u < users; u++) {
        AddNewUser(u, 1e12, 0);
        LoginUser(u, 0x0A000000u + uint32_t(u), 0, 0, nullptr);
    }
    current = users;
}

CBenchEnv& Env(int32_t users = kUsers) {
    static CBenchEnv* env = [] {
        auto* e = new CBenchEnv;
        e->m_Now = std::time(nullptr);
        ZtSetJournalEnv(e);
        return e;
    }();
    Populate(users);
    return *env;
}

// The global-lock holds of one holder since the last reset: mean and p99 (ns).
void HoldCounters(benchmark::State& state, const char* holder, const char* label) {
    for (const CQelLockHoldFigures& f : QelLockHoldFigures())
        if (f.m_Name == holder && f.m_Holds > 0) {
            state.counters[std::string(label) + "_mean_ns"] = double(f.m_TotalNs) / double(f.m_Holds);
            state.counters[std::string(label) + "_p99_ns"] = double(f.PercentileNs(0.99));
            state.counters[std::string(label) + "_max_ns"] = double(f.m_MaxNs);
        }
}

void BM_ChargeDatagram(benchmark::State& state) {
    const int32_t users = int32_t(state.range(0));
    Env(users);
    CJournals journals;
    journals.Create("bench", 300);
    int32_t u = 0;
    QelResetLockHolds();
    for (auto _ : state) {
        journals.Add("bench", u, 0x0A000000u + uint32_t(u), 0, 1500, true);
        u = u + 1 == users ? 0 : u + 1;
    }
    state.SetItemsProcessed(state.iterations());
    HoldCounters(state, "CJournals::Add()", "hold");
}
BENCHMARK(BM_ChargeDatagram)->Arg(1000)->Arg(kUsers);

void BM_UserAtAddress(benchmark::State& state) {
    const int32_t users = int32_t(state.range(0));
    Env(users);
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetLoggedOnUserByIp(0x0A000000u + i));
        i = i + 1 == uint32_t(users) ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserAtAddress)->Arg(1000)->Arg(kUsers);

// The packet threads' look-up of the user at a logged-on address, which
// records the logon's activity: from the logons' snapshot, without the
// global lock, on 1 and 4 threads at once (BM_UserAtAddress, one hold of
// the lock per look-up, is the reference).
void BM_UserOfAddressNoLock(benchmark::State& state) {
    const int32_t users = int32_t(state.range(0));
    if (state.thread_index() == 0)
        Env(users);
    uint32_t i = uint32_t(state.thread_index()) * 97 % uint32_t(users);
    for (auto _ : state) {
        benchmark::DoNotOptimize(TryToAutoLoginByIp(0x0A000000u + i));
        i = i + 1 == uint32_t(users) ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserOfAddressNoLock)->Arg(kUsers)->Threads(1)->Threads(4)->UseRealTime();

// One housekeeping round of the fast path: a record per open connection
// (100,000, spread over the users), each charged by journal id as the round
// does, and the user's logon at the connection's address refreshed.
void BM_FastPathRound(benchmark::State& state) {
    const int32_t users = int32_t(state.range(0));
    CBenchEnv& env = Env(users);
    CJournals journals;
    journals.Create("bench", 300);
    const int32_t id = journals.GetId("bench");
    QelResetLockHolds();
    for (auto _ : state) {
        for (int32_t c = 0; c < kConnections; c++) {
            const int32_t u = c % users;
            const uint32_t ip = 0x0A000000u + uint32_t(u);
            journals.Add(id, u, ip, 1448 * 30, 52 * 15, true);
            CQelWin32Locker locker(g_QelGlobalLock, "housekeeping logon refresh");
            locker.Lock(-1);
            benchmark::DoNotOptimize(TryToAutoLoginByIp(ip));
            locker.UnLock();
        }
    }
    (void)env; // one period at one time: nothing is written meanwhile
    state.SetItemsProcessed(state.iterations() * kConnections);
    HoldCounters(state, "CJournals::Add() - 2", "hold");
}
BENCHMARK(BM_FastPathRound)->Arg(1000)->Arg(kUsers)->Unit(benchmark::kMillisecond);

// The write of a period with a record for every user: the day file's
// append and the balances file saved before it, under the global lock.
void BM_WritePeriod(benchmark::State& state) {
    const int32_t users = int32_t(state.range(0));
    CBenchEnv& env = Env(users);
    CJournals journals;
    journals.Create("write", 300);
    QelResetLockHolds();
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t u = 0; u < users; u++)
            journals.Add("write", u, 0x0A000000u + uint32_t(u), 1000, 100, true);
        state.ResumeTiming();
        journals.FlushAll(false);
    }
    state.SetItemsProcessed(state.iterations() * users);
    state.counters["balances_file_bytes"] = double(CQelFile::Length(ZtBalanceCheckpointPath(), false));
    HoldCounters(state, "CJournals::FlushAll()", "flush_hold");
    (void)env;
}
BENCHMARK(BM_WritePeriod)->Arg(1000)->Arg(kUsers)->Unit(benchmark::kMillisecond)->Iterations(30);

// One month of day files: every user with four records a day.
const std::string& MonthFolder() {
    static std::string folder = [] {
        CBenchEnv& env = Env();
        int64_t month = env.m_Now;
        QelTimeRoundDown(month, 'm');
        QelTimeNextUnit(month, 'm'); // next month: no open period meets it
        CJournals::CJournal::Rec rec;
        QelLocalTimeRec t;
        t.Set(month);
        char path[512];
        std::snprintf(path, sizeof path, "%s/Journals/month/%04d/%02d", env.m_Folder.Path().c_str(),
                      t.m_Tm.tm_year + 1900, t.m_Tm.tm_mon + 1);
        std::system((std::string("mkdir -p '") + path + "'").c_str());
        for (int day = 1; day <= 30; day++) {
            char file[600];
            std::snprintf(file, sizeof file, "%s/%02d.zt", path, day);
            std::ofstream f(file, std::ios::binary);
            for (int period = 0; period < 4; period++)
                for (int32_t u = 0; u < kUsers; u++) {
                    rec.m_UserId = u;
                    rec.m_Ip = 0x0A000000u + uint32_t(u);
                    rec.m_Start = rec.m_End = int32_t(month + (day - 1) * 86400 + period * 21600);
                    rec.m_Counter1 = 1000 + u, rec.m_Counter2 = 10;
                    f.write(reinterpret_cast<const char*>(&rec), sizeof rec);
                }
        }
        return std::string(path);
    }();
    return folder;
}

long MaxRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_SelectMonthByUser(benchmark::State& state) {
    CBenchEnv& env = Env();
    MonthFolder();
    CJournals journals;
    journals.Create("month", 21600);
    int64_t from = env.m_Now;
    QelTimeRoundDown(from, 'm');
    QelTimeNextUnit(from, 'm');
    int64_t to = from;
    QelTimeNextUnit(to, 'm');
    const int64_t savedNow = env.m_Now;
    env.m_Now = to; // the month lies in the past
    const long before = MaxRssKiB();
    CQelUnivHash_New<int32_t, CJournals::UserRec> result;
    for (auto _ : state) {
        journals.GetReportUsers("month", result, from, to - 1);
        benchmark::DoNotOptimize(result.GetCount());
    }
    env.m_Now = savedNow;
    state.counters["users"] = double(result.GetCount());
    state.counters["records"] = 30.0 * 4 * kUsers;
    state.counters["rss_growth_KiB"] = double(MaxRssKiB() - before);
}
BENCHMARK(BM_SelectMonthByUser)->Unit(benchmark::kMillisecond);

void BM_PythonStructMonth(benchmark::State& state) {
    const std::string& folder = MonthFolder();
    static const char kScript[] = "import glob,struct,sys\n"
                                  "t={}\n"
                                  "for p in sorted(glob.glob(sys.argv[1]+'/*.zt')):\n"
                                  "  for u,ip,s,e,a,b in struct.iter_unpack('<iIiiqq',open(p,'rb').read()):\n"
                                  "    x=t.setdefault(u,[0,0]); x[0]+=a; x[1]+=b\n"
                                  "print(len(t))\n";
    std::string script = "python3 -c \"";
    script.append(kScript);
    script.append("\" '");
    script.append(folder);
    script.append("' >/dev/null");
    for (auto _ : state)
        if (std::system(script.c_str()) != 0)
            state.SkipWithError("python3 failed");
}
BENCHMARK(BM_PythonStructMonth)->Unit(benchmark::kMillisecond)->Iterations(3);

void PrintRatios(const CBenchTimes& t) {
    std::printf("Ratios (time):\n");
    t.PrintRatio("month selection / Python struct", "BM_SelectMonthByUser",
                 "BM_PythonStructMonth/iterations:3");
    std::printf("Ratios (10,000 users / 1,000 users; about 1 when nothing scans the users):\n");
    t.PrintRatio("charge a datagram", "BM_ChargeDatagram/10000", "BM_ChargeDatagram/1000");
    t.PrintRatio("user at an address", "BM_UserAtAddress/10000", "BM_UserAtAddress/1000");
    std::printf("Ratios (look-up from the snapshot / under the global lock, 10,000 users):\n");
    t.PrintRatio("user of an address", "BM_UserOfAddressNoLock/10000/real_time/threads:1",
                 "BM_UserAtAddress/10000");
    t.PrintRatio("fast-path round", "BM_FastPathRound/10000", "BM_FastPathRound/1000");
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
