// The host's side of the GUI's commands on a real main object: a dialog
// answer reaches its slot once, and the traffic report asks the main object
// to write the daily logs before it reads them.
#include "service/host/tests/HostTestSupport.h"

#include <atomic>
#include <poll.h>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/guilink/GuiLinkParts.h"
#include "service/loglists/HttpProtocolListData.h"
#include "service/loglists/LogLists.h"
#include "service/guilink/commands/GuiCommandHooks.h"
#include "service/host/DailyLogs.h"
#include "platform/ServiceStartPipe.h"
#include "service/host/GuiCommandLinks.h"
#include "service/host/Service.h"
#include "tests/support/ScratchFolder.h"

namespace {

class CRecordingLink : public IZtGuiCommandLink {
public:
    bool SendBlock(uint32_t type, const std::string& body) override {
        m_Blocks.emplace_back(type, body);
        return true;
    }
    uint32_t GetStateMask() const override { return 0; }
    void SetStateMask(uint32_t) override {}
    void PushStateNow() override {}
    std::vector<std::pair<uint32_t, std::string>> m_Blocks;
};

class GuiCommandLinks : public CHostTest {
protected:
    void SetUp() override {
        CHostTest::SetUp();
        ZtInstallGuiCommandLinks();
    }
    void TearDown() override {
        ZtGuiCommandHooks() = {};
        CHostTest::TearDown();
    }
    CRecordingLink m_Link;
};

TEST_F(GuiCommandLinks, ADialogAnswerReachesItsSlotOnce) {
    CZTSheetEmulator& m = Main();
    m.RequestDialog(13, 1);
    const std::string id = std::to_string(m.m_Dialogs[13].m_Id);
    ZtGuiRunCommands(m_Link, "<GuiCommands><DialogResult Idx=\"13\" Id=\"" + id +
                                 "\" Result=\"0\" Result0=\"yes\" Result2=\"two\"/></GuiCommands>");
    EXPECT_EQ(m.m_Dialogs[13].m_Result, 0);
    EXPECT_EQ(m.m_Dialogs[13].m_ResultText[0], "yes");
    EXPECT_EQ(m.m_Dialogs[13].m_ResultText[2], "two");
    // a second answer before the main object took the first changes nothing
    ZtGuiRunCommands(m_Link, "<GuiCommands><DialogResult Idx=\"13\" Id=\"" + id +
                                 "\" Result=\"-1\" Result0=\"no\"/></GuiCommands>");
    EXPECT_EQ(m.m_Dialogs[13].m_Result, 0);
    EXPECT_EQ(m.m_Dialogs[13].m_ResultText[0], "yes");
    m.DrainQueue();
    EXPECT_EQ(m.m_Dialogs[13].m_Type, 0);
    EXPECT_TRUE(m_Link.m_Blocks.empty());
}

TEST_F(GuiCommandLinks, TheTrafficReportReadsWhatTheMainObjectHadPending) {
    CZTSheetEmulator& m = Main();
    ZtAppendDailyLog(eZtTcpLog,
                     "11:00:00 15.03.2024 - 11:30:00 15.03.2024, anna [1], web, 10.0.0.2:4000 "
                     "--> 1.2.3.4:80 | 10.0.0.1:5000 --> 1.2.3.4:80, 300 20 | 300 20, HTTP, r, HTTP\r\n");
    // the main object's thread, which drains the notifications
    std::atomic<bool> done{false};
    std::thread mainThread([&] {
        while (!done) {
            m.DrainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ZtGuiRunCommands(m_Link, "<GuiCommands><Top30Traffic Journal=\"web\" StartTime=\"" +
                                 std::to_string(kNoon - 7200) + "\" EndTime=\"" + std::to_string(kNoon) +
                                 "\" ReqId=\"7\"><user Id=\"1\"/></Top30Traffic></GuiCommands>");
    done = true;
    mainThread.join();
    ASSERT_EQ(m_Link.m_Blocks.size(), 1u);
    EXPECT_EQ(m_Link.m_Blocks[0].first, 52u);
    const std::string& reply = m_Link.m_Blocks[0].second;
    EXPECT_NE(reply.find("<Incoming Id=\"1\" RawData=\"11:00:00 15.03.2024"), std::string::npos) << reply;
    EXPECT_NE(reply.find("ConnCount=\"1\""), std::string::npos) << reply;
}

TEST_F(GuiCommandLinks, ConnectionCommandsWithoutFiltersFindNothing) {
    IZtGuiCommandHost* host = ZtGuiCommandHooks().m_pHost;
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(host->KillConnection(1, 1));
    EXPECT_FALSE(host->SetConnectionSpeed(1, 1, 100, -2, 1));
    EXPECT_FALSE(host->StoreDialogResult(1, 1, 0, nullptr)); // no main object
}

TEST_F(GuiCommandLinks, HttpLogLinesReachTheirDailyFile) {
    CZTSheetEmulator& m = Main();
    CHttpLogRow row;
    row.time = kNoon - 60;
    row.Method = "GET";
    row.Host = "example.com";
    row.Url = "http://example.com/";
    row.Version = "HTTP/1.1";
    row.SourceIp = 0x0A000002;
    row.SourcePort = 4000;
    row.DestinIp = 0x01020304;
    row.DestinPort = 80;
    row.Id = 1;
    row.Size = 300;
    row.SizeReq = 20;
    g_HttpLog.AddRec(row);
    m.WriteDailyLogs();
    const std::string text = m_Home.ReadFile("Logs/Http/2024/03/15.txt");
    EXPECT_NE(text.find("11:59:00 15.03.2024 10.0.0.2:4000 "), std::string::npos) << text;
    EXPECT_NE(text.find("300 20 GET 1.2.3.4:80 example.com http://example.com/ HTTP/1.1\r\n"),
              std::string::npos)
        << text;
}

} // namespace

namespace {

// The helper service's socket, served by the test: what a DHCP command of
// the GUI sends it, and how the service takes the helper's answers.
class HelperStarts : public GuiCommandLinks {
protected:
    void SetUp() override {
        GuiCommandLinks::SetUp();
        ASSERT_TRUE(m_Pipe.Listen("ZTSvcHlp"));
    }
    // Serves one start with the status given; answers its arguments.
    std::vector<std::string> ServeOne(uint32_t status) {
        pollfd p{m_Pipe.Fd(), POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return {"(no request)"};
        CPlatformServiceStartRequest request;
        if (!m_Pipe.Accept(request, 5000))
            return {"(refused)"};
        request.Answer(status);
        return request.m_Args;
    }
    CScratchFolder m_Run{CScratchFolder::eRun, "zt-helper-starts"};
    CPlatformServiceStartPipe m_Pipe;
};

TEST_F(HelperStarts, TheGuiCommandsStartTheHelperWithTheirArguments) {
    using Args = std::vector<std::string>;
    std::vector<Args> seen;
    std::thread helper([&] {
        seen.push_back(ServeOne(0));
        seen.push_back(ServeOne(0));
    });
    ZtGuiRunCommands(m_Link, "<GuiCommands><DHCP Command=\"Renew\" Adapter=\"wan0\"/>"
                             "<DHCP Command=\"Release\" Adapter=\"lan1\"/></GuiCommands>");
    helper.join();
    EXPECT_EQ(seen, (std::vector<Args>{{"/renew2", "wan0"}, {"/release", "lan1"}}));
}

TEST_F(HelperStarts, AStartIsTheHelpersAnswer) {
    struct Case {
        uint32_t m_Status;
        bool m_Started;
    };
    for (const Case& c : {Case{0, true}, Case{1056, false}, Case{1168, false}, Case{87, false}}) {
        SCOPED_TRACE(c.m_Status);
        std::thread helper([&] { ServeOne(c.m_Status); });
        EXPECT_EQ(StartHelperService("/renew2", "VPN"), c.m_Started);
        helper.join();
    }
    m_Pipe.Close();
    EXPECT_FALSE(StartHelperService("/renew2", "VPN")) << "no helper runs";
}

} // namespace
