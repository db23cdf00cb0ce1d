// Rule matching against configurations of 200, 2,000 and 20,000 rules
// (address lists, port lists, time tables), through the compiled rule table
// and through the walk over the document it replaced, in one run: a
// connection that only the last rule takes meets every rule in the walk, and
// only the rules of its protocol and port in the table, so the table's time
// must stay nearly flat as the rules that cannot match grow. A connection
// that a rule in the middle takes shows the cost of a real match (its time
// table included). A second reference is the same rules as plain records
// tried in a loop. Also a list-file look-up in lists of 1000 and 100000
// entries, which must not grow with the list.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTimes.h"
#include "foundation/core/QelIp.h"
#include "foundation/core/QelLockHolds.h"
#include "service/config/Config.h"
#include "service/config/ConfigValues.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr int kTimeTables = 16;

std::string Ip(uint32_t a) {
    char text[kQelIpTextSize];
    return QelIpToString(text, a);
}

// Rule i takes sources 10.i.0.0/16 (through a list with a range and a
// nested list), destination 172.16.x.y (its own list with a mask), TCP to
// port 1000+i from any port, in one of 16 always-active time tables. The last
// rule takes everything.
std::string Document(int rules) {
    std::string d =
        "<?xml version=\"1.0\"?>\n<Config>\n<AdaptersLists><List Name=\"all\"><Adapter Name=\"eth0\"/>"
        "<Adapter Name=\"eth1\"/></List></AdaptersLists>\n<IpAddressesLists>\n"
        "<List name=\"any\"><Range from=\"0.0.0.0\" to=\"255.255.255.255\"/></List>\n";
    for (int i = 0; i < rules; ++i) {
        d += "<List name=\"src" + std::to_string(i) + "\"><Ip value=\"" + Ip(0xC0000000u + i) +
             "\"/><Range from=\"" + Ip(0x0A000000u + (uint32_t(i) << 16)) + "\" to=\"" +
             Ip(0x0A00FFFFu + (uint32_t(i) << 16)) + "\"/></List>\n";
        d += "<List name=\"dst" + std::to_string(i) + "\"><Mask value=\"" +
             Ip(0xAC100000u + (uint32_t(i) << 8)) + "\" mask=\"255.255.255.0\"/></List>\n";
    }
    d += "</IpAddressesLists>\n<NetworkProtocols>\n"
         "<Protocol Name=\"anytcp\" Type=\"TCP\" SourcePorts=\"0-65535\" DestinationPorts=\"0-65535\"/>\n";
    for (int i = 0; i < rules; ++i)
        d += "<Protocol Name=\"p" + std::to_string(i) +
             "\" Type=\"TCP\" SourcePorts=\"0-65535\" "
             "DestinationPorts=\"" +
             std::to_string(1000 + i) + ", 20000-20010\"/>\n";
    d += "</NetworkProtocols>\n<TimeTable>\n";
    for (int t = 0; t < kTimeTables; ++t)
        d += "<Item Name=\"tt" + std::to_string(t) +
             "\"><Rec Second=\"*\" Minute=\"*\" Mour=\"*\" Day=\"*\" "
             "Month=\"*\" DayOfWeek=\"*\"/></Item>\n";
    d += "</TimeTable>\n<Rules>\n";
    for (int i = 0; i < rules - 1; ++i)
        d += "<Rule Name=\"r" + std::to_string(i) +
             "\" SourceAdapter=\"all\" DestinationAdapter=\"all\" SourceIp=\"src" + std::to_string(i) +
             "\" DestinationIp=\"dst" + std::to_string(i) + "\" Users=\"None,All\" TimeTable=\"tt" +
             std::to_string(i % kTimeTables) + "\" Action=\"Allow\"><Protocol Name=\"p" + std::to_string(i) +
             "\"/></Rule>\n";
    d += "<Rule Name=\"last\" SourceAdapter=\"all\" DestinationAdapter=\"all\" SourceIp=\"any\" "
         "DestinationIp=\"any\" "
         "Users=\"None,All\" Action=\"Deny\"><Protocol Name=\"anytcp\"/></Rule>\n</Rules>\n</Config>\n";
    return d;
}

struct CStore {
    CScratchFolder m_Home{CScratchFolder::eHome, "zc-bench"};
    std::unique_ptr<CConfig> m_Config;
};

// The stores live until main lets them go, before the process's static
// tables (the lock-hold figures among them) are destroyed.
std::map<int, std::unique_ptr<CStore>>& Stores() {
    static std::map<int, std::unique_ptr<CStore>> stores;
    return stores;
}

CStore& Store(int rules) {
    std::unique_ptr<CStore>& s = Stores()[rules];
    if (!s) {
        s = std::make_unique<CStore>();
        s->m_Config = std::make_unique<CConfig>();
        if (!s->m_Config->SetConfig(Document(rules).c_str(), nullptr, true))
            std::fprintf(stderr, "the configuration of %d rules was refused\n", rules);
    }
    return *s;
}

RuleMatchInfo Connection() {
    RuleMatchInfo m;
    m.SourceAdapterName = "eth1";
    m.DestinationAdapterName = "eth0";
    return m;
}

// Source and destination of rule 0's lists, a port no rule but the last takes.
const CTcpHashKey kLastKey{0x0A000001, 0xAC100001, 40000, 9};

CTcpHashKey MiddleKey(int rules) {
    uint32_t i = uint32_t(rules / 2);
    return CTcpHashKey{0x0A000005u + (i << 16), 0xAC100007u + (i << 8), 40000, uint16_t(1000 + i)};
}

void Run(benchmark::State& state, bool table, const CTcpHashKey& key, int32_t verdict) {
    int rules = int(state.range(0));
    CConfig& config = *Store(rules).m_Config;
    static const CQelString holder("BM_MatchRules");
    // The walk runs under the global lock, as its callers held it; the
    // table needs none.
    std::unique_ptr<CZtGlobalHold> hold(table ? nullptr : new CZtGlobalHold(holder));
    for (auto _ : state) {
        RuleMatchInfo m = Connection();
        if (table)
            config.MatchRules(6, key, m);
        else
            config.MatchRulesInDocument(6, key, m);
        benchmark::DoNotOptimize(m.Verdict);
        if (m.Verdict != verdict)
            state.SkipWithError("the expected rule did not match");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_rule"] = benchmark::Counter(
        double(state.iterations()) * rules, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MatchRulesWalkAll(benchmark::State& state) {
    Run(state, false, kLastKey, 1);
}
BENCHMARK(BM_MatchRulesWalkAll)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kNanosecond);

void BM_RuleTableLast(benchmark::State& state) {
    Run(state, true, kLastKey, 1);
}
BENCHMARK(BM_RuleTableLast)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kNanosecond);

void BM_MatchRulesMiddle(benchmark::State& state) {
    Run(state, false, MiddleKey(int(state.range(0))), 0);
}
BENCHMARK(BM_MatchRulesMiddle)->Arg(2000)->Unit(benchmark::kNanosecond);

void BM_RuleTableMiddle(benchmark::State& state) {
    Run(state, true, MiddleKey(int(state.range(0))), 0);
}
BENCHMARK(BM_RuleTableMiddle)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kNanosecond);

// Applying a configuration, the table's compilation included, and how long
// the apply holds the global lock: its longest hold (where the new tables
// are swapped in) and all its holds together, per apply. Only the apply
// takes the lock while it runs, so every hold counted is the apply's.
void BM_ApplyConfiguration(benchmark::State& state) {
    int rules = int(state.range(0));
    CQelString text(Document(rules).c_str());
    CConfig& config = *Store(rules).m_Config;
    QelResetLockHolds();
    for (auto _ : state)
        if (!config.SetConfig(text, nullptr, true))
            state.SkipWithError("the configuration was refused");
    uint64_t total = 0, longest = 0, holds = 0;
    for (const CQelLockHoldFigures& f : QelLockHoldFigures()) {
        total += f.m_TotalNs;
        holds += f.m_Holds;
        longest = std::max(longest, f.m_MaxNs);
    }
    double applies = double(state.iterations());
    state.counters["hold_longest_ms"] = double(longest) / 1e6;
    state.counters["hold_per_apply_ms"] = double(total) / applies / 1e6;
    state.counters["holds_per_apply"] = double(holds) / applies;
}
BENCHMARK(BM_ApplyConfiguration)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The reference: the same rules as plain records in a vector.
struct SCompiledRule {
    uint32_t m_SrcIp, m_SrcFrom, m_SrcTo, m_DstValue, m_DstMask;
    uint16_t m_Port;
    bool m_Any;
    int m_TimeTable;
};

void BM_CompiledRulesWalkAll(benchmark::State& state) {
    int rules = int(state.range(0));
    std::vector<SCompiledRule> compiled;
    for (int i = 0; i < rules - 1; ++i)
        compiled.push_back({0xC0000000u + i, 0x0A000000u + (uint32_t(i) << 16),
                            0x0A00FFFFu + (uint32_t(i) << 16), 0xAC100000u + (uint32_t(i) << 8), 0xFFFFFF00u,
                            uint16_t(1000 + i), false, i % kTimeTables});
    compiled.push_back({0, 0, 0xFFFFFFFF, 0, 0, 0, true, -1});
    std::vector<bool> active(kTimeTables, true);
    CTcpHashKey key{0x0A000001, 0xAC100001, 40000, 9};
    for (auto _ : state) {
        int found = -1;
        for (size_t r = 0; r < compiled.size(); ++r) {
            const SCompiledRule& c = compiled[r];
            bool src = c.m_Any || key.ip_a == c.m_SrcIp || (key.ip_a >= c.m_SrcFrom && key.ip_a <= c.m_SrcTo);
            bool dst = c.m_Any || (key.ip_b & c.m_DstMask) == (c.m_DstValue & c.m_DstMask);
            bool port = c.m_Any || key.port_b == c.m_Port || (key.port_b >= 20000 && key.port_b <= 20010);
            if (src && dst && port && (c.m_TimeTable < 0 || active[size_t(c.m_TimeTable)])) {
                found = int(r);
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompiledRulesWalkAll)->Arg(2000)->Unit(benchmark::kNanosecond);

// A host list of n entries; the look-up of a host deep under one of them.
struct CListStore {
    CScratchFolder m_Home{CScratchFolder::eHome, "zc-bench-list"};
    std::unique_ptr<CConfig> m_Config;
};

std::map<int, std::unique_ptr<CListStore>>& ListStores() {
    static std::map<int, std::unique_ptr<CListStore>> stores;
    return stores;
}

CListStore& ListStore(int entries) {
    std::unique_ptr<CListStore>& s = ListStores()[entries];
    if (!s) {
        s = std::make_unique<CListStore>();
        std::ofstream out(s->m_Home.File("hosts.txt"));
        for (int i = 0; i < entries; ++i)
            out << "site" << i << ".example.org\n";
        out.close();
        s->m_Config = std::make_unique<CConfig>();
        s->m_Config->SetConfig("<Config><HttpCache><Cache Name=\"c\"><UrlList><DomainListFromFile "
                               "DomainFileName=\"hosts.txt\"/></UrlList></Cache></HttpCache></Config>",
                               nullptr, true);
    }
    return *s;
}

void BM_HostListLookup(benchmark::State& state) {
    int entries = int(state.range(0));
    CConfig& config = *ListStore(entries).m_Config;
    CQelString list("hosts.txt"), host(("a.b.site" + std::to_string(entries / 2) + ".example.org").c_str()),
        miss("a.b.other.example.com"), url;
    for (auto _ : state) {
        int32_t in = config.IsInFileList(list, host, url, 0) + config.IsInFileList(list, miss, url, 0);
        benchmark::DoNotOptimize(in);
        if (in != 1)
            state.SkipWithError("the look-up went wrong");
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_HostListLookup)->Arg(1000)->Arg(100000)->Unit(benchmark::kNanosecond);

void PrintRatios(const CBenchTimes& t) {
    std::printf("Ratios (time per match):\n");
    t.PrintRatio("walk, 20000 rules / 2000 rules", "BM_MatchRulesWalkAll/20000", "BM_MatchRulesWalkAll/2000");
    t.PrintRatio("walk, 2000 rules / 200 rules", "BM_MatchRulesWalkAll/2000", "BM_MatchRulesWalkAll/200");
    t.PrintRatio("table, last rule, 20000 rules / 2000 rules", "BM_RuleTableLast/20000",
                 "BM_RuleTableLast/2000");
    t.PrintRatio("table, last rule, 2000 rules / 200 rules", "BM_RuleTableLast/2000", "BM_RuleTableLast/200");
    t.PrintRatio("table, middle rule, 20000 rules / 2000 rules", "BM_RuleTableMiddle/20000",
                 "BM_RuleTableMiddle/2000");
    t.PrintRatio("walk / table, last rule of 2000", "BM_MatchRulesWalkAll/2000", "BM_RuleTableLast/2000");
    t.PrintRatio("walk / table, middle rule of 2000", "BM_MatchRulesMiddle/2000", "BM_RuleTableMiddle/2000");
    t.PrintRatio("plain records / table, last rule of 2000", "BM_CompiledRulesWalkAll/2000",
                 "BM_RuleTableLast/2000");
    t.PrintRatio("list 100000 / list 1000", "BM_HostListLookup/100000", "BM_HostListLookup/1000");
}

} // namespace

int main(int argc, char** argv) {
    int result = BenchMainWithRatios(argc, argv, PrintRatios);
    Stores().clear();
    ListStores().clear();
    return result;
}
