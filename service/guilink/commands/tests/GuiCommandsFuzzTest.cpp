// A mutation fuzz run of the command interpreter: command documents grown
// from the GUI's own commands by inserting, deleting, duplicating and
// splicing bytes are carried out against the fakes for a short fixed time
// (ZT_FUZZ_SECONDS, default 2 per run), in a scratch program folder. Any
// crash, sanitizer report or exception out of the interpreter fails the run.
// Large documents (1 MB and 10 MB of commands) run whole.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelLogging.h"
#include "service/engine/frame/Arp.h"
#include "service/guilink/commands/tests/GuiCommandsFake.h"
#include "tests/support/Mutator.h"
#include "tests/support/ScratchFolder.h"

namespace {

const char* const kSeeds[] = {
    "<GuiCommands><KillConn p=\"140230\" s=\"7\"/></GuiCommands>",
    "<GuiCommands><SetConnSpeedLimit p=\"1\" s=\"2\" SendSpeedLimit=\"1000\" bHard=\"true\"/></GuiCommands>",
    "<GuiCommands><AddBalance UserId=\"1\" Value=\"10.5\"/><SetMinimumBalance UserId=\"1\" Value=\"-3\"/>"
    "</GuiCommands>",
    "<GuiCommands><LogoutByIp Ip=\"10.0.0.2\"/><LogoutAllUsers/><LogoutUserById Id=\"1\"/></GuiCommands>",
    "<GuiCommands><JournalsSelectUsers Journal=\"web\" StartTime=\"1700000000\" EndTime=\"1700000100\" "
    "ReqId=\"1\"/></GuiCommands>",
    "<GuiCommands><JournalsSelectYMDH Journal=\"web\" StartTime=\"1700000000\" EndTime=\"1700086400\" "
    "Mode=\"d\" ReqId=\"2\"><user Id=\"1\"/></JournalsSelectYMDH></GuiCommands>",
    "<GuiCommands><Top30Traffic Journal=\"web\" StartTime=\"1700000000\" EndTime=\"1700000100\" ReqId=\"3\">"
    "<user Id=\"1\"/></Top30Traffic></GuiCommands>",
    "<GuiCommands><Top50HttpTraffic Journal=\"web\" StartTime=\"1700000000\" EndTime=\"1700000100\" "
    "ReqId=\"4\"><user Id=\"1\"/></Top50HttpTraffic></GuiCommands>",
    "<GuiCommands><RemoveArpRecord Ip=\"10.0.0.2\"/><CleanupArpTable/><SetEvent_hNicUpdate/>"
    "<PruneHttpCache Name=\"c\"/><CleanupHttpCache Name=\"c\"/></GuiCommands>",
    "<GuiCommands><DialogResult Idx=\"3\" Id=\"9\" Result=\"0\" Result0=\"a\"/><DHCP Command=\"Renew\" "
    "Adapter=\"eth0\"/></GuiCommands>",
    "<GuiCommands><RetriveConnectionsInfo TCP=\"on\" LocalTCP=\"off\"/><Developer_s_tests><Test No=\"1\"/>"
    "</Developer_s_tests></GuiCommands>",
    "<GuiCommands><SetCustomVPNNetworkAndMask Network=\"10.8.0.0\" Mask=\"255.255.0.0\" MaskNum=\"16\" "
    "FileText=\"10.8.0.0/16\" ReqId=\"5\"/><ExportServerPublicKey/><ImportPublicKey n=\"AB\" e=\"3\"/>"
    "<GenerateRsaVpnKeys/><SendMessageToUser UserId=\"1\" Message=\"m\"/><CheckForUpdates/>"
    "<BatchSetBalances/></GuiCommands>",
};

// Mutations of the seed documents: stray markup bytes, cuts, repeats,
// pieces of the other seeds and numbers.
std::string Mutate(std::mt19937& rnd, const std::vector<std::string>& pool) {
    ZtMutator m;
    m.delimiters = "<>/=\" !?-&;#x.:\t\n";
    m.maxSteps = 4;
    m.longestRepeat = 24;
    m.seeds = &pool;
    m.numberLimit = 100000;
    std::string s = m(pool[rnd() % pool.size()], rnd);
    if (s.size() > 2000)
        s.resize(2000);
    return s;
}

double FuzzSeconds() {
    const char* e = std::getenv("ZT_FUZZ_SECONDS");
    return e ? std::atof(e) : 2;
}

int32_t DropLine(CProtocolListData*, const CQelString&) {
    return 0;
}

TEST(GuiCommandsFuzz, InterpreterSurvivesMutatedDocuments) {
    CScratchFolder home;
    CGuiCommandScene scene;
    QelSetLogSink(&DropLine);
    AddNewUser(1, 100, 0);
    std::mt19937 rnd(20261216);
    std::vector<std::string> pool(std::begin(kSeeds), std::end(kSeeds));
    const double seconds = FuzzSeconds();
    auto start = std::chrono::steady_clock::now();
    int64_t runs = 0;
    size_t replies = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        std::string text = Mutate(rnd, pool);
        size_t before = scene.m_Link.m_Blocks.size();
        ASSERT_NO_THROW(scene.Run(text)) << text;
        bool answered = scene.m_Link.m_Blocks.size() > before;
        replies += answered;
        if (scene.m_Link.m_Blocks.size() > 1000)
            scene.m_Link.m_Blocks.clear();
        if ((answered || rnd() % 16 == 0) && pool.size() < 2000)
            pool.push_back(text);
        ++runs;
    }
    QelSetLogSink(nullptr);
    EXPECT_GT(runs, 100);
    EXPECT_GT(replies, 0u);
    std::printf("fuzz: %.1f s, %lld documents, %zu answered, %zu in the pool\n", seconds, (long long)runs,
                replies, pool.size());
    g_ArpTable.clear();
    g_ArpTimeAndTypeTable.clear();
}

TEST(GuiCommandsFuzz, LargeDocumentsRunWhole) {
    CGuiCommandScene scene;
    for (size_t size : {size_t(1) << 20, size_t(10) << 20}) {
        SCOPED_TRACE(size);
        const std::string one = "<RetriveConnectionsInfo TCP=\"on\"/><RetriveConnectionsInfo TCP=\"off\"/>"
                                "<KillConn p=\"1\" s=\"1\"/><Unknown a=\"b\"/>";
        std::string text = "<GuiCommands>";
        size_t commands = 0;
        while (text.size() + one.size() < size) {
            text += one;
            commands++;
        }
        text += "</GuiCommands>";
        scene.m_Link.m_Pushes = 0;
        scene.m_Host.m_Calls.clear();
        scene.Run(text);
        EXPECT_EQ(size_t(scene.m_Link.m_Pushes), 2 * commands);
        EXPECT_EQ(scene.m_Host.m_Calls.size(), commands);
        // one long attribute value
        scene.Run("<GuiCommands><SendMessageToUser Message=\"" + std::string(size, 'm') +
                  "\"/></GuiCommands>");
        ASSERT_FALSE(scene.m_Web.m_Calls.empty());
        EXPECT_EQ(scene.m_Web.m_Calls.back().size(), size + 3);
    }
}

} // namespace
