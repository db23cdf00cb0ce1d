// The HTTP log: its cells against fixtures, updates in place, the tracking
// pass that pins running requests (with the clock injected), its limits,
// and the highlight of recently updated rows.

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "gui/monitor/HttpProtocolListData.h"
#include "gui/monitor/HttpProtocolPage.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"
#include "gui/monitor/MonitorPages.h"
#include "gui/shell/GuiSharedData.h"
#include "tests/support/ScratchFolder.h"

namespace {

std::string Str(const CQelString& s) {
    return std::string(s.View());
}

uint32_t g_Now = 1000000;
uint32_t Now() {
    return g_Now;
}

struct HttpFixture : ::testing::Test {
    uint32_t (*saved)() = CHttpProtocolListData::s_Tick;
    HttpFixture() {
        CHttpProtocolListData::s_Tick = &Now;
        g_Now = 1000000;
    }
    ~HttpFixture() override { CHttpProtocolListData::s_Tick = saved; }
};

CHttpLogRow Request(const char* url = "/index.html", const char* host = "www.zeltrane.lab") {
    CHttpLogRow r;
    r.time = 1700000000;
    r.Method = "GET";
    r.Url = url;
    r.Host = host;
    r.Version = "HTTP/1.1";
    r.SourceIp = 0x0A4D0102;
    r.DestinIp = 0x0A4D0202;
    r.DestinPort = 80;
    r.Id = 4;
    return r;
}

} // namespace

TEST_F(HttpFixture, CellTextsAgainstFixtures) {
    CHttpProtocolListData list;
    struct Case {
        const char* name;
        std::function<void(CHttpLogRow&)> set;
        int column;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"destination on port 80", [](CHttpLogRow&) {}, 4, "10.77.2.2"},
        {"destination on another port", [](CHttpLogRow& r) { r.DestinPort = 8080; }, 4, "10.77.2.2:8080"},
        {"the URL decoded", [](CHttpLogRow& r) { r.Url = "/a%20b+c%00d"; }, 6, "/a b c d"},
        {"no status", [](CHttpLogRow& r) { r.StatusCode = 200; }, 8, ""},
        {"a status", [](CHttpLogRow& r) { r.Flags = 0x01, r.StatusCode = 404; }, 8, "404 Not Found"},
        {"a status outside the table", [](CHttpLogRow& r) { r.Flags = 0x01, r.StatusCode = 299; }, 8, "299"},
        {"a changed status",
         [](CHttpLogRow& r) { r.Flags = 0x81, r.StatusCode = 302, r.NewStatusCode = 200; }, 8,
         "302 --> 200 (302 Found --> 200 OK)"},
        {"object size only", [](CHttpLogRow& r) { r.Flags = 0x08, r.ObjectLength = 1234567; }, 9,
         "1,234,567"},
        {"object of its length",
         [](CHttpLogRow& r) { r.Flags = 0x48, r.ObjectLength = 1234, r.ContentLength = 5000; }, 9,
         "1,234 of 5,000"},
        {"length unknown, nothing yet",
         [](CHttpLogRow& r) { r.Flags = 0x40, r.ObjectLength = 0, r.ContentLength = -1; }, 9, "o"},
        {"length unknown",
         [](CHttpLogRow& r) { r.Flags = 0x40, r.ObjectLength = 1234, r.ContentLength = -1; }, 9, "1,234 ..."},
        {"no size bits", [](CHttpLogRow& r) { r.ObjectLength = 1234; }, 9, ""},
        {"a cache code", [](CHttpLogRow& r) { r.Flags = 0x02, r.CacheStatus = 7; }, 10,
         "Got object from cache by \"Not modified\" reply"},
        {"not in cache", [](CHttpLogRow& r) { r.Flags = 0x02, r.CacheStatus = 0; }, 10, "Not in cache"},
        {"cache not used for a user",
         [](CHttpLogRow& r) {
             r.Flags = 0x102, r.CacheStatus = -1, r.CacheStatusEx = 2, r.Authorization = "demo";
         },
         10, "Cache not used: Basic Authorization for user demo"},
        {"cache not used for authorization",
         [](CHttpLogRow& r) { r.Flags = 0x102, r.CacheStatus = -1, r.CacheStatusEx = 2; }, 10,
         "Cache not used: Authorization"},
        {"basic authorization applied",
         [](CHttpLogRow& r) { r.Flags = 0x102, r.CacheStatus = -1, r.CacheStatusEx = 0x100; }, 10,
         "Basic Authorization is applyed"},
        {"an unknown cache code", [](CHttpLogRow& r) { r.Flags = 0x02, r.CacheStatus = 6; }, 10, ""},
        {"a POST without cache", [](CHttpLogRow& r) { r.Method = "post"; }, 10, "POST"},
        {"stored", [](CHttpLogRow& r) { r.Flags = 0x30, r.SaveStatus = 4; }, 11, "Stored"},
        {"a save status", [](CHttpLogRow& r) { r.Flags = 0x20, r.SaveStatus = 4; }, 11, "Set-Cookie:"},
        {"another save status", [](CHttpLogRow& r) { r.Flags = 0x20, r.SaveStatus = 99; }, 11, "Not stored"},
        {"economy and age in hours",
         [](CHttpLogRow& r) { r.Flags = 0x04, r.EconomySend = 1000, r.EconomyRecv = 234, r.Age = 3725; }, 12,
         "1,234   Age = 3725(1:02:05)"},
        {"age in seconds", [](CHttpLogRow& r) { r.Age = 59; }, 12, "   Age = 59(59 sec)"},
        {"age in minutes", [](CHttpLogRow& r) { r.Age = 61; }, 12, "   Age = 61(1:01)"},
        {"age in days", [](CHttpLogRow& r) { r.Age = 90061; }, 12, "   Age = 90061(1  1:01:01)"},
        {"progress of a file",
         [](CHttpLogRow& r) {
             r.Flags = 0x48, r.Url = "/files/setup.tar.gz", r.ObjectLength = 500, r.ContentLength = 2000;
         },
         -1, "setup.tar.gz: 500 of 2,000  25.0%"},
        {"a long name keeps its last 20 characters",
         [](CHttpLogRow& r) {
             r.Flags = 0x48, r.Url = "/files/zeltrane-setup.tar.gz", r.ObjectLength = 500,
             r.ContentLength = 2000;
         },
         -1, "eltrane-setup.tar.gz: 500 of 2,000  25.0%"},
        {"progress with the length unknown",
         [](CHttpLogRow& r) {
             r.Flags = 0x40, r.Url = "/a/b.iso", r.ObjectLength = 500, r.ContentLength = -1;
         },
         -1, "b.iso: 500 ..."},
        {"progress of the site's root takes the host",
         [](CHttpLogRow& r) { r.Flags = 0x48, r.Url = "/", r.ObjectLength = 1, r.ContentLength = 4; }, -1,
         "www.zeltrane.lab: 1 of 4  25.0%"},
        {"progress of a script's download",
         [](CHttpLogRow& r) {
             r.Flags = 0x48, r.Url = "/get.cgi?id=5&name=photo.jpg&x=1", r.ObjectLength = 1,
             r.ContentLength = 2;
         },
         -1, "name=photo.jpg: 1 of 2  50.0%"},
        {"no progress without a size", [](CHttpLogRow& r) { r.Flags = 0x48; }, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHttpLogRow r = Request();
        c.set(r);
        EXPECT_EQ(Str(list.CellText(r, c.column, g_Now, nullptr)), c.text);
    }
    // the age of the highlight
    CHttpLogRow r = Request();
    int32_t age = 0;
    list.CellText(r, 0, g_Now, &age);
    EXPECT_EQ(age, -1) << "no update tick";
    r.updateTick = g_Now - 4000;
    list.CellText(r, 0, g_Now, &age);
    EXPECT_EQ(age, 4000);
    r.Flags = 0x48, r.ObjectLength = 10, r.ContentLength = 10;
    list.CellText(r, 0, g_Now, &age);
    EXPECT_EQ(age, -1) << "a complete object";
}

TEST_F(HttpFixture, UpdatesReplaceTheRowButKeepItsUrlHostAndAuthorization) {
    CHttpProtocolListData list;
    CHttpLogRow first = Request("/first", "first.lab");
    first.Authorization = "demo";
    EXPECT_EQ(list.AddRecEx(7, first, g_Now), 0);
    CHttpLogRow update = Request("/other", "other.lab");
    update.Flags = 0x49;
    update.StatusCode = 200;
    update.ObjectLength = 10;
    update.ContentLength = 100;
    EXPECT_EQ(list.UpdateRecEx(7, update, g_Now + 10), 0);
    CHttpLogRow shown;
    ASSERT_TRUE(list.CopyRow(0, &shown));
    EXPECT_EQ(Str(shown.Url), "/first");
    EXPECT_EQ(Str(shown.Host), "first.lab");
    EXPECT_EQ(Str(shown.Authorization), "demo");
    EXPECT_EQ(shown.StatusCode, 200);
    EXPECT_EQ(shown.updateTick, g_Now + 10);
    EXPECT_EQ(list.UpdateRecEx(8, update, g_Now), -1) << "an unknown record";

    // masked updates by bit
    CHttpLogRow part;
    part.ObjectLength = 5;
    part.EconomySend = 3;
    part.updateTick = 77;
    list.UpdateRec(0, part, 0x400 | 0x200);
    ASSERT_TRUE(list.CopyRow(0, &shown));
    EXPECT_EQ(shown.ObjectLength, 15);
    EXPECT_EQ(shown.EconomySend, 3);
    EXPECT_EQ(shown.Flags & 0x60C, 0x60Cu);
    EXPECT_EQ(shown.StatusCode, 200) << "fields outside the mask stay";
}

TEST_F(HttpFixture, ASuppressedRequestIsNotTrackedAndAFailedStoreIsReported) {
    CScratchFolder scratch(CScratchFolder::eNone);
    std::ofstream(scratch.File("masks.txt")) << "-*.css\n";
    CHttpProtocolListData list;
    list.Masks().SetFile(CQelString(scratch.File("masks.txt").c_str()), 1000);
    EXPECT_EQ(list.AddRecEx(1, Request("/style.css"), g_Now), -1);
    EXPECT_EQ(list.UpdateRecEx(1, Request("/style.css"), g_Now), -1);
    EXPECT_EQ(list.AddRecEx(2, Request("/page.html"), g_Now), 0);

    struct CFailing : CHttpProtocolListData {
        bool PutRow(int32_t, const CData&) override { return false; }
    } failing;
    EXPECT_EQ(failing.AddRecEx(1, Request(), g_Now), -1);
    EXPECT_EQ(failing.GetRowCount(), 0);
    EXPECT_FALSE(failing.IsMapped(1));
}

// The page's one-second timer runs the tracking pass and has the list
// repaint in full only when the pass changed the pinned rows.
TEST_F(HttpFixture, ThePagesTimerRepaintsWhenThePinnedRowsChange) {
    CScratchFolder scratch(CScratchFolder::eHome);
    CHttpProtocolListData list;
    CHttpProtocolPage page(&list);
    page.OnInitDialog();
    page.resize(600, 300);
    CQelMultiLineList* control = page.List();
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(list.AddRecEx(0, Request("/download.iso"), g_Now), 0);
    ASSERT_EQ(list.UpdateRecEx(0, Request(), g_Now), 0);
    for (int i = 1; i <= CZtLogListBase::eRowLimit; ++i)
        ASSERT_GE(list.AddRecEx(i, Request("/small"), g_Now), 0);
    // the rows' own repaints and the scroll to the newest row first
    for (int i = 0, before = -1; i < 5 && before != control->RefreshCount(); ++i) {
        before = control->RefreshCount();
        control->Tick();
    }
    const int settled = control->RefreshCount();
    control->Tick();
    ASSERT_EQ(control->RefreshCount(), settled) << "the list did not settle";

    // the pass pins the running request that left the window
    page.OnTimer();
    ASSERT_EQ(list.Pinned(), (std::vector<int32_t>{0}));
    control->Tick();
    EXPECT_EQ(control->RefreshCount(), settled + 1) << "the pinned row is repainted";
    EXPECT_EQ(Str(list.GetCellText(0, 6)), "/download.iso");
    page.OnTimer();
    control->Tick();
    EXPECT_EQ(control->RefreshCount(), settled + 1) << "a pass that changes nothing repaints nothing";

    // 121 s after its last update the page's own timer unpins it
    g_Now += 121000;
    ASSERT_TRUE(page.TimerRunning());
    QElapsedTimer waited;
    waited.start();
    while (!list.Pinned().empty() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(list.Pinned().empty()) << "the page's timer ran no tracking pass";
    control->Tick();
    EXPECT_EQ(control->RefreshCount(), settled + 2) << "its end is repainted too";
    EXPECT_EQ(Str(list.GetCellText(0, 6)), "/small");
}

TEST_F(HttpFixture, ARunningRequestThatLeftTheWindowIsPinnedUntil120sAfterItsLastUpdate) {
    CHttpProtocolListData list;
    ASSERT_EQ(list.AddRecEx(0, Request("/download.iso"), g_Now), 0);
    EXPECT_EQ(list.UpdateRecEx(0, Request(), g_Now), 0);
    for (int i = 1; i <= CZtLogListBase::eRowLimit; ++i)
        ASSERT_GE(list.AddRecEx(i, Request("/small"), g_Now), 0);
    EXPECT_EQ(list.GetBase(), 1);
    EXPECT_EQ(list.StoredCount(), 10001u) << "the tracked row stays in the table";
    EXPECT_FALSE(list.UpdateRecEx(-2)) << "mode -2 waits for as many tracked records as the limit";

    g_Now += 60000;
    EXPECT_EQ(list.UpdateRecEx(0, Request(), g_Now), 0) << "the pinned row still takes updates";
    EXPECT_TRUE(list.UpdateRecEx(-1));
    EXPECT_EQ(list.Pinned(), (std::vector<int32_t>{0}));
    EXPECT_EQ(Str(list.GetCellText(0, 6)), "/download.iso") << "shown at the top";
    EXPECT_EQ(Str(list.GetCellText(1, 6)), "/small");
    EXPECT_FALSE(list.UpdateRecEx(-1)) << "nothing changed";

    g_Now += 119000;
    EXPECT_FALSE(list.UpdateRecEx(-1)) << "119 s after the last update it is still tracked";
    g_Now += 2000;
    EXPECT_TRUE(list.UpdateRecEx(-1)) << "121 s after it, it goes";
    EXPECT_TRUE(list.Pinned().empty());
    EXPECT_EQ(list.StoredCount(), 10000u);
    EXPECT_FALSE(list.IsMapped(0));
    EXPECT_EQ(Str(list.GetCellText(0, 6)), "/small");
}

TEST_F(HttpFixture, MoreThan9000TrackedRequestsDropTheOldest) {
    CHttpProtocolListData list;
    const int kTracked = 9500;
    for (int i = 0; i < kTracked; ++i)
        ASSERT_EQ(list.AddRecEx(i, Request(), g_Now), i);
    // each request updated a millisecond after the one before
    for (int i = 0; i < kTracked; ++i)
        ASSERT_EQ(list.UpdateRecEx(i, Request(), g_Now + uint32_t(i)), i);
    g_Now += kTracked;
    EXPECT_TRUE(list.UpdateRecEx(-1));
    EXPECT_EQ(list.TrackedCount(), 9000u);
    EXPECT_EQ(list.Pinned().size(), 9000u);
    EXPECT_EQ(list.Pinned().front(), 500);
    EXPECT_EQ(list.UpdateRecEx(499, Request(), g_Now), -1) << "the oldest were dropped";
    EXPECT_EQ(list.UpdateRecEx(500, Request(), g_Now), 500);
    EXPECT_EQ(list.GetRowCount(), kTracked) << "rows in the window stay";
}

TEST_F(HttpFixture, RecentlyUpdatedRowsAreHighlighted) {
    CHttpProtocolListData list;
    const uint32_t ticks[] = {g_Now - 1000, g_Now - 7000, g_Now - 20000};
    for (int i = 0; i < 3; ++i)
        list.AddRecEx(i, Request(), ticks[i]);
    CHttpLogRow complete = Request();
    complete.Flags = 0x48, complete.ObjectLength = 9, complete.ContentLength = 9;
    list.AddRecEx(3, complete, g_Now);
    const QRgb expected[] = {qRgb(0xAA, 0xFF, 0xAA), qRgb(0xC8, 0xFF, 0xC8), qRgb(255, 255, 255),
                             qRgb(255, 255, 255)};
    for (int row = 0; row < 4; ++row) {
        QImage image(100, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter dc(&image);
            list.DrawCell(dc, QRect(0, 0, 100, 20), row, 7, false);
        }
        EXPECT_EQ(image.pixel(98, 1), expected[row]) << "row " << row;
        if (row == 0) {
            QImage selected(100, 20, QImage::Format_RGB32);
            selected.fill(Qt::white);
            QPainter dc(&selected);
            list.DrawCell(dc, QRect(0, 0, 100, 20), row, 7, true);
            EXPECT_EQ(selected.pixel(98, 1), qRgb(255, 255, 255)) << "a selected row keeps its colours";
        }
    }
}

TEST_F(HttpFixture, TheLinksBlocksAddUpdateAndRunThePass) {
    CScratchFolder scratch(CScratchFolder::eHome);
    RegisterMonitorPages();
    CHttpProtocolListData& http = ZtHttpLog();
    const int before = http.GetRowCount();
    GuiDispatchBlock(7, R"(<log><row row="900001" Method="GET" Url="/x" Host="h.lab" SourceIp="10.77.1.2"
                           DestinIp="10.77.2.2" DestinPort="80" Id="4" Authorization="demo"/></log>)");
    ASSERT_EQ(http.GetRowCount(), before + 1);
    EXPECT_EQ(Str(http.GetCellText(before, 1)), "10.77.1.2");
    EXPECT_EQ(Str(http.GetCellText(before, 4)), "10.77.2.2");
    GuiDispatchBlock(8, R"(<log><row row="900001" Url="/changed" Flags="1" StatusCode="200"/></log>)");
    SetGuiLogRowsReceiver(nullptr);
    ASSERT_EQ(http.GetRowCount(), before + 1);
    EXPECT_EQ(Str(http.GetCellText(before, 6)), "/x");
    EXPECT_EQ(Str(http.GetCellText(before, 8)), "200 OK");
    EXPECT_TRUE(http.IsMapped(900001));
}

// The sizes of a request are known only at its end: its row arrives in
// block 7 without them, and the changed row of block 8, which carries the
// row's current values (no update flag names the sizes), brings them; the
// row keeps them beside the URL and host it had.
TEST_F(HttpFixture, TheSizesAChangedRowBringsAtTheRequestsEndAreKept) {
    CScratchFolder scratch(CScratchFolder::eHome);
    RegisterMonitorPages();
    CHttpProtocolListData& http = ZtHttpLog();
    const int before = http.GetRowCount();
    GuiDispatchBlock(7, R"(<HttpLog><row row="900101" time="1700000000" Method="PUT" Url="/doc"
        Version="HTTP/1.1" Host="files.lab" SourceIp="10.77.1.2" DestinIp="10.77.2.2" Id="4"
        SourcePort="40000" DestinPort="80" SizeReq="-1" Size="-1" Flags="0" StatusCode="0"
        CacheStatus="0" CacheStatusEx="0" NewStatusCode="0" SaveStatus="0" Age="0" EconomySend="0"
        EconomyRecv="0" ObjectLength="0" ContentLength="-1"/></HttpLog>)");
    ASSERT_EQ(http.GetRowCount(), before + 1);
    CHttpLogRow shown;
    ASSERT_TRUE(http.CopyRow(before, &shown));
    EXPECT_EQ(shown.SizeReq, -1);
    EXPECT_EQ(shown.Size, -1);
    GuiDispatchBlock(8, R"(<HttpUpdateLog><row row="900101" time="1700000000" Method="PUT"
        Version="HTTP/1.1" SourceIp="10.77.1.2" DestinIp="10.77.2.2" Id="4" SourcePort="40000"
        DestinPort="80" SizeReq="5000000123" Size="45" Flags="11" StatusCode="201" CacheStatus="-1"
        CacheStatusEx="0" NewStatusCode="0" SaveStatus="0" Age="0" EconomySend="0" EconomyRecv="0"
        ObjectLength="7" ContentLength="-1"/></HttpUpdateLog>)");
    SetGuiLogRowsReceiver(nullptr);
    ASSERT_EQ(http.GetRowCount(), before + 1);
    ASSERT_TRUE(http.CopyRow(before, &shown));
    EXPECT_EQ(shown.SizeReq, 5000000123);
    EXPECT_EQ(shown.Size, 45);
    EXPECT_EQ(Str(shown.Url), "/doc");
    EXPECT_EQ(Str(shown.Host), "files.lab");
    EXPECT_EQ(Str(http.GetCellText(before, 8)), "201 Created");
    EXPECT_EQ(Str(http.GetCellText(before, 9)), "7");
}

TEST_F(HttpFixture, ThePagesMenuCopiesTheUrlAndProposesTheProgressLine) {
    CScratchFolder scratch(CScratchFolder::eHome);
    zt_test::CModalScript script;
    CHttpProtocolListData list;
    CHttpProtocolPage page(&list);
    page.OnInitDialog();
    EXPECT_TRUE(page.TimerRunning());
    CHttpLogRow r = Request("/files/big.iso");
    r.Flags = 0x48, r.ObjectLength = 10, r.ContentLength = 40;
    list.AddRecEx(1, r, g_Now);
    list.AddRecEx(2, Request("http://other.lab/x"), g_Now);
    EXPECT_EQ(Str(list.RowUrl(0)), "http://www.zeltrane.lab/files/big.iso");
    EXPECT_EQ(Str(list.RowUrl(1)), "http://other.lab/x");
    script.menus = {0, 0};
    page.OnContextMenu(0, 2);
    page.OnContextMenu(0, -1);
    ASSERT_EQ(script.menusShown.size(), 2u);
    std::vector<int32_t> onCell;
    for (const CZtMenuItem& item : script.menusShown[0])
        onCell.push_back(item.command);
    EXPECT_EQ(onCell,
              (std::vector<int32_t>{1020, 1021, 0, 1000, 0, 1001, 1002, 0, 1003, 1004, 0, 1005, 1006}));
    EXPECT_EQ(script.menusShown[1].back().caption.toStdString(), "Add mask big.iso: 10 of 40  25.0%...")
        << "right of the last column: the progress line";
}
