// The pages in the main sheet: RegisterProtocolPages gives the sheet its
// four pages in place of placeholders, the service's congestion-control
// list reaches the servers page through the sheet's notification, and the
// sheet's Apply runs the pages' write-back on the document it sends.
#include <gtest/gtest.h>

#include "gui/framework/MessageBoxText.h"
#include "gui/protocolpages/FiltersDataPage.h"
#include "gui/protocolpages/HttpCacheManagementPage.h"
#include "gui/protocolpages/ProtocolPages.h"
#include "gui/protocolpages/ShapersPage.h"
#include "gui/protocolpages/TcpCCServersPage.h"
#include "gui/rulepages/RuleDocument.h"
#include "gui/shell/tests/ZTSheetFixture.h"

namespace {

const char* const kConfig = R"(<ZeltraneConfig>
 <CCTcpServers><CCTcpServer Name="relay1" Enabled="true"><List System="Linux">
  <FlowPacing ccName="bbr" ccDescription="BBR"/></List></CCTcpServer></CCTcpServers>
 <HttpCache><Cache Name="web" FileName="web.dat" Size="50"/></HttpCache>
 <FiltersData><Filter Name="HTTP"><Data Name="d1" RecordTraffic="TRUE"><Cache Name="web"/></Data></Filter></FiltersData>
 <ShapersLists><Shaper Type="General" Name="A" SWeight="1" RWeight="1" SMaxSpeed="-1" RMaxSpeed="-1"/></ShapersLists>
 <ShapersMacros/>
</ZeltraneConfig>)";

class ProtocolPagesSheet : public ZTSheetFixture {};

} // namespace

TEST_F(ProtocolPagesSheet, TheSheetBuildsNotifiesAndAppliesThePages) {
    RegisterProtocolPages();
    {
        CGuiDataLock hold("ProtocolPagesSheetTest");
        GuiConfigText = CQelString(kConfig);
    }
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    auto* shapers = dynamic_cast<CShapersPage*>(sheet.FindPageByClass("CShapersPage"));
    auto* servers = dynamic_cast<CTcpCCServersPage*>(sheet.FindPageByClass("CTcpCCServersPage"));
    auto* cache = dynamic_cast<CHttpCacheManagementPage*>(sheet.FindPageByClass("CHttpCacheManagementPage"));
    auto* filters = dynamic_cast<CFiltersDataPage*>(sheet.FindPageByClass("CFiltersDataPage"));
    ASSERT_NE(shapers, nullptr);
    ASSERT_NE(servers, nullptr);
    ASSERT_NE(cache, nullptr);
    ASSERT_NE(filters, nullptr);
    for (PSOD_Page* page : std::initializer_list<PSOD_Page*>{shapers, servers, cache, filters})
        sheet.SetActivePage(page, -1);
    Pump();

    // the service's list through the link's buffer and notification 18
    {
        CGuiDataLock hold("ProtocolPagesSheetTest");
        GuiCongestionListText = CQelString(
            "<FlowPacingServers><CCTcpServer Name=\"relay1\"><List System=\"Linux 6\">"
            "<FlowPacing ccName=\"bbr\" ccDescription=\"BBR\" bEnabled=\"true\"/></List></CCTcpServer>"
            "</FlowPacingServers>");
    }
    sheet.OnZTNotify(eGuiNotifyCongestionList);
    const CQelXmlNode root = sheet.m_Config.GetRootElement();
    const CQelXmlNode bbr =
        root.FindChild("CCTcpServers").FindChild("CCTcpServer").FindChild("List").FindChild("FlowPacing");
    EXPECT_EQ(AttrText(bbr, "bEnabled"), "true");

    // Apply after an edit on one page: every page writes its section into
    // the document sent, the rebuilding ones rebuilt
    filters->SetModified(1);
    sheet.OnApply();
    const CQelXmlNode written = sheet.m_Config.GetRootElement();
    EXPECT_EQ(AttrText(written.FindChild("HttpCache").FindChild("Cache"), "StatTotal"), "");
    EXPECT_TRUE(HasAttr(written.FindChild("HttpCache").FindChild("Cache"), "StatTotal"));
    const CQelXmlNode data =
        written.FindChild("FiltersData")
            .FindChildByAttribute(CQelString("Filter"), CQelString("Name"), CQelString("HTTP"))
            .FindChild("Data");
    EXPECT_EQ(AttrText(data, "RecordTraffic"), "true");
    EXPECT_EQ(AttrText(data.FindChild("Cache"), "Name"), "web");
    EXPECT_FALSE(written.FindChild("FiltersData")
                     .FindChildByAttribute(CQelString("Filter"), CQelString("Name"), CQelString("DNS"))
                     .IsNull());
}
