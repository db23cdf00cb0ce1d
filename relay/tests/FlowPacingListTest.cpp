// The algorithm list file: the built-in list written and read back, the
// System attribute from the command line, unreadable, broken, oversized and
// too-long-to-offer files.

#include "relay/FlowPacingList.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/CongestionControl.h"
#include "relay/tests/RelayHarness.h"

namespace {

class FlowPacingListTest : public RelayHarness {
protected:
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        CQelXmlNode root = g_ListDocument.GetRootElement();
        for (CQelXmlNode f = root.FindChild(CQelString("FlowPacing")); !f.IsNull();
             f = f.GetNextWithSameName())
            names.push_back(f.GetAttribute(CQelString("ccName")).CStr());
        return names;
    }
    std::string System(const CQelString& text) {
        CQelXmlDocument d;
        EXPECT_TRUE(d.Parse(text));
        return d.GetRootElement().GetAttribute(CQelString("System")).CStr();
    }
    void WriteFile(const std::string& text) { std::ofstream(m_Folder.File(kFlowPacingListFile)) << text; }
};

TEST_F(FlowPacingListTest, TheBuiltInListIsWrittenAndLoadsBackInOrder) {
    ASSERT_TRUE(FlowPacingList::WriteDefault(nullptr));
    EXPECT_FALSE(g_ListText.IsNotNull()) << "writing leaves the loaded list alone";
    ASSERT_TRUE(FlowPacingList::Load(nullptr));
    const std::vector<std::string> want = {"default", "reno",  "bic",      "cubic", "highspeed",
                                           "htcp",    "hybla", "illinois", "lp",    "scalable",
                                           "vegas",   "veno",  "westwood", "yeah"};
    EXPECT_EQ(Names(), want);
    CQelXmlNode root = g_ListDocument.GetRootElement();
    EXPECT_EQ(std::string(root.GetName().CStr()), "List");
    EXPECT_EQ(System(g_ListText), "linux kernel version 2.6.31");
    EXPECT_EQ(std::string(g_ListDocument.GetName().CStr()), "FlowPacingAndAvoidanceList");
    std::string text = g_ListText.CStr();
    EXPECT_NE(text.find("<!DOCTYPE FlowPacingAndAvoidanceList>\n"), std::string::npos);
    EXPECT_NE(text.find("encoding=\"windows-1251\""), std::string::npos);
    CQelXmlNode first = root.FindChild(CQelString("FlowPacing"));
    EXPECT_EQ(first.GetAttribute(CQelString("ccLongDescription")).Length(), 0);
    EXPECT_EQ(first.GetNextWithSameName().GetAttribute(CQelString("ccLongDescription")).Length(), 0);
    EXPECT_GT(root.FindChildByAttribute(CQelString("FlowPacing"), CQelString("ccName"), CQelString("cubic"))
                  .GetAttribute(CQelString("ccLongDescription"))
                  .Length(),
              0);
}

// Only the names of the loaded list may have their module loaded.
TEST_F(FlowPacingListTest, TheLoaderIsAskedOnlyForNamesOfTheLoadedList) {
    ZtCongestion::SetAvailableReader([] { return std::string("reno"); });
    std::vector<std::string> asked;
    ZtCongestion::SetLoader([&](const std::string& name) { asked.push_back(name); });
    ZtCongestion::ResetLoaderMemory();
    EXPECT_FALSE(ZtCongestion::Available("vegas")) << "no list loaded: nothing is loadable";
    ASSERT_TRUE(FlowPacingList::WriteDefault(nullptr));
    ASSERT_TRUE(FlowPacingList::Load(nullptr));
    EXPECT_FALSE(ZtCongestion::Available("vegas"));
    EXPECT_FALSE(ZtCongestion::Available("dctcp")); // the kernel may have it: not in the list
    EXPECT_EQ(asked, std::vector<std::string>{"vegas"});
    FlowPacingList::Reset();
    ZtCongestion::ResetLoaderMemory();
    EXPECT_FALSE(ZtCongestion::Available("vegas"));
    EXPECT_EQ(asked.size(), 1u);
    ZtCongestion::SetLoader(nullptr);
    ZtCongestion::SetAvailableReader(nullptr);
}

TEST_F(FlowPacingListTest, TheSystemNameChangesTheLoadedCopyOnly) {
    ASSERT_TRUE(FlowPacingList::WriteDefault("Written"));
    ASSERT_TRUE(FlowPacingList::Load("Given X"));
    EXPECT_EQ(System(g_ListText), "Given X");
    EXPECT_NE(m_Folder.ReadFile(kFlowPacingListFile).find("System=\"Written\""), std::string::npos);
    EXPECT_EQ(m_Folder.ReadFile(kFlowPacingListFile).find("Given X"), std::string::npos);
}

TEST_F(FlowPacingListTest, AnUnreadableOrBrokenFileLeavesTheListEmptyWithItsMessage) {
    EXPECT_FALSE(FlowPacingList::Load(nullptr));
    EXPECT_TRUE(m_Console.Await("Error reading cclist.xml: ", 100));
    EXPECT_FALSE(g_ListText.IsNotNull());
    // a parse error at line 3, column 7
    WriteFile("<List System=\"a\">\n <FlowPacing ccName=\"x\"/>\n <Flow <\n</List>\n");
    const size_t mark = m_Console.Mark();
    EXPECT_FALSE(FlowPacingList::Load(nullptr));
    std::string text = m_Console.Text().substr(mark);
    EXPECT_EQ(text.find("Error in xml config file \"cclist.xml\"\nLine: 3, Column: "), 0u) << text;
    EXPECT_FALSE(g_ListText.IsNotNull());
    EXPECT_TRUE(g_ListDocument.GetRootElement().IsNull());
}

TEST_F(FlowPacingListTest, AListTooLongToOfferIsRefusedAndAHugeFileIsCut) {
    // More than a control block could carry back: refused, nothing offered.
    std::string big = "<List System=\"a\">";
    while (big.size() < size_t(kMaxListText) + 100)
        big += "<FlowPacing ccName=\"name\" ccDescription=\"a long description of the algorithm\"/>\n";
    WriteFile(big + "</List>");
    EXPECT_FALSE(FlowPacingList::Load(nullptr));
    EXPECT_TRUE(m_Console.Await("at most 65536 bytes can be offered", 100));
    EXPECT_FALSE(g_ListText.IsNotNull());
    // A file past 30 MiB is read only to that size: here the cut falls in a
    // trailing comment that never closes, so the parse fails.
    {
        std::ofstream f(m_Folder.File(kFlowPacingListFile), std::ios::binary);
        f << "<List System=\"a\"><FlowPacing ccName=\"reno\"/></List><!--";
        std::string pad(1 << 20, 'x');
        for (int i = 0; i < 31; ++i)
            f << pad;
        f << "-->";
    }
    EXPECT_FALSE(FlowPacingList::Load(nullptr));
    EXPECT_TRUE(m_Console.Await("Error in xml config file", 100));
}

} // namespace
