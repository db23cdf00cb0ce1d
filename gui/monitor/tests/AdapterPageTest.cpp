// The adapters page on a fixture adapter list, configuration and driver:
// the rows and their texts, the rewritten Adapters section, the graph rows
// that keep their options over a refill, the graph's scale, a drawn graph
// probed pixel by pixel, and a print to PDF.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <gtest/gtest.h>

#include "gui/framework/QelPaintRecorder.h"
#include "gui/monitor/AdapterListPage.h"
#include "gui/monitor/MonitorHooks.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "tests/support/ScratchFolder.h"

namespace {

using zt_test::Str;

// A driver with fixed records: adapter 1 at 100 Mbit/s, every ring counting
// the given bytes per second.
struct CFixtureDriver : IZtAdapterDriver {
    static inline uint32_t bytesPerSecond[4] = {1000, 2000, 0, 0};
    static inline bool lastSecondMissing = false;
    int32_t GetAdapterInfo(int32_t adapter, ZTAdapterInfo* record) override {
        if (adapter != 1 && adapter != 2)
            return 0;
        std::memset(record, 0, sizeof *record);
        record->m_LinkSpeed = 1000000;
        record->m_MaxFrameSize = 1500;
        record->m_UpLinkSpeed = 54000;
        record->m_UpMaxTotalSize = 1400;
        return 1;
    }
    int32_t GetAdapterInfoLarge(int32_t adapter, ZTAdapterInfoEx* record) override {
        if (GetAdapterInfo(adapter, &record->m_Info) != 1)
            return 0;
        record->m_Stats.m_Position = 100;
        for (int ring = 0; ring < 4; ++ring)
            for (uint32_t i = 0; i < ZT_HISTORY_SLOTS; ++i)
                record->m_Stats.m_Rings[ring][i] = bytesPerSecond[ring];
        if (lastSecondMissing)
            record->m_Stats.m_Rings[0][99] = 0xFFFFFFFF;
        return 1;
    }
};

CMibIINicInfo Nic(const char* name, int32_t number, uint32_t ip, bool wan, int32_t status) {
    CMibIINicInfo n;
    n.m_Name = name;
    n.m_nAdapterNumber = number;
    n.m_nIp = ip;
    n.m_nMask = 0xFFFFFF00;
    n.m_bWan = wan ? 1 : 0;
    n.m_nStatus = status;
    n.m_nServerIp = 0x0A000001;
    for (int i = 0; i < 6; ++i)
        n.m_Mac[i] = uint8_t(0x10 + i), n.m_DestMac[i] = uint8_t(0x20 + i);
    std::snprintf(n.m_RealName, sizeof n.m_RealName, "dev-%s", name);
    return n;
}

struct AdapterFixture : ::testing::Test {
    ZtMonitorSender savedSend = g_ZtMonitorSend;
    std::vector<std::string> sent;
    static inline AdapterFixture* current = nullptr;
    CQelXmlDocument doc = zt_test::Parse(R"(<Config><Adapters>
        <Adapter name="old" Mac="00:00:00:00:00:09" RealName="dev-old" Type="WAN"/>
        <Adapter name="lan0" Mac="x"/></Adapters></Config>)");
    AdapterFixture() {
        current = this;
        g_ZtAdapterDriverFactory = [] { return std::unique_ptr<IZtAdapterDriver>(new CFixtureDriver()); };
        g_ZtMonitorSend = [](uint32_t, const CQelString& body) {
            current->sent.push_back(Str(body));
            return true;
        };
        CAdapterListData::s_Now = [] { return int64_t(1700000000); };
        CFixtureDriver::bytesPerSecond[0] = 1000, CFixtureDriver::bytesPerSecond[1] = 2000;
        CFixtureDriver::lastSecondMissing = false;
        SetAdapters({Nic("lan0", 1, 0x0A4D0101, false, 0), Nic("dial", -1, 0, true, 1),
                     Nic("??? Unknown Phonebook Entry", -1, 0, true, 1), Nic("<null>", 3, 0, false, 0)});
    }
    ~AdapterFixture() override {
        g_ZtAdapterDriverFactory = nullptr;
        g_ZtMonitorSend = savedSend;
        CAdapterListData::s_Now = [] { return int64_t(std::time(nullptr)); };
        CGuiDataLock hold("test");
        GuiAdapterList.clear();
    }
    static void SetAdapters(std::vector<CMibIINicInfo> nics) {
        CGuiDataLock hold("test");
        GuiAdapterList.assign(nics.begin(), nics.end());
    }
};

std::vector<std::string> Rows(CAdapterListData& d) {
    std::vector<std::string> out;
    for (int r = 0; r < d.GetRowCount(); ++r) {
        std::string line;
        for (int c = 0; c < 10; ++c)
            line += (c ? "|" : "") + Str(d.GetCellText(r, c));
        out.push_back(line);
    }
    return out;
}

} // namespace

TEST(AdapterGraphScale, TopValueUnitAndGridBase) {
    struct Case {
        int64_t top;
        int unit;
        int64_t scaledTop;
        double gridBase;
    };
    const Case cases[] = {
        {0, 0, 100, 10},                 // nothing counted: 100 in the base unit
        {5, 0, 10, 1},                   // at least 10
        {1500000, 2, 1572864, 104857.6}, // 1.50 Mbits/s
        {5000, 1, 5017, 102.4},          // 4.90 KBytes/s
        {999, 0, 1000, 10},
        {1048577, 2, 1153433, 104857.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        const SZtGraphScale s = ZtGraphScale(c.top);
        EXPECT_EQ(s.unit, c.unit);
        EXPECT_EQ(s.top, c.scaledTop);
        EXPECT_DOUBLE_EQ(s.gridBase, c.gridBase);
    }
    EXPECT_EQ(Str(ZtGraphValueText(1572864, 2, false, true)), "1.50 Mbits/s");
    EXPECT_EQ(Str(ZtGraphValueText(5017, 1, true, true)), "4.90 KBytes/s");
    EXPECT_EQ(Str(ZtGraphValueText(12345, 0, true, true)), "12,345 Bytes/s");
    EXPECT_EQ(Str(ZtLinkSpeedText(1000000)), "100 mbits/sec");
    EXPECT_EQ(Str(ZtLinkSpeedText(54000)), "5.4 mbits/sec");
    EXPECT_EQ(Str(ZtLinkSpeedText(9990)), "999.0 kbits/sec");
    EXPECT_EQ(Str(ZtLinkSpeedText(10000000)), "1 gbits/sec");
}

TEST_F(AdapterFixture, TheRowsTheirTextsAndTheRewrittenSection) {
    CAdapterListPage page(&doc);
    page.OnInitDialog();
    page.OnSetActive();
    CAdapterListData& d = page.Data();
    EXPECT_EQ(Rows(d), (std::vector<std::string>{
                           "lan0|10:11:12:13:14:15|10.77.1.1|255.255.255.0|LAN|dev-lan0|||100 mbits/sec|1500",
                           "lan0|10:11:12:13:14:15|10.77.1.1|255.255.255.0|LAN|dev-lan0|||100 mbits/sec|1500",
                           "dial||||WAN, OFF|dev-dial|20:21:22:23:24:25|||",
                           "old||||WAN, Removed|dev-old||||",
                       }));
    EXPECT_EQ(d.m_Rows[1].options, 0x1103) << "the graph row's defaults";
    EXPECT_EQ(
        zt_test::Children(zt_test::Path(doc, {"Adapters"})),
        "Adapter name=lan0 Mac=10:11:12:13:14:15 Ip=10.77.1.1 Mask=255.255.255.0 Type=LAN Status=ON "
        "RealName=dev-lan0 DestMac= WanServerIp=|"
        "Adapter name=dial Mac=10:11:12:13:14:15 Ip= Mask= Type=WAN Status=OFF RealName=dev-dial "
        "DestMac=20:21:22:23:24:25 WanServerIp=|"
        "Adapter name=old Mac=00:00:00:00:00:09 Ip= Mask= Type=WAN Status=Removed RealName=dev-old DestMac= "
        "WanServerIp=");
    // the section rewritten from the live state is no edit of the administrator's
    QCoreApplication::sendPostedEvents(&page);
    EXPECT_EQ(page.IsModified(), 0);

    // the menus: renew and release for a live row, remove for a removed one
    zt_test::CModalScript script;
    script.menus = {CAdapterListPage::eCmdRenew, CAdapterListPage::eCmdRelease, CAdapterListPage::eCmdRemove};
    page.OnContextMenu(0, 0);
    page.OnContextMenu(2, 0); // off: nothing is sent
    page.OnContextMenu(3, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"(<DHCP Command="Renew" Adapter="lan0")"), std::string::npos) << sent[0];
    EXPECT_EQ(d.GetRowCount(), 3);
    EXPECT_EQ(zt_test::Path(doc, {"Adapters"}).FindChildByAttribute("Adapter", "name", "old").IsNull(), true);
    std::vector<int32_t> removedMenu;
    for (const CZtMenuItem& item : script.menusShown[2])
        removedMenu.push_back(item.command);
    EXPECT_EQ(removedMenu, (std::vector<int32_t>{1020, 0, 1002, 0, 1021}));
    page.OnContextMenu(9, 0);
    EXPECT_EQ(script.menusShown.size(), 3u) << "no menu below the rows";
}

TEST_F(AdapterFixture, TheColumnsStartWideEnoughForTheirBoldTitlesAndTheAdapterRows) {
    CAdapterListPage page(&doc);
    page.resize(1000, 500);
    page.OnInitDialog();
    CAdapterListData& d = page.Data();
    QFont bold = page.List()->RowFont();
    bold.setWeight(QFont::Bold);
    const QFontMetrics header(bold), rows(page.List()->RowFont());
    for (int c = 0; c < CAdapterListData::eColumns - 1; ++c) {
        const int width = d.GetColumnWidth(c);
        const CQelString title = d.GetColumnTitle(c);
        // the header elides a title wider than its column less 8
        EXPECT_LE(header.horizontalAdvance(QString::fromUtf8(title.View().data(), title.Length())), width - 8)
            << "the title of column " << c << " shows whole";
        EXPECT_LE(width, 300) << "column " << c;
        for (int r : {0, 2, 3}) {
            const CQelString text = d.GetCellText(r, c);
            EXPECT_LE(rows.horizontalAdvance(QString::fromUtf8(text.View().data(), text.Length())) + 7, width)
                << "row " << r << " column " << c;
        }
    }
}

TEST_F(AdapterFixture, GraphRowsKeepTheirOptionsOverARefillAndShowWhenAsked) {
    CAdapterListPage page(&doc);
    page.OnInitDialog();
    zt_test::CModalScript script;
    script.menus = {CAdapterListPage::eCmdBytes, CAdapterListPage::eCmdMedium, CAdapterListPage::eCmdHighIn};
    for (int i = 0; i < 3; ++i)
        page.OnContextMenu(1, 0);
    EXPECT_EQ(page.Data().m_Rows[1].options, 0x1103 | 0x200 | 0x8);
    EXPECT_EQ(page.Data().m_Rows[1].graphHeight, 300);
    page.FillList();
    EXPECT_EQ(page.Data().m_Rows[1].options, 0x1103 | 0x200 | 0x8);
    EXPECT_EQ(page.Data().m_Rows[1].graphHeight, 300);
    SetAdapters({Nic("lan0", 2, 0x0A4D0101, false, 0)});
    page.FillList();
    EXPECT_EQ(page.Data().m_Rows[1].options, 0x1103) << "another number, a new graph row";

    QImage image(10, 10, QImage::Format_RGB32);
    QPainter dc(&image);
    EXPECT_EQ(page.Data().GetRowHeight(dc, 1), 0) << "graphs hidden";
    script.menus = {CAdapterListPage::eCmdShowGraphs};
    page.OnContextMenu(0, 0);
    EXPECT_TRUE(page.GraphsShown());
    const int h = dc.fontMetrics().boundingRect(QStringLiteral("Wg")).height();
    EXPECT_EQ(page.Data().GetRowHeight(dc, 1), 100 + 3 * h + 10);
}

// What an adapter chooser copies of the page's list: its columns and rows,
// the graph heights cleared when asked, and the last adapter row of a name.
TEST(AdapterListCopy, CopyFromTakesColumnsRowsAndFindsTheLastAdapterRowOfAName) {
    CAdapterListData page;
    page.SetColumn(0, CQelString("Name here"), 321);
    auto Row = [](const char* name, int32_t adapter, int32_t options, int32_t height) {
        CAdapterListData::CData r;
        r.name = name;
        r.adapter = adapter;
        r.options = options;
        r.graphHeight = height;
        return r;
    };
    const int32_t graph = CAdapterListData::eDefaultGraph;
    page.m_Rows = {Row("lan0", 1, 0, 0), Row("lan0", 1, graph, 300), Row("wan0", 2, 0, 0),
                   Row("wan0", 2, graph, 100), Row("wan0", -1, 0, 0)};
    page.SetSize(CAdapterListData::eColumns, int(page.m_Rows.size()));

    const struct {
        const char* name;
        bool clearHeight;
        int found;
        int32_t heightOfRow1;
    } cases[] = {
        {"lan0", false, 0, 300},
        {"wan0", true, 4, 0}, // the last text row of the name, not its graph row
        {"none", false, -1, 300},
    };
    for (const auto& c : cases) {
        CAdapterListData chooser;
        chooser.SetSize(2, 0);
        EXPECT_EQ(chooser.CopyFrom(page, CQelString(c.name), c.clearHeight), c.found) << c.name;
        EXPECT_EQ(chooser.GetColumnCount(), CAdapterListData::eColumns);
        EXPECT_EQ(chooser.GetRowCount(), 5);
        EXPECT_EQ(std::string(chooser.GetColumnTitle(0).View()), "Name here");
        EXPECT_EQ(chooser.GetColumnWidth(0), 321);
        EXPECT_EQ(chooser.GetColumnWidth(1), page.GetColumnWidth(1));
        ASSERT_EQ(chooser.m_Rows.size(), 5u);
        EXPECT_EQ(chooser.m_Rows[1].graphHeight, c.heightOfRow1) << c.name;
        EXPECT_EQ(chooser.m_Rows[3].options, graph);
    }
    EXPECT_EQ(page.m_Rows[1].graphHeight, 300) << "the page's rows stay";

    CAdapterListData columns;
    columns.SetSize(3, 0);
    columns.CopyColumns(page);
    EXPECT_EQ(columns.GetColumnCount(), CAdapterListData::eColumns);
    EXPECT_EQ(std::string(columns.GetColumnTitle(0).View()), "Name here");
    EXPECT_EQ(columns.GetRowCount(), 0);
}

TEST_F(AdapterFixture, TheGraphIsDrawnWithItsScaleSeriesAndLegend) {
    CAdapterListPage page(&doc);
    page.resize(1400, 600);
    page.OnInitDialog();
    page.OnSetActive();
    CAdapterListData& d = page.Data();
    CAdapterListData::CData& row = d.m_Rows[1];
    QImage image(1400, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter dc(&image);
        dc.setFont(page.List()->RowFont());
        EXPECT_TRUE(d.DrawGraph(dc, row, QRect(0, 0, 1400, 200), false, false)) << "the time mark is set";
    }
    EXPECT_NE(row.timeMark, 0);
    for (bool selected : {false, true}) {
        // in a list's recording the graph cell measures and lays out nothing
        // (the labels, the legend and the name rotated along both edges):
        // it is drawn whole at playback, pixel for pixel as drawn directly,
        // in the painter state recorded (here moved and clipped)
        QImage direct(1400, 220, QImage::Format_RGB32);
        direct.fill(Qt::white);
        QImage played = direct;
        const QRect cell(0, 0, 1400, 200);
        auto prepare = [&](QPainter& p) {
            p.setFont(page.List()->RowFont());
            p.setPen(Qt::black);
            p.translate(3, 7);
            p.setClipRect(QRect(0, 0, 1300, 210));
        };
        {
            QPainter dc(&direct);
            prepare(dc);
            d.DrawCell(dc, cell, 1, 0, selected);
        }
        CQelPaintRecorder recorder(&played);
        {
            QPainter rec(&recorder);
            prepare(rec);
            d.DrawCell(rec, cell, 1, 0, selected);
            rec.setPen(Qt::red);
            rec.drawLine(0, 205, 1300, 205); // the state after the graph's is the recorded one
        }
        EXPECT_EQ(recorder.LaidOutTexts(), 0);
        EXPECT_TRUE(recorder.Texts().empty());
        {
            QPainter dc(&direct);
            prepare(dc);
            dc.setPen(Qt::red);
            dc.drawLine(0, 205, 1300, 205);
        }
        CQelTextLayoutCache cache;
        {
            QPainter dc(&played);
            recorder.Play(dc, cache);
        }
        int differ = 0, dark = 0;
        for (int y = 0; y < direct.height(); ++y)
            for (int x = 0; x < direct.width(); ++x) {
                differ += direct.pixel(x, y) != played.pixel(x, y) ? 1 : 0;
                dark += qGray(direct.pixel(x, y)) < 64 ? 1 : 0;
            }
        EXPECT_EQ(differ, 0) << "selected " << selected;
        EXPECT_GT(dark, 1000) << "the graph was drawn";
    }
    if (const char* folder = std::getenv("ZT_ARTEFACTS"))
        image.save(QString::fromUtf8(folder) + QStringLiteral("/adapter_graph_unit.png"));
    // 2000 bytes a second is 16000 bits: the top is 16.00 Kbits/s... and the
    // "Low edge In" line (green) runs flat at the top; "Low edge Out" at 8000 bits in the middle
    const QRgb plotBack = qRgb(0xFF, 0xFF, 0xEE);
    int green = -1, red = -1, plotLeft = -1;
    for (int x = 0; x < 1400 && plotLeft < 0; ++x)
        if (image.pixel(x, 40) == plotBack)
            plotLeft = x;
    ASSERT_GT(plotLeft, 0);
    const int probeX = plotLeft + 500;
    for (int y = 0; y < 200; ++y) {
        if (image.pixel(probeX, y) == qRgb(0, 0xC8, 0) && green < 0)
            green = y;
        if (image.pixel(probeX, y) == qRgb(0, 0, 0xFF) && red < 0)
            red = y; // 0xFF0000 is blue in 0x00BBGGRR
    }
    ASSERT_GE(green, 0);
    ASSERT_GE(red, 0);
    EXPECT_LT(green, red) << "the larger series lies higher";
    int plotTop = -1, plotBottom = -1;
    for (int y = 0; y < 200; ++y)
        if (image.pixel(probeX + 3, y) == plotBack) {
            if (plotTop < 0)
                plotTop = y;
            plotBottom = y;
        }
    const int mid = (plotTop + plotBottom) / 2;
    EXPECT_LE(std::abs(red - mid), 16) << "8000 of a top near 16000 lies near the middle";
    EXPECT_LE(plotBottom - plotTop + 1, 100);

    // a series without data for the last second is not drawn
    CFixtureDriver::lastSecondMissing = true;
    image.fill(Qt::white);
    {
        QPainter dc(&image);
        dc.setFont(page.List()->RowFont());
        d.DrawGraph(dc, row, QRect(0, 0, 1400, 200), false, false);
    }
    bool anyBlue = false;
    for (int x = plotLeft; x < plotLeft + 1024; ++x)
        for (int y = plotTop; y <= plotBottom; ++y)
            anyBlue = anyBlue || image.pixel(x, y) == qRgb(0, 0, 0xFF);
    EXPECT_FALSE(anyBlue);

    // without the driver nothing is drawn
    page.OnKillActive();
    image.fill(Qt::white);
    QPainter dc(&image);
    EXPECT_FALSE(d.DrawGraph(dc, row, QRect(0, 0, 1400, 200), false, false));
    EXPECT_EQ(image.pixel(700, 100), qRgb(255, 255, 255));
}

// The page's list with its graphs shown lays out and measures no text while
// it holds the data lock; the graph is drawn at playback and moves its row's
// time mark there.
TEST_F(AdapterFixture, TheListWithItsGraphsLaysOutNoTextUnderTheLock) {
    CAdapterListPage page(&doc);
    page.resize(1400, 700);
    page.OnInitDialog();
    page.OnSetActive();
    zt_test::CModalScript script;
    script.menus = {CAdapterListPage::eCmdShowGraphs};
    page.OnContextMenu(0, 0);
    ASSERT_TRUE(page.GraphsShown());
    ASSERT_EQ(page.Data().m_Rows[1].timeMark, 0);
    CQelMultiLineList* list = page.List();
    ASSERT_NE(list, nullptr);
    list->show();
    list->Tick();
    const QImage shot = list->grab().toImage();
    EXPECT_EQ(list->TextLayoutsUnderLock(), 0);
    EXPECT_NE(page.Data().m_Rows[1].timeMark, 0);
    int plot = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            plot += shot.pixel(x, y) == qRgb(0xFF, 0xFF, 0xEE) ? 1 : 0;
    EXPECT_GT(plot, 10000) << "the graph's plot is painted";
    if (const char* folder = std::getenv("ZT_ARTEFACTS"))
        shot.save(QString::fromUtf8(folder) + QStringLiteral("/adapter_graph_list.png"));
    page.OnKillActive();
}

TEST_F(AdapterFixture, APrintToPdfIsNotEmpty) {
    CScratchFolder scratch(CScratchFolder::eNone);
    const std::string path = scratch.File("graph.pdf");
    auto saved = g_MessageBoxPrintDialog;
    static QPrinter* printer = nullptr;
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(QString::fromStdString(path));
    printer = &pdf;
    g_MessageBoxPrintDialog = [](QWidget*) { return printer; };
    CAdapterListPage page(&doc);
    page.OnInitDialog();
    page.OnSetActive();
    page.Data().SetCurSel(1, false);
    EXPECT_TRUE(page.PrintGraph());
    g_MessageBoxPrintDialog = saved;
    const std::string bytes = scratch.ReadFile("graph.pdf");
    EXPECT_EQ(bytes.rfind("%PDF", 0), 0u);
    EXPECT_GT(bytes.size(), 5000u);
}
