// Shaper conditions on filtered connections: a relayed upload under a shaper
// whose condition sets a speed limit reaches the server no faster than the
// limit allows, byte-exact.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/net/QelSocketsLibrary.h"
#include "foundation/net/QelTcpShaper.h"
#include "foundation/core/QelXmlNode.h"
#include "service/shaper/ShaperArithmetics.h"
#include "service/shaper/ZTTcpShapersCondition.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/Loopback.h"

namespace {
using namespace std::chrono_literals;

constexpr int32_t kLimit = 100000; // bytes per second, each direction
constexpr size_t kUpload = 300000;

class ShapedRelay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Engine.Start());
        m_Rule.RuleName = "Shaped rule";
        m_Rule.ProtocolName = "TCP";
        m_Rule.UserId = 7;
        m_Rule.Shaper = "web";
        CQelGlobalHold hold("ShapedRelay::SetUp()");
        CQelShaperThread& trees = g_pQelSocketsLibrary->ShaperThread();
        ASSERT_NE(ShaperArithmetics::Install(trees), nullptr);
        for (CQelTcpShaper* root : {trees.m_pSendRoot, trees.m_pRecvRoot})
            if (!root->FindChildByName("web"))
                root->AddChild(new CQelTcpShaper(CQelString("web"), 1.0, -1));
    }

    // Puts the speed-limit condition on (or takes it off) both "web" nodes.
    static void SetCondition(bool on) {
        CQelGlobalHold hold("ShapedRelay::SetCondition()");
        CQelShaperThread& trees = g_pQelSocketsLibrary->ShaperThread();
        for (CQelTcpShaper* root : {trees.m_pSendRoot, trees.m_pRecvRoot}) {
            CQelDListAD<CQelTcpShaper::Condition> list;
            if (on) {
                CQelXmlNode e(CQelXmlNode::eKindElement, "Shaper");
                e.SetAttribute("Condition", "time() >= 0");
                e.SetAttribute("ConditionType", "SetConnectionSpeedLimit");
                e.SetAttribute("CSMaxSpeed", std::to_string(kLimit).c_str());
                e.SetAttribute("CRMaxSpeed", std::to_string(kLimit).c_str());
                list.AddTail(new CZTTcpShapersCondition(e, nullptr, nullptr, 0));
            }
            root->FindChildByName("web")->SetConditions(list, true);
        }
    }

    // Connects through the relay, lets the shaper pass run over the attached
    // links, uploads, and answers how long the server took to get it all.
    std::chrono::milliseconds Upload() {
        const std::string data = ZtPattern(kUpload, 5);
        std::string got;
        std::chrono::steady_clock::time_point done;
        std::atomic<bool> served{false};
        CZtTestServer server([&](int fd) {
            got = ZtRecvAll(fd);
            done = std::chrono::steady_clock::now();
            ::close(fd);
            served = true;
        });
        int fd = ZtConnectLoopback(m_Engine.AddRoute(server.m_nPort, m_Rule));
        EXPECT_GE(fd, 0);
        if (fd < 0)
            return 0ms;
        std::this_thread::sleep_for(1500ms); // both sides attached, a pass over each
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(ZtSendAll(fd, data));
        ::shutdown(fd, SHUT_WR);
        ZtRecvAll(fd);
        ::close(fd);
        for (int i = 0; i < 2000 && !served; i++)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(served);
        EXPECT_TRUE(got == data) << got.size();
        return std::chrono::duration_cast<std::chrono::milliseconds>(done - start);
    }

    CZtLoopbackEngine m_Engine;
    RuleMatchInfo m_Rule;
};

TEST_F(ShapedRelay, SpeedLimitConditionHoldsBackTheUpload) {
    SetCondition(true);
    auto limited = Upload();
    // 300000 bytes at 100000 a second: three seconds, less the banks'
    // first tick; a lower bound only, so a slow machine cannot fail it
    EXPECT_GE(limited, 1500ms);
    SetCondition(false);
}

} // namespace
