// The network protocols page and the protocol editor, driven through their
// handlers with the modal steps answered by hooks.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "gui/rulepages/NetProtocolsPage.h"
#include "gui/rulepages/ProtocolEditorDlg.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"

using namespace zt_test;

namespace {

const char* const kConfig = R"(<ZeltraneConfig>
 <IcmpSymbols><Type val="0 Echo Reply"><Code val="0"/></Type><Type val="3 Destination Unreachable"><Code val="0 net"/><Code val="1 host"/></Type></IcmpSymbols>
 <FiltersData><Filter Name="HTTP"><Data Name="captive portal"/><Data Name="office"/></Filter></FiltersData>
 <NetworkProtocols>
  <Protocol Name="b" Type="TCP" SourcePorts="0-65535" DestinationPorts="22" Color="#c8ffc8"/>
  <Protocol Name="A" Type="UDP" Broadcast="indeterminate" Bidirectional="TRUE" Color="#C8FFC8F"/>
  <Protocol Name="z" Type="TCP" Filter="HTTP" FilterData="captive portal" Color="C8FFC8"/>
  <Protocol Name="c" Type="UDP" Filter="DNS" Bidirectional="true" Broadcast="false" Color="#FF8080"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="r1"><Protocol Name="c"/><Protocol Name="b"/></Rule>
  <Rule Name="r2"><Protocol Name="c"/></Rule>
  <Rule Name="r3"><Protocol Name="c"/></Rule>
 </Rules>
</ZeltraneConfig>)";

struct ProtocolsPage : public ::testing::Test {
    void SetUp() override {
        doc = Parse(kConfig);
        page = std::make_unique<CNetProtocolsPage>(&doc);
        page->CreatePage(QRect(0, 0, 700, 300), nullptr);
    }
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (int r = 0; r < page->Data().GetRowCount(); ++r)
            out.push_back(page->Data().CellText(r, 0).toStdString());
        return out;
    }
    CQelXmlNode Protocols() { return Path(doc, {"NetworkProtocols"}); }
    CQelXmlDocument doc;
    std::unique_ptr<CNetProtocolsPage> page;
    CModalScript script;
};

TEST_F(ProtocolsPage, CellsAndColours) {
    EXPECT_EQ(Names(), (std::vector<std::string>{"b", "A", "z", "c"}));
    const struct {
        int row, column;
        const char* text;
    } cells[] = {{1, 6, "both"}, {1, 4, ""},   {0, 4, ""},
                 {3, 4, "yes"},  {3, 6, "no"}, {2, 5, "HTTP + captive portal"},
                 {3, 5, "DNS"},  {0, 3, "22"}, {1, 1, "UDP"}};
    for (const auto& c : cells) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(page->Data().CellText(c.row, c.column).toStdString(), c.text);
    }
    QelColor color = 0;
    ASSERT_TRUE(page->GetProtocolColor(CQelString("b"), &color));
    EXPECT_EQ(color, QelRGB(0xC8, 0xFF, 0xC8));
    EXPECT_FALSE(page->GetProtocolColor(CQelString("A"), &color));
    EXPECT_FALSE(page->GetProtocolColor(CQelString("z"), &color));

    // The coloured name cell, by a pixel probe of the list.
    QImage shot = page->List()->grab().toImage();
    QRect cell;
    ASSERT_TRUE(page->List()->GetCellRect(0, 0, &cell, nullptr, false, nullptr));
    EXPECT_EQ(shot.pixelColor(cell.left() + 2, cell.center().y()), QColor(0xC8, 0xFF, 0xC8));
    ASSERT_TRUE(page->List()->GetCellRect(1, 0, &cell, nullptr, false, nullptr));
    EXPECT_NE(shot.pixelColor(cell.left() + 2, cell.center().y()), QColor(0xC8, 0xFF, 0xC8));
}

TEST_F(ProtocolsPage, SortingPutsFiltersFirstAndTheDocumentFollows) {
    page->Data().SetCurSel(0, false);
    page->Data().OnColumnClick(3);
    EXPECT_EQ(Names(), (std::vector<std::string>{"c", "z", "A", "b"}));
    EXPECT_EQ(Children(Protocols()).substr(0, 15), "Protocol Name=c");
    std::vector<std::string> docOrder;
    for (CQelXmlNode p = Protocols().GetFirstChild(); !p.IsNull(); p = p.GetNextSibling())
        docOrder.push_back(Str(p.GetAttribute(CQelString("Name"))));
    EXPECT_EQ(docOrder, (std::vector<std::string>{"c", "z", "A", "b"}));
    EXPECT_EQ(page->Data().GetCurSel(), 3); // "b" stays selected
}

TEST_F(ProtocolsPage, MenusRemovalAndCancelledAdd) {
    EXPECT_EQ(page->MenuForRow(-1).size(), 1u);
    EXPECT_EQ(page->MenuForRow(0).size(), 5u);
    page->DoCommand(CNetProtocolsPage::eCmdRemove, 3);
    EXPECT_EQ(Children(Path(doc, {"Rules"})), "Rule Name=r1|Rule Name=r2|Rule Name=r3");
    EXPECT_EQ(Path(doc, {"Rules", "Rule"}).GetFirstChild().IsNull(), false);
    EXPECT_EQ(Attrs(Path(doc, {"Rules", "Rule"}).GetFirstChild()), "Protocol Name=b");
    EXPECT_EQ(Names(), (std::vector<std::string>{"b", "A", "z"}));
    const std::string before = Str(doc.Write());
    script.Expect<CNetProtocolInfoDlg>([](CNetProtocolInfoDlg& d) { d.NameEdit()->setText("new"); }, false);
    page->DoCommand(CNetProtocolsPage::eCmdAdd, -1);
    EXPECT_EQ(Str(doc.Write()), before);
    EXPECT_EQ(page->Data().GetRowCount(), 3);
}

TEST_F(ProtocolsPage, AddingAndRenamingReachTheListTheColoursAndTheRules) {
    script.Expect<CNetProtocolInfoDlg>([](CNetProtocolInfoDlg& d) {
        EXPECT_EQ(d.ColorList()->currentIndex(), 0); // a new definition opens with "Default"
        d.NameEdit()->setText("web");
        d.DestinationList()->setEditText("80");
        d.ColorList()->setCurrentIndex(2);
    });
    page->DoCommand(CNetProtocolsPage::eCmdAdd, -1);
    EXPECT_EQ(
        Attrs(
            Protocols().GetFirstChild().GetNextSibling().GetNextSibling().GetNextSibling().GetNextSibling()),
        "Protocol Name=web Type=TCP SourcePorts=0-65535 DestinationPorts=80 Color=#FFC8C8");
    EXPECT_TRUE(page->GetProtocolColor(CQelString("web"), nullptr));

    // Renaming "c" to a used name is refused; to a free one it reaches the rules.
    script.Expect<CNetProtocolInfoDlg>([&](CNetProtocolInfoDlg& d) {
        d.NameEdit()->setText("b");
        d.OnOK();
        EXPECT_EQ(d.result(), 1);
        d.NameEdit()->setText("c2");
    });
    page->DoCommand(CNetProtocolsPage::eCmdEdit, 3);
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0], "Protocol name \"b\" is already used.\nSpecify the other protocol name.");
    EXPECT_EQ(Children(Path(doc, {"Rules", "Rule"})), "Protocol Name=c2|Protocol Name=b");
    EXPECT_FALSE(page->GetProtocolColor(CQelString("c"), nullptr));
    EXPECT_TRUE(page->GetProtocolColor(CQelString("c2"), nullptr));
    ExpectCleanText(doc);
}

// ---- the editor

struct EditorCase {
    const char* name;
    const char* stored; // the element before
    std::function<void(CNetProtocolInfoDlg&)> change;
    const char* written;
};

TEST(ProtocolEditor, OkWritesExactlyTheTypesAttributes) {
    const EditorCase cases[] = {
        {"tcp loses direction and broadcast",
         R"(<Protocol Name="t" Type="TCP" SourcePorts="1" DestinationPorts="2" Bidirectional="true" Broadcast="true"/>)",
         [](CNetProtocolInfoDlg&) {}, "Protocol Name=t Type=TCP SourcePorts=1 DestinationPorts=2"},
        {"ip",
         R"(<Protocol Name="gre" Type="IP" SourcePorts="47" Broadcast="indeterminate" Color="#C8C8FF"/>)",
         [](CNetProtocolInfoDlg&) {},
         "Protocol Name=gre Type=IP Broadcast=indeterminate SourcePorts=47 Color=#C8C8FF"},
        {"udp with filter",
         R"(<Protocol Name="DNS" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Filter="DNS" Bidirectional="false" Broadcast="false"/>)",
         [](CNetProtocolInfoDlg& d) { d.BroadcastBox()->setCheckState(Qt::Checked); },
         "Protocol Name=DNS Type=UDP Broadcast=true SourcePorts=0-65535 DestinationPorts=53 "
         "Bidirectional=false "
         "Filter=DNS"},
        {"http with data",
         R"(<Protocol Name="h" Type="TCP" SourcePorts="0-65535" DestinationPorts="80" Filter="HTTP" FilterData="office"/>)",
         [](CNetProtocolInfoDlg&) {},
         "Protocol Name=h Type=TCP SourcePorts=0-65535 DestinationPorts=80 Filter=HTTP FilterData=office"},
        {"unknown filter is dropped",
         R"(<Protocol Name="h" Type="TCP" SourcePorts="0-65535" DestinationPorts="80" Filter="HTTP 1.8.x"/>)",
         [](CNetProtocolInfoDlg&) {}, "Protocol Name=h Type=TCP SourcePorts=0-65535 DestinationPorts=80"},
        {"icmp codes",
         R"(<Protocol Name="u" Type="ICMP" SourcePorts="3 Destination Unreachable" DestinationPorts="1 host" Bidirectional="false"/>)",
         [](CNetProtocolInfoDlg& d) { d.BidirectionalBox()->setChecked(true); },
         "Protocol Name=u Type=ICMP SourcePorts=3 Destination Unreachable DestinationPorts=1 host "
         "Bidirectional=true"},
        {"custom colour cancelled", R"(<Protocol Name="k" Type="TCP" SourcePorts="1" DestinationPorts="2"/>)",
         [](CNetProtocolInfoDlg& d) {
             g_ZtColorChooserHook = [](QWidget*, QColor, QColor&) { return false; };
             d.ColorList()->setCurrentIndex(d.ColorList()->count() - 1);
             d.OnSelchangeColor();
             g_ZtColorChooserHook = nullptr;
         },
         "Protocol Name=k Type=TCP SourcePorts=1 DestinationPorts=2 Color=#FFFFFF"},
        {"custom colour chosen", R"(<Protocol Name="k" Type="TCP" SourcePorts="1" DestinationPorts="2"/>)",
         [](CNetProtocolInfoDlg& d) {
             g_ZtColorChooserHook = [](QWidget*, QColor, QColor& c) {
                 c = QColor(0x12, 0x34, 0x56);
                 return true;
             };
             d.ColorList()->setCurrentIndex(d.ColorList()->count() - 1);
             d.OnSelchangeColor();
             g_ZtColorChooserHook = nullptr;
         },
         "Protocol Name=k Type=TCP SourcePorts=1 DestinationPorts=2 Color=#123456"},
    };
    for (const EditorCase& c : cases) {
        SCOPED_TRACE(c.name);
        CModalScript script;
        CQelXmlDocument doc = Parse(kConfig);
        CQelXmlNode protocols = Path(doc, {"NetworkProtocols"});
        CQelXmlDocument one = Parse(c.stored);
        CQelXmlNode element = one.GetRootElement().Clone(true);
        protocols.AppendChild(element);
        CNetProtocolInfoDlg dialog(doc, element, CNetProtocolInfoDlg::eModeEdit);
        dialog.OnInitDialog();
        c.change(dialog);
        dialog.setResult(1);
        dialog.OnOK();
        EXPECT_EQ(dialog.result(), 0);
        EXPECT_EQ(Attrs(element), c.written);
    }
}

TEST(ProtocolEditor, TheFieldsFollowTheType) {
    CQelXmlDocument doc = Parse(kConfig);
    CQelXmlNode element = doc.CreateElement(CQelString("Protocol"));
    CNetProtocolInfoDlg dialog(doc, element, CNetProtocolInfoDlg::eModeAdd);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.TypeList()->currentText().toStdString(), "TCP");
    EXPECT_EQ(dialog.SourceList()->currentText().toStdString(), "0-65535");
    EXPECT_EQ(dialog.DestinationList()->currentText().toStdString(), "0");
    EXPECT_EQ(dialog.FilterList()->count(), 8);
    EXPECT_TRUE(dialog.BidirectionalBox()->isHidden());
    dialog.TypeList()->setCurrentIndex(1);
    dialog.OnSelchangeProtocol();
    EXPECT_EQ(dialog.SourceList()->currentText().toStdString(), "0-65535");
    EXPECT_EQ(dialog.DestinationList()->currentText().toStdString(), "0");
    EXPECT_EQ(dialog.FilterList()->count(), 2);
    EXPECT_EQ(dialog.FilterList()->itemText(1).toStdString(), "DNS");
    dialog.TypeList()->setCurrentIndex(2);
    dialog.OnSelchangeProtocol();
    EXPECT_EQ(dialog.SourceLabel()->text().toStdString(), "Type");
    EXPECT_EQ(dialog.DestinationList()->count(), 1); // the codes of "0 Echo Reply"
    dialog.SourceList()->setCurrentIndex(1);
    dialog.OnSelchangeSourcePorts();
    EXPECT_EQ(dialog.DestinationList()->count(), 2);
    EXPECT_EQ(dialog.DestinationList()->itemText(1).toStdString(), "1 host");
    dialog.TypeList()->setCurrentIndex(3);
    dialog.OnSelchangeProtocol();
    EXPECT_EQ(dialog.SourceLabel()->text().toStdString(), "Protocol number");
    EXPECT_TRUE(dialog.DestinationList()->isHidden());
    EXPECT_TRUE(dialog.FilterList()->isHidden());
    EXPECT_FALSE(dialog.BroadcastBox()->isHidden());
    // The filter's data sets follow the chosen filter.
    dialog.TypeList()->setCurrentIndex(0);
    dialog.OnSelchangeProtocol();
    dialog.FilterList()->setCurrentIndex(1); // "HTTP <= 1.7.10" looks up HTTP's sets
    dialog.OnSelchangeFilter();
    EXPECT_EQ(dialog.FilterDataList()->count(), 3);
}

TEST(ProtocolEditor, TheColourListOffersEachUsedColourOnce) {
    CQelXmlDocument doc = Parse(R"(<ZeltraneConfig><NetworkProtocols>
      <Protocol Name="p1" Color="#123456"/><Protocol Name="p2" Color="#123456"/><Protocol Name="p3" Color="#C8FFC8"/>
      <Protocol Name="me" Color="#654321"/></NetworkProtocols></ZeltraneConfig>)");
    CQelXmlNode protocols = Path(doc, {"NetworkProtocols"});
    CQelXmlNode me = protocols.GetFirstChild().GetNextSibling().GetNextSibling().GetNextSibling();
    CMyODColorComboBox box;
    box.FillColors(protocols.GetFirstChild(), me);
    std::vector<std::string> texts;
    for (int i = 0; i < box.count(); ++i) {
        CQelString text;
        ASSERT_TRUE(box.GetColorItem(i, &text, nullptr));
        texts.push_back(Str(text));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Default", "", "", "", "", "", "", "Color of p1", "Current",
                                               "Add custom"}));
    EXPECT_EQ(box.currentIndex(), 8);
    EXPECT_FALSE(box.GetColorItem(box.count(), nullptr, nullptr));
}

} // namespace
