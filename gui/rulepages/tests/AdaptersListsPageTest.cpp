// The adapter lists page and the adapter chooser, driven through their
// handlers, with the adapters the link would have reported.

#include <algorithm>
#include <cstring>

#include <QApplication>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "gui/framework/EditLineDlg.h"
#include "gui/rulepages/AdapterChooser.h"
#include "gui/rulepages/AdaptersListsPage.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"
#include "gui/shell/GuiAdapterInfo.h"
#include "gui/shell/GuiSharedData.h"

using namespace zt_test;

namespace {

const char* const kConfig = R"(<ZeltraneConfig>
 <AdaptersLists>
  <List Name="LAN"><Adapter Name="eth2"/><Adapter Name="Eth1"/></List>
  <List Name="WAN"><Adapter Name="ppp0"/></List>
 </AdaptersLists>
 <Rules>
  <Rule Name="r1" SourceAdapter="LAN" DestinationAdapter="WAN"/>
  <Rule Name="r2" SourceAdapter="WAN"/>
 </Rules>
</ZeltraneConfig>)";

struct AdaptersPage : public ::testing::Test {
    void SetUp() override {
        {
            CGuiDataLock hold("AdaptersPage::SetUp()");
            for (const char* name : {"eth0", "eth1", "wlan0"}) {
                CMibIINicInfo nic;
                nic.m_Name = CQelString(name);
                nic.m_nIp = 0x0A000001;
                GuiAdapterList.push_back(nic);
            }
        }
        doc = Parse(kConfig);
        page = std::make_unique<CAdaptersListsPage>(&doc);
        page->CreatePage(QRect(0, 0, 400, 300), nullptr);
    }
    void TearDown() override { GuiClearSharedData(); }
    CQelXmlNode List(const char* name) {
        return Path(doc, {"AdaptersLists"})
            .FindChildByAttribute(CQelString("List"), CQelString("Name"), CQelString(name));
    }
    std::vector<std::string> Rows() { return RowTexts(page->Data()); }
    CQelXmlDocument doc;
    std::unique_ptr<CAdaptersListsPage> page;
    CModalScript script;
};

TEST_F(AdaptersPage, TreeMenusAndSortingFollowTheDocument) {
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"All Adapters' lists", "LAN", "eth2", "Eth1", "WAN", "ppp0"}));
    const struct {
        int row;
        std::vector<int32_t> commands;
    } menus[] = {{0, {1000}}, {1, {1100, 1101, 0, 2100}}, {2, {1003, 0, 2000}}};
    for (const auto& m : menus) {
        std::vector<int32_t> got;
        for (const CZtMenuItem& item : page->MenuForRow(m.row))
            got.push_back(item.command);
        EXPECT_EQ(got, m.commands);
    }
    page->Data().OnColumnClick(0);
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"All Adapters' lists", "LAN", "Eth1", "eth2", "WAN", "ppp0"}));
    EXPECT_EQ(Children(List("LAN")), "Adapter Name=Eth1|Adapter Name=eth2");
    ExpectCleanText(doc);
}

TEST_F(AdaptersPage, AddingAnAdapterWritesOnlyItsName) {
    script.Expect<CEditAdaptersListRecord>([](CEditAdaptersListRecord& d) {
        EXPECT_EQ(d.List()->GetCurSel(), -1); // a new element names no adapter
        EXPECT_EQ(d.Data().GetRowCount(), 3);
        d.List()->SetCurSel(2, false);
    });
    page->DoCommand(CAdaptersListsPage::eCmdAddItem, RowOf(List("WAN")));
    EXPECT_EQ(Children(List("WAN")), "Adapter Name=ppp0|Adapter Name=wlan0");
    EXPECT_EQ(Rows().back(), "wlan0");
    EXPECT_EQ(ZtRowKind(List("WAN").FindChild(CQelString("Adapter")).GetNextSibling()), eAdRowAdapter);
    EXPECT_EQ(page->IsModified(), 1);
}

TEST_F(AdaptersPage, TheChooserSelectsTheStoredAdapterAndOkWithoutOneChangesNothing) {
    CQelXmlNode eth1 = List("LAN").FindChild(CQelString("Adapter")).GetNextSibling();
    eth1.SetAttribute(CQelString("Name"), CQelString("eth1"));
    eth1.SetAttribute(CQelString("Extra"), CQelString("x"));
    CEditAdaptersListRecord chooser(nullptr, eth1, CEditAdaptersListRecord::eModeEdit);
    chooser.OnInitDialog();
    EXPECT_EQ(chooser.windowTitle().toStdString(), "Edit element");
    EXPECT_EQ(chooser.List()->GetCurSel(), 1);
    chooser.List()->SetCurSel(0, false);
    chooser.OnOK();
    EXPECT_EQ(chooser.result(), 0);
    EXPECT_EQ(Attrs(eth1), "Adapter Name=eth0");

    // An adapter no current adapter carries: no row is chosen, OK is a cancel.
    CQelXmlNode ppp0 = List("WAN").FindChild(CQelString("Adapter"));
    script.Expect<CEditAdaptersListRecord>(
        [](CEditAdaptersListRecord& d) { EXPECT_EQ(d.List()->GetCurSel(), -1); });
    page->DoCommand(CAdaptersListsPage::eCmdEdit, RowOf(ppp0));
    EXPECT_EQ(Attrs(ppp0), "Adapter Name=ppp0");
    EXPECT_EQ(page->IsModified(), 0);
}

TEST_F(AdaptersPage, RenamesAndRemovalsReachTheRules) {
    script.Expect<CEditLineDlg>([](CEditLineDlg& d) { d.ValueEdit()->setText("WAN"); });
    script.Expect<CEditLineDlg>([](CEditLineDlg& d) { d.ValueEdit()->setText("Inside"); });
    page->DoCommand(CAdaptersListsPage::eCmdEditName, RowOf(List("LAN")));
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0], "List name \"WAN\" already exists.\nChoose another list name.");
    EXPECT_EQ(Children(Path(doc, {"Rules"})),
              "Rule Name=r1 DestinationAdapter=WAN SourceAdapter=Inside|Rule Name=r2 SourceAdapter=WAN");
    EXPECT_EQ(Rows()[1], "Inside");

    page->DoCommand(CAdaptersListsPage::eCmdRemoveList, RowOf(List("WAN")));
    EXPECT_TRUE(List("WAN").IsNull());
    EXPECT_EQ(Children(Path(doc, {"Rules"})), "Rule Name=r1 SourceAdapter=Inside|Rule Name=r2");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"All Adapters' lists", "Inside", "eth2", "Eth1"}));

    script.Expect<CEditLineDlg>([](CEditLineDlg& d) { d.ValueEdit()->setText("DMZ"); });
    page->DoCommand(CAdaptersListsPage::eCmdNewList, 0);
    EXPECT_FALSE(List("DMZ").IsNull());
    EXPECT_EQ(Rows().back(), "DMZ");
}

TEST(AdaptersPageEmpty, WithoutAdapterListsTheRootShowsNullAndHasNoMenu) {
    CQelXmlDocument doc = Parse("<ZeltraneConfig/>");
    CAdaptersListsPage page(&doc);
    page.CreatePage(QRect(0, 0, 300, 200), nullptr);
    ASSERT_EQ(page.Data().GetRowCount(), 1);
    EXPECT_EQ(page.Data().RowText(0).toStdString(), "<null>");
    EXPECT_TRUE(page.MenuForRow(0).empty());
}

} // namespace

namespace {

// A driver that answers every adapter with a 1 Gbit/s link and an MTU of 1500.
class CFakeDriver : public CZeltraneApiSml {
public:
    int32_t IsOpen() override { return 1; }
    int32_t IoControl(uint32_t, const void* in, uint32_t, void* out, uint32_t outSize,
                      uint32_t* returned) override {
        int32_t adapter = 0;
        std::memcpy(&adapter, in, 4);
        ZTAdapterInfo info{};
        info.m_AdapterIndex = static_cast<uint32_t>(adapter);
        info.m_LinkSpeed = 10000000;
        info.m_MaxFrameSize = 1500;
        std::memcpy(out, &info, std::min<size_t>(outSize, sizeof info));
        if (returned != nullptr)
            *returned = outSize;
        return 1;
    }
};

TEST(AdapterChooserLive, TheLiveColumnsShowTheDriversLinkSpeedAndMtu) {
    CAdapterChoiceListData data;
    CAdapterChoice known, unknown;
    known.name = CQelString("eth0");
    known.number = 2;
    unknown.name = CQelString("ppp0");
    EXPECT_EQ(data.CopyRowsFrom({known, unknown}, CQelString("ppp0")), 1);
    CFakeDriver driver;
    ASSERT_TRUE(data.ReadLiveValues(driver));
    CAdapterChoice row;
    ASSERT_TRUE(data.GetRecord(0, &row));
    EXPECT_EQ(row.linkSpeed, 10000000u);
    EXPECT_EQ(row.mtu, 1500u);
    ASSERT_TRUE(data.GetRecord(1, &row));
    EXPECT_EQ(row.mtu, 0u); // no adapter number: nothing to ask
}

} // namespace
