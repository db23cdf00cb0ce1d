// The GUI's log and monitor views: 100,000 rows streamed into each of the
// four log views through the link's receiver (blocks of 100 rows, an
// exclude-mask file of 50 lines) while the list control repaints a full
// window every 20 blocks, as its timer would; beside it the yardstick of
// parsing the same blocks alone. Counters: rows per second, the longest
// hold of the GUI data lock by one block and by one paint, the repaint time
// of a full window. Then the HTTP view's tracking pass over 10,000 tracked
// records updated at random, and the adapters page's traffic graph: one
// 1024-pixel graph row with all four series and the legend, and the whole
// page with four graph rows, each beside a plain polyline of the same
// points as its yardstick.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "bench/BenchTimes.h"
#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/monitor/AdapterListPage.h"
#include "gui/monitor/MonitorPages.h"
#include "gui/shell/GuiSharedData.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 100000;
constexpr int kBlock = 100;

std::string Block(int type, int first) {
    std::string b = "<log>";
    for (int i = first; i < first + kBlock; ++i) {
        const std::string n = std::to_string(i);
        switch (type) {
        case 4:
            b += "<row time=\"1700000000\" hrt=\"" + n + "\" text=\"line " + n +
                 ": Allow tcp route connection 10.77.1.2:40000 --&gt; 10.77.2.2:80\"/>";
            break;
        case 5:
            b += "<row SourceIp=\"10.77.1.2\" DestinIp=\"10.77.1.1\" Id=\"" + n +
                 "\" Code=\"33152\" Section=\"1\" n=\"0\" msg=\"3\" Name=\"host" + n +
                 ".zeltrane.lab\" Name2=\"10.77.2.2\" qtype=\"1\" qclass=\"1\" UserId=\"1\"/>";
            break;
        case 6:
            b += "<row Cmd=\"RETR\" Param=\"file" + n +
                 ".bin\" SourceIp=\"10.77.1.2\" DestinIp=\"10.77.2.2\" DestinPort=\"21\" Id=\"1\"/>";
            break;
        default:
            b += "<row row=\"" + n + "\" Method=\"GET\" Url=\"/page" + n +
                 ".html\" Host=\"www.zeltrane.lab\" Version=\"HTTP/1.1\" SourceIp=\"10.77.1.2\" "
                 "DestinIp=\"10.77.2.2\" "
                 "DestinPort=\"80\" Id=\"1\" Flags=\"73\" StatusCode=\"200\" ObjectLength=\"100\" "
                 "ContentLength=\"1000\"/>";
            break;
        }
    }
    return b + "</log>";
}

CZtLogListBase* ListOf(int type) {
    switch (type) {
    case 4:
        return &ZtCommonLog();
    case 5:
        return &ZtDnsLog();
    case 6:
        return &ZtFtpLog();
    default:
        return &ZtHttpLog();
    }
}

void WriteMasks(const std::string& home) {
    std::filesystem::create_directories(home + "/configs");
    for (const char* name :
         {"ExcludeMasks.txt", "DnsExcludeMasks.txt", "FtpExcludeMasks.txt", "HttpExcludeMasks.txt"}) {
        std::ofstream out(home + "/configs/" + name, std::ios::binary);
        // 50 lines that never match the streamed rows: every row is tried against all
        for (int i = 0; i < 50; ++i)
            out << (i % 3 == 0 ? "+" : "-") << "*nomatch" << i << "*\r\n";
    }
}

struct CListWindow {
    explicit CListWindow(CZtLogListBase* data) {
        list.resize(1000, 700);
        list.show();
        list.SetData(data);
        list.Tick();
    }
    ~CListWindow() { list.DetachData(); }
    CQelMultiLineList list;
    QImage image{1000, 700, QImage::Format_RGB32};
};

void BM_StreamRows(benchmark::State& state) {
    const int type = int(state.range(0));
    std::vector<std::string> blocks;
    for (int first = 0; first < kRows; first += kBlock)
        blocks.push_back(Block(type, first));
    double longestBlock = 0, paintTotal = 0;
    int paints = 0;
    for (auto _ : state) {
        CListWindow window(ListOf(type));
        window.list.ResetPaintLockHold();
        for (size_t i = 0; i < blocks.size(); ++i) {
            const auto start = Clock::now();
            GuiDispatchBlock(uint32_t(type), blocks[i]);
            longestBlock = std::max(longestBlock,
                                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            if (i % 20 == 19) {
                const auto p = Clock::now();
                window.list.Tick();
                window.list.render(&window.image);
                paintTotal += std::chrono::duration<double, std::milli>(Clock::now() - p).count();
                ++paints;
            }
        }
        state.counters["paint_lock_hold_max_us"] =
            std::chrono::duration<double, std::micro>(window.list.LongestPaintLockHold()).count();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
    state.counters["block_lock_hold_max_us"] = longestBlock;
    state.counters["repaint_ms"] = paints > 0 ? paintTotal / paints : 0;
}

// The yardstick: the same blocks parsed, nothing stored.
void BM_ParseBlocksOnly(benchmark::State& state) {
    const int type = int(state.range(0));
    std::vector<std::string> blocks;
    for (int first = 0; first < kRows; first += kBlock)
        blocks.push_back(Block(type, first));
    for (auto _ : state)
        for (const std::string& b : blocks) {
            CQelXmlDocument doc;
            benchmark::DoNotOptimize(doc.Parse(CQelString(b.data(), int32_t(b.size()))));
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

uint32_t g_Tick = 1000000;

void BM_HttpTrackingPass(benchmark::State& state) {
    CHttpProtocolListData::s_Tick = [] { return g_Tick; };
    CHttpProtocolListData list;
    CHttpLogRow row;
    row.Method = "GET";
    row.Url = "/x";
    row.Host = "www.zeltrane.lab";
    for (int i = 0; i < 10000; ++i)
        list.AddRecEx(i, row, g_Tick);
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i)
        list.UpdateRecEx(i, row, g_Tick - random() % 100000);
    for (auto _ : state) {
        // a hundred random updates, then the pass the page's timer runs
        state.PauseTiming();
        g_Tick += 1000;
        for (int i = 0; i < 100; ++i)
            list.UpdateRecEx(int32_t(random() % 10000), row, g_Tick);
        state.ResumeTiming();
        benchmark::DoNotOptimize(list.UpdateRecEx(-1));
    }
    state.counters["tracked"] = double(list.TrackedCount());
}

// A driver whose four rings carry a varying load.
struct CBenchDriver : IZtAdapterDriver {
    int32_t GetAdapterInfo(int32_t, ZTAdapterInfo* record) override {
        std::memset(record, 0, sizeof *record);
        record->m_LinkSpeed = 1000000;
        return 1;
    }
    int32_t GetAdapterInfoLarge(int32_t adapter, ZTAdapterInfoEx* record) override {
        GetAdapterInfo(adapter, &record->m_Info);
        record->m_Stats.m_Position = 500;
        for (int ring = 0; ring < 4; ++ring)
            for (uint32_t i = 0; i < ZT_HISTORY_SLOTS; ++i)
                record->m_Stats.m_Rings[ring][i] = 1000 + ((i * 7919u + uint32_t(ring) * 104729u) % 50000u);
        return 1;
    }
};

struct CAdaptersPage {
    CAdaptersPage(int adapters) : doc(CQelString("Config")) {
        g_ZtAdapterDriverFactory = [] { return std::unique_ptr<IZtAdapterDriver>(new CBenchDriver()); };
        {
            CGuiDataLock hold("bench");
            GuiAdapterList.clear();
            for (int i = 0; i < adapters; ++i) {
                CMibIINicInfo nic;
                nic.m_Name = CQelString::Format("zt%d", i);
                nic.m_nAdapterNumber = i;
                nic.m_nStatus = 0;
                GuiAdapterList.push_back(nic);
            }
        }
        page.reset(new CAdapterListPage(&doc));
        page->resize(1600, 1200);
        page->OnInitDialog();
        page->OnSetActive();
        page->DoCommand(CAdapterListPage::eCmdShowGraphs, 0, 0, 0);
        for (auto& r : page->Data().m_Rows)
            if (r.options & CAdapterListData::eGraphRow)
                r.options |= 0xF;
        page->show();
        page->List()->Tick();
    }
    ~CAdaptersPage() {
        page.reset();
        g_ZtAdapterDriverFactory = nullptr;
    }
    CQelXmlDocument doc;
    std::unique_ptr<CAdapterListPage> page;
};

void BM_GraphRow(benchmark::State& state) {
    CAdaptersPage p(1);
    QImage image(1400, 260, QImage::Format_RGB32);
    CAdapterListData::CData row = p.page->Data().m_Rows[1];
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter dc(&image);
        dc.setFont(p.page->List()->RowFont());
        benchmark::DoNotOptimize(p.page->Data().DrawGraph(dc, row, QRect(0, 0, 1400, 260), false, false));
    }
}

// The yardstick: the four series' 4 x 1023 segments as plain polylines.
void BM_GraphPolylinesOnly(benchmark::State& state) {
    QImage image(1400, 260, QImage::Format_RGB32);
    std::vector<QPoint> points[4];
    for (int ring = 0; ring < 4; ++ring)
        for (int l = 0; l < 1024; ++l)
            points[ring].emplace_back(1200 - l, 20 + int((l * 7919u + unsigned(ring) * 104729u) % 100u));
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter dc(&image);
        for (int ring = 0; ring < 4; ++ring)
            dc.drawPolyline(points[ring].data(), int(points[ring].size()));
    }
}

void BM_AdaptersPageFourGraphs(benchmark::State& state) {
    CAdaptersPage p(4);
    QImage image(p.page->List()->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        p.page->List()->Invalidate(true);
        p.page->List()->Tick();
        p.page->List()->render(&image);
    }
}

BENCHMARK(BM_StreamRows)->Arg(4)->Arg(5)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ParseBlocksOnly)->Arg(4)->Arg(5)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HttpTrackingPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphPolylinesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdaptersPageFourGraphs)->Unit(benchmark::kMillisecond);

void PrintRatios(const CBenchTimes& t) {
    std::printf("\nours / yardstick (time; the parse is part of ours):\n");
    for (int type : {4, 5, 6, 7}) {
        const std::string n = std::to_string(type);
        t.PrintRatio("stream block type " + n, "BM_StreamRows/" + n + "/iterations:1",
                     "BM_ParseBlocksOnly/" + n + "/iterations:1");
    }
    t.PrintRatio("graph row", "BM_GraphRow", "BM_GraphPolylinesOnly");
    std::printf(
        "targets: a block's lock hold well under the link's 60 s, a paint's under 16 ms; the tracking pass\n"
        "and a page of four graphs within the one-second timer\n");
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1", 1);
    const std::string home = (std::filesystem::temp_directory_path() / "zt-bench-monitor").string();
    WriteMasks(home);
    setenv("ZELTRANE_HOME", home.c_str(), 1);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    RegisterMonitorPages();
    ZtCommonLog().Masks().SetFile(CQelString((home + "/configs/ExcludeMasks.txt").c_str()), 1000);
    ZtDnsLog().Masks().SetFile(CQelString((home + "/configs/DnsExcludeMasks.txt").c_str()), 1000);
    ZtFtpLog().Masks().SetFile(CQelString((home + "/configs/FtpExcludeMasks.txt").c_str()), 1000);
    ZtHttpLog().Masks().SetFile(CQelString((home + "/configs/HttpExcludeMasks.txt").c_str()), 1000);
    const int rc = BenchMainWithRatios(argc, argv, PrintRatios);
    std::filesystem::remove_all(home);
    return rc;
}
