// The ARP, routing and connections pages on fixture state documents, with
// the commands they send captured and the programs they start recorded.

#include <algorithm>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/EditLineDlg.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/framework/QelPaintRecorder.h"
#include "gui/monitor/ArpTablePage.h"
#include "gui/monitor/ConnectionsPage.h"
#include "gui/monitor/MonitorHooks.h"
#include "gui/monitor/RouteTablePage.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/ShellHelpers.h"

namespace {

using zt_test::Str;

std::vector<std::string>& Sent() {
    static std::vector<std::string> sent;
    return sent;
}

std::vector<std::vector<std::string>>& Started() {
    static std::vector<std::vector<std::string>> started;
    return started;
}

// The state document, the sender and the launcher of one test.
struct PagesFixture : ::testing::Test {
    ZtMonitorSender savedSend = g_ZtMonitorSend;
    QelProcessLauncher savedLauncher = g_ProcessLauncher;
    PagesFixture() {
        Sent().clear();
        Started().clear();
        g_ZtMonitorSend = [](uint32_t type, const CQelString& body) {
            EXPECT_EQ(type, 102u);
            std::string text(body.View());
            // one line: the command element
            const size_t at = text.find("<", text.find("<GuiCommands") + 1);
            const size_t end = text.find('>', at);
            std::string element = text.substr(at, end - at + 1);
            if (const size_t blank = element.rfind(" />"); blank != std::string::npos)
                element.erase(blank, 1);
            Sent().push_back(element);
            return true;
        };
        g_ProcessLauncher = [](const std::vector<std::string>& argv, int* pid) {
            Started().push_back(argv);
            if (pid != nullptr)
                *pid = 4242;
            return true;
        };
    }
    ~PagesFixture() override {
        g_ZtMonitorSend = savedSend;
        g_ProcessLauncher = savedLauncher;
        CGuiDataLock hold("test");
        GuiStateDocument = CQelXmlDocument();
        GuiRouteList.clear();
    }
    static void State(const char* text) {
        CGuiDataLock hold("test");
        GuiStateDocument = zt_test::Parse(text);
    }
};

std::vector<std::string> RowTexts(CArpTablePageListData& data) {
    std::vector<std::string> rows;
    for (int r = 0; r < data.GetRowCount(); ++r) {
        std::string line;
        for (int c = 0; c < 5; ++c)
            line += (c ? "|" : "") + Str(data.GetCellText(r, c));
        rows.push_back(line);
    }
    return rows;
}

} // namespace

TEST_F(PagesFixture, TheArpPageSortsStaticFirstAndMarksTheTables) {
    State(R"(<FirewallStateInfo><ArpTable>
        <rec Ip="10.0.0.1" Mac="00:11:22:33:44:01" Status="6"/>
        <rec Ip="10.0.0.5" Mac="00:11:22:33:44:05" Status="3"/>
        <rec Ip="10.0.0.3" Mac="00:11:22:33:44:03" Status="4"/>
        <rec Ip="10.0.0.2" Mac="00:11:22:33:44:02" Status="38"/>
        <rec Ip="10.0.0.4" Mac="00:11:22:33:44:04" Status="23"/>
      </ArpTable></FirewallStateInfo>)");
    CArpTablePage page;
    page.OnInitDialog();
    page.OnSetActive();
    EXPECT_TRUE(page.TimerRunning());
    EXPECT_EQ(RowTexts(page.Data()), (std::vector<std::string>{
                                         "10.0.0.4|00:11:22:33:44:04|static|+|+ *",
                                         "10.0.0.5|00:11:22:33:44:05|static|+|",
                                         "10.0.0.1|00:11:22:33:44:01|dynamic|+|+",
                                         "10.0.0.2|00:11:22:33:44:02|dynamic|+|+ <>",
                                         "10.0.0.3|00:11:22:33:44:03|dynamic||+",
                                     }));
    // the selection follows its address when rows come above it
    page.Data().SetCurSel(2, false);
    State(R"(<FirewallStateInfo><ArpTable>
        <rec Ip="10.0.0.9" Mac="00:11:22:33:44:09" Status="3"/>
        <rec Ip="10.0.0.1" Mac="00:11:22:33:44:01" Status="6"/>
      </ArpTable></FirewallStateInfo>)");
    page.Data().FillList();
    EXPECT_EQ(page.Data().GetCurSel(), 1);
    State("<FirewallStateInfo/>");
    page.Data().FillList();
    EXPECT_EQ(page.Data().GetRowCount(), 0);
    EXPECT_EQ(page.Data().GetCurSel(), -1);
    page.OnKillActive();
    EXPECT_FALSE(page.TimerRunning());
}

TEST_F(PagesFixture, TheArpPagesMenuRunsAndCopiesTheCommandLinesAndSendsItsCommands) {
    State(R"(<FirewallStateInfo><ArpTable><rec Ip="192.168.0.7" Mac="00:11:22:33:44:55" Status="6"/>
             </ArpTable></FirewallStateInfo>)");
    zt_test::CModalScript script;
    CArpTablePage page;
    page.OnInitDialog();
    page.OnSetActive();
    EXPECT_EQ(Str(page.Data().SetLine(0)), "arp -s 192.168.0.7 00-11-22-33-44-55");
    EXPECT_EQ(Str(page.Data().DeleteLine(0)), "arp -d 192.168.0.7");
    script.menus = {CArpTablePage::eCmdRunSet, CArpTablePage::eCmdRunDelete, CArpTablePage::eCmdRemove,
                    CArpTablePage::eCmdCleanup, 0};
    for (int i = 0; i < 4; ++i)
        page.OnContextMenu(0, 0);
    page.OnContextMenu(5, 0);
    ASSERT_EQ(Started().size(), 2u);
    EXPECT_EQ(Started()[0],
              (std::vector<std::string>{"pkexec", "arp", "-s", "192.168.0.7", "00-11-22-33-44-55"}));
    EXPECT_EQ(Started()[1], (std::vector<std::string>{"pkexec", "arp", "-d", "192.168.0.7"}));
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{R"(<RemoveArpRecord Ip="192.168.0.7"/>)", "<CleanupArpTable/>"}));
    ASSERT_EQ(script.menusShown.size(), 5u);
    std::vector<int32_t> below;
    for (const CZtMenuItem& item : script.menusShown[4])
        below.push_back(item.command);
    EXPECT_EQ(below, (std::vector<int32_t>{1000, 0, 1020})) << "below the rows: copy and clean-up only";
    std::vector<std::string> captions;
    for (const CZtMenuItem& item : script.menusShown[0])
        captions.push_back(item.caption.toStdString());
    EXPECT_EQ(captions[1], "Start \"arp -s 192.168.0.7 00-11-22-33-44-55\" command");
    EXPECT_EQ(captions[4], "Remove record for \"192.168.0.7\" from Zeltrane table");
}

TEST_F(PagesFixture, TheRoutingPageRewritesTheSectionAndShowsTheMetricUnsigned) {
    {
        CGuiDataLock hold("test");
        GuiRouteList.clear();
        CMibIIRouteRec a;
        a.m_nDest = 0x0A4D0200, a.m_nMask = 0xFFFFFF00, a.m_nNextHop = 0x0A4D0201,
        a.m_nMetric = int32_t(0x80000001u);
        a.m_Nic = "wan0";
        CMibIIRouteRec b;
        b.m_nDest = 0, b.m_nMask = 0, b.m_nNextHop = 0x0A4D0201, b.m_nMetric = 10, b.m_Nic = "wan0";
        GuiRouteList.push_back(a);
        GuiRouteList.push_back(b);
    }
    CQelXmlDocument doc =
        zt_test::Parse("<Config><RoutingTable><Entry DestIp=\"1.2.3.4\"/></RoutingTable></Config>");
    CRouteTablePage page(&doc);
    page.OnInitDialog();
    EXPECT_EQ(page.Data().GetRowCount(), 2);
    EXPECT_EQ(Str(page.Data().GetCellText(0, 4)), "2147483649");
    EXPECT_EQ(Str(page.Data().GetCellText(1, 0)), "0.0.0.0") << "the list's order, not sorted";
    EXPECT_EQ(zt_test::Children(zt_test::Path(doc, {"RoutingTable"})),
              "Entry DestIp=10.77.2.0 Mask=255.255.255.0 Gateway=10.77.2.1 Interface=wan0 Metric=2147483649|"
              "Entry DestIp=0.0.0.0 Mask=0.0.0.0 Gateway=10.77.2.1 Interface=wan0 Metric=10");
    // the section rewritten from the live state is no edit of the administrator's
    QCoreApplication::sendPostedEvents(&page);
    EXPECT_EQ(page.IsModified(), 0);
    page.OnUpdate();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"<SetEvent_hNicUpdate/>"}));
    zt_test::CModalScript script;
    page.OnContextMenu(-1, -1);
    EXPECT_TRUE(script.menusShown.empty()) << "no menu off the rows";
}

namespace {

const char* const kConnections = R"(<FirewallStateInfo><TcpConnections>
  <conn id1="11" s="1" Protocol="HTTP" Rule="Web" UserId="3" m_IsConnected0="true" m_IsConnected1="true"
        k0_IPs="10.77.1.2" k0_PortS="40000" k0_IPd="10.77.2.2" k0_PortD="80" k0_IPs_DnsName="client.lab"
        k1_IPs="10.77.2.2" k1_IPs_DnsName="server.lab"
        v0="1500" v1="0" v2="-1" v3="0" b0="123456" b1="99" b2="0" b3="7"
        RcvTo0="1000000" SentTo0="2000000" RcvTo1="10000000" SentTo1="12000000" OwningPid="0"
        Shaper0="fast" Shaper3="slow">
    <LocalInfo Level="0" State="ESTABLISHED" ModuleName="curl" ModulePath="/usr/bin/curl"/>
    <LocalInfo Level="1" State="SKIPPED"/>
  </conn>
  <conn id1="12" s="2" Protocol="FTP" UserId="99" m_IsConnected0="true"
        k0_IPs="10.77.1.2" k0_PortS="40001" k0_IPd="10.77.1.2" k0_PortD="21" k0_IPs_DnsName="client.lab"/>
</TcpConnections></FirewallStateInfo>)";

CQelString FakeProcess(int32_t pid, const CQelString& module) {
    return CQelString::Format("process %d %S", pid, module);
}

} // namespace

TEST_F(PagesFixture, TheConnectionsPageShowsTheRowsModesAndLocalInformation) {
    State(kConnections);
    auto savedProcess = CConnectionsListData::s_ProcessText;
    static int calls = 0;
    calls = 0;
    CConnectionsListData::s_ProcessText = [](int32_t pid, const CQelString& module) {
        ++calls;
        return FakeProcess(pid, module);
    };
    CConnectionsPage page;
    page.OnInitDialog();
    CConnectionsListData& d = page.Data();
    ASSERT_EQ(d.GetRowCount(), 3) << "a local-information row after the first connection";
    EXPECT_EQ(calls, 1) << "the owner is read once per refill";
    EXPECT_EQ(Str(d.GetCellText(0, 1)), "client.lab:40000");
    EXPECT_EQ(Str(d.GetCellText(0, 2)), "10.77.2.2:80");
    EXPECT_EQ(Str(d.GetCellText(2, 2)), "client.lab:21") << "an equal address earlier lends its name";
    EXPECT_EQ(Str(d.GetCellText(2, 3)), "Id=99");
    EXPECT_EQ(Str(d.GetCellText(0, 4)), "1,500\r\n123,456");
    EXPECT_EQ(Str(d.GetCellText(0, 6)), "") << "a negative speed shows nothing";
    EXPECT_EQ(Str(d.GetCellText(0, 7)), "timeout 00:10\r\n7")
        << "idle for more than 9 s both ways: the receive idle time";
    EXPECT_EQ(Str(d.GetCellText(0, 5)), "0\r\n99") << "side 1 was active";
    EXPECT_EQ(Str(d.GetCellText(0, 8)), "Web");
    EXPECT_EQ(Str(d.GetCellText(1, 0)), "ESTABLISHED (Primary)");
    EXPECT_EQ(Str(d.GetCellText(1, 1)), "process 0 curl");
    EXPECT_EQ(Str(d.GetCellText(1, 3)), "/usr/bin/curl");
    int columns = 0, rows = 0;
    d.GetUnionRectOffset(1, 1, &columns, &rows);
    EXPECT_EQ(columns, 2);
    d.GetUnionRectOffset(1, 5, &columns, &rows);
    EXPECT_EQ(columns, -2);
    d.GetUnionRectOffset(1, 3, &columns, &rows);
    EXPECT_EQ(columns, 6);
    d.GetUnionRectOffset(0, 3, &columns, &rows);
    EXPECT_EQ(columns, 1);

    zt_test::CModalScript script;
    script.menus = {CConnectionsPage::eCmdTraffic, CConnectionsPage::eCmdShaper, CConnectionsPage::eCmdBoth,
                    CConnectionsPage::eCmdTime};
    page.OnContextMenu(0, 0);
    EXPECT_EQ(Str(d.GetCellText(0, 4)), "123,456");
    page.OnContextMenu(0, 0);
    EXPECT_EQ(Str(d.GetCellText(0, 4)), "123,456\nfast");
    EXPECT_EQ(Str(d.GetCellText(0, 6)), "\n") << "the shaper line comes also without a speed";
    page.OnContextMenu(0, 0);
    page.OnContextMenu(0, 0);
    EXPECT_EQ(Str(d.GetCellText(0, 2)).rfind("10.77.2.2:80\r\n00:", 0), 0u)
        << "Time adds a line in Speed+Traffic";
    EXPECT_EQ(calls, 5) << "every refill reads the owner again";
    CConnectionsListData::s_ProcessText = savedProcess;
}

TEST_F(PagesFixture, TheSelectionFollowsTheConnectionAndTheCommandsAreSent) {
    State(kConnections);
    auto savedProcess = CConnectionsListData::s_ProcessText;
    CConnectionsListData::s_ProcessText = &FakeProcess;
    CConnectionsPage page;
    page.OnInitDialog();
    page.OnSetActive();
    EXPECT_TRUE(page.TimerRunning());
    EXPECT_EQ(Sent().back(), R"(<RetriveConnectionsInfo TCP="on" LocalTCP="on"/>)");
    CConnectionsListData& d = page.Data();
    d.SetCurSel(1, false); // the local-information row of id 11
    State(R"(<FirewallStateInfo><TcpConnections>
      <conn id1="5" s="0" Protocol="X"/>
      <conn id1="11" s="1" Protocol="HTTP"><LocalInfo Level="3" State="CLOSE_WAIT" ModuleName="wget"/></conn>
    </TcpConnections></FirewallStateInfo>)");
    page.FillList();
    EXPECT_EQ(d.GetCurSel(), 2) << "still on the local-information row of id 11";
    EXPECT_EQ(Str(d.GetCellText(2, 0)), "CLOSE_WAIT (Secondary)");

    zt_test::CModalScript script;
    script.menus = {CConnectionsPage::eCmdKill, CConnectionsPage::eCmdSendHard,
                    CConnectionsPage::eCmdRecvSoft, CConnectionsPage::eCmdRecvSoft,
                    CConnectionsPage::eCmdLocal};
    page.OnContextMenu(1, 0);
    script.Expect<CEditLineDlg>([](CEditLineDlg& dlg) {
        EXPECT_EQ(dlg.ValueEdit()->text().toStdString(), "4000");
        dlg.ValueEdit()->setText(QStringLiteral("  2500 B/s"));
    });
    page.OnContextMenu(1, 0);
    script.Expect<CEditLineDlg>([](CEditLineDlg& dlg) { dlg.ValueEdit()->setText(QStringLiteral("fast")); });
    page.OnContextMenu(1, 0);
    script.Expect<CEditLineDlg>([](CEditLineDlg& dlg) { dlg.ValueEdit()->setText(QStringLiteral("0")); });
    page.OnContextMenu(1, 0);
    page.OnContextMenu(1, 0);
    EXPECT_EQ(page.LimitText(), CQelString("0"));
    EXPECT_FALSE(page.ShowLocal());
    EXPECT_EQ(d.GetRowCount(), 2) << "the second rows go at the next refill";
    const std::vector<std::string> expected = {
        R"(<RetriveConnectionsInfo TCP="on" LocalTCP="on"/>)",
        R"(<KillConn p="11" s="1"/>)",
        R"(<SetConnSpeedLimit p="11" s="1" SendSpeedLimit="2500" bHard="true"/>)",
        R"(<SetConnSpeedLimit p="11" s="1" ReceiveSpeedLimit="0" bHard="false"/>)",
        R"(<RetriveConnectionsInfo LocalTCP="off"/>)",
    };
    EXPECT_EQ(Sent(), expected) << "a text without a number sends nothing";

    page.OnKillActive();
    EXPECT_FALSE(page.TimerRunning());
    EXPECT_EQ(Sent().back(), R"(<RetriveConnectionsInfo TCP="off" LocalTCP="off"/>)");
    State("<FirewallStateInfo/>");
    page.FillList();
    EXPECT_EQ(d.GetRowCount(), 0);
    EXPECT_EQ(d.GetCurSel(), -1) << "a connection that went leaves no selection";
    CConnectionsListData::s_ProcessText = savedProcess;
}

namespace {

const char* const kLocalConnection = R"(<FirewallStateInfo><TcpConnections>
  <conn id1="21" s="1" Protocol="HTTP" m_IsConnected0="true" k0_IPs="10.77.1.2" k0_PortS="40000"
        k0_IPd="10.77.2.2" k0_PortD="80" OwningPid="4242">
    <LocalInfo Level="3" State="TIME_WAIT" ModuleName="wget" ModulePath="/usr/bin/wget"/>
  </conn>
</TcpConnections></FirewallStateInfo>)";

const char* const kProcessLine = "PID=4242(0x1092) ProcessOwner=zeltrane-lab Module=wget";

CQelString LongProcess(int32_t, const CQelString&) {
    return CQelString(kProcessLine);
}

std::vector<int> Widths(const CConnectionsListData& d) {
    std::vector<int> widths;
    for (int c = 0; c < d.GetColumnCount(); ++c)
        widths.push_back(d.GetColumnWidth(c));
    return widths;
}

int TextWidth(const CQelMultiLineList* list, const char* text) {
    return QFontMetrics(list->RowFont()).horizontalAdvance(QString::fromUtf8(text));
}

} // namespace

TEST_F(PagesFixture, TheConnectionsColumnsFitTheFirstRowsOnceAndKeepTheUsersWidths) {
    auto savedProcess = CConnectionsListData::s_ProcessText;
    CConnectionsListData::s_ProcessText = &LongProcess;
    {
        State("<FirewallStateInfo/>");
        CConnectionsPage page;
        page.resize(900, 500);
        page.OnInitDialog();
        CConnectionsListData& d = page.Data();
        ASSERT_EQ(d.GetRowCount(), 0);
        const std::vector<int> empty = Widths(d);
        page.FillList();
        EXPECT_EQ(Widths(d), empty) << "a refill without rows fits nothing";

        State(kLocalConnection);
        page.FillList();
        ASSERT_EQ(d.GetRowCount(), 2);
        ASSERT_EQ(Str(d.GetCellText(1, 0)), "TIME_WAIT (Secondary)");
        EXPECT_GE(d.GetColumnWidth(0), TextWidth(page.List(), "TIME_WAIT (Secondary)") + 10)
            << "the local row's state shows whole";
        EXPECT_GE(d.GetColumnWidth(1) + d.GetColumnWidth(2), TextWidth(page.List(), kProcessLine) + 10)
            << "the process line across both address columns shows whole";
        for (int c = 0; c < d.GetColumnCount(); ++c)
            EXPECT_LE(d.GetColumnWidth(c), 300) << "column " << c;
        const std::vector<int> fitted = Widths(d);

        // a later refill with a wider text keeps the widths
        State(R"(<FirewallStateInfo><TcpConnections>
          <conn id1="22" s="1" Protocol="A-protocol-name-far-wider-than-its-column" k0_IPs="10.77.1.2">
            <LocalInfo Level="0" State="ESTABLISHED-AND-THEN-SOME-MORE-TEXT"/>
          </conn></TcpConnections></FirewallStateInfo>)");
        page.FillList();
        EXPECT_EQ(Widths(d), fitted) << "the fit happens once";

        // the user narrows a column (what a drag stores) and it stays so
        page.List()->SetColumnWidth(0, 60);
        page.FillList();
        EXPECT_EQ(d.GetColumnWidth(0), 60);
    }
    {
        // resized by the user before the first rows came: no fit at all
        State("<FirewallStateInfo/>");
        CConnectionsPage page;
        page.resize(900, 500);
        page.OnInitDialog();
        CConnectionsListData& d = page.Data();
        page.List()->SetColumnWidth(0, 55);
        const std::vector<int> user = Widths(d);
        State(kLocalConnection);
        page.FillList();
        ASSERT_EQ(d.GetRowCount(), 2);
        EXPECT_EQ(Widths(d), user);
    }
    CConnectionsListData::s_ProcessText = savedProcess;
}

// The ARP and route lists fit their columns at the first refill that brings
// rows and keep the widths after it: a user's narrower column stays through
// the refills (each refill widened it back before).
TEST_F(PagesFixture, TheArpAndRouteColumnsFitTheFirstRowsOnceAndKeepTheUsersWidths) {
    State("<FirewallStateInfo/>");
    {
        CArpTablePage page;
        page.OnInitDialog();
        page.OnSetActive();
        ASSERT_EQ(page.Data().GetRowCount(), 0);
        State(R"(<FirewallStateInfo><ArpTable>
            <rec Ip="10.0.0.1" Mac="00:11:22:33:44:01" Status="6"/></ArpTable></FirewallStateInfo>)");
        page.Fill();
        ASSERT_EQ(page.Data().GetRowCount(), 1);
        EXPECT_GE(page.Data().GetColumnWidth(1), TextWidth(page.List(), "00:11:22:33:44:01") + 10)
            << "the first rows are fitted";
        page.List()->SetColumnWidth(1, 30);
        page.Fill();
        EXPECT_EQ(page.Data().GetColumnWidth(1), 30) << "the user's width stays";
        page.OnKillActive();
    }
    {
        CGuiDataLock hold("test");
        CMibIIRouteRec a;
        a.m_nDest = 0x0A4D0200, a.m_nMask = 0xFFFFFF00, a.m_nNextHop = 0x0A4D0201, a.m_nMetric = 10;
        a.m_Nic = "wan0";
        GuiRouteList.push_back(a);
    }
    CQelXmlDocument doc = zt_test::Parse("<Config><RoutingTable/></Config>");
    CRouteTablePage page(&doc);
    page.OnInitDialog();
    ASSERT_EQ(page.Data().GetRowCount(), 1);
    EXPECT_GE(page.Data().GetColumnWidth(0), TextWidth(page.List(), "10.77.2.0") + 10);
    page.List()->SetColumnWidth(0, 30);
    page.FillList();
    EXPECT_EQ(page.Data().GetColumnWidth(0), 30) << "the user's width stays";
}

TEST(ConnectionsOwner, TheOwnerOfAProcessIsReadFromProc) {
    const std::string me =
        Str(CConnectionsListData::ProcessTextFromProc(int32_t(getpid()), CQelString("self")));
    EXPECT_NE(me.find("ProcessOwner="), std::string::npos) << me;
    EXPECT_NE(me.find("Module=self"), std::string::npos) << me;
    const std::string gone = Str(CConnectionsListData::ProcessTextFromProc(0, CQelString("x")));
    EXPECT_EQ(gone, "PID=0(0x0) Module=x");
}

namespace {

// The page's cells drawn directly with QPainter and through a recording
// played back: the pixels that differ, over every cell of the rows given.
int CellPixelsThatDiffer(CQelMultiLineList& list, CQelMLLDataInterface& data, int rows, int columns) {
    int differ = 0;
    CQelTextLayoutCache cache;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const int height = std::max(list.GetStoredRowHeight(row), 1);
            const QRect cell(2, 3, 130, height);
            QImage direct(140, height + 8, QImage::Format_RGB32);
            direct.fill(Qt::white);
            QImage played = direct;
            {
                QPainter dc(&direct);
                dc.setFont(list.RowFont());
                dc.setPen(Qt::black);
                data.DrawCell(dc, cell, row, column, false);
            }
            CQelPaintRecorder recorder(&played);
            {
                QPainter rec(&recorder);
                rec.setFont(list.RowFont());
                rec.setPen(Qt::black);
                data.DrawCell(rec, cell, row, column, false);
            }
            EXPECT_EQ(recorder.LaidOutTexts(), 0) << "row " << row << " column " << column;
            QPainter dc(&played);
            dc.setFont(list.RowFont());
            recorder.Play(dc, cache);
            dc.end();
            for (int y = 0; y < direct.height(); ++y)
                for (int x = 0; x < direct.width(); ++x)
                    differ += direct.pixel(x, y) != played.pixel(x, y) ? 1 : 0;
        }
    return differ;
}

} // namespace

// The connections and ARP pages' lists paint with no text laid out or
// measured while they hold the data lock, and their cells' pixels are those
// of drawing directly.
TEST_F(PagesFixture, TheMonitorListsLayOutNoTextUnderTheLock) {
    State(kConnections);
    auto savedProcess = CConnectionsListData::s_ProcessText;
    CConnectionsListData::s_ProcessText = &FakeProcess;
    {
        CConnectionsPage page;
        page.OnInitDialog();
        CQelMultiLineList* list = page.List();
        ASSERT_NE(list, nullptr);
        page.resize(900, 400);
        list->resize(880, 380);
        list->show();
        list->Tick();
        (void)list->grab();
        EXPECT_EQ(list->TextLayoutsUnderLock(), 0);
        EXPECT_GT(list->TextHeightsMeasured(), 0);
        const std::vector<QString> texts = list->PaintedTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), QStringLiteral("client.lab:40000")), texts.end());
        EXPECT_EQ(CellPixelsThatDiffer(*list, page.Data(), page.Data().GetRowCount(), 9), 0);
    }
    CConnectionsListData::s_ProcessText = savedProcess;

    State(R"(<FirewallStateInfo><ArpTable>
        <rec Ip="10.0.0.1" Mac="00:11:22:33:44:01" Status="6"/>
        <rec Ip="10.0.0.4" Mac="00:11:22:33:44:04" Status="23"/>
      </ArpTable></FirewallStateInfo>)");
    CArpTablePage arp;
    arp.OnInitDialog();
    arp.OnSetActive();
    ASSERT_EQ(arp.Data().GetRowCount(), 2);
    CQelMultiLineList* list = arp.List();
    ASSERT_NE(list, nullptr);
    list->resize(600, 300);
    list->show();
    list->Tick();
    (void)list->grab();
    EXPECT_EQ(list->TextLayoutsUnderLock(), 0);
    const std::vector<QString> texts = list->PaintedTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), QStringLiteral("00:11:22:33:44:04")), texts.end());
    EXPECT_EQ(CellPixelsThatDiffer(*list, arp.Data(), arp.Data().GetRowCount(), 5), 0);
    arp.OnKillActive();
}
