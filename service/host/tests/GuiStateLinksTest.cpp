// The state document over the running service's own tables: the engine's
// adapters, routes and ARP records, the configuration's users and rules with
// the accounts, and no usage without a main object.
#include "service/host/GuiStateLinks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/core/QelXmlDocument.h"
#include "service/accounts/UserAccounts.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ResolvConf.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/MibII.h"
#include "service/guilink/GuiLinkParts.h"
#include "service/guilink/state/StateSources.h"
#include "tests/support/ScratchFolder.h"

namespace {

const char kConfig[] = R"(<Config>
 <UsersLists>
  <User Login="a" Id="41"/>
  <User Login="b" Id="42"/>
 </UsersLists>
 <Rules><Rule Name="web"/><Rule Name="web"/></Rules>
</Config>)";

class GuiStateLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZtSetResolvConfPath(CQelString(m_Home.File("resolv.conf").c_str()));
        ZtConfigHooks() = CZtConfigHooks();
        m_Config = std::make_unique<CConfig>();
        ASSERT_TRUE(m_Config->SetConfig(kConfig, nullptr, true));
        g_pConfig = m_Config.get();
        auto nic = std::make_unique<CMibII::NicInfo>();
        std::strcpy(nic->m_RealName, "lab adapter");
        nic->m_Ip = 0x0A4D0101;
        nic->m_Mask = 0xFFFFFF00;
        auto route = std::make_unique<CMibII::RouteRec>();
        route->m_Dest = 0x0A4D0100;
        route->m_Mask = 0xFFFFFF00;
        route->m_NicInfo = nic.get();
        g_MibII.m_NicList.push_back(std::move(nic));
        g_MibII.m_RoutingTable.push_back(std::move(route));
        g_ArpTable[0x0A4D0105] = {2, 0, 0, 0, 0, 5};
        g_ArpTimeAndTypeTable[0x0A4D0105] = 0;
        AddNewUser(41, 12.5, 1);
        ZtInstallGuiStateSources();
    }
    void TearDown() override {
        ZtSetStateSources(nullptr);
        RemoveUser(41);
        g_ArpTable.erase(0x0A4D0105);
        g_ArpTimeAndTypeTable.erase(0x0A4D0105);
        g_MibII.m_RoutingTable.clear();
        g_MibII.m_NicList.clear();
        g_pConfig = nullptr;
    }
    CScratchFolder m_Home{CScratchFolder::eHome, "zr-guistate"};
    std::unique_ptr<CConfig> m_Config;
};

TEST_F(GuiStateLinksTest, TheServicesTablesReachTheDocument) {
    const std::string text = ZtGuiStateDocument(0xFFFFFF77);
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse(CQelString(text.c_str()))) << text;
    CQelXmlElement root = doc.GetRootElement();
    CQelXmlNode adapter = root.FindChild("Adapters").GetFirstChild();
    EXPECT_EQ(std::string(adapter.GetAttribute("RealName").View()), "lab adapter");
    EXPECT_EQ(std::string(adapter.GetAttribute("Name").View()), "<null>");
    EXPECT_EQ(std::string(adapter.GetAttribute("AdapterNumber").View()), "-1");
    EXPECT_EQ(std::string(root.FindChild("RouteTable").GetFirstChild().GetAttribute("Nic").View()), "<null>");
    bool sawArp = false;
    for (CQelXmlNode r = root.FindChild("ArpTable").GetFirstChild(); !r.IsNull(); r = r.GetNextSibling())
        if (r.GetAttribute("Ip") == "10.77.1.5") {
            sawArp = true;
            EXPECT_EQ(std::string(r.GetAttribute("Mac").View()).substr(0, 2), "02");
            EXPECT_EQ(std::atoi(r.GetAttribute("Status").CStr()) & 3, 3); // static, in the service's records
        }
    EXPECT_TRUE(sawArp);
    EXPECT_TRUE(root.FindChild("Usage").IsNull()); // no main object
    EXPECT_TRUE(root.FindChild("TcpConnections").IsNull());
    CQelXmlNode user = root.FindChild("UsersStat").GetFirstChild();
    EXPECT_EQ(std::string(user.GetAttribute("Balance").View()), "12.500000");
    bool found = false;
    user.GetAttribute("TimeOut", &found);
    EXPECT_TRUE(found);
    user.GetNextSibling().GetAttribute("TimeOut", &found);
    EXPECT_FALSE(found); // user 42 has no account
    EXPECT_FALSE(root.FindChild("VpnInfo").IsNull());
}

} // namespace
