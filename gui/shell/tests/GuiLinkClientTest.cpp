// The GUI's link client against the service's own link server on a free
// loopback port, and against a faulty stdlib Python peer.

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/core/QelWin32Lock.h"
#include "service/guilink/commands/GuiCommandHooks.h"
#include "tests/support/Loopback.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"
#include "service/config/TrString.h"
#include "gui/shell/tests/LanguageFile.h"
#include "service/guilink/server/tests/GuiServerFixture.h"

namespace {

// The main sheet's stand-in: the words it was sent, in order.
std::mutex g_CodesLock;
std::vector<uint32_t> g_Codes;

void Receive(uint32_t code) {
    std::lock_guard<std::mutex> g(g_CodesLock);
    g_Codes.push_back(code);
}

bool HasCode(uint32_t code) {
    std::lock_guard<std::mutex> g(g_CodesLock);
    for (uint32_t c : g_Codes)
        if (c == code)
            return true;
    return false;
}

template <class F> bool WaitFor(F f, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

CQelString Locked(const CQelString& text) {
    CGuiDataLock hold("test");
    return text;
}

} // namespace

class GuiLinkClientTest : public GuiServerFixture {
protected:
    void SetUp() override {
        GuiServerFixture::SetUp();
        {
            std::lock_guard<std::mutex> g(g_CodesLock);
            g_Codes.clear();
        }
        GuiClearSharedData();
        {
            CGuiDataLock hold("test");
            GuiConfigText.Empty();
            GuiLinkErrorText.Empty();
            GuiLinkFailure = eGuiLinkFailNone;
        }
        SetMainSheetNotifyReceiver(&Receive);
    }
    void TearDown() override {
        GuiLinkStop();
        SetMainSheetNotifyReceiver(nullptr);
        GuiClearSharedData();
        GuiServerFixture::TearDown();
    }
    // Starts the service and connects with a secret one bit off; true when
    // the attempt has ended.
    bool StartWithAnotherSecret() {
        Start();
        uint8_t other[32];
        std::memcpy(other, kTestSecret, 32);
        other[0] ^= 1;
        return GuiLinkStart("127.0.0.1", m_Port, other, nullptr) && GuiLoginEvent.Wait(5000);
    }
};

TEST_F(GuiLinkClientTest, ConnectsTakesConfigAndStateAndSendsBlocks) {
    Start();
    CQelString error;
    ASSERT_TRUE(GuiLinkStart("127.0.0.1", m_Port, kTestSecret, &error)) << error.CStr();
    ASSERT_TRUE(GuiLoginEvent.Wait(5000));
    EXPECT_EQ(Locked(GuiConfigText), m_Host.m_Config);
    EXPECT_EQ(Locked(GuiLinkCaption), CQelString::Format("127.0.0.1:%d", m_Port));
    ASSERT_TRUE(WaitFor([] { return HasCode(eGuiNotifyState); }));
    {
        CGuiDataLock hold("test");
        EXPECT_EQ(GuiStateDocument.GetRootElement().GetName(), "FirewallStateInfo");
    }

    // a new configuration reaches the service
    const CQelString config = "<!DOCTYPE Config>\n<Config Version=\"2\"/>\n";
    ASSERT_TRUE(SendBlock(eGuiBlockNewConfig, config));
    ASSERT_TRUE(WaitFor([&] {
        CQelGlobalHold hold("test");
        return m_Host.m_Applied == 1;
    }));
    {
        CQelGlobalHold hold("test");
        EXPECT_NE(m_Host.m_Config.Find("Version=\"2\""), -1);
    }

    // a command with a request id gets its own reply
    CGuiCommand command("JournalsSelectUsers");
    command.Set("Journal", "j1");
    CGuiReplyWait wait;
    CQelXmlDocument reply;
    // the wait ends as soon as the reply comes
    const CGuiReplyWait::EResult r = wait.Start(command, &reply, 30000);
    const CQelString reqId = command.Element().GetAttribute("ReqId");
    EXPECT_NE(reqId, "---");
    ASSERT_EQ(r, CGuiReplyWait::eReply);
    EXPECT_EQ(reply.GetRootElement().GetName(), "JournalsSelectUsersReply");
    EXPECT_EQ(reply.GetRootElement().GetAttribute("ReqId"), reqId);
    EXPECT_EQ(wait.ReqId(), "---"); // no later reply matches

    // the link's end is heard once; nothing can be sent afterwards
    GuiLinkStop();
    EXPECT_TRUE(HasCode(eGuiNotifyLinkLost));
    EXPECT_TRUE(WaitLog("CGuiClient::CloseByException(OnTimer(0))"));
    EXPECT_FALSE(SendBlock(eGuiBlockNewConfig, config));
    CGuiCommand later("JournalsSelectUsers");
    EXPECT_EQ(CGuiReplyWait().Start(later, nullptr), CGuiReplyWait::eNotSent);
    {
        CQelGlobalHold hold("test");
        EXPECT_EQ(m_Host.m_Applied, 1);
    }
}

TEST_F(GuiLinkClientTest, WithoutALinkNothingIsSent) {
    EXPECT_FALSE(SendBlock(eGuiBlockNewConfig, "<Config/>"));
    EXPECT_FALSE(CGuiCommand("CheckForUpdates").Send());
}

EGuiLinkFailure LockedFailure() {
    CGuiDataLock hold("test");
    return GuiLinkFailure;
}

// A service that runs but refuses the secret is an authentication failure
// in words, not a service that is not running; the close that follows the
// refusal does not replace the cause.
TEST_F(GuiLinkClientTest, AnotherSecretIsAnAuthenticationFailure) {
    ASSERT_TRUE(StartWithAnotherSecret());
    EXPECT_TRUE(Locked(GuiConfigText).Length() == 0);
    EXPECT_TRUE(WaitLog("CGuiClient::CloseByException(Authentification failure)"));
    EXPECT_TRUE(WaitFor([] { return HasCode(eGuiNotifyLinkLost); }));
    EXPECT_EQ(LockedFailure(), eGuiLinkFailAuthentication);
    EXPECT_EQ(Locked(GuiLinkErrorText).View(),
              "Authentication failed: the service at 127.0.0.1:" + std::to_string(m_Port) +
                  " refused this GUI's link secret");
    EXPECT_TRUE(WaitLog("CGuiClient::OnBlockReceived(): Authentification failure\n"));
}

// The error the connect dialog shows is the language file's; the trace in
// the common log stays as it is.
TEST_F(GuiLinkClientTest, TheHandshakeFailureIsTranslated) {
    CScratchFolder home;
    WriteGuiLanguageFile(home, "<File FileName=\"GuiClient\">"
                               "<String Src=\"Authentication failed: the service at %1 refused this GUI's "
                               "link secret\" TR=\"Anmeldung bei %1 abgelehnt\"/></File>");
    LoadTrStrings();
    EXPECT_TRUE(StartWithAnotherSecret());
    EXPECT_EQ(Locked(GuiLinkErrorText).View(),
              "Anmeldung bei 127.0.0.1:" + std::to_string(m_Port) + " abgelehnt");
    EXPECT_TRUE(WaitLog("CGuiClient::OnBlockReceived(): Authentification failure\n"));
    UnLoadTrStrings();
}

// A closed port is a refused connection: the service is not running; a
// name that does not resolve says so.
TEST_F(GuiLinkClientTest, RefusedAndUnresolvedSayTheirCause) {
    const int port = ZtFreeLoopbackPort();
    ASSERT_TRUE(GuiLinkStart("127.0.0.1", port, kTestSecret, nullptr));
    ASSERT_TRUE(GuiLoginEvent.Wait(5000));
    EXPECT_TRUE(WaitLog("CGuiClient::CloseByException(Error)"));
    EXPECT_EQ(LockedFailure(), eGuiLinkFailRefused);
    EXPECT_EQ(Locked(GuiLinkErrorText).View(), "Connection refused by 127.0.0.1:" + std::to_string(port) +
                                                   ": the Zeltrane firewall service is not running");
    EXPECT_EQ(Locked(GuiLinkErrorText).Find("Notify_Error"), -1);
    GuiLinkStop();
    CQelString error;
    EXPECT_FALSE(GuiLinkStart("no-such-host.invalid", 10010, kTestSecret, &error));
    EXPECT_EQ(LockedFailure(), eGuiLinkFailUnresolved);
    EXPECT_EQ(error, "The host name of no-such-host.invalid:10010 cannot be resolved");
}

TEST_F(GuiLinkClientTest, FaultyPeerEndsTheAttemptWithItsMessage) {
    struct Case {
        const char* name;
        const char* place;
        EGuiLinkFailure failure;
        const char* error; // GuiLinkErrorText afterwards, after the endpoint
    };
    const Case cases[] = {
        {"short-hello", "Authentification failure", eGuiLinkFailVersion,
         "Authentication failed: the service at @ speaks another version of the link"},
        {"huge-length", "Bad block length", eGuiLinkFailProtocol,
         "The service at @ sent data the GUI cannot read (Bad block length)"},
        {"flood", "Received data size limit is exceeded", eGuiLinkFailProtocol,
         "The service at @ sent data the GUI cannot read (Received data size limit is exceeded)"},
        {"close", "Close", eGuiLinkFailClosed, "The service at @ closed the link"},
    };
    // one peer plays every case, one connection each, in order
    std::string command = std::string("python3 ") + ZT_GUISHELL_PEER;
    for (const Case& c : cases)
        command += std::string(" ") + c.name;
    FILE* peer = ::popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    int port = 0;
    ASSERT_EQ(std::fscanf(peer, "port %d", &port), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> g(CGuiLogCatch::Lock());
            CGuiLogCatch::Text().clear();
        }
        {
            std::lock_guard<std::mutex> g(g_CodesLock);
            g_Codes.clear();
        }
        {
            CGuiDataLock hold("test");
            GuiLinkErrorText.Empty();
            GuiLinkFailure = eGuiLinkFailNone;
        }
        ASSERT_TRUE(GuiLinkStart("127.0.0.1", port, kTestSecret, nullptr));
        EXPECT_TRUE(GuiLoginEvent.Wait(20000));
        EXPECT_TRUE(WaitLog(std::string("CGuiClient::CloseByException(") + c.place + ")\n"));
        if (std::string(c.name) == "close") {
            EXPECT_TRUE(WaitLog("CGuiClient::Notify_Read(): close\n"));
        }
        std::string expected = c.error;
        expected.replace(expected.find('@'), 1, "127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(Locked(GuiLinkErrorText).View(), expected);
        EXPECT_EQ(LockedFailure(), c.failure);
        EXPECT_EQ(Locked(GuiConfigText).Length(), 0);
        EXPECT_TRUE(HasCode(eGuiNotifyLinkLost));
        GuiLinkStop();
    }
    EXPECT_EQ(::pclose(peer), 0); // the peer saw the GUI close every connection
}

namespace {

// The link's steps as its thread ran them, and how many ran under GuiDataLock.
struct SLinkSteps {
    std::mutex lock;
    std::vector<std::string> steps;
    int held = 0;
    bool Saw(const std::string& step) {
        std::lock_guard<std::mutex> g(lock);
        return std::find(steps.begin(), steps.end(), step) != steps.end();
    }
};
SLinkSteps* g_LinkSteps = nullptr;

void SeeLinkStep(const char* step, uint32_t type) {
    const bool held = g_QelGlobalLock->HeldByCaller();
    std::lock_guard<std::mutex> g(g_LinkSteps->lock);
    g_LinkSteps->steps.push_back(std::string(step) + " " + std::to_string(type));
    g_LinkSteps->held += held ? 1 : 0;
}

} // namespace

// The link's thread deciphers what it reads and parses the state without
// GuiDataLock; blocks queued from another thread are framed on the link's
// thread and reach the service whole and in order.
TEST_F(GuiLinkClientTest, TheLinkDeciphersAndParsesWithoutTheLock) {
    SLinkSteps steps;
    g_LinkSteps = &steps;
    SetGuiLinkStepHook(&SeeLinkStep);
    Start();
    ASSERT_TRUE(GuiLinkStart("127.0.0.1", m_Port, kTestSecret, nullptr));
    ASSERT_TRUE(GuiLoginEvent.Wait(5000));
    ASSERT_TRUE(WaitFor([] { return HasCode(eGuiNotifyState); }));
    const std::string filler(200000, 'x');
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(SendBlock(eGuiBlockNewConfig,
                              CQelString::Format("<!DOCTYPE Config>\n<Config Version=\"%d\" Note=\"%s\"/>\n",
                                                 i, filler.c_str())));
    EXPECT_TRUE(WaitFor([&] {
        CQelGlobalHold hold("test");
        return m_Host.m_Applied == 5;
    }));
    {
        CQelGlobalHold hold("test");
        EXPECT_NE(m_Host.m_Config.Find("Version=\"5\""), -1);
    }
    GuiLinkStop();
    SetGuiLinkStepHook(nullptr);
    g_LinkSteps = nullptr;
    EXPECT_TRUE(steps.Saw("deciphered 0"));
    EXPECT_TRUE(steps.Saw("parsed 2"));
    EXPECT_TRUE(steps.Saw("prepared 2"));
    EXPECT_EQ(steps.held, 0);
}

namespace {

// The service's host for connection commands: it never answers, and says
// when a command has reached it.
class CSilentHost : public IZtGuiCommandHost {
public:
    bool KillConnection(int64_t, int32_t) override {
        m_Reached.Set();
        return false;
    }
    bool SetConnectionSpeed(int64_t, int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool StoreDialogResult(int32_t, int64_t, int32_t, const CQelString*) override { return false; }
    bool FlushDailyLogs(int32_t) override { return true; }
    void TableCounts(std::vector<ZtGuiTableCount>&) override {}
    void DumpShapers() override {}
    CQelEvent m_Reached{true, false};
};

} // namespace

// A command whose reply never comes: when the link ends meanwhile (the GUI
// stops it, or the service goes away), CGuiReplyWait::Start wakes at the
// link's end and says the command failed, long before its timeout.
TEST_F(GuiLinkClientTest, AReplyWaitWakesWhenTheLinkEnds) {
    CSilentHost host;
    IZtGuiCommandHost* const before = ZtGuiCommandHooks().m_pHost;
    ZtGuiCommandHooks().m_pHost = &host;
    Start();
    const int32_t kTimeoutMs = 120000;
    const struct {
        const char* how;
        bool serviceEnds;
    } cases[] = {{"the GUI stops the link", false}, {"the service ends", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(GuiLinkStart("127.0.0.1", m_Port, kTestSecret, nullptr));
        ASSERT_TRUE(GuiLoginEvent.Wait(5000));
        host.m_Reached.Reset();
        std::thread ender([&] {
            // the command has reached the service, so Start is past its send
            if (!host.m_Reached.Wait(30000))
                return;
            if (!c.serviceEnds) {
                GuiLinkStop();
                return;
            }
            {
                CQelGlobalHold hold("test");
                if (g_pGuiServer)
                    g_pGuiServer->EndSoon();
            }
            m_Thread.PostCommand(-1, &m_Thread, 0);
            m_Thread.WaitFinished(30000);
        });
        CGuiCommand command = GuiKillConnCommand(5, 6);
        const auto started = std::chrono::steady_clock::now();
        const CGuiReplyWait::EResult r = CGuiReplyWait().Start(command, nullptr, kTimeoutMs);
        const auto waited = std::chrono::steady_clock::now() - started;
        ender.join();
        EXPECT_EQ(r, CGuiReplyWait::eNotSent);
        EXPECT_LT(waited, std::chrono::milliseconds(kTimeoutMs))
            << "woken by the link's end, not the timeout";
        EXPECT_TRUE(WaitFor([] { return HasCode(eGuiNotifyLinkLost); }));
        GuiLinkStop();
    }
    m_pServer = nullptr; // ended with its thread
    ZtGuiCommandHooks().m_pHost = before;
}
