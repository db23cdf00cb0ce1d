#pragma once
// The fixture of the relay tests: the loopback stand-in of the engine with
// the relay accept server on a free port, the relay links installed, a
// configuration store in a scratch program folder, and a fake relay's
// control port. Open() plays the relay's side of a link's opening.

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/core/QelXmlDocument.h"
#include "service/config/Config.h"
#include "service/tcpfilter/relay/AddressPortPool.h"
#include "service/tcpfilter/relay/CCControlConnection.h"
#include "service/tcpfilter/relay/RelayLinks.h"
#include "service/tcpfilter/relay/tests/FakeRelay.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "tests/support/LogLines.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"

class RelayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CZtLogLines::Start();
        CCControlTiming() = CCControlTimes{};
        m_hRelay = ZtListenOn(INADDR_LOOPBACK, &m_nRelayPort, 8);
        m_Engine.Host().m_nRelayAcceptPort = CZtFilterHost::kRelayAcceptAnyPort;
        ASSERT_TRUE(m_Engine.Start());
        ASSERT_NE(m_Engine.Host().GetRelayServer(), nullptr);
        m_nAcceptPort = m_Engine.Host().RelayAcceptPort();
        ZtInstallRelayLinks(&m_Engine.Host());
        std::ofstream(m_Home.File("ZT.xml")) << "<Config/>";
        m_pConfig = std::make_unique<CConfig>();
        g_pConfig = m_pConfig.get();
    }
    void TearDown() override {
        for (int fd : m_Open)
            ::close(fd);
        m_Engine.Stop();
        ZtInstallRelayLinks(nullptr);
        g_pConfig = nullptr;
        m_pConfig.reset();
        ::close(m_hRelay);
        CCControlTiming() = CCControlTimes{};
        QelSetLogSink(nullptr);
    }

    std::string Relays(const std::string& name, const std::string& range = "", const char* enabled = "true") {
        return "<Config><CCTcpServers><CCTcpServer Name=\"" + name + "\" Enabled=\"" + enabled +
               "\" ServerBridgedIpPort=\"127.0.0.1:" + std::to_string(m_nRelayPort) +
               "\" ServerHostOnlyIp=\"127.0.0.1\" HostOnlyServersPortRange=\"" + range +
               "\"/></CCTcpServers></Config>";
    }
    void Apply(const std::string& text, bool force) {
        EXPECT_TRUE(m_pConfig->SetConfig(CQelString(text.c_str()), nullptr, force));
    }
    // The next link's control connection, or -1.
    int AcceptLink() {
        int fd = ZtAcceptWithin(m_hRelay, 5000);
        if (fd >= 0)
            m_Open.push_back(fd);
        return fd;
    }
    // The relay's side of the opening on an accepted link: block 0 both ways,
    // then block 1 both ways; *ports receives the service's block 1.
    bool Open(int fd, CQelXmlDocument* ports = nullptr) {
        ZtBlock b;
        if (!ZtReadBlock(fd, &b) || b.m_Number != 0 || !b.m_Body.empty())
            return false;
        if (!ZtSendAll(fd, ZtBlockBytes(0, kZtRelayList)) || !ZtReadBlock(fd, &b) || b.m_Number != 1)
            return false;
        if (ports && !ports->Parse(CQelString(b.m_Body.data(), int32_t(b.m_Body.size()))))
            return false;
        return ZtSendAll(fd, ZtBlockBytes(1, kZtRelayPorts));
    }
    // Waits until the link of that name is ready (or, with ready false, gone).
    bool AwaitLink(const char* name, bool ready, int ms = 5000) {
        for (int waited = 0; waited <= ms; waited += 10) {
            {
                CQelGlobalHold hold("RelayFixture::AwaitLink()");
                bool isReady = FindReadyCCLink(CQelString(name)) != nullptr;
                if (ready ? isReady : CCControlConnections().IsEmpty())
                    return true;
            }
            ::usleep(10000);
        }
        return false;
    }

    CScratchFolder m_Home{CScratchFolder::eHome, "zt-relay"};
    std::unique_ptr<CConfig> m_pConfig;
    CZtLoopbackEngine m_Engine;
    int m_hRelay = -1;
    int m_nRelayPort = 0;
    int m_nAcceptPort = 0;
    std::vector<int> m_Open;
};
