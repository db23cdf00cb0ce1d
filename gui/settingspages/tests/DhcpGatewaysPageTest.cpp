// The DHCP servers page (the grid from a fixture, the timers' samples, the
// rebuilt "DhcpServers", the adapter drop-down from GuiAdapterList, the
// Ethernet addresses, the menu) and the gateways page with its editor (the
// refusals and what OK writes).
#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/rulepages/tests/ListPagesTestSupport.h"
#include "gui/settingspages/DhcpServersPage.h"
#include "gui/settingspages/GatewayInfoDlg.h"
#include "gui/settingspages/GatewaysPage.h"
#include "gui/shell/GuiSharedData.h"

using zt_test::Attrs;
using zt_test::Children;
using zt_test::CModalScript;
using zt_test::Str;

namespace {

const char* const kDhcp = R"(<ZeltraneConfig>
  <DhcpServers>
    <DhcpServer AdapterName="eth1" IpAddressRange="10.0.1.10-10.0.1.20" SubnetMask="255.255.255.0"
                RouterIp="10.0.1.1" DNSIp="Firewall IP" LeaseTime="12.5" RebindingTime="x" WINSIp="10.0.1.2"
                DomainName="lan" Hidden="dropped">
      <AddressMap EthernetAddr="00:11:22:33:44:55" Ip="10.0.1.5"/>
    </DhcpServer>
  </DhcpServers>
  <Other/>
  <DhcpServers><DhcpServer AdapterName="second"/></DhcpServers>
</ZeltraneConfig>)";

class DhcpFixture : public ::testing::Test {
protected:
    void SetUp() override { GuiClearSharedData(); }
    void TearDown() override {
        m_pPage.reset();
        GuiClearSharedData();
    }
    void Open(const char* config) {
        m_Doc = zt_test::Parse(config);
        m_pPage = std::make_unique<CDhcpServersPage>(&m_Doc);
        m_pPage->CreatePage(QRect(0, 0, 800, 500), nullptr);
        m_pPage->show();
    }
    CDhcpRow Row(int row) {
        CDhcpRow r;
        m_pPage->Data().GetRecord(row, &r);
        return r;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (int r = 0; r < m_pPage->Data().GetRowCount(); ++r) {
            CDhcpRow d = Row(r);
            out.push_back(Str(d.GetText(r, 0)) + "|" + Str(d.GetText(r, 1)) + "|" + Str(d.GetText(r, 2)));
        }
        return out;
    }
    static void Adapters(std::initializer_list<const char*> names) {
        CGuiDataLock hold("DhcpFixture");
        GuiAdapterList.clear();
        for (const char* n : names) {
            CMibIINicInfo a;
            a.m_Name = n;
            GuiAdapterList.push_back(a);
        }
    }
    CQelXmlDocument m_Doc;
    std::unique_ptr<CDhcpServersPage> m_pPage;
};

TEST_F(DhcpFixture, TheGridShowsTheServersWithTheTimersSamples) {
    Open(kDhcp);
    const std::vector<std::string> expected{
        "DHCP servers||",
        "DHCP server||",
        "Adapter name|eth1|",
        "IP address range|10.0.1.10-10.0.1.20|192.168.1.2-192.168.1.254",
        "Subnet mask|255.255.255.0|255.255.255.0",
        "IP address of router|10.0.1.1|Firewall IP",
        "DNS IP addresses|Firewall IP|Firewall IP",
        "IP address lease time, hours|12|48",
        "Renewal interval, hours|24|24",
        "Rebinding interval, hours|42|42",
        "IP address of WINS server|10.0.1.2|None",
        "Domain name|lan|lan.example",
        "Fixed map|00:11:22:33:44:55|10.0.1.5",
    };
    EXPECT_EQ(Texts(), expected);
}

TEST_F(DhcpFixture, ApplyRebuildsTheFirstDhcpServersAtTheEnd) {
    Open(kDhcp);
    ASSERT_EQ(m_pPage->OnApply(), 1);
    const CQelXmlNode root = m_Doc.GetRootElement();
    EXPECT_EQ(Children(root), "Other|DhcpServers|DhcpServers")
        << "the second one stays, the rebuilt one is last";
    CQelXmlNode rebuilt = root.FindChild("Other").NextWithSameName();
    for (CQelXmlNode n = root.GetFirstChild(); !n.IsNull(); n = n.GetNextSibling())
        rebuilt = n;
    EXPECT_EQ(Children(rebuilt), "DhcpServer AdapterName=eth1 IpAddressRange=10.0.1.10-10.0.1.20 "
                                 "SubnetMask=255.255.255.0 RouterIp=10.0.1.1 DNSIp=Firewall IP LeaseTime=12 "
                                 "RenewalTime=24 RebindingTime=42 WINSIp=10.0.1.2 DomainName=lan");
    EXPECT_EQ(Children(rebuilt.FindChild("DhcpServer")),
              "AddressMap EthernetAddr=00:11:22:33:44:55 Ip=10.0.1.5");

    Open(R"(<ZeltraneConfig><A/></ZeltraneConfig>)");
    EXPECT_EQ(m_pPage->Data().GetRowCount(), 1);
    m_pPage->OnKillActive();
    EXPECT_EQ(Children(m_Doc.GetRootElement()), "A|DhcpServers") << "leaving writes too";
}

TEST_F(DhcpFixture, AdapterDropDownPicksTheExactNameBeforeAPrefix) {
    Adapters({"eth10", "eth1", "wlan0"});
    const struct {
        const char* value;
        int selected; // entry, -1 none
    } cases[] = {{"eth1", 2}, {"eth10", 1}, {"ETH1", -1},       {"wl", 3},
                 {"eth", -1}, {"", 0},      {kDhcpDisabled, 0}, {"gone", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CDhcpRow row(CDhcpRow::eAdapter, "AdapterName", "l", c.value, "");
        QComboBox combo;
        row.FillCombo(0, 1, &combo);
        ASSERT_EQ(combo.count(), 4);
        EXPECT_EQ(combo.currentIndex(), c.selected);
        row.CommitCombo(0, 1, &combo);
        EXPECT_EQ(Str(row.m_Value), c.selected < 0    ? std::string(c.value)
                                    : c.selected == 0 ? std::string(kDhcpDisabled)
                                                      : combo.itemText(c.selected).toStdString())
            << "no choice keeps the value; <Disabled> is stored untranslated";
    }
}

TEST_F(DhcpFixture, AddressRowsOfferTheWordsAndMapsStoreColons) {
    QComboBox combo;
    combo.setEditable(true); // as the list makes it for these rows
    CDhcpRow router(CDhcpRow::eRouter, "RouterIp", "l", "10.0.0.1", "Firewall IP");
    router.FillCombo(0, 1, &combo);
    std::vector<std::string> entries;
    for (int i = 0; i < combo.count(); ++i)
        entries.push_back(combo.itemText(i).toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"10.0.0.1", "Firewall IP", "Firewall IP", "None"}));
    combo.setEditText("10.0.0.9, 10.0.0.8");
    router.CommitCombo(0, 1, &combo);
    EXPECT_EQ(Str(router.m_Value), "10.0.0.9, 10.0.0.8");

    CDhcpRow map(CDhcpRow::eMap, nullptr, "Fixed map", "00:00:00:00:00:00", "0.0.0.0");
    QLineEdit edit;
    edit.setText("AA-BB-CC-DD-EE-FF");
    map.CommitText(0, 1, &edit);
    EXPECT_EQ(Str(map.m_Value), "AA:BB:CC:DD:EE:FF");
    edit.setText("10-0-0-7");
    map.CommitText(0, 2, &edit);
    EXPECT_EQ(Str(map.m_Sample), "10-0-0-7") << "the address column is stored as typed";
    map.SetEditorText(0, 2, &edit);
    EXPECT_EQ(edit.text().toStdString(), "10-0-0-7");
}

TEST_F(DhcpFixture, MenuAddsAndRemovesServersAndMaps) {
    Adapters({"eth1"});
    Open(R"(<ZeltraneConfig><DhcpServers/></ZeltraneConfig>)");
    CModalScript script;
    script.menus.push_back(CDhcpServersPage::eCmdAddServer);
    m_pPage->OnContextMenu(0);
    ASSERT_EQ(m_pPage->Data().GetRowCount(), 12);
    EXPECT_EQ(Str(Row(2).m_Value), "") << "no adapter chosen";
    EXPECT_EQ(Str(Row(3).m_Value), "192.168.1.2-192.168.1.254") << "a new server takes the samples";
    EXPECT_EQ(Str(Row(11).m_Value), "");
    EXPECT_EQ(Str(Row(11).m_Sample), "lan.example");
    m_pPage->Data().EndEdit(true);
    script.menus.push_back(CDhcpServersPage::eCmdAddMap);
    m_pPage->OnContextMenu(1);
    m_pPage->Data().EndEdit(true);
    ASSERT_EQ(m_pPage->Data().GetRowCount(), 13);
    EXPECT_EQ(Str(Row(12).m_Value), "00:00:00:00:00:00");
    m_pPage->OnApply();
    EXPECT_EQ(Children(m_Doc.GetRootElement().FindChild("DhcpServers").FindChild("DhcpServer")),
              "AddressMap EthernetAddr=00:00:00:00:00:00 Ip=0.0.0.0");
    EXPECT_EQ(Str(m_Doc.GetRootElement()
                      .FindChild("DhcpServers")
                      .FindChild("DhcpServer")
                      .GetAttribute("AdapterName")),
              "");
    script.menus.push_back(CDhcpServersPage::eCmdRemoveServer);
    m_pPage->OnContextMenu(1);
    EXPECT_EQ(m_pPage->Data().GetRowCount(), 1) << "the server goes with its rows and maps";
    m_pPage->OnContextMenu(0); // the root's menu shown, nothing chosen
    ASSERT_EQ(script.menusShown.size(), 4u);
    EXPECT_EQ(script.menusShown[1].size(), 2u);
}

// ---- gateways

class GatewaysFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_Doc = zt_test::Parse(R"(<ZeltraneConfig>
          <Adapters><Adapter name="eth0"/><Adapter name="ppp0"/></Adapters>
          <Gateways><Gateway Ip="10.0.0.1" Bandwidth="50000"/><Gateway Adapter="PPP0" Bandwidth="8000"/></Gateways>
        </ZeltraneConfig>)");
        m_pPage = std::make_unique<CGatewaysPage>(&m_Doc);
        m_pPage->CreatePage(QRect(0, 0, 700, 300), nullptr);
    }
    CQelXmlNode Gateway(int i) {
        CQelXmlNode g = m_Doc.GetRootElement().FindChild("Gateways").FindChild("Gateway");
        while (i-- > 0)
            g = g.NextWithSameName();
        return g;
    }
    CQelXmlDocument m_Doc;
    std::unique_ptr<CGatewaysPage> m_pPage;
};

TEST_F(GatewaysFixture, EditorRefusesBadInputAndWritesOneOfIpOrAdapter) {
    const struct {
        bool byIp;
        const char* address;
        const char* bandwidth;
        const char* message; // null: accepted
        const char* written;
    } cases[] = {
        {true, "010.000.000.001", "2000", nullptr, "Gateway Ip=10.0.0.1 Bandwidth=2000"},
        {true, "10.0.0.1 ", "5000", "Enter valid IP address of gateway", nullptr},
        {true, "10.0.0.256", "5000", "Enter valid IP address of gateway", nullptr},
        {true, "10.0.0.2", "1999", "Enter valid approximate send bandwidth (>2000)", nullptr},
        {true, "10.0.0.2", "fast", "Enter valid approximate send bandwidth (>2000)", nullptr},
        {true, "10.0.0.2", "5000abc", nullptr, "Gateway Ip=10.0.0.2 Bandwidth=5000"},
        {false, "", "9000", nullptr, "Gateway Adapter=ppp0 Bandwidth=9000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        CQelXmlNode g = m_Doc.CreateElement("Gateway");
        g.SetAttribute("Bandwidth", "1");
        g.SetAttribute("Adapter", "old");
        CModalScript script;
        script.Expect<CGatewayInfoDlg>([&](CGatewayInfoDlg& d) {
            EXPECT_TRUE(d.IpButton()->isChecked());
            EXPECT_EQ(d.BandwidthEdit()->text().toStdString(), "32768");
            EXPECT_EQ(d.AddressEdit()->text().toStdString(), "");
            EXPECT_EQ(d.Adapters()->currentText().toStdString(), "eth0");
            EXPECT_FALSE(d.Adapters()->isEnabled()) << "greyed while the address is chosen";
            if (!c.byIp) {
                d.AdapterButton()->setChecked(true);
                d.UpdateControls();
                d.Adapters()->setCurrentIndex(1);
            }
            d.AddressEdit()->setText(c.address);
            d.BandwidthEdit()->setText(c.bandwidth);
        });
        CGatewayInfoDlg dialog(&m_Doc, g, 0);
        const int result = ZtRunDialog(dialog);
        if (c.message != nullptr) {
            EXPECT_EQ(result, 1) << "the dialog stays open";
            ASSERT_EQ(script.messages.size(), 1u);
            EXPECT_EQ(script.messages[0], c.message);
            EXPECT_EQ(Attrs(g), "Gateway Bandwidth=1 Adapter=old") << "nothing written";
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(script.messages.empty());
            EXPECT_EQ(Attrs(g), c.written);
        }
    }
}

TEST_F(GatewaysFixture, PageListsEditsAndRemovesGateways) {
    EXPECT_EQ(m_pPage->Data().GetRowCount(), 2);
    EXPECT_EQ(CGatewaysListData::CellText(Gateway(0), 0).toStdString(), "10.0.0.1");
    EXPECT_EQ(CGatewaysListData::CellText(Gateway(1), 1).toStdString(), "PPP0");
    EXPECT_EQ(CGatewaysListData::CellText(Gateway(1), 3).toStdString(), "") << "the queue column is empty";
    CModalScript script;
    // an adapter matched without regard to case: switching to an address removes Adapter
    script.Expect<CGatewayInfoDlg>([](CGatewayInfoDlg& d) {
        EXPECT_TRUE(d.AdapterButton()->isChecked());
        EXPECT_EQ(d.Adapters()->currentText().toStdString(), "ppp0");
        d.IpButton()->setChecked(true);
        d.UpdateControls();
        d.AddressEdit()->setText("192.0.2.7");
    });
    m_pPage->OnDoubleClick(1);
    EXPECT_EQ(Attrs(Gateway(1)), "Gateway Ip=192.0.2.7 Bandwidth=8000");
    m_pPage->OnDoubleClick(7); // below the rows: nothing
    script.menus.push_back(CGatewaysPage::eCmdAdd);
    script.Expect<CGatewayInfoDlg>([](CGatewayInfoDlg& d) { d.AddressEdit()->setText("10.9.9.9"); });
    m_pPage->OnContextMenu(-1);
    EXPECT_EQ(m_pPage->Data().GetRowCount(), 3);
    EXPECT_EQ(Attrs(Gateway(2)), "Gateway Ip=10.9.9.9 Bandwidth=32768");
    script.menus.push_back(CGatewaysPage::eCmdAdd);
    script.Expect<CGatewayInfoDlg>([](CGatewayInfoDlg&) {}, false);
    m_pPage->OnContextMenu(-1);
    EXPECT_EQ(m_pPage->Data().GetRowCount(), 3) << "a cancelled new gateway is dropped";
    script.menus.push_back(CGatewaysPage::eCmdRemove);
    m_pPage->OnContextMenu(0);
    EXPECT_EQ(m_pPage->Data().GetRowCount(), 2);
    EXPECT_EQ(Str(Gateway(0).GetAttribute("Ip")), "192.0.2.7");
    EXPECT_EQ(m_pPage->IsModified(), 1);
}

} // namespace
