#include "service/guilink/server/GuiServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/guilink/server/GuiStateCache.h"
#include "service/guilink/server/tests/GuiServerFixture.h"
#include "service/guilink/wire/GuiClientLink.h"
#include "service/guilink/wire/GuiStateDeflate.h"

namespace {

using namespace std::chrono_literals;

class GuiServerTest : public GuiServerFixture {};

TEST_F(GuiServerTest, HandshakeThenConfigurationThenStateThenAStateEverySecond) {
    Start();
    CGuiTestClient c(m_Port, 0x7F000001, kTestSecret);
    ASSERT_EQ(c.Shake(), CGuiHandshake::eGuiCheckOk);
    uint32_t type = 0;
    std::string body;
    ASSERT_TRUE(c.Read(&type, &body));
    EXPECT_EQ(type, uint32_t(eGuiBlockConfig));
    EXPECT_EQ(body, "<!DOCTYPE Config>\n<Config Version=\"1\"/>\n");
    ASSERT_TRUE(c.Read(&type, &body));
    EXPECT_EQ(type, uint32_t(eGuiBlockState));
    EXPECT_NE(body.find("<FirewallStateInfo"), std::string::npos) << body;
    // two more state documents within about two seconds
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.ReadType(eGuiBlockState, &body, 3000));
    ASSERT_TRUE(c.ReadType(eGuiBlockState, &body, 3000));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GT(took, 1500ms);
    EXPECT_EQ(Connections(), 1);
}

// A GUI that asks for the compressed state blocks gets its documents so
// (each inflating to a whole state document), and plain ones again once it
// asks for them plain.
TEST_F(GuiServerTest, AGuiThatAsksGetsItsStateCompressed) {
    Start();
    CGuiTestClient c(m_Port, 0x7F000001, kTestSecret);
    Open(c);
    c.Send(eGuiBlockCommands, kGuiLinkOptionsCommand);
    std::string body, document;
    ASSERT_TRUE(c.ReadType(eGuiBlockStateDeflated, &body, 3000));
    ASSERT_TRUE(GuiInflateState(body, kGuiMostInflatedState, &document));
    EXPECT_NE(document.find("<FirewallStateInfo "), std::string::npos) << document.substr(0, 200);
    EXPECT_NE(document.find("</FirewallStateInfo>"), std::string::npos);
    c.Send(eGuiBlockCommands, R"(<GuiCommands><LinkOptions StateBlocks="plain"/></GuiCommands>)");
    ASSERT_TRUE(c.ReadType(eGuiBlockState, &body, 3000));
    EXPECT_NE(body.find("<FirewallStateInfo "), std::string::npos);
}

// The GUI's link library against the server: it asks for the compressed
// blocks once its link runs, and hands out each as a whole state document.
TEST_F(GuiServerTest, TheGuisLinkLibraryTakesItsStatesCompressed) {
    Start();
    CGuiTestClient socket(m_Port, 0x7F000001, kTestSecret);
    ASSERT_TRUE(socket.Connected());
    CGuiClientLink gui(kTestSecret);
    CGuiBlockReader raw(false); // the types as they came on the wire
    bool compressedCame = false, documentAfter = false;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!documentAfter && std::chrono::steady_clock::now() < end) {
        const std::string bytes = socket.ReceiveRaw(100);
        if (bytes.empty())
            continue;
        ASSERT_EQ(raw.Append(bytes.data(), bytes.size()), CGuiBlockReader::eNeedMore);
        uint32_t type;
        std::string body;
        while (raw.Next(&type, &body) == CGuiBlockReader::eBlock)
            compressedCame = compressedCame || type == eGuiBlockStateDeflated;
        CGuiClientLink::Blocks blocks;
        std::string send, fault;
        ASSERT_TRUE(gui.Receive(bytes.data(), bytes.size(), &blocks, &send, &fault)) << fault;
        if (!send.empty())
            socket.SendRaw(send);
        for (const auto& b : blocks)
            if (compressedCame && b.first == eGuiBlockState)
                documentAfter = b.second.find("<FirewallStateInfo ") != std::string::npos &&
                                b.second.find("</FirewallStateInfo>") != std::string::npos;
    }
    EXPECT_TRUE(compressedCame);
    EXPECT_TRUE(documentAfter);
}

// A GUI of the link library on its own socket: the compressed blocks that
// came on the wire, and the whole state documents its library handed out
// after the first of them.
struct SLibraryGui {
    CGuiTestClient m_Socket;
    CGuiClientLink m_Link{kTestSecret};
    CGuiBlockReader m_Raw{false};
    int m_nCompressed = 0, m_nDocuments = 0;
    std::string m_Fault;
    explicit SLibraryGui(int port) : m_Socket(port, 0x7F000001, kTestSecret) {}
    // What came within the time; false on a fault of the link.
    bool Poll(int ms) {
        const std::string bytes = m_Socket.ReceiveRaw(ms);
        if (bytes.empty())
            return true;
        if (m_Raw.Append(bytes.data(), bytes.size()) != CGuiBlockReader::eNeedMore) {
            m_Fault = "the wire's blocks do not read";
            return false;
        }
        uint32_t type;
        std::string body;
        while (m_Raw.Next(&type, &body) == CGuiBlockReader::eBlock)
            m_nCompressed += type == eGuiBlockStateDeflated;
        CGuiClientLink::Blocks blocks;
        std::string send;
        if (!m_Link.Receive(bytes.data(), bytes.size(), &blocks, &send, &m_Fault))
            return false;
        if (!send.empty())
            m_Socket.SendRaw(send);
        for (const auto& b : blocks)
            if (m_nCompressed > 0 && b.first == eGuiBlockState &&
                b.second.find("<FirewallStateInfo ") != std::string::npos &&
                b.second.find("</FirewallStateInfo>") != std::string::npos)
                m_nDocuments++;
        return true;
    }
};

// Three GUIs of the link library take their compressed states from the
// cache's one pass a second (one enciphers the body for the others, each
// under its own key and counter), and every block deciphers and inflates to
// the document. Then one GUI sends a command after every state another GUI
// gets, so its counter moves after the pass that made its copy: it
// enciphers its own, and still reads every state.
TEST_F(GuiServerTest, GuisOfTheLinkLibraryShareOnePassAndOneWhoseCounterMovedEnciphersItsOwn) {
    Start();
    CGuiStateCache& cache = ZtGuiStateCache();
    const int64_t takenBefore = cache.CopiesTaken(), droppedBefore = cache.CopiesDropped();
    std::vector<std::unique_ptr<SLibraryGui>> guis;
    auto pollAll = [&] {
        for (auto& g : guis)
            if (!g->Poll(10))
                return false;
        return true;
    };
    // Each GUI connects a quarter of a second after the one before has its
    // first compressed state: a GUI's pushes keep the point of the second
    // its link began at, so the three push in that order within the time a
    // document is shared, and the first makes the pass.
    const auto end = std::chrono::steady_clock::now() + 40s;
    for (int i = 0; i < 3; i++) {
        if (i > 0) {
            const auto offset = std::chrono::steady_clock::now() + 250ms;
            while (std::chrono::steady_clock::now() < offset)
                ASSERT_TRUE(pollAll());
        }
        guis.push_back(std::make_unique<SLibraryGui>(m_Port));
        ASSERT_TRUE(guis.back()->m_Socket.Connected());
        while (guis.back()->m_nDocuments < 1 && std::chrono::steady_clock::now() < end)
            ASSERT_TRUE(pollAll()) << guis.back()->m_Fault;
    }
    auto documentsEach = [&](int n) {
        return std::all_of(guis.begin(), guis.end(), [n](const auto& g) { return g->m_nDocuments >= n; });
    };
    while (!(documentsEach(3) && cache.CopiesTaken() > takenBefore) && std::chrono::steady_clock::now() < end)
        ASSERT_TRUE(pollAll());
    EXPECT_GT(cache.CopiesTaken(), takenBefore) << "no GUI took a copy of another's pass";
    // the second GUI's counter moves with a command's reply after every state
    // the first gets: after the first's pass made its copy, before its push
    SLibraryGui& mover = *guis[1];
    const int moverBefore = mover.m_nDocuments;
    int firstSeen = guis[0]->m_nDocuments;
    while (!(mover.m_nDocuments >= moverBefore + 3 && cache.CopiesDropped() > droppedBefore) &&
           std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(pollAll()) << "a fault: " << guis[0]->m_Fault << guis[1]->m_Fault << guis[2]->m_Fault;
        if (guis[0]->m_nDocuments > firstSeen) {
            firstSeen = guis[0]->m_nDocuments;
            mover.m_Socket.SendRaw(
                mover.m_Link.Frame(eGuiBlockCommands, "<GuiCommands><Top30Traffic/></GuiCommands>"));
        }
    }
    EXPECT_GE(mover.m_nDocuments, moverBefore + 3);
    EXPECT_GT(cache.CopiesDropped(), droppedBefore) << "no copy went stale: the fallback did not run";
    for (auto& g : guis)
        EXPECT_EQ(g->m_Fault, "");
}

TEST_F(GuiServerTest, TwoGuisGetTheirOwnKeysAndBothSeeNewRows) {
    Start();
    CGuiTestClient a(m_Port, 0x7F000001, kTestSecret), b(m_Port, 0x7F000001, kTestSecret);
    Open(a);
    Open(b);
    CDnsLogRow row;
    row.Name = "both.example";
    g_DnsLog.AddRec(row);
    for (CGuiTestClient* c : {&a, &b}) {
        std::string body;
        bool seen = false;
        while (!seen && c->ReadType(eGuiBlockDnsLog, &body, 3000))
            seen = body.find("both.example") != std::string::npos;
        EXPECT_TRUE(seen);
    }
}

// Each fault closes its connection with its line in the log; another GUI
// connected meanwhile goes on, and the server takes new connections.
TEST_F(GuiServerTest, EveryFaultClosesOnlyItsConnectionWithItsLogLine) {
    SGuiServerOptions options;
    options.m_HandshakeMicros = 1000000;
    Start(options);
    CGuiTestClient bystander(m_Port, 0x7F000001, kTestSecret);
    Open(bystander);

    struct Case {
        const char* what;
        bool shake;      // complete the handshake first
        std::string raw; // then send these bytes (empty: see close)
        bool close;      // then close from the client's end
        const char* line;
    };
    const std::string big = GuiBlockHeader(4, uint32_t(kGuiInputLimit)) + std::string(kGuiInputLimit, 'z');
    const Case cases[] = {
        {"length 0x7FFFFFF1 before the handshake", false, GuiBlockHeader(123, 0x7FFFFFF1), false,
         "Bad block length"},
        {"length 0x7FFFFFF1 when running", true, GuiBlockHeader(101, 0x7FFFFFF1), false, "Bad block length"},
        {"type 1001 before the handshake", false, GuiBlockHeader(1001, 0), false, "Bad block number"},
        {"type 1001 when running", true, GuiBlockHeader(1001, 5), false, "Bad block number"},
        {"a command before the handshake", false, GuiBlockHeader(102, 3) + "abc", false,
         "Authentification failed"},
        {"an answer of 63 bytes", false, GuiBlockHeader(123, 63) + std::string(63, 'x'), false,
         "Authentification failed"},
        {"an answer that does not check", false, GuiBlockHeader(123, 64) + std::string(64, 'x'), false,
         "Authentification failed"},
        // before the handshake no block may be larger than the answer: the
        // header alone ends the connection, before any of its body is taken
        {"an answer of 65 bytes", false, GuiBlockHeader(123, 65), false, "Bad block length"},
        {"a configuration of 9 MiB before the handshake", false, GuiBlockHeader(101, 9u << 20), false,
         "Bad block length"},
        {"a block of an unknown type", true, GuiBlockHeader(7, 0), false, "Unknown block"},
        {"a reserved block 124", true, GuiBlockHeader(124, 0), false, "Unknown block"},
        {"a block over 10 MiB", true, big, false, "Received data size limit is exceeded"},
        {"a close before the handshake", false, "", true, "Close"},
        {"a close after the handshake", true, "", true, "Close"},
        {"a close in the middle of a block", true, GuiBlockHeader(102, 100) + "abc", true, "Close"},
        {"silence before the handshake", false, "", false, "TimeOut(Timer 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = CGuiLogCatch::Count(c.line);
        {
            CGuiTestClient client(m_Port, 0x7F000001, kTestSecret);
            if (c.shake)
                Open(client);
            else {
                uint32_t type = 0;
                std::string hello;
                ASSERT_TRUE(client.Read(&type, &hello));
                EXPECT_EQ(type, uint32_t(eGuiBlockKeyExchange));
                EXPECT_EQ(hello.size(), 160u);
            }
            client.SendRaw(c.raw);
            if (c.close)
                client.Close();
            else
                EXPECT_TRUE(client.WaitClosed(5000));
        }
        EXPECT_TRUE(WaitLog(std::string(": ") + c.line)) << CGuiLogCatch::Text();
        // an earlier case's line of the same text does not count: wait for this one's
        for (int i = 0; i < 500 && CGuiLogCatch::Count(c.line) <= before; i++)
            std::this_thread::sleep_for(10ms);
        for (int i = 0; i < 200 && Connections() != 1; i++)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(Connections(), 1);
        EXPECT_GT(CGuiLogCatch::Count(c.line), before);
    }
    // the bystander still gets its state
    std::string body;
    EXPECT_TRUE(bystander.ReadType(eGuiBlockState, &body, 3000));
    EXPECT_EQ(m_Host.m_Applied, 0);
}

// Connections that have not finished the handshake are capped by the peer's
// user and in all: one over either cap is refused without its key block,
// and a handshake done makes room for the next.
class GuiWaitingCapTest : public GuiServerFixture {
protected:
    void Check(int32_t perUser, int32_t all) {
        SGuiServerOptions options;
        options.m_MostWaitingPerUser = perUser;
        options.m_MostWaiting = all;
        Start(options);
        const int32_t cap = std::min(perUser, all);
        std::vector<std::unique_ptr<CGuiTestClient>> waiting;
        for (int32_t i = 0; i < cap; i++) {
            waiting.push_back(std::make_unique<CGuiTestClient>(m_Port, 0x7F000001, kTestSecret));
            // the first keeps its key block for its handshake below
            if (i == 0)
                continue;
            uint32_t type = 0;
            std::string hello;
            ASSERT_TRUE(waiting.back()->Read(&type, &hello));
            EXPECT_EQ(type, uint32_t(eGuiBlockKeyExchange));
        }
        const char* const refused = "too many connections wait for their handshake";
        const int before = CGuiLogCatch::Count(refused);
        {
            CGuiTestClient over(m_Port, 0x7F000001, kTestSecret);
            uint32_t type = 0;
            std::string hello;
            EXPECT_FALSE(over.Read(&type, &hello, 3000)) << "the connection over the cap gets no key block";
        }
        EXPECT_GT(CGuiLogCatch::Count(refused), before);
        EXPECT_TRUE(WaitLog("of user " + std::to_string(::getuid()) + " is refused"));
        // one finishes its handshake: the next connection is taken
        ASSERT_EQ(waiting.front()->Shake(), CGuiHandshake::eGuiCheckOk);
        uint32_t type = 0;
        std::string body;
        ASSERT_TRUE(waiting.front()->Read(&type, &body));
        EXPECT_EQ(type, uint32_t(eGuiBlockConfig));
        CGuiTestClient next(m_Port, 0x7F000001, kTestSecret);
        EXPECT_EQ(next.Shake(), CGuiHandshake::eGuiCheckOk);
    }
};

TEST_F(GuiWaitingCapTest, AUsersConnectionsBeforeTheHandshakeAreCapped) {
    Check(3, 16);
}

TEST_F(GuiWaitingCapTest, AllConnectionsBeforeTheHandshakeAreCapped) {
    Check(16, 2);
}

TEST_F(GuiServerTest, AnotherInstallationsSecretFailsTheHandshakeAtBothEnds) {
    Start();
    uint8_t other[32];
    memcpy(other, kTestSecret, 32);
    other[0] ^= 1;
    // the GUI refuses the service's key block
    CGuiTestClient gui(m_Port, 0x7F000001, other);
    EXPECT_EQ(gui.Shake(), CGuiHandshake::eGuiCheckFailed);
    // a client that answers anyway is refused by the service
    CGuiTestClient forger(m_Port, 0x7F000001, other);
    uint32_t type;
    std::string hello, answer;
    ASSERT_TRUE(forger.Read(&type, &hello));
    CGuiHandshake mine(other);
    const std::string own = mine.ServiceHello();
    CGuiLinkCipher s(2), r(1);
    ASSERT_EQ(forger.Handshake().GuiAnswer(own, &answer, s, r), CGuiHandshake::eGuiCheckOk);
    forger.SendRaw(GuiBlockHeader(123, 64) + answer);
    EXPECT_TRUE(forger.WaitClosed());
    EXPECT_TRUE(WaitLog(": Authentification failed"));
}

TEST_F(GuiServerTest, OnlyTheLoopbackAddressItselfIsTaken) {
    Start();
    CGuiTestClient c(m_Port, 0x7F000002, kTestSecret);
    ASSERT_TRUE(c.Connected());
    uint32_t type;
    std::string body;
    EXPECT_FALSE(c.Read(&type, &body, 2000)) << "nothing is sent to it";
    EXPECT_TRUE(WaitLog("from 127.0.0.2:"));
    EXPECT_TRUE(WaitLog("Not local connection"));
    CGuiTestClient ok(m_Port, 0x7F000001, kTestSecret);
    Open(ok);
}

TEST_F(GuiServerTest, ANewConfigurationThatIsNotOneIsRefusedAndTheStoreStays) {
    Start();
    CGuiTestClient c(m_Port, 0x7F000001, kTestSecret);
    Open(c);
    const CQelString running = m_Host.m_Config;
    struct Case {
        const char* what;
        std::string body;
    };
    const Case bad[] = {{"empty", ""},
                        {"not XML", "this is no configuration"},
                        {"cut short", "<Config><Rules></Config"},
                        {"another document", "<FirewallStateInfo/>"}};
    for (const Case& b : bad) {
        SCOPED_TRACE(b.what);
        const int before = CGuiLogCatch::Count("the new configuration is refused");
        c.Send(eGuiBlockNewConfig, b.body);
        for (int i = 0; i < 300 && CGuiLogCatch::Count("the new configuration is refused") == before; i++)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(CGuiLogCatch::Count("the new configuration is refused"), before + 1);
    }
    {
        CQelGlobalHold hold("test");
        EXPECT_EQ(m_Host.m_Applied, 0);
        EXPECT_TRUE(m_Host.m_Config == running);
    }
    // the connection goes on; a configuration is handed on
    c.Send(eGuiBlockNewConfig, "<Config Version=\"2\"/>");
    for (int i = 0; i < 300; i++) {
        {
            CQelGlobalHold hold("test");
            if (m_Host.m_Applied)
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    CQelGlobalHold hold("test");
    EXPECT_EQ(m_Host.m_Applied, 1);
    EXPECT_TRUE(m_Host.m_Config == "<Config Version=\"2\"/>");
}

TEST_F(GuiServerTest, EventsGiveStateUpdatesAheadOfTheirNotice) {
    Start();
    CGuiTestClient c(m_Port, 0x7F000001, kTestSecret);
    Open(c);
    {
        CQelGlobalHold hold("test");
        m_Host.m_Dialogs = "<Dialogs><Dialogs/></Dialogs>";
        CGuiServer::NotifyAll(0x100, 0);
        CGuiServer::NotifyAll(0x200, 0);
    }
    // the first event pass may already have gone out with the first bit
    std::vector<uint32_t> order;
    std::string notice;
    uint32_t type;
    std::string body;
    while (c.Read(&type, &body, 3000)) {
        if (type == eGuiBlockStateUpdate || type == eGuiBlockEvent || type == eGuiBlockDialogs)
            order.push_back(type);
        if (type == eGuiBlockEvent && body.find("value=\"") != std::string::npos) {
            notice += body;
            if (notice.find("eZTRouteChanged") != std::string::npos)
                break;
        }
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), uint32_t(eGuiBlockDialogs));
    EXPECT_NE(notice.find("eZTAdapterListChanged=\"true\""), std::string::npos) << notice;
    EXPECT_NE(notice.find("eZTRouteChanged=\"true\""), std::string::npos) << notice;
    // every notice follows its state blocks
    int updates = 0;
    for (uint32_t t : order) {
        if (t == eGuiBlockStateUpdate)
            updates++;
        if (t == eGuiBlockEvent) {
            EXPECT_GE(updates, 1);
        }
    }
    EXPECT_EQ(updates, 2);
}

std::string BigState(uint32_t) {
    return std::string(3 << 20, 's');
}

// A GUI that stops reading: its output stops at 10 MiB and the connection
// is closed; the server's other GUIs go on.
TEST_F(GuiServerTest, AGuiThatNeverReadsIsClosed) {
    SGuiServerOptions options;
    options.m_StallMicros = 2000000;
    options.m_StateDocument = &BigState;
    Start(options);
    CGuiTestClient idle(m_Port, 0x7F000001, kTestSecret);
    ASSERT_EQ(idle.Shake(), CGuiHandshake::eGuiCheckOk);
    // it reads nothing more; events keep making state updates
    const auto end = std::chrono::steady_clock::now() + 15s;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < end) {
        {
            CQelGlobalHold hold("test");
            CGuiServer::NotifyAll(0x300, 0);
        }
        std::this_thread::sleep_for(100ms);
        closed = CGuiLogCatch::Has(": Output limit is exceeded") ||
                 CGuiLogCatch::Has(": Output stalled: the GUI does not read");
    }
    EXPECT_TRUE(closed) << CGuiLogCatch::Text();
    for (int i = 0; i < 200 && Connections() != 0; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Connections(), 0);
}

TEST_F(GuiServerTest, StopEndsEveryConnectionOnItsOwnThread) {
    Start();
    CGuiTestClient a(m_Port, 0x7F000001, kTestSecret), b(m_Port, 0x7F000001, kTestSecret);
    Open(a);
    uint32_t type;
    std::string hello;
    ASSERT_TRUE(b.Read(&type, &hello)); // b is still in the handshake
    ASSERT_EQ(Connections(), 2);
    {
        CQelGlobalHold hold("test");
        g_pGuiServer->EndSoon();
    }
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(b.WaitClosed());
    EXPECT_TRUE(WaitLog(": OnTimer(0)"));
    EXPECT_EQ(CGuiLogCatch::Count(": OnTimer(0)"), 2);
    for (int i = 0; i < 300 && g_pGuiServer; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(g_pGuiServer, nullptr);
}

// With no GUI connected a notice (every log row of the service sends one)
// does not wait for the global lock: another thread holds it meanwhile.
TEST(GuiServerNotice, ANoticeWithNoGuiDoesNotWaitForTheGlobalLock) {
    for (int i = 0; i < 1000 && CGuiServer::s_nConnections.load() != 0; i++)
        std::this_thread::sleep_for(10ms); // a former test's connections end on their threads
    ASSERT_EQ(CGuiServer::s_nConnections.load(), 0);
    std::promise<void> held, release;
    std::thread holder([&] {
        CQelGlobalHold hold("test");
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    std::future<void> notice = std::async(std::launch::async, [] { CGuiServer::NotifyAll(5, 0); });
    EXPECT_EQ(notice.wait_for(60s), std::future_status::ready);
    release.set_value();
    holder.join();
}

} // namespace
