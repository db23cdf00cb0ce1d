// The GUI link's state document with 10,000 live connections and 1,000 users
// and logons: the time to build one, how long it holds the global lock (the
// longest of its two holds, and both together), its size, and what sending
// it every second to 4 GUIs costs (built once, enciphered per GUI, plain or
// compressed once for all, and compressed and enciphered for all GUIs in one
// pass through the state cache as the service does it; the share of one
// core, target under 5%). The reference is
// the same connections section built the straightforward way: a tree of the
// library's XML model made under the lock and written by its writer.

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <time.h>
#include <zlib.h>
#include <vector>

#include "bench/BenchTimes.h"
#include "foundation/core/QelWin32Locker.h"
#include "foundation/core/QelXmlDocument.h"
#include "service/guilink/server/GuiStateCache.h"
#include "service/guilink/state/FirewallStateInfo.h"
#include "service/guilink/wire/GuiLinkBlocks.h"
#include "service/guilink/wire/GuiLinkCipher.h"
#include "service/guilink/wire/GuiStateDeflate.h"
#include "platform/Clock.h"
#include "service/guilink/state/tests/FakeStateSources.h"
#include "service/records/conn/ConnTables.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"

namespace {

constexpr int32_t kConnections = 10000, kUsers = 1000, kGuis = 4;

CFakeStateSources& Sources() {
    static CFakeStateSources* src = [] {
        auto* s = new CFakeStateSources;
        for (int32_t i = 0; i < kConnections; i++)
            s->m_Conns.push_back(ZtSampleConn(i));
        std::string config = "<Config><UsersLists>";
        for (int32_t i = 0; i < kUsers; i++) {
            config += "<User Id=\"" + std::to_string(i) + "\" Name=\"user" + std::to_string(i) + "\"/>";
            s->m_Accounts[i] = {100.5 + i, 0, 600000};
            s->m_UserCounters[i] = {i % 10, 100, uint32_t(i)};
            s->m_Logons.push_back({i, 0x0A010000u + uint32_t(i), 1'700'000'000, uint32_t(i)});
        }
        config += "</UsersLists><Rules>";
        for (int32_t i = 0; i < 50; i++) {
            config += "<Rule Name=\"rule" + std::to_string(i) + "\"/>";
            s->m_RuleCounters["rule" + std::to_string(i)] = {1, 10, 1};
        }
        config += "</Rules></Config>";
        s->m_Config.Parse(CQelString(config.c_str()));
        s->m_ConfigStamp = std::make_shared<int>(0); // one configuration in force, as in the service
        ZtStateAdapter a;
        a.m_Name = "lan";
        s->m_Adapters = {a, a};
        s->m_Routes.resize(10);
        return s;
    }();
    return *src;
}

// An engine of 10,000 connection records (their filters gone a moment ago,
// so still shown) and a DNS name for each server address: the rows come from
// the filters' own enumeration, as in the service, copied from the engine's
// list of all connections a thousand rows a hold.
class CRecordsEngine : public IZtTcpEngine {
public:
    CRecordsEngine() {
        for (int32_t i = 0; i < kConnections; i++) {
            auto* r = new CTcpConnInfo2();
            const CEnumConn sample = ZtSampleConn(i);
            r->m_Side[0].m_Key = sample.m_Blocks[0];
            r->m_Side[0].m_KeyRewritten = sample.m_Blocks[1];
            r->m_Side[1].m_Key = sample.m_Blocks[2];
            r->m_Side[1].m_KeyRewritten = sample.m_Blocks[3];
            r->m_Rule.RuleName = "Allow web";
            r->m_Rule.ProtocolName = "HTTP";
            r->m_nClientSent = 1000 + i;
            r->m_nServerSent = 2000 + i;
            r->m_hServerSocket = i;
            m_Records.push_back(r);
            gAllConnectionsList.AddTail(r);
        }
    }
    void Touch() {
        for (CTcpConnInfo2* r : m_Records)
            r->m_nLastUse = PlatformTickCount();
    }
    void MoveToWaitForAccept(CTcpConnInfo2*) override {}
    void UnlinkFromList(CTcpConnInfo2*) override {}
    void MoveToRemoveList(CTcpConnInfo2*, bool) override {}
    void LinkAllConnections(CTcpConnInfo2*) override {}
    void ForEachConnection(const std::function<void(CTcpConnInfo2*)>& visit) override {
        for (CTcpConnInfo2* r : m_Records)
            visit(r);
    }
    // The engine's walk in parts over its list of all connections, as the
    // service's engine makes it.
    bool ForEachConnectionPart(CTcpConnInfo2Link& cursor, int32_t count,
                               const std::function<void(CTcpConnInfo2*)>& visit) override {
        CQelWin32Locker locker(g_QelGlobalLock, "CRecordsEngine::ForEachConnectionPart()");
        locker.Lock(-1);
        bool more = ZeVisitConnections(cursor, count, visit);
        locker.UnLock();
        return more;
    }
    void EndConnectionWalk(CTcpConnInfo2Link& cursor) override {
        CQelWin32Locker locker(g_QelGlobalLock, "CRecordsEngine::EndConnectionWalk()");
        locker.Lock(-1);
        gAllConnectionsList.Remove(cursor);
        locker.UnLock();
    }
    bool FindWaitingAtListener(const CTcpHashKey&, int32_t*, CTcpConnInfo2**) override { return false; }
    void UnregisterFastPath(CTcpConnInfo2*) override {}
    bool ReleaseSynCount(CTcpConnInfo2*, int32_t*) override { return false; }
    void UncountConnection(RuleMatchInfo&, const char*) override {}
    CQelString GetUserName(int32_t) override { return CQelString("user"); }
    CQelString GetDnsName(uint32_t ip) override { return ip == 0x5DB8D822 ? m_Name : CQelString(); }
    bool AddExpected(const CTcpHashKey&, CTcpConnInfo2*) override { return false; }
    void RemoveExpected(const CTcpHashKey&) override {}
    CTcpConnInfo2* FindExpected(const CTcpHashKey&) override { return nullptr; }
    int32_t AllocDataPort() override { return -1; }
    void FreeDataPort(int32_t) override {}
    bool GetAdapterIp(const CQelString&, uint32_t*) override { return false; }
    void ReleaseSyn(CTcpConnInfo2*, std::vector<uint8_t>) override {}
    void RefuseSyn(CTcpConnInfo2*, std::vector<uint8_t>) override {}

private:
    std::vector<CTcpConnInfo2*> m_Records;
    CQelString m_Name = "example.com";
};

class CRecordsSources : public CFakeStateSources {
public:
    CRecordsEngine m_Engine;
    CZtFilterHost* m_pHost = new CZtFilterHost(&m_Engine); // lives to the end, never started
    void Connections(std::vector<CEnumConn>& out) override { CopyTcpConnections(m_pHost, out); }
    void ConnectionsInParts(std::vector<CEnumConn>& out, int64_t* longestHoldNs) override {
        CopyTcpConnections(m_pHost, out, longestHoldNs);
    }
    void FinishConnections(std::vector<CEnumConn>& rows) override { FinishTcpConnections(m_pHost, rows); }
};

constexpr uint32_t kMask = CFirewallStateInfo::kNewConnectionMask | CFirewallStateInfo::eStateTcpConnections;

void BM_StateDocument(benchmark::State& state) {
    CFakeStateSources& src = Sources();
    size_t bytes = 0;
    double holdNs = 0, maxHoldNs = 0, totalNs = 0;
    for (auto _ : state) {
        CFirewallStateInfo::CTimeStamp stamp;
        std::string text = CFirewallStateInfo::GetState(stamp, kMask, &src);
        bytes = text.size();
        const double hold = double(CFirewallStateInfo::LastLockHoldNanoseconds());
        holdNs += hold;
        maxHoldNs = std::max(maxHoldNs, hold);
        totalNs += double(CFirewallStateInfo::LastLockTotalNanoseconds());
        benchmark::DoNotOptimize(text);
    }
    state.counters["doc_bytes"] = double(bytes);
    state.counters["lock_hold_us"] = holdNs / double(state.iterations()) / 1000;
    state.counters["lock_hold_max_us"] = maxHoldNs / 1000;
    state.counters["lock_total_us"] = totalNs / double(state.iterations()) / 1000;
    // One document a second for each of 4 GUIs.
    state.counters["bytes_per_s_4_guis"] = double(bytes) * kGuis;
}

// The one engine of records of the benchmarks (its records are in the
// engine's one list of all connections).
CRecordsSources* RecordsSources() {
    static CRecordsSources* src = [] {
        auto* s = new CRecordsSources;
        s->m_Config.Parse(Sources().m_Config.Write());
        s->m_ConfigStamp = std::make_shared<int>(0);
        s->m_Accounts = Sources().m_Accounts;
        s->m_UserCounters = Sources().m_UserCounters;
        s->m_Logons = Sources().m_Logons;
        s->m_RuleCounters = Sources().m_RuleCounters;
        return s;
    }();
    return src;
}

void BM_StateDocumentFromRecords(benchmark::State& state) {
    CRecordsSources* src = RecordsSources();
    size_t bytes = 0;
    double holdNs = 0, maxHoldNs = 0, totalNs = 0, namesNs = 0, maxNamesNs = 0;
    for (auto _ : state) {
        src->m_Engine.Touch();
        CFirewallStateInfo::CTimeStamp stamp;
        std::string text = CFirewallStateInfo::GetState(stamp, kMask, src);
        bytes = text.size();
        const double hold = double(CFirewallStateInfo::LastLockHoldNanoseconds());
        holdNs += hold;
        maxHoldNs = std::max(maxHoldNs, hold);
        totalNs += double(CFirewallStateInfo::LastLockTotalNanoseconds());
        // the second, short hold: the look-ups of the distinct names
        const double names = double(LastTcpNameLookupNanoseconds());
        namesNs += names;
        maxNamesNs = std::max(maxNamesNs, names);
        benchmark::DoNotOptimize(text);
    }
    state.counters["doc_bytes"] = double(bytes);
    state.counters["lock_hold_us"] = holdNs / double(state.iterations()) / 1000;
    state.counters["lock_hold_max_us"] = maxHoldNs / 1000;
    state.counters["lock_total_us"] = totalNs / double(state.iterations()) / 1000;
    state.counters["names_hold_us"] = namesNs / double(state.iterations()) / 1000;
    state.counters["names_hold_max_us"] = maxNamesNs / 1000;
}

// The connection rows alone: the copy under the global lock into a buffer
// kept from the last round (as the document keeps its buffers), then the
// names made after it.
void BM_ConnectionRowsCopyAndNames(benchmark::State& state) {
    CRecordsSources* src = RecordsSources();
    std::vector<CEnumConn> rows;
    double copyNs = 0, finishNs = 0;
    for (auto _ : state) {
        src->m_Engine.Touch();
        rows.clear();
        const int64_t start = PlatformMeasureNanoseconds();
        CopyTcpConnections(src->m_pHost, rows);
        const int64_t copied = PlatformMeasureNanoseconds();
        FinishTcpConnections(src->m_pHost, rows);
        copyNs += double(copied - start);
        finishNs += double(PlatformMeasureNanoseconds() - copied);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
    state.counters["copy_us"] = copyNs / double(state.iterations()) / 1000;
    state.counters["names_us"] = finishNs / double(state.iterations()) / 1000;
}

// The connections section as a tree of the library's model, built under the
// lock from the live rows and written after it.
void BM_StateDocumentLibraryTree(benchmark::State& state) {
    CFakeStateSources& src = Sources();
    size_t bytes = 0;
    for (auto _ : state) {
        CQelXmlDocument doc("FirewallStateInfo");
        CQelXmlElement root = doc.CreateElement("FirewallStateInfo");
        doc.AppendChild(root);
        {
            CQelWin32Locker locker(g_QelGlobalLock, "BM_StateDocumentLibraryTree()");
            locker.Lock(-1);
            CQelXmlElement conns = doc.CreateElement("TcpConnections");
            root.AppendChild(conns);
            for (const CEnumConn& c : src.m_Conns) {
                CQelXmlElement e = doc.CreateElement("conn");
                e.SetAttribute("id1",
                               CQelString::Format("%D", int64_t(reinterpret_cast<intptr_t>(c.m_pRecord))));
                e.SetAttribute("s", CQelString::Format("%d", c.m_hServerSocket));
                for (int32_t i = 0; i < 20; i++)
                    e.SetAttribute(CQelString::Format("t%d", i), CQelString::Format("%D", c.m_Stats[i]));
                e.SetAttribute("Protocol", c.m_ProtocolName);
                e.SetAttribute("Rule", c.m_RuleName);
                for (int32_t k = 0; k < 4; k++) {
                    e.SetAttribute(CQelString::Format("v%d", k), CQelString::Format("%d", c.m_Rates[k]));
                    e.SetAttribute(CQelString::Format("b%d", k), CQelString::Format("%D", c.m_Counts[k]));
                    e.SetAttribute(CQelString::Format("k%d_IPs", k),
                                   CQelString::Format("%I", c.m_Blocks[k].ip_a));
                    e.SetAttribute(CQelString::Format("k%d_IPd", k),
                                   CQelString::Format("%I", c.m_Blocks[k].ip_b));
                    e.SetAttribute(CQelString::Format("k%d_PortS", k),
                                   CQelString::Format("%d", int32_t(c.m_Blocks[k].port_a)));
                    e.SetAttribute(CQelString::Format("k%d_PortD", k),
                                   CQelString::Format("%d", int32_t(c.m_Blocks[k].port_b)));
                }
                conns.AppendChild(e);
            }
            locker.UnLock();
        }
        CQelString text = doc.Write();
        bytes = size_t(text.Length());
        benchmark::DoNotOptimize(text);
    }
    state.counters["doc_bytes"] = double(bytes);
}

} // namespace

BENCHMARK(BM_StateDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateDocumentFromRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateDocumentLibraryTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionRowsCopyAndNames)->Unit(benchmark::kMillisecond);

namespace {

// The CPU time of this thread, in nanoseconds.
double ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// The enciphering links of `guis` GUIs, each with its own session key.
std::vector<std::unique_ptr<CGuiLinkCipher>> GuiLinks(int32_t guis) {
    std::vector<std::unique_ptr<CGuiLinkCipher>> links;
    for (int32_t g = 0; g < guis; g++) {
        uint8_t key[32];
        for (int i = 0; i < 32; i++)
            key[i] = uint8_t(i * 7 + g);
        links.push_back(std::make_unique<CGuiLinkCipher>(kGuiDirectionToGui));
        links.back()->SetKey(key);
    }
    return links;
}

// The counters of one state second: the block's size, the build, deflate
// and cipher times per second, and the second's CPU time over the second
// (percent of one core).
void SetSecondCounters(benchmark::State& state, size_t sentBytes, double cpuNs, double buildNs,
                       double deflateNs) {
    const double n = double(state.iterations());
    state.counters["block_bytes"] = double(sentBytes);
    state.counters["build_ms"] = buildNs / n / 1e6;
    state.counters["deflate_ms"] = deflateNs / n / 1e6;
    state.counters["cipher_ms"] = (cpuNs - buildNs - deflateNs) / n / 1e6;
    state.counters["core_pct"] = cpuNs / n / 1e7;
}

// One second of the service's state work for 4 GUIs (or 1) on the connections page,
// as the server does it: the document built once from the records, then
// framed and enciphered once per GUI (each its own session key), plain
// (block 2) or compressed once for all (block 55). The share of one core is
// the CPU time of that second's work.
void StateSecondForGuis(benchmark::State& state, bool compressed, int32_t guis) {
    CRecordsSources* src = RecordsSources();
    std::vector<std::unique_ptr<CGuiLinkCipher>> links = GuiLinks(guis);
    double cpuNs = 0, buildNs = 0, deflateNs = 0;
    size_t sentBytes = 0;
    for (auto _ : state) {
        const double start = ThreadCpuNs();
        src->m_Engine.Touch();
        CFirewallStateInfo::CTimeStamp stamp;
        std::string text = CFirewallStateInfo::GetState(stamp, kMask, src);
        const double built = ThreadCpuNs();
        std::string body = compressed ? GuiDeflateState(text) : std::move(text);
        const double deflated = ThreadCpuNs();
        for (auto& link : links) {
            std::string output;
            link->AppendFrame(output, compressed ? eGuiBlockStateDeflated : eGuiBlockState, body);
            benchmark::DoNotOptimize(output);
        }
        const double end = ThreadCpuNs();
        cpuNs += end - start;
        buildNs += built - start;
        deflateNs += deflated - built;
        sentBytes = body.size();
    }
    SetSecondCounters(state, sentBytes, cpuNs, buildNs, deflateNs);
}

// The builder the batched second hands the state cache, as the service's
// connections hand it theirs; it counts its own CPU time.
double g_BatchedBuildNs = 0;

std::string BuildFromRecords(uint32_t sections) {
    const double start = ThreadCpuNs();
    CRecordsSources* src = RecordsSources();
    src->m_Engine.Touch();
    CFirewallStateInfo::CTimeStamp stamp;
    std::string text = CFirewallStateInfo::GetState(stamp, sections, src);
    g_BatchedBuildNs += ThreadCpuNs() - start;
    return text;
}

// The same compressed second as the service now runs it: the GUIs'
// connections register their next state block's key and register with the
// state cache, and each takes the body from it (the first builds, compresses
// and enciphers it for every registered GUI in one pass; the others take
// their copies) and frames it already enciphered.
void StateSecondBatched(benchmark::State& state, int32_t guis) {
    CGuiStateCache cache;
    std::vector<std::unique_ptr<CGuiLinkCipher>> links = GuiLinks(guis);
    std::vector<uint64_t> takers;
    for (int32_t g = 0; g < guis; g++)
        takers.push_back(cache.NewTakerId());
    double cpuNs = 0, deflateNs = 0;
    g_BatchedBuildNs = 0;
    size_t sentBytes = 0;
    int64_t nowMicros = 0;
    for (auto _ : state) {
        nowMicros += 1000000; // the next second: a new document
        const double start = ThreadCpuNs();
        const double buildBefore = g_BatchedBuildNs;
        for (int32_t g = 0; g < guis; g++) {
            uint8_t reg[8];
            links[size_t(g)]->Register(reg);
            cache.Register(takers[size_t(g)], &BuildFromRecords, kMask, links[size_t(g)]->Key(), reg);
        }
        sentBytes = cache.GetDeflated(&BuildFromRecords, kMask, nowMicros)->size();
        const double deflated = ThreadCpuNs();
        deflateNs += deflated - start - (g_BatchedBuildNs - buildBefore);
        for (int32_t g = 0; g < guis; g++) {
            CGuiLinkCipher& link = *links[size_t(g)];
            uint8_t reg[8];
            link.Register(reg);
            const std::string body = cache.GetDeflatedEnciphered(&BuildFromRecords, kMask, nowMicros,
                                                                 takers[size_t(g)], link.Key(), reg);
            std::string output;
            link.AppendEncipheredFrame(output, eGuiBlockStateDeflated, body);
            benchmark::DoNotOptimize(output);
        }
        cpuNs += ThreadCpuNs() - start;
    }
    SetSecondCounters(state, sentBytes, cpuNs, g_BatchedBuildNs, deflateNs);
    state.counters["copies_taken"] = double(cache.CopiesTaken()) / double(state.iterations());
}

// The zlib settings tried for the compressed block, on one 10,000-row
// document: level, strategy, memory level, window bits and the size of the
// pieces the input is fed in (0: all at once). Each gives a zlib stream
// that the GUI's inflate reads; the counters give its size and time.
struct DeflateSetting {
    const char* m_Name;
    int m_Level, m_Strategy, m_MemLevel, m_WindowBits;
    size_t m_Piece;
};
const DeflateSetting kDeflateSettings[] = {
    {"level1 (in use)", 1, Z_DEFAULT_STRATEGY, 8, 15, 0},
    {"level1 memLevel9", 1, Z_DEFAULT_STRATEGY, 9, 15, 0},
    {"level1 memLevel6", 1, Z_DEFAULT_STRATEGY, 6, 15, 0},
    {"level1 window12", 1, Z_DEFAULT_STRATEGY, 8, 12, 0},
    {"level1 pieces64K", 1, Z_DEFAULT_STRATEGY, 8, 15, 65536},
    {"level1 pieces1M", 1, Z_DEFAULT_STRATEGY, 8, 15, 1 << 20},
    {"level1 filtered", 1, Z_FILTERED, 8, 15, 0},
    {"rle", 1, Z_RLE, 8, 15, 0},
    {"huffman only", 1, Z_HUFFMAN_ONLY, 8, 15, 0},
    {"level2", 2, Z_DEFAULT_STRATEGY, 8, 15, 0},
    {"level3", 3, Z_DEFAULT_STRATEGY, 8, 15, 0},
    {"level3 memLevel6", 3, Z_DEFAULT_STRATEGY, 6, 15, 0},
    {"level3 memLevel9", 3, Z_DEFAULT_STRATEGY, 9, 15, 0},
    {"level4", 4, Z_DEFAULT_STRATEGY, 8, 15, 0},
    {"level6", 6, Z_DEFAULT_STRATEGY, 8, 15, 0},
};

void BM_DeflateSettings(benchmark::State& state) {
    const DeflateSetting& set = kDeflateSettings[state.range(0)];
    state.SetLabel(set.m_Name);
    CRecordsSources* src = RecordsSources();
    src->m_Engine.Touch();
    CFirewallStateInfo::CTimeStamp stamp;
    const std::string text = CFirewallStateInfo::GetState(stamp, kMask, src);
    std::string out(compressBound(uLong(text.size())), '\0');
    size_t made = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, set.m_Level, Z_DEFLATED, set.m_WindowBits, set.m_MemLevel, set.m_Strategy);
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        size_t at = 0;
        int result = Z_OK;
        while (result == Z_OK) {
            const size_t piece = set.m_Piece ? std::min(set.m_Piece, text.size() - at) : text.size() - at;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
            z.avail_in = uInt(piece);
            at += piece;
            result = deflate(&z, at == text.size() ? Z_FINISH : Z_NO_FLUSH);
        }
        made = z.total_out;
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    // the stream must give the document back
    std::string back(text.size(), '\0');
    uLongf backLen = uLongf(back.size());
    if (uncompress(reinterpret_cast<Bytef*>(back.data()), &backLen,
                   reinterpret_cast<const Bytef*>(out.data()), uLong(made)) != Z_OK ||
        back != text)
        state.SkipWithError("the stream does not inflate to the document");
    state.counters["doc_bytes"] = double(text.size());
    state.counters["deflated_bytes"] = double(made);
    state.counters["MB_per_s"] = benchmark::Counter(double(text.size()) * double(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeflateSettings)
    ->DenseRange(0, int(std::size(kDeflateSettings)) - 1)
    ->Unit(benchmark::kMillisecond);

// The block's body as the service makes it (raw deflate at level 1 with
// the header and Adler-32 written beside it), on the same document.
void BM_GuiDeflateState(benchmark::State& state) {
    CRecordsSources* src = RecordsSources();
    src->m_Engine.Touch();
    CFirewallStateInfo::CTimeStamp stamp;
    const std::string text = CFirewallStateInfo::GetState(stamp, kMask, src);
    size_t made = 0;
    for (auto _ : state) {
        std::string body = GuiDeflateState(text);
        made = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.counters["doc_bytes"] = double(text.size());
    state.counters["deflated_bytes"] = double(made);
    state.counters["MB_per_s"] = benchmark::Counter(double(text.size()) * double(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GuiDeflateState)->Unit(benchmark::kMillisecond);

void BM_StateSecond4GuisPlain(benchmark::State& state) {
    StateSecondForGuis(state, false, kGuis);
}
BENCHMARK(BM_StateSecond4GuisPlain)->Unit(benchmark::kMillisecond);

void BM_StateSecond4GuisCompressed(benchmark::State& state) {
    StateSecondForGuis(state, true, kGuis);
}
BENCHMARK(BM_StateSecond4GuisCompressed)->Unit(benchmark::kMillisecond);

void BM_StateSecond1GuiPlain(benchmark::State& state) {
    StateSecondForGuis(state, false, 1);
}
BENCHMARK(BM_StateSecond1GuiPlain)->Unit(benchmark::kMillisecond);

void BM_StateSecond1GuiCompressed(benchmark::State& state) {
    StateSecondForGuis(state, true, 1);
}
BENCHMARK(BM_StateSecond1GuiCompressed)->Unit(benchmark::kMillisecond);

void BM_StateSecond4GuisCompressedBatched(benchmark::State& state) {
    StateSecondBatched(state, kGuis);
}
BENCHMARK(BM_StateSecond4GuisCompressedBatched)->Unit(benchmark::kMillisecond);

void BM_StateSecond1GuiCompressedBatched(benchmark::State& state) {
    StateSecondBatched(state, 1);
}
BENCHMARK(BM_StateSecond1GuiCompressedBatched)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CBenchTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    times.PrintRatio("state document, ours/library tree (connections only in the tree)", "BM_StateDocument",
                     "BM_StateDocumentLibraryTree");
    const double ms = times.Time("BM_StateDocument");
    if (ms > 0)
        std::printf("  4 GUIs, one document a second each: %.2f%% of one core\n", ms * kGuis / 10);
    benchmark::Shutdown();
    return 0;
}
