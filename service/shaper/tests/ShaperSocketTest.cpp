// A real TCP upload on loopback through the real shaper thread: the socket
// carries its two links in the shaper pair "p", whose conditions are
// "time() > 1" with SetConnectionSpeedLimit 200000 and "time() > 2" with a
// jump to the pair "q", whose send shaper allows 100000 bytes per second.
// The shaper thread calls the socket's hook once a second under the global
// lock; the hook samples the socket's rate history (as the filter base does)
// and runs the pass. The rate must follow: the link's own 2000000 first,
// then the condition's limit, then the speed of "q".

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocket.h"
#include "foundation/net/QelTcpSocket.h"
#include "foundation/net/QelShaperThread.h"
#include "platform/Clock.h"
#include "service/shaper/ShaperArithmetics.h"
#include "service/shaper/ShaperConditions.h"
#include "service/shaper/ZTTcpShapersCondition.h"
#include "service/shaper/tests/FakeShaperConnection.h"
#include "tests/support/Loopback.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int32_t kConditionLimit = 200000;
constexpr int32_t kOwnLimit = 2000000;
constexpr int32_t kJumpSpeed = 100000;
constexpr int64_t kRunMicroseconds = 5600000;

// One sample per hook call: the shaper trees' second and the bytes sent so far.
struct SSample {
    int32_t m_Second;
    int64_t m_Sent;
    int64_t m_At;
};

class CShapedUpload : public CQelTcpSocket, public IZtShaperConnection {
public:
    CShapedUpload(CQelFdSockets* set, CQelShaperThread* shaper) : CQelTcpSocket(set), m_pShaper(shaper) {}

    int32_t Notify_Connected(uint32_t, int32_t, const char*) override {
        CQelGlobalHold hold("CShapedUpload::Notify_Connected");
        CreateRateHistory(120, 120, 120, 183);
        m_Start = PlatformMicroseconds();
        return eRead | eWrite | eWatchClose;
    }
    int32_t Notify_Write() override {
        static const std::string block(65536, 'x');
        if (PlatformMicroseconds() - m_Start >= kRunMicroseconds)
            RaiseClose();
        while (Send(block.data(), int32_t(block.size())) > 0) {
        }
        return 0; // writable again when the shaper lets it
    }
    int32_t Notify_Read() override {
        char buf[4096];
        if (IsRecvClosed(Recv(buf, sizeof buf)))
            RaiseClose();
        return 0;
    }
    void AttachHook(CQelTcpShaper* node) override {
        UpdateRates();
        if (m_History.Exists()) // connected
            s_Samples.push_back(SSample{m_pShaper->m_nSecond, m_nSent, PlatformMicroseconds()});
        ApplyShaperConditions(*this, node, *m_pShaper);
    }

    int32_t GetShaperOrder() const override { return 1; }
    CQelTcpLLShaper* GetSendLink() override { return &m_SendShaper; }
    CQelTcpLLShaper* GetRecvLink() override { return &m_RecvShaper; }
    const CQelSocketRateHistory* GetRateHistory() const override { return &m_History; }
    void RestartSinceAttachedHistory() override { RestartRateHistory(true); }
    CQelString GetUrlWide(bool) const override { return CQelString(); }
    CQelString GetHostWide(bool) const override { return CQelString(); }
    int32_t GetUserId() const override { return 0; }
    CZtShaperMatchState& GetMatchState() override { return m_Match; }

    CQelShaperThread* m_pShaper;
    CZtShaperMatchState m_Match;
    int64_t m_Start = 0;
    static inline std::vector<SSample> s_Samples;
};

CQelXmlNode Condition(const char* text, const char* type, const char* send, const char* jumpTo) {
    CQelXmlNode e(CQelXmlNode::eKindElement, "Shaper");
    e.SetAttribute("Condition", text);
    if (type)
        e.SetAttribute("ConditionType", type);
    if (send) {
        e.SetAttribute("CSMaxSpeed", send);
        e.SetAttribute("CRMaxSpeed", "unchanged");
    }
    if (jumpTo)
        e.SetAttribute("JumpTo", jumpTo);
    return e;
}

void SetConditions(CQelTcpShaper* shaper, std::initializer_list<CQelXmlNode> elements) {
    CQelDListAD<CQelTcpShaper::Condition> list;
    for (const CQelXmlNode& e : elements)
        list.AddTail(new CZTTcpShapersCondition(e, nullptr, nullptr, 0));
    shaper->SetConditions(list, true);
}

TEST(ShaperSocket, ConditionsLimitAndMoveARealUpload) {
    if (std::system("command -v socat > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "socat is not installed";
    int port = ZtFreeLoopbackPort();
    std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    pid_t peer = ::fork();
    if (peer == 0) {
        ::execlp("socat", "socat", "-u", listen.c_str(), "OPEN:/dev/null", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 200 && !ZtLoopbackBound(port); i++)
        ::usleep(10000);
    ASSERT_TRUE(ZtLoopbackBound(port));

    CLogCapture log;
    CShapedUpload::s_Samples.clear();
    CQelShaperThread shaper;
    CQelSockThread thread;
    auto* upload = new CShapedUpload(thread.GetSockets(), &shaper);
    {
        CQelGlobalHold hold("TimeConditionLimitsARealUpload");
        ShaperArithmetics::Install(shaper);
        CQelTcpShaper* send = new CQelTcpShaper(CQelString("p"), 1.0, -1);
        CQelTcpShaper* recv = new CQelTcpShaper(CQelString("p"), 1.0, -1);
        shaper.m_pSendRoot->AddChild(send);
        shaper.m_pRecvRoot->AddChild(recv);
        CQelTcpShaper* sendQ = new CQelTcpShaper(CQelString("q"), 1.0, kJumpSpeed);
        shaper.m_pSendRoot->AddChild(sendQ);
        shaper.m_pRecvRoot->AddChild(new CQelTcpShaper(CQelString("q"), 1.0, -1));
        std::string limit = std::to_string(kConditionLimit);
        SetConditions(send, {Condition("time() > 1", "SetConnectionSpeedLimit", limit.c_str(), nullptr),
                             Condition("time() > 2", "Jump", nullptr, "q")});
        // a condition on q keeps the hook running there
        SetConditions(sendQ, {Condition("false", nullptr, nullptr, nullptr)});
        send->AddConnection(&upload->m_SendShaper);
        recv->AddConnection(&upload->m_RecvShaper);
        upload->m_SendShaper.SetMaxSpeedLimit(kOwnLimit, -1);
    }
    thread.GetSockets()->AddSocket(upload, eConnect);
    upload->Connect(kLoopback, port);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.WaitFinished(20000));
    ::kill(peer, SIGTERM);
    ::waitpid(peer, nullptr, 0);

    std::vector<SSample> samples;
    {
        CQelGlobalHold hold("TimeConditionLimitsARealUpload results");
        samples = CShapedUpload::s_Samples;
    }
    for (const std::string& line : CLogCapture::Lines())
        EXPECT_EQ(line.find("error"), std::string::npos) << line;
    ASSERT_GE(samples.size(), 4u) << "the hook runs once a second";
    for (size_t i = 1; i < samples.size(); ++i)
        EXPECT_EQ(samples[i].m_Second, samples[i - 1].m_Second + 1) << "once a second, never twice";
    // the rate between two samples, in bytes per second
    auto rate = [&](size_t from, size_t to) {
        return double(samples[to].m_Sent - samples[from].m_Sent) * 1e6 /
               double(samples[to].m_At - samples[from].m_At);
    };
    ASSERT_GE(samples.size(), 5u);
    // the hook of sample 0 sees one second of history, that of sample 1 two:
    // it sets the limit right after taking its sample; the hook of sample 2
    // sees three and moves the connection to q
    double before = rate(0, 1);
    double limited = rate(1, 2);
    double moved = rate(3, samples.size() - 1);
    // the engine keeps limits per 200 ms tick and lets a connection draw on
    // its node's bank once per tick, so a rate lands within a tick's worth
    // of the limit; 25% either way covers the tick grid and the first bank
    EXPECT_GT(before, kOwnLimit * 0.75);
    EXPECT_LT(before, kOwnLimit * 1.25);
    EXPECT_GT(limited, kConditionLimit * 0.75);
    EXPECT_LT(limited, kConditionLimit * 1.25);
    EXPECT_GT(moved, kJumpSpeed * 0.75);
    EXPECT_LT(moved, kJumpSpeed * 1.25);
    std::printf("own limit: %.0f B/s, condition's limit: %.0f B/s, after the jump: %.0f B/s (%zu samples)\n",
                before, limited, moved, samples.size());
}

} // namespace
