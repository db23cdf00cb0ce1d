#pragma once
// The GUI link server on a socket thread of the test's own, on a free port
// of 127.0.0.1, with a stand-in main object and the log lists' notices
// reaching the server; the log lines are caught and also reach the common
// log, as in the service.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocket.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "service/loglists/LogLists.h"
#include "service/guilink/server/GuiServer.h"
#include "service/guilink/server/GuiServerHost.h"
#include "service/guilink/server/tests/GuiTestClient.h"

inline const uint8_t kTestSecret[32] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                        0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67,
                                        0x78, 0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0, 0x0F};

// The main object as the server reads it.
class CFakeGuiHost : public IZtGuiServerHost {
public:
    bool HasMainObject() override { return true; }
    CQelString ConfigText() override { return m_Config; }
    void SetNewConfig(const CQelString& text) override {
        m_Config = text;
        m_Applied++;
    }
    CQelString DialogsText() override { return m_Dialogs; }
    CQelString RelayStatusText() override { return m_Relay; }
    // Changed and read under the global lock.
    CQelString m_Config = "<!DOCTYPE Config>\n<Config Version=\"1\"/>\n";
    CQelString m_Dialogs, m_Relay;
    int m_Applied = 0;
};

class CGuiNoticeHost : public IZtLogListHost {
public:
    void NotifyAll(int32_t code, int32_t value) override { CGuiServer::NotifyAll(uint32_t(code), value); }
};

class CGuiLogCatch {
public:
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::string& Text() {
        static std::string t;
        return t;
    }
    static int32_t Sink(CProtocolListData* list, const CQelString& line) {
        {
            std::lock_guard<std::mutex> g(Lock());
            Text() += line.View();
        }
        return (list ? *list : g_ProtocolLog).AddStringEx(line);
    }
    static bool Has(const std::string& part) {
        std::lock_guard<std::mutex> g(Lock());
        return Text().find(part) != std::string::npos;
    }
    static int Count(const std::string& part) {
        std::lock_guard<std::mutex> g(Lock());
        int n = 0;
        for (size_t at = Text().find(part); at != std::string::npos; at = Text().find(part, at + 1))
            n++;
        return n;
    }
};

class GuiServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> g(CGuiLogCatch::Lock());
            CGuiLogCatch::Text().clear();
        }
        QelSetLogSink(&CGuiLogCatch::Sink);
        ZtSetLogListHost(&m_Notices);
        ZtSetGuiServerHost(&m_Host);
        m_Secret.Set(kTestSecret);
    }
    void Start(const SGuiServerOptions& options = SGuiServerOptions()) {
        m_pServer = new CGuiServer(m_Thread.GetSockets(), &g_pGuiServer, 0, m_Secret, options);
        m_Port = m_pServer->GetPort();
        ASSERT_TRUE(m_Thread.Start());
    }
    void TearDown() override {
        if (m_pServer) {
            {
                CQelGlobalHold hold("GuiServerFixture::TearDown()");
                if (g_pGuiServer)
                    g_pGuiServer->EndSoon();
            }
            m_Thread.PostCommand(-1, &m_Thread, 0);
            EXPECT_TRUE(m_Thread.WaitFinished(30000));
            EXPECT_EQ(g_pGuiServer, nullptr);
        }
        ZtSetGuiServerHost(nullptr);
        ZtSetLogListHost(nullptr);
        QelSetLogSink(nullptr);
    }
    static bool WaitLog(const std::string& part, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!CGuiLogCatch::Has(part)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    static int Connections() {
        CQelGlobalHold hold("GuiServerFixture::Connections()");
        return g_pGuiServer ? int(g_pGuiServer->m_pRef->m_Connections.size()) : -1;
    }
    // A client through the handshake, block 1 and block 2.
    void Open(CGuiTestClient& c) {
        ASSERT_TRUE(c.Connected());
        ASSERT_EQ(c.Shake(), CGuiHandshake::eGuiCheckOk);
        uint32_t type = 0;
        std::string body;
        ASSERT_TRUE(c.Read(&type, &body));
        ASSERT_EQ(type, uint32_t(eGuiBlockConfig));
        ASSERT_TRUE(c.Read(&type, &body));
        ASSERT_EQ(type, uint32_t(eGuiBlockState));
    }

    CQelSocketsLibrary m_Library;
    CFakeGuiHost m_Host;
    CGuiNoticeHost m_Notices;
    CGuiLinkSecret m_Secret;
    CGuiServer* m_pServer = nullptr;
    int m_Port = 0;
    CQelSockThread m_Thread;
};

// The numbers of the rows of a log document, in order.
inline std::vector<int32_t> RowNumbers(const std::string& doc) {
    static const std::string kRow = "<row row=\"";
    std::vector<int32_t> out;
    for (size_t at = doc.find(kRow); at != std::string::npos; at = doc.find(kRow, at + 1))
        out.push_back(std::stoi(doc.substr(at + kRow.size(), 12)));
    return out;
}
