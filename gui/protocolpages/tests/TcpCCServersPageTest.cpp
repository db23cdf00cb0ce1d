// The congestion-control servers page on fixture documents: the grid's
// rows and their measured heights, the edits written to the elements at
// once, the menu's commands, and the merge of the service's list.
#include "gui/protocolpages/TcpCCServersPage.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/framework/QelMultiLineList.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/RuleDocument.h"
#include "gui/protocolpages/tests/GridPageFixture.h"

using namespace zt_grid_test;

namespace {

// relay1 with two algorithms (one with a five-line description, one with
// none), relay2 with "TRUE" and no List, relay3 with "yes".
const char* const kFixture = R"(<ZeltraneConfig><CCTcpServers>
  <CCTcpServer Name="relay1" Enabled="true" ServerBridgedIpPort="10.0.0.2:7000" ServerBridged2Ip="" ServerHostOnlyIp="10.0.1.2" ServerHostOnlyIp2="" HostOnlyServersPortRange="3000-3999">
   <List System="Linux 6.1">
    <FlowPacing ccName="bbr" ccDescription="BBR" ccLongDescription="one&#10;two&#10;three&#10;four&#10;five" bEnabled="true" Extra="kept"/>
    <FlowPacing ccName="cubic" ccDescription="CUBIC" ccLongDescription=""/>
   </List>
  </CCTcpServer>
  <CCTcpServer Name="relay2" Enabled="TRUE"/>
  <CCTcpServer Name="relay3" Enabled="yes"><List System="BSD"/></CCTcpServer>
</CCTcpServers></ZeltraneConfig>)";

enum {
    rRoot,
    r1,
    r1Switch,
    r1Bridged,
    r1Bridged2,
    r1HostOnly,
    r1HostOnly2,
    r1Range,
    r1System,
    r1List,
    r1Bbr,
    r1BbrLong,
    r1Cubic,
    r1CubicLong,
    r2,
    r2Switch,
    r2System = r2 + 7,
    r3,
};

std::string ListText(const std::string& servers) {
    return "<FlowPacingServers>" + servers + "</FlowPacingServers>";
}

std::string Algorithm(const std::string& name, const std::string& description, bool usable,
                      const std::string& longText = "") {
    return "<FlowPacing ccName=\"" + name + "\" ccDescription=\"" + description + "\" ccLongDescription=\"" +
           longText + "\"" + (usable ? " bEnabled=\"true\"" : "") + " AcceptServerPort=\"1\"/>";
}

std::string Server(const std::string& name, const std::string& system, const std::string& algorithms) {
    return "<CCTcpServer Name=\"" + name + "\" ServerBridgedIpPort=\"1.2.3.4:5\"><List System=\"" + system +
           "\">" + algorithms + "</List></CCTcpServer>";
}

class CCServersFixture : public CGridPageFixture<CTcpCCServersPage> {
protected:
    CCServersFixture() : CGridPageFixture(900, 700) {}
    void SetUp() override { Load(kFixture); }
    CQelXmlNode Server(int n) {
        CQelXmlNode s =
            m_Doc.GetRootElement().FindChild(CQelString("CCTcpServers")).FindChild(CQelString("CCTcpServer"));
        while (n-- > 0)
            s = s.NextWithSameName();
        return s;
    }
    // name=Enabled|Disabled for each algorithm row under the server, in row order.
    std::string Algorithms(int server) {
        std::string out;
        const CQelXmlNode s = Server(server);
        for (int r = 0; r < Data().GetRowCount(); ++r) {
            const CTcpCCServersPage::CData d = Data().Row(r);
            if (d.m_nKind == CTcpCCServersPage::eKindAlgorithm &&
                d.m_Element.GetParent().GetParent().GetId() == s.GetId())
                out += Str(d.m_Label) + "=" + Text(r, 2) + ",";
        }
        return out;
    }
    // The document's algorithms of the server: name, description and mark.
    std::string Elements(int server) {
        std::string out;
        for (const CQelXmlNode& a : ChildrenNamed(Server(server).FindChild(CQelString("List")), "FlowPacing"))
            out += AttrText(a, "ccName") + ":" + AttrText(a, "ccDescription") +
                   (HasAttr(a, "bEnabled") ? "+" : "") + ",";
        return out;
    }
    void Merge(const std::string& text) { m_pPage->OnCCListGot(CQelString(text.c_str())); }
};

} // namespace

TEST_F(CCServersFixture, GridShowsServersAndMeasuresLongDescriptions) {
    ASSERT_EQ(Data().GetRowCount(), r3 + 9);
    const struct {
        int row;
        const char* texts[3];
    } cases[] = {
        {rRoot, {"TCP congestion control and avoidance servers (in virtual machine or remote host)", "", ""}},
        {r1, {"relay1", "relay1", ""}},
        {r1Switch, {"Enabled", "on", "on"}},
        {r1Bridged, {"Server Ip[:port] on the first bridged interface", "10.0.0.2:7000", "192.168.21.2"}},
        {r1Bridged2,
         {"Server Ip on the second bridged interface (or empty string for single interface)", "",
          "192.168.22.2"}},
        {r1Range, {"Congestion control servers port range", "3000-3999", "2000-2999"}},
        {r1System, {"Guest Operation System", "Linux 6.1", ""}},
        {r1List, {"Congestion control types list", "", ""}},
        // the fill takes every mark away until the service's list comes
        {r1Bbr, {"bbr", "BBR", "Disabled"}},
        {r1BbrLong, {"one\ntwo\nthree\nfour\nfive", "one\ntwo\nthree\nfour\nfive", ""}},
        {r1CubicLong, {"(no comments)", "", ""}},
        {r2Switch, {"Enabled", "on", "on"}}, // "TRUE" reads as true
        {r2System, {"Guest Operation System", "", ""}},
        {r3 + 1, {"Enabled", "off", "on"}}, // "yes" is no
        {r3 + 7, {"Guest Operation System", "BSD", ""}},
        {r3 + 8, {"Congestion control types list", "", ""}},
    };
    for (const auto& c : cases)
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(Text(c.row, column), c.texts[column]) << "row " << c.row << " column " << column;
    EXPECT_EQ(Elements(0), "bbr:BBR,cubic:CUBIC,");
    EXPECT_EQ(AttrText(Server(0).FindChild(CQelString("List")).FindChild(CQelString("FlowPacing")), "Extra"),
              "kept");
    EXPECT_EQ(AttrText(Server(1), "Enabled"), "TRUE") << "reading changes nothing";
    // relay2 has no List: no list row after its guest system
    EXPECT_EQ(Data().Row(r2System + 1).m_nKind, CTcpCCServersPage::eKindServer);

    QImage image(10, 10, QImage::Format_RGB32);
    QPainter dc(&image);
    dc.setFont(m_pPage->List()->RowFont());
    const int h = dc.fontMetrics().height();
    const int line = dc.fontMetrics().boundingRect(QStringLiteral("Wg")).height() + 4;
    EXPECT_EQ(Data().GetRowHeight(dc, r1BbrLong), 5 * h + 4);
    EXPECT_EQ(Data().GetRowHeight(dc, r1CubicLong), line);
    EXPECT_EQ(Data().GetRowHeight(dc, r1Bbr), line);
    int columns = 0, rows = 0;
    for (int row : {rRoot, r1, r1List, r1BbrLong}) {
        Data().GetUnionRectOffset(row, 0, &columns, &rows);
        EXPECT_EQ(columns, 3) << row;
        Data().GetUnionRectOffset(row, 2, &columns, &rows);
        EXPECT_EQ(columns, -2) << row;
    }
    Data().GetUnionRectOffset(r1Bridged, 0, &columns, &rows);
    EXPECT_EQ(columns, 1);
    // the measured row is as high in the control as the text says
    QRect cell;
    ASSERT_TRUE(m_pPage->List()->GetCellRect(r1BbrLong, 0, &cell, nullptr, false, nullptr));
    EXPECT_EQ(cell.height(), 5 * h + 4);
    // measured and painted with no text laid out under the list's data lock
    CQelMultiLineList* list = m_pPage->List();
    list->Invalidate(true);
    list->Tick();
    (void)list->grab();
    EXPECT_EQ(list->TextLayoutsUnderLock(), 0);
    EXPECT_GT(list->TextHeightsMeasured(), 0);
    const std::vector<QString> painted = list->PaintedTexts();
    EXPECT_NE(std::find(painted.begin(), painted.end(), QStringLiteral("one\ntwo\nthree\nfour\nfive")),
              painted.end());
}

TEST_F(CCServersFixture, EditsGoToTheElementsAtOnce) {
    ASSERT_TRUE(Data().BeginEdit(r3 + 1, 1));
    auto* combo = qobject_cast<QComboBox*>(Data().Editor());
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentIndex(), 1);
    combo->setCurrentIndex(0);
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_EQ(AttrText(Server(2), "Enabled"), "true");
    EXPECT_EQ(Text(r3 + 1, 1), "on");

    ASSERT_TRUE(Data().BeginEdit(r1Bridged2, 1));
    auto* edit = qobject_cast<QLineEdit*>(Data().Editor());
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("10.0.2.2"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(AttrText(Server(0), "ServerBridged2Ip"), "10.0.2.2");
    ASSERT_TRUE(Data().BeginEdit(r1Range, 1));
    qobject_cast<QLineEdit*>(Data().Editor())->setText(QString());
    QTest::keyClick(Data().Editor(), Qt::Key_Return);
    EXPECT_EQ(AttrText(Server(0), "HostOnlyServersPortRange"), "") << "stored as typed";

    // a server's name only through the menu; a duplicate name is taken as typed
    m_pPage->OnDoubleClick(r1, 0);
    EXPECT_FALSE(Data().IsEditing());
    m_pPage->DoCommand(CTcpCCServersPage::eCmdEditName, r1);
    ASSERT_TRUE(Data().IsEditing());
    edit = qobject_cast<QLineEdit*>(Data().Editor());
    EXPECT_EQ(edit->text(), QStringLiteral("relay1"));
    edit->setText(QStringLiteral("relay2"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(AttrText(Server(0), "Name"), "relay2");
    EXPECT_EQ(Text(r1, 0), "relay2");
    // rows without an editor open nothing
    m_pPage->OnDoubleClick(r1System, 1);
    m_pPage->OnDoubleClick(r1Bbr, 1);
    EXPECT_FALSE(Data().IsEditing());
}

TEST_F(CCServersFixture, MenuAddsNumberedServersAndRemoves) {
    using P = CTcpCCServersPage;
    auto commands = [&](int row) {
        std::vector<int32_t> out;
        for (const CZtMenuItem& item : m_pPage->MenuItems(row))
            out.push_back(item.command);
        return out;
    };
    EXPECT_EQ(commands(rRoot), std::vector<int32_t>({P::eCmdAddServer}));
    EXPECT_EQ(commands(r1),
              std::vector<int32_t>({P::eCmdEditName, 0, P::eCmdRemoveDisabled, 0, P::eCmdRemoveServer}));
    EXPECT_EQ(commands(r1Bbr), std::vector<int32_t>({P::eCmdRemoveAlgorithm}));
    EXPECT_TRUE(commands(r1List).empty());
    EXPECT_TRUE(commands(r1Switch).empty());

    // Server 1 and Server 3 taken: the new one is Server 2
    SetAttrText(*std::make_unique<CQelXmlNode>(Server(0)), "Name", "Server 1");
    SetAttrText(*std::make_unique<CQelXmlNode>(Server(1)), "Name", "Server 3");
    m_pPage->DoCommand(P::eCmdAddServer, rRoot);
    const CQelXmlNode added = Server(3);
    std::string attrs;
    added.ForEachAttribute(
        [&](const CQelString& n, const CQelString& v) { attrs += Str(n) + "=" + Str(v) + " "; });
    EXPECT_EQ(
        attrs,
        "Name=Server 2 Enabled=true ServerBridgedIpPort=192.168.21.2 ServerBridged2Ip=192.168.22.2 "
        "ServerHostOnlyIp=192.168.23.2 ServerHostOnlyIp2=192.168.24.2 HostOnlyServersPortRange=2000-2999 ");
    EXPECT_FALSE(added.FindChild(CQelString("List")).IsNull());
    ASSERT_TRUE(Data().IsEditing());
    const int row = Data().EditRow();
    EXPECT_EQ(Data().EditColumn(), 0);
    Data().EndEdit(true);
    EXPECT_EQ(Text(row + 1, 1), "on");
    EXPECT_EQ(Text(row + 8, 0), "Congestion control types list");
    EXPECT_TRUE(Data().GetItem(row)->expanded);

    // the usable bbr stays, cubic goes with its rows
    Merge(ListText(::Server("Server 1", "Linux", Algorithm("bbr", "BBR", true))));
    EXPECT_TRUE(commands(r1Bbr).empty()) << "a usable algorithm offers no removal";
    const int count = Data().GetRowCount();
    m_pPage->DoCommand(P::eCmdRemoveDisabled, r1);
    EXPECT_EQ(Elements(0), "bbr:BBR+,");
    EXPECT_EQ(Data().GetRowCount(), count - 2);
    m_pPage->DoCommand(P::eCmdRemoveAlgorithm, r1Bbr);
    EXPECT_EQ(Elements(0), "bbr:BBR+,") << "a usable algorithm is not removed";
    m_pPage->DoCommand(P::eCmdRemoveServer, r1);
    EXPECT_EQ(AttrText(Server(0), "Name"), "Server 3");
    EXPECT_EQ(AttrText(Data().Row(r1).m_Element, "Name"), "Server 3");

    // all hundred names taken: nothing is added
    Load("<ZeltraneConfig><CCTcpServers/></ZeltraneConfig>");
    for (int i = 1; i <= 100; ++i)
        m_pPage->DoCommand(P::eCmdAddServer, rRoot);
    Data().EndEdit(true);
    EXPECT_EQ(AttrText(Server(99), "Name"), "Server 100");
    m_pPage->DoCommand(P::eCmdAddServer, rRoot);
    EXPECT_TRUE(Server(100).IsNull());
}

TEST_F(CCServersFixture, MergeMarksRefreshesAndAppends) {
    std::string many;
    for (int i = 0; i < 120; ++i)
        many += Algorithm("a" + std::to_string(i), "d", true);
    const struct {
        const char* what;
        std::string list;
        std::string relay1Rows;     // the algorithm rows of relay1 after the merge
        std::string relay1Elements; // relay1's elements
    } cases[] = {
        {"usable and unusable",
         ListText(
             ::Server("relay1", "Linux", Algorithm("bbr", "BBR", true) + Algorithm("cubic", "CUBIC", false))),
         "bbr=Enabled,cubic=Disabled,", "bbr:BBR+,cubic:CUBIC,"},
        {"capital TRUE marks nothing",
         ListText(::Server("relay1", "Linux",
                           "<FlowPacing ccName=\"bbr\" ccDescription=\"BBR\" bEnabled=\"TRUE\"/>")),
         "bbr=Disabled,cubic=Disabled,", "bbr:BBR,cubic:CUBIC,"},
        {"a new algorithm is appended, descriptions refreshed",
         ListText(::Server("relay1", "Linux",
                           Algorithm("reno", "Reno", true, "classic") + Algorithm("cubic", "Cubic 2", true))),
         "bbr=Disabled,cubic=Enabled,reno=Enabled,", "bbr:BBR,cubic:Cubic 2+,reno:Reno+,"},
        {"a server the grid lacks is not brought back",
         ListText(::Server("gone", "Linux", Algorithm("bbr", "BBR", true))), "bbr=Disabled,cubic=Disabled,",
         "bbr:BBR,cubic:CUBIC,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Load(kFixture);
        Merge(c.list);
        EXPECT_EQ(Algorithms(0), c.relay1Rows);
        EXPECT_EQ(Elements(0), c.relay1Elements);
        EXPECT_TRUE(Server(3).IsNull());
    }
    // the refreshed long description shows at once, the row's description stays until a rebuild
    EXPECT_EQ(Text(r1Cubic, 1), "CUBIC");

    // 120 algorithms: the first hundred are merged
    Load(kFixture);
    Merge(ListText(::Server("relay3", "BSD 14", many)));
    EXPECT_EQ(ChildrenNamed(Server(2).FindChild(CQelString("List")), "FlowPacing").size(), 100u);
    EXPECT_EQ(Text(r3 + 7, 1), "BSD 14");

    // a server without a List gets one for its reported algorithms
    Merge(ListText(::Server("relay2", "Win", Algorithm("ctcp", "Compound", true))));
    EXPECT_EQ(Elements(1), "ctcp:Compound+,");
    EXPECT_EQ(Algorithms(1), "ctcp=Enabled,");
    EXPECT_EQ(Elements(2).find('+'), std::string::npos) << "relay3 is not in this list: its marks went";
}

TEST_F(CCServersFixture, TheLastListIsMergedOnceAndAgainAfterEveryFill) {
    const std::string list = ListText(::Server("relay1", "Linux", Algorithm("bbr", "BBR", true)));
    Merge(list);
    EXPECT_EQ(Algorithms(0), "bbr=Enabled,cubic=Disabled,");
    // the same text again is not merged: the marks taken by hand stay away
    Server(0)
        .FindChild(CQelString("List"))
        .FindChild(CQelString("FlowPacing"))
        .RemoveAttribute(CQelString("bEnabled"));
    Merge(list);
    EXPECT_EQ(Algorithms(0), "bbr=Disabled,cubic=Disabled,");
    // a rebuild of the grid strips the marks and merges the last list again
    m_pPage->FillList();
    ExpandAll();
    EXPECT_EQ(Algorithms(0), "bbr=Enabled,cubic=Disabled,");
    // so "Remove types what are disabled" after a rebuild keeps the working algorithm
    m_pPage->DoCommand(CTcpCCServersPage::eCmdRemoveDisabled, r1);
    EXPECT_EQ(Elements(0), "bbr:BBR+,");

    // an unparsable text changes nothing and is not kept
    Merge("<FlowPacingServers><CCTcpServer");
    EXPECT_EQ(Elements(0), "bbr:BBR+,");
    // a list without servers only takes the marks away
    Merge(ListText(""));
    EXPECT_EQ(Elements(0), "bbr:BBR,");
}
