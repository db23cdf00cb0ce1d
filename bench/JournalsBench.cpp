// Charging and the journals with 10,000 logged-on users: datagrams charged a
// second through the journal store (one global-lock hold per record, so the
// time per record is the hold), the look-up of the user at an address, and
// the selection of one month of a 10,000-user journal (four periods a day)
// against reading the same day files with Python's struct module, with the
// memory the selection takes.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "bench/BenchTimes.h"
#include "foundation/core/QelDateTime.h"
#include "service/accounts/Journals.h"
#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr int32_t kUsers = 10000;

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

CBenchEnv& Env() {
    static CBenchEnv* env = [] {
        auto* e = new CBenchEnv;
        e->m_Now = std::time(nullptr);
        ZtSetJournalEnv(e);
        for (int32_t u = 0; u < kUsers; u++) {
            AddNewUser(u, 1e12, 0);
            LoginUser(u, 0x0A000000u + uint32_t(u), e->m_Now, 0, nullptr);
        }
        return e;
    }();
    return *env;
}

void BM_ChargeDatagram(benchmark::State& state) {
    Env();
    CJournals journals;
    journals.Create("bench", 300);
    int32_t u = 0;
    for (auto _ : state) {
        journals.Add("bench", u, 0x0A000000u + uint32_t(u), 0, 1500, true);
        u = u + 1 == kUsers ? 0 : u + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChargeDatagram);

void BM_UserAtAddress(benchmark::State& state) {
    Env();
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetLoggedOnUserByIp(0x0A000000u + i));
        i = i + 1 == kUsers ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserAtAddress);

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
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
