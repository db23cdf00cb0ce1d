// The shaper paths the shapers page writes, read back by the service: a
// configuration edited through the page (a rename that rewrites the rules'
// references) is applied to the service's store, and every reference a rule
// holds finds, in the service's shaper trees, the shaper the page shows.
#include <gtest/gtest.h>

#include "foundation/net/QelSocketsLibrary.h"
#include "gui/protocolpages/ShapersPage.h"
#include "gui/rulepages/RuleDocument.h"
#include "service/config/Config.h"
#include "service/config/ConfigValues.h"
#include "tests/support/ScratchFolder.h"

TEST(ShaperPathsRoundTrip, TheServiceFindsEveryShaperTheRulesName) {
    CScratchFolder home(CScratchFolder::eHome, "zt-shaperpaths");
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse(CQelString(R"(<ZeltraneConfig>
      <Rules>
        <Rule Name="r1" DefaultShaper="A"><Protocol Name="HTTP" Shaper="A&#1;&#2;&#1;B"/></Rule>
        <Rule Name="r2" DefaultShaper="A&#1;C"><Protocol Name="DNS" Shaper="A&#1;&#2;"/></Rule>
      </Rules>
      <ShapersLists>
        <Shaper Type="General" Name="A" SWeight="1" RWeight="1" SMaxSpeed="-1" RMaxSpeed="-1">
          <Shaper Type="User" Id="-2" SWeight="10.0" RWeight="10.0" SMaxSpeed="1000" RMaxSpeed="1000">
            <Shaper Type="General" Name="B" SWeight="10.0" RWeight="10.0" SMaxSpeed="500" RMaxSpeed="500"/>
          </Shaper>
          <Shaper Type="General" Name="C" SWeight="10.0" RWeight="10.0" SMaxSpeed="200" RMaxSpeed="200"/>
        </Shaper>
      </ShapersLists><ShapersMacros/></ZeltraneConfig>)")));
    {
        CShapersPage page(&doc);
        CQelXmlNode a =
            doc.GetRootElement().FindChild(CQelString("ShapersLists")).FindChild(CQelString("Shaper"));
        ASSERT_TRUE(page.RenameShaper(a, CQelString("Main link")));
        CQelXmlNode b = a.FindChild(CQelString("Shaper")).FindChild(CQelString("Shaper"));
        ASSERT_TRUE(page.RenameShaper(b, CQelString("Web")));
        EXPECT_EQ(ZtShaperPath(b), std::string("Main link\x01\x02\x01Web"));
    }

    CQelSocketsLibrary library;
    g_pQelSocketsLibrary = &library;
    {
        static const CQelString holder("ShaperPathsRoundTrip");
        CZtGlobalHold hold(holder);
        CConfig config;
        ASSERT_TRUE(config.SetConfig(doc.Write(), nullptr, true));
        const struct {
            const char* rule;
            const char* attr;
            const char* shown; // the last step of the page's display of the reference
        } cases[] = {
            {"r1", "DefaultShaper", "Main link"},
            {"r1", "Shaper", "Web"},
            {"r2", "DefaultShaper", "C"},
            {"r2", "Shaper", "user"}, // the user level: the user's own copy of the default level
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.rule) + " " + c.attr);
            CQelXmlNode rule =
                doc.GetRootElement()
                    .FindChild(CQelString("Rules"))
                    .FindChildByAttribute(CQelString("Rule"), CQelString("Name"), CQelString(c.rule));
            const CQelXmlNode holderNode =
                std::string(c.attr) == "Shaper" ? rule.FindChild(CQelString("Protocol")) : rule;
            const std::string path = AttrText(holderNode, c.attr);
            const std::string shown = ShaperReferenceText(path, "None");
            EXPECT_EQ(shown.substr(shown.rfind('.') == std::string::npos ? 0 : shown.rfind('.') + 1),
                      c.shown);
            CQelTcpShaper* send = nullptr;
            CQelTcpShaper* recv = nullptr;
            library.ShaperThread().GetShaperPair(ToQel(path), 42, &send, &recv);
            ASSERT_NE(send, nullptr) << shown;
            ASSERT_NE(recv, nullptr) << shown;
            if (std::string(c.shown) != "user")
                EXPECT_EQ(std::string(send->m_Name.View()), c.shown);
            else
                EXPECT_EQ(send->m_UserId, 42);
        }
        hold.UnLock();
    }
    g_pQelSocketsLibrary = nullptr;
}
