// The GUI link's log streams: how many log rows a GUI gets each second
// while the service logs at a steady rate, for the DNS log (rows added with
// their own fields) and the common log (text lines). The server runs on a
// socket thread of its own on 127.0.0.1, the GUI is the client of the wire
// library, reading and deciphering every block, and a producer thread adds
// the rows a millisecond's worth at a time. Reported: rows delivered a
// second, rows lost (numbers skipped because the 10,000-row window moved past
// them before the link sent them), and the CPU of everything but the producer
// and the GUI as a percentage of one core. The reference is the producer's
// own rate: at a rate the link carries, every row arrives.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTimes.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocket.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "service/loglists/LogListHost.h"
#include "service/loglists/LogLists.h"
#include "service/guilink/server/GuiServer.h"
#include "service/guilink/server/GuiServerHost.h"
#include "service/guilink/server/tests/GuiTestClient.h"

namespace {

constexpr uint8_t kSecret[32] = {7,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr int kSeconds = 3;

class CHost : public IZtGuiServerHost {
public:
    bool HasMainObject() override { return true; }
    CQelString ConfigText() override { return "<!DOCTYPE Config>\n<Config Version=\"1\"/>\n"; }
};

class CNotices : public IZtLogListHost {
public:
    void NotifyAll(int32_t code, int32_t value) override { CGuiServer::NotifyAll(uint32_t(code), value); }
};

// Log lines of the server itself go to the common log, as in the service.
int32_t Sink(CProtocolListData* list, const CQelString& line) {
    return (list ? *list : g_ProtocolLog).AddStringEx(line);
}

// The server, made once for all runs.
struct CLinkLab {
    CQelSocketsLibrary m_Library;
    CHost m_Host;
    CNotices m_Notices;
    CGuiLinkSecret m_Secret;
    CQelSockThread m_Thread;
    int m_Port = 0;
    CLinkLab() {
        QelSetLogSink(&Sink);
        ZtSetLogListHost(&m_Notices);
        ZtSetGuiServerHost(&m_Host);
        m_Secret.Set(kSecret);
        auto* server = new CGuiServer(m_Thread.GetSockets(), &g_pGuiServer, 0, m_Secret);
        m_Port = server->GetPort();
        m_Thread.Start();
    }
};
CLinkLab& Lab() {
    static CLinkLab* lab = new CLinkLab; // runs to the process's end
    return *lab;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

enum EStream { eDns = 0, eCommon = 1 };

// The number the next row of the stream's list will get.
int32_t NextRowNumber(EStream stream) {
    CQelGlobalHold hold("NextRowNumber()");
    if (stream == eDns)
        return g_DnsLog.GetRowNumberBase() + g_DnsLog.GetRowCount();
    return g_ProtocolLog.GetRowNumberBase() + g_ProtocolLog.GetRowCount();
}

void AddRow(EStream stream, int64_t i) {
    if (stream == eDns) {
        CDnsLogRow row;
        row.time = 1'700'000'000 + i / 1000;
        row.UserId = 3;
        row.SourceIp = 0x0A4D0102;
        row.DestinIp = 0x0A4D0202;
        row.Id = int32_t(i & 0xFFFF);
        row.Code = 256;
        row.qtype = row.qclass = 1;
        row.msg = 0;
        row.Name = CQelString::Format("host%d.example.com", int32_t(i));
        g_DnsLog.AddRec(row);
    } else {
        g_ProtocolLog.AddStringEx(
            CQelString::Format("12:00:00 HTTP filter: 10.77.1.2:%d -> 93.184.216.34:80 GET /index.html 200\n",
                               int32_t(i & 0xFFFF)));
    }
}

// Rows of the stream's documents with numbers from `first` on: counted, and
// each skipped number counted as lost.
struct CTally {
    int64_t m_Rows = 0, m_Lost = 0;
    int32_t m_Last = -1;
    void Take(const std::string& doc, int32_t first) {
        static const std::string kRow = "<row row=\"";
        for (size_t at = doc.find(kRow); at != std::string::npos; at = doc.find(kRow, at + 1)) {
            const int32_t n = int32_t(std::strtol(doc.c_str() + at + kRow.size(), nullptr, 10));
            if (n < first)
                continue;
            m_Lost += n - (m_Last < 0 ? first : m_Last + 1);
            m_Last = n;
            m_Rows++;
        }
    }
};

// range(0): the stream; range(1): rows the producer adds a second.
void BM_LogRowsStreamed(benchmark::State& state) {
    const auto stream = EStream(state.range(0));
    const int64_t rate = state.range(1);
    const uint32_t type = stream == eDns ? eGuiBlockDnsLog : eGuiBlockCommonLog;
    CLinkLab& lab = Lab();
    for (auto _ : state) {
        CGuiTestClient gui(lab.m_Port, 0x7F000001, kSecret);
        uint32_t t = 0;
        std::string body;
        if (!gui.Connected() || gui.Shake() != CGuiHandshake::eGuiCheckOk || !gui.Read(&t, &body) ||
            !gui.Read(&t, &body)) {
            state.SkipWithError("the GUI got no link");
            return;
        }
        // the rows logged before the run are not counted
        const int32_t first = NextRowNumber(stream);
        std::atomic<int64_t> added{0};
        std::atomic<double> producerCpu{0};
        const double cpu0 = ProcessCpuSeconds(), gui0 = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::thread producer([&] {
            const double own0 = ThreadCpuSeconds();
            const int64_t perMs = rate / 1000;
            auto next = start;
            int64_t i = 0;
            while (next - start < std::chrono::seconds(kSeconds)) {
                for (int64_t k = 0; k < perMs; k++)
                    AddRow(stream, i++);
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
            added = i;
            producerCpu = ThreadCpuSeconds() - own0;
        });
        CTally tally;
        auto lastRow = start;
        // read while the producer runs and until no row has come for 1.5 s after it
        // (the state documents come every second all the same)
        const auto quiet = std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() - std::max(lastRow, start + std::chrono::seconds(kSeconds)) <
               quiet) {
            if (!gui.Read(&t, &body, 1500))
                break;
            if (t != type)
                continue;
            const int64_t before = tally.m_Rows;
            tally.Take(body, first);
            if (tally.m_Rows > before)
                lastRow = std::chrono::steady_clock::now();
        }
        producer.join();
        const double guiCpu = ThreadCpuSeconds() - gui0;
        const double cpu = ProcessCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(lastRow - start).count();
        tally.m_Lost += added - (tally.m_Last < 0 ? 0 : int64_t(tally.m_Last - first + 1));
        state.counters["rows_added"] = double(added);
        state.counters["rows_per_s"] = wall > 0 ? double(tally.m_Rows) / wall : 0;
        state.counters["rows_lost"] = double(tally.m_Lost);
        state.counters["server_cpu_pct"] = wall > 0 ? 100 * (cpu - guiCpu - producerCpu) / wall : 0;
    }
}

} // namespace

BENCHMARK(BM_LogRowsStreamed)
    ->ArgNames({"stream", "rate"})
    ->Args({eDns, 10000})
    ->Args({eDns, 200000})
    ->Args({eCommon, 10000})
    ->Args({eCommon, 200000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CBenchTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    std::printf("  stream 0: the DNS log, 1: the common log; rate: rows the producer adds a second\n");
    benchmark::Shutdown();
    _exit(0); // the server's thread runs on; nothing is left to flush
}
