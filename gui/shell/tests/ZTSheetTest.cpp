// The main sheet offscreen, without a link: its page tree and factory, the
// configuration document from GuiConfigText, the services for the pages,
// Apply and closing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QCoreApplication>
#include <QPushButton>

#include "gui/framework/MessageBoxText.h"
#include "gui/shell/AboutPage.h"
#include "gui/shell/GroupSplitterPage.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/RichText.h"
#include "gui/shell/ZTSheet.h"
#include "gui/shell/ZTSheetPages.h"
#include "gui/shell/tests/ZTSheetFixture.h"

namespace {

const char kConfig[] = R"(<?xml version="1.0" encoding="utf-8"?>
<ZeltraneConfig>
 <UsersLists>
  <User Login="alice" Id="7" Password="secret" Balance="12.5" MinimumBalance="-3" VpnUserIp="10.1.0.5"/>
  <User Login="bob" Id="-1" Password="hunter2" VpnUserIp="10.1.0.6"/>
  <User Login="carol" Id="x" Password="p" VpnUserIp="10.1.0.5"/>
  <User Login="dave" Id="7" Password="q"/>
 </UsersLists>
 <Settings Name="lab"/>
</ZeltraneConfig>
)";

// A page of the rule folders as its factory makes it.
class CTestRulePage : public PSOD_Page {
public:
    CTestRulePage() : PSOD_Page(0, QStringLiteral("Firewall rules (test)")) {}
    int OnApply() override {
        ++m_nApplied;
        return m_bRefuse ? 0 : PSOD_Page::OnApply();
    }
    int m_nApplied = 0;
    bool m_bRefuse = false;
};

} // namespace

using ZTSheetTest = ZTSheetFixture;

TEST_F(ZTSheetTest, BuildsTheTreeFromTheFactoryAndPlaceholders) {
    ZtRegisterSheetPage("CFirewallRulesPage", [] { return new CTestRulePage(); });
    GuiConfigText = kConfig;
    CZTSheet sheet(nullptr);
    EXPECT_EQ(MainSheet, &sheet);
    ASSERT_TRUE(sheet.Create());
    EXPECT_EQ(MainSheetWindow, &sheet);
    EXPECT_TRUE(sheet.ConfigParsed());
    EXPECT_TRUE(m_Boxes.empty());

    auto* rules = dynamic_cast<CTestRulePage*>(sheet.FindPageByClass("CFirewallRulesPage"));
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(rules->m_pSheet, &sheet);
    auto* adapters = dynamic_cast<CZtPlaceholderPage*>(sheet.FindPageByClass("CAdaptersListsPage"));
    ASSERT_NE(adapters, nullptr);
    EXPECT_EQ(adapters->GetTitle(), QStringLiteral("Adapter lists"));
    EXPECT_EQ(adapters->m_pParentPage, sheet.m_pGroupLists);
    EXPECT_EQ(sheet.FindPageByClass("CNoSuchPage"), nullptr);
    EXPECT_EQ(sheet.GetActivePage(), sheet.m_pAboutPage);

    // the page list: About first, the groups open with their pages beneath
    std::vector<std::string> titles;
    for (int row = 0; row < sheet.GetPageData().GetRowCount(); ++row) {
        PSOD_Sheet::CData data;
        sheet.GetPageData().GetRecord(row, &data);
        titles.push_back(data.m_Title.CStr());
    }
    ASSERT_EQ(titles.size(), 30u);
    EXPECT_EQ(titles[0], "About page");
    EXPECT_EQ(titles[3], "Adapters");
    EXPECT_EQ(titles.back(), "Common log");
    for (PSOD_Page* g :
         {sheet.m_pGroupNetworkInfo, sheet.m_pGroupLists, sheet.m_pGroupVpn, sheet.m_pGroupProtocols})
        EXPECT_EQ(g->m_pRow->expanded, 1);
    EXPECT_EQ(sheet.GetButton(ePSOD_IdOK)->text(), QStringLiteral("Exit"));
}

TEST_F(ZTSheetTest, TheDocumentIsParsedNormalisedAndItsPasswordsHashed) {
    GuiConfigText = kConfig;
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    const CQelXmlNode root = sheet.m_Config.GetRootElement();
    EXPECT_EQ(root.FindChild("Settings").GetAttribute("Name"), "lab");
    // the sections the pages expect are there
    for (const char* section : {"Rules", "IpAddressesLists", "NetworkProtocols", "Journals", "VpnRole"})
        EXPECT_FALSE(root.FindChild(section).IsNull()) << section;
    // every plain password is a digest now, whatever the user's Id
    int users = 0;
    for (CQelXmlNode u = root.FindChild("UsersLists").FindChild("User"); !u.IsNull();
         u.GetNextWithSameName()) {
        ++users;
        EXPECT_EQ(u.GetAttribute("PassHashType"), "GBM1") << u.GetAttribute("Login").CStr();
        EXPECT_NE(u.GetAttribute("Password"), "secret");
    }
    EXPECT_EQ(users, 4);
    // the accounts of users with an Id went into the user tables
    double balance = 0;
    EXPECT_TRUE(GuiGetBalance(7, &balance));
    EXPECT_DOUBLE_EQ(balance, 12.5);
    EXPECT_FALSE(GuiGetBalance(-1, &balance));
}

TEST_F(ZTSheetTest, UserNamesAndVpnAddresses) {
    GuiConfigText = kConfig;
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    struct Case {
        int32_t id;
        bool found;
        const char* name;
    } const cases[] = {{7, true, "alice"}, // the first of two with one Id
                       {-1, true, "bob"},  // a user with Id -1 keeps its login
                       {42, false, "User Id=42"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CQelString name;
        EXPECT_EQ(sheet.GetUserNameById(c.id, name), c.found);
        EXPECT_EQ(name, c.name);
    }
    uint32_t ip = 0x0A010005;
    const CQelXmlNode alice = sheet.FindUserByVpnIp(ip, CQelXmlNode());
    ASSERT_FALSE(alice.IsNull());
    EXPECT_EQ(alice.GetAttribute("Login"), "alice");
    // the node to skip is never the answer, the next with the address is
    const CQelXmlNode carol = sheet.FindUserByVpnIp(ip, alice);
    ASSERT_FALSE(carol.IsNull());
    EXPECT_EQ(carol.GetAttribute("Login"), "carol");
    EXPECT_TRUE(sheet.FindUserByVpnIp(0x0A010009, CQelXmlNode()).IsNull());

    // without a user of Id -1 the id-to-name map says "Anonymous"
    GuiConfigText = "<ZeltraneConfig/>";
    CZTSheet other(nullptr);
    ASSERT_TRUE(other.Create());
    CQelString name;
    EXPECT_TRUE(other.GetUserNameById(-1, name));
    EXPECT_EQ(name, "Anonymous");
}
