// The command documents, the reply protocol's matching and the link's caption.

#include <gtest/gtest.h>

#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"

namespace {

CQelXmlNode CommandOf(const CGuiCommand& c, CQelXmlDocument& doc) {
    EXPECT_TRUE(doc.Parse(c.Text()));
    EXPECT_EQ(doc.GetRootElement().GetName(), "GuiCommands");
    return doc.GetRootElement().GetFirstChild();
}

} // namespace

TEST(GuiLinkCommands, ConnectionCommands) {
    CQelXmlDocument doc;
    CQelXmlNode kill = CommandOf(GuiKillConnCommand(int64_t(1) << 40, 7), doc);
    EXPECT_EQ(kill.GetName(), "KillConn");
    EXPECT_EQ(kill.GetAttribute("p"), "1099511627776");
    EXPECT_EQ(kill.GetAttribute("s"), "7");

    struct Case {
        bool send;
        int32_t hardness;
        const char* present;
        const char* absent;
        const char* hard;
    } cases[] = {
        {false, 1, "ReceiveSpeedLimit", "SendSpeedLimit", "true"},
        {true, 0, "SendSpeedLimit", "ReceiveSpeedLimit", "false"},
        {true, -1, "SendSpeedLimit", "ReceiveSpeedLimit", "indeterminate"},
    };
    for (const Case& c : cases) {
        CQelXmlDocument d;
        CQelXmlNode e = CommandOf(GuiSetConnSpeedLimitCommand(5, 6, 5000, c.send, c.hardness), d);
        EXPECT_EQ(e.GetName(), "SetConnSpeedLimit");
        EXPECT_EQ(e.GetAttribute(c.present), "5000");
        bool found = true;
        e.GetAttribute(c.absent, &found);
        EXPECT_FALSE(found);
        EXPECT_EQ(e.GetAttribute("bHard"), c.hard);
    }
}

TEST(GuiLinkCommands, ReplyOfAnotherRequestIsIgnored) {
    GuiClearSharedData();
    CGuiCommand command("Top30Traffic");
    CGuiReplyWait wait;
    // no link: nothing is sent, nothing awaited
    EXPECT_EQ(wait.Start(command, nullptr), CGuiReplyWait::eNotSent);
    EXPECT_EQ(wait.ReqId(), "---");
    // a reply that arrives for no request is taken by nothing
    ASSERT_TRUE(GuiDispatchBlock(52, "<Top30TrafficReply ReqId=\"---\"/>"));
    EXPECT_EQ(GuiWaitingReplies(), 0);
    GuiClearSharedData();
}

TEST(GuiLinkCaption, NamesTheEndpointUnlessItIsTheDefault) {
    struct Case {
        const char* host;
        int32_t port;
        const char* caption;
    } cases[] = {
        {"127.0.0.1", 10010, ""},
        {"127.0.0.1", 10011, "127.0.0.1:10011"},
        {"192.168.1.5", 10010, "192.168.1.5:10010"},
        {"192.168.1.5:10020", 10010, "192.168.1.5:10020"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GuiLinkCaptionFor(c.host, c.port), c.caption) << c.host;
}
