// The relay's command line: the port, -system, -writeconfig, the help forms
// and the control port's address.

#include "relay/RelayCommandLine.h"

#include <gtest/gtest.h>

#include "relay/tests/RelayHarness.h"

namespace {

using RelayCommandLineTest = RelayHarness;

TEST_F(RelayCommandLineTest, ArgumentsGiveThePortTheSystemAndTheListenAddress) {
    struct Case {
        std::vector<std::string> args;
        int port;
        const char* system; // null: none
        uint32_t listen;
        bool bad;
        int maxconn;
    } cases[] = {
        {{"FlowPacing"}, 10007, nullptr, 0, false, 0},
        {{"FlowPacing", "12000", "-system", "X"}, 12000, "X", 0, false, 0},
        {{"FlowPacing", "-system", "X", "12000"}, 10007, "X", 0, false, 0},
        {{"FlowPacing", "-system"}, 10007, nullptr, 0, false, 0},
        {{"FlowPacing", "70000"}, 10007, nullptr, 0, false, 0},
        {{"FlowPacing", "12000", "-listen", "10.1.2.3", "-maxconn", "7"},
         12000,
         nullptr,
         0x0A010203,
         false,
         7},
        {{"FlowPacing", "12000", "-listen", "host.example"}, 12000, nullptr, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "none");
        CRelayOptions o = ZtRelayParseCommandLine(c.args);
        EXPECT_EQ(o.m_Port, c.port);
        EXPECT_EQ(o.m_bSystem, c.system != nullptr);
        if (c.system) {
            EXPECT_EQ(o.m_System, c.system);
        }
        EXPECT_EQ(o.m_ListenIp, c.listen);
        EXPECT_EQ(o.m_bBadListen, c.bad);
        EXPECT_EQ(o.m_MaxPerSource, c.maxconn);
    }
}

TEST_F(RelayCommandLineTest, WriteconfigTakesTheSystemGivenSoFar) {
    ZtRelayParseCommandLine({"FlowPacing", "-writeconfig", "-system", "X"});
    EXPECT_NE(m_Folder.ReadFile("cclist.xml").find("System=\"linux kernel version 2.6.31\""),
              std::string::npos);
    ZtRelayParseCommandLine({"FlowPacing", "-system", "-writeconfig"});
    EXPECT_NE(m_Folder.ReadFile("cclist.xml").find("System=\"-writeconfig\""), std::string::npos);
}

TEST_F(RelayCommandLineTest, EveryHelpFormPrintsTheUsage) {
    for (const char* form : {"-?", "/?", "-h", "--h", "?"}) {
        SCOPED_TRACE(form);
        const size_t mark = m_Console.Mark();
        ZtRelayParseCommandLine({"prog", form});
        std::string text = m_Console.Text().substr(mark);
        EXPECT_EQ(text.find("prog -h\nprog port\nprog -system SystemName -writeconfig\n"
                            "prog port -system `uname -a`\n"),
                  0u)
            << text;
    }
    const size_t mark = m_Console.Mark();
    ZtRelayParseCommandLine({"prog", "-H"});
    EXPECT_EQ(m_Console.Text().size(), mark) << "comparisons are case-sensitive";
}

} // namespace
