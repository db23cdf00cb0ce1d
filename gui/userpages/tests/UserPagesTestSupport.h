#pragma once
// What the user, time-table and billing pages' tests share: the commands
// the pages send, recorded as the XML the link would carry; a state
// document fed through the shell's own refill of the user tables; and the
// modal steps answered from queues (the rule pages' script).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelXmlDocument.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/userpages/UserPagesShared.h"

namespace zt_test {

// Every command sent while it lives, as "Name a=1 b=2" of the document's one element.
struct CCommandRecorder {
    static std::vector<std::string>& Sent() {
        static std::vector<std::string> sent;
        return sent;
    }
    CCommandRecorder() {
        Sent().clear();
        g_ZtUserCommandSender = [](const CQelString& text) {
            CQelXmlDocument doc;
            EXPECT_TRUE(doc.Parse(text)) << Str(text);
            EXPECT_EQ(Str(doc.GetRootElement().GetName()), "GuiCommands");
            int32_t count = 0;
            for (CQelXmlNode c = doc.GetRootElement().GetFirstChild(); !c.IsNull(); c = c.GetNextSibling())
                if (c.GetName().Length() > 0) {
                    ++count;
                    Sent().push_back(Attrs(c));
                }
            EXPECT_EQ(count, 1) << Str(text);
            return true;
        };
    }
    ~CCommandRecorder() { g_ZtUserCommandSender = nullptr; }
};

// One logon of the fed state: the user, the address and how long ago the
// user was last active.
struct CFedLogon {
    int32_t id;
    const char* ip;
    uint32_t idleMs;
};
// One account of the fed state.
struct CFedAccount {
    int32_t id;
    const char* balance;
    const char* minimum;
    int32_t connections, limit;
};

// Feeds a state document with those logons and accounts through the shell's
// refill, as the link does when a state arrives (shift 0: the activity
// times are on the GUI's own clock).
inline void FeedState(const std::vector<CFedLogon>& logons, const std::vector<CFedAccount>& accounts) {
    std::string xml = "<FirewallStateInfo><LogonIps>";
    const uint32_t now = GuiTickCount();
    for (const CFedLogon& l : logons)
        xml += "<LogonIp Id=\"" + std::to_string(l.id) + "\" Ip=\"" + l.ip +
               "\" dt=\"1700000000\" LastActivityTime=\"" + std::to_string(int32_t(now - l.idleMs)) + "\"/>";
    xml += "</LogonIps><UsersStat>";
    for (const CFedAccount& a : accounts)
        xml += "<UserStat Id=\"" + std::to_string(a.id) + "\" Balance=\"" + a.balance + "\" MinBalance=\"" +
               a.minimum + "\" ConnX=\"" + std::to_string(a.connections) + "\" ConnMax=\"" +
               std::to_string(a.limit) + "\"/>";
    xml += "</UsersStat></FirewallStateInfo>";
    CQelXmlDocument state = Parse(xml.c_str());
    GuiRefillUserTables(state.GetRootElement(), 0);
}

} // namespace zt_test
