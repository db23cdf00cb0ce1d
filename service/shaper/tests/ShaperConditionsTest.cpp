// Shaper conditions: building them from configuration elements, and the
// once-a-second pass over a connection's conditions with fake connections,
// the real shaper trees and a fake clock.

#include "service/shaper/ShaperConditions.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/net/QelShaperTrees.h"
#include "service/shaper/ShaperArithmetics.h"
#include "service/shaper/ZTTcpShapersCondition.h"
#include "service/shaper/tests/FakeShaperConnection.h"

namespace {

CQelXmlNode ConditionElement(const char* condition, const char* type, const char* cs = nullptr,
                             const char* cr = nullptr, const char* jumpTo = nullptr) {
    CQelXmlNode e(CQelXmlNode::eKindElement, "Shaper");
    e.SetAttribute("Type", "Condition");
    if (condition)
        e.SetAttribute("Condition", condition);
    if (type)
        e.SetAttribute("ConditionType", type);
    if (cs)
        e.SetAttribute("CSMaxSpeed", cs);
    if (cr)
        e.SetAttribute("CRMaxSpeed", cr);
    if (jumpTo)
        e.SetAttribute("JumpTo", jumpTo);
    return e;
}

TEST(ShaperCondition, KindsLimitsAndMacrosFromTheElement) {
    struct SKind {
        const char* m_Type;
        int32_t m_Kind;
    } kinds[] = {{"Jump", 0},
                 {"SetConnectionSpeedLimit", 1},
                 {"SetShaperConnectionsSpeedLimit", 2},
                 {"RecursiveSetConnectionSpeedLimit", 3},
                 {"SetParentShaperSpeedLimit", 4},
                 {"jump", -1},
                 {"", -1},
                 {nullptr, -1}};
    for (const SKind& k : kinds) {
        SCOPED_TRACE(k.m_Type ? k.m_Type : "(missing)");
        CZTTcpShapersCondition c(ConditionElement("true", k.m_Type, "65536", "12", "A"), nullptr, nullptr, 0);
        EXPECT_EQ(c.m_ConditionType, k.m_Kind);
        EXPECT_EQ(c.m_CSMaxSpeed, k.m_Kind >= 1 ? 65536 : -1);
        EXPECT_EQ(c.m_CRMaxSpeed, k.m_Kind >= 1 ? 12 : -1);
        EXPECT_EQ(c.m_JumpTo, CQelString(k.m_Kind >= 0 ? "A" : ""));
    }
    const CQelString from[] = {"A", "B"}, to[] = {"B", "C"};
    CZTTcpShapersCondition m(ConditionElement("A+B", "SetConnectionSpeedLimit", "A+B", "A+B", "A.B"), from,
                             to, 2);
    EXPECT_EQ(m.m_Condition, CQelString("C+C"));
    EXPECT_EQ(m.m_CSMaxSpeedText, CQelString("C+C"));
    EXPECT_EQ(m.m_CRMaxSpeedText, CQelString("C+C"));
    EXPECT_EQ(m.m_JumpTo, CQelString("A.B"));
    CZTTcpShapersCondition u(ConditionElement("1", "SetConnectionSpeedLimit", "unlimited", "-2"), nullptr,
                             nullptr, 0);
    EXPECT_EQ(u.m_CSMaxSpeed, -1);
    EXPECT_EQ(u.m_CRMaxSpeed, -1) << "a text that does not begin with a digit";
    CZTTcpShapersCondition empty(CQelXmlNode(CQelXmlNode::eKindElement, "Shaper"), nullptr, nullptr, 0);
    EXPECT_EQ(empty.m_ConditionType, -1);
    EXPECT_EQ(empty.m_Condition.Length(), 0);
}

TEST(ShaperCondition, LimitsBeyondThirtyTwoBitsSaturate) {
    CZTTcpShapersCondition c(
        ConditionElement("1", "SetConnectionSpeedLimit", "4294967296", "99999999999999999999"), nullptr,
        nullptr, 0);
    EXPECT_EQ(c.m_CSMaxSpeed, INT32_MAX);
    EXPECT_EQ(c.m_CRMaxSpeed, INT32_MAX);
    EXPECT_EQ(CZTTcpShapersCondition::SaturateLimit(-5000000000LL), INT32_MIN);
    EXPECT_EQ(CZTTcpShapersCondition::SaturateLimit(100000), 100000);
}

TEST(ShaperCondition, ClonesComeFromThePoolAndAreInNoList) {
    int64_t before = CZTTcpShapersCondition::PoolCount();
    auto* c = new CZTTcpShapersCondition(
        ConditionElement("x > 1", "SetShaperConnectionsSpeedLimit", "5", "6", "q"), nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
    CQelDListAD<CQelTcpShaper::Condition> list;
    list.AddTail(c);
    CQelTcpShaper::Condition* copy = c->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(CZTTcpShapersCondition::PoolCount(), before + 2);
    auto* k = dynamic_cast<CZTTcpShapersCondition*>(copy);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->m_ConditionType, 2);
    EXPECT_EQ(k->m_Condition, CQelString("x > 1"));
    EXPECT_EQ(k->m_JumpTo, CQelString("q"));
    EXPECT_EQ(k->m_CSMaxSpeed, 5);
    EXPECT_EQ(k->m_CRMaxSpeed, 6);
    EXPECT_EQ(k->m_CSMaxSpeedText, CQelString("5"));
    EXPECT_EQ(copy->next, nullptr);
    EXPECT_EQ(copy->prev, nullptr);
    delete copy;
    list.RemoveAll();
    EXPECT_EQ(CZTTcpShapersCondition::PoolCount(), before);
}

TEST(ShaperCondition, ShaperElementGivesItsConditionsInDocumentOrder) {
    CQelXmlNode shaper(CQelXmlNode::eKindElement, "Shaper");
    shaper.SetAttribute("Type", "General");
    shaper.AppendChild(ConditionElement("1", "Jump", nullptr, nullptr, "x"));
    CQelXmlNode general(CQelXmlNode::eKindElement, "Shaper");
    general.SetAttribute("Type", "General");
    shaper.AppendChild(general);
    shaper.AppendChild(ConditionElement("M", "SetConnectionSpeedLimit"));
    CQelTcpShaper node(CQelString("n"), 1.0, -1);
    const CQelString from[] = {"M"}, to[] = {"2 > 1"};
    EXPECT_EQ(ZtSetShaperConditions(&node, shaper, from, to, 1), 2);
    ASSERT_EQ(node.ConditionCount(), 2);
    auto* first = dynamic_cast<CZTTcpShapersCondition*>(node.m_Conditions.GetHead());
    auto* second = dynamic_cast<CZTTcpShapersCondition*>(node.m_Conditions.GetNext(first));
    EXPECT_EQ(first->m_ConditionType, 0);
    EXPECT_EQ(second->m_Condition, CQelString("2 > 1"));
}

// ---- the pass

class ShaperPassTest : public ::testing::Test {
protected:
    ShaperPassTest() {
        g_FakeTicks = 1000000;
        m_Ctx = ShaperArithmetics::Install(m_Trees);
        m_Ctx->m_Functions.m_pTickSource = FakeTicks;
        for (CQelTcpShaper* root : {m_Trees.m_pSendRoot, m_Trees.m_pRecvRoot}) {
            for (const char* name : {"p", "q"}) {
                auto* s = new CQelTcpShaper(CQelString(name), 1.0, -1);
                root->AddChild(s);
                // a per-user level under q, made from its template
                if (std::string(name) == "q")
                    s->AddChild(new CQelTcpShaper(1, CQelString(), 1.0, -1, -2));
            }
        }
        m_SendP = m_Trees.m_pSendRoot->FindChildByName("p");
        m_RecvP = m_Trees.m_pRecvRoot->FindChildByName("p");
        m_SendQ = m_Trees.m_pSendRoot->FindChildByName("q");
        m_RecvQ = m_Trees.m_pRecvRoot->FindChildByName("q");
        Attach(m_Conn, m_SendP, m_RecvP);
        CLogCapture::Lines().clear(); // the context's start-up listing
    }

    static void Clear(CQelTcpShaper* shaper) {
        CQelDListAD<CQelTcpShaper::Condition> none;
        shaper->SetConditions(none, true);
    }

    static void Attach(CFakeShaperConnection& c, CQelTcpShaper* send, CQelTcpShaper* recv) {
        send->AddConnection(c.m_Order != 0 ? &c.m_Send : &c.m_Recv);
        recv->AddConnection(c.m_Order != 0 ? &c.m_Recv : &c.m_Send);
    }

    void Add(CQelTcpShaper* shaper, const CQelXmlNode& element) {
        CQelDListAD<CQelTcpShaper::Condition> list;
        for (CQelTcpShaper::Condition* c = shaper->m_Conditions.GetHead(); c;
             c = shaper->m_Conditions.GetNext(c))
            list.AddTail(c->Clone());
        list.AddTail(new CZTTcpShapersCondition(element, nullptr, nullptr, 0));
        shaper->SetConditions(list, true);
    }

    void Pass(CFakeShaperConnection& c, CQelTcpShaper* shaper) { ApplyShaperConditions(c, shaper, m_Trees); }

    int64_t Var(const char* name) {
        sArithmeticResult r;
        return ShaperVariables().Find(CQelString(name), &r) == 0 ? r.m_Value : 0;
    }

    CLogCapture m_Log;
    CQelShaperTrees m_Trees;
    ShaperArithmetics* m_Ctx;
    CQelTcpShaper *m_SendP, *m_RecvP, *m_SendQ, *m_RecvQ;
    CFakeShaperConnection m_Conn;
    std::vector<std::unique_ptr<CFakeShaperConnection>> m_Conns;
};

TEST_F(ShaperPassTest, JumpMovesTheConnectionAndEndsThePass) {
    Add(m_SendP, ConditionElement("setvar(jump1, 1)", "Jump", nullptr, nullptr, "q"));
    Add(m_SendP, ConditionElement("setvar(jump2, 1)", nullptr));
    m_Conn.Second(100, 100);
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(m_Conn.m_Send.m_Shaper, m_SendQ);
    EXPECT_EQ(m_Conn.m_Recv.m_Shaper, m_RecvQ);
    EXPECT_EQ(m_SendP->GetConnectionsCount(false), 0);
    EXPECT_EQ(m_Conn.m_Restarts, 1);
    EXPECT_EQ(m_Conn.m_History.Level(2, 0)->GetCount(), 0) << "since-attached history restarted";
    EXPECT_EQ(Var("jump1"), 1);
    EXPECT_EQ(Var("jump2"), 0) << "conditions after a jump are not evaluated";
}

TEST_F(ShaperPassTest, JumpOfCrossedLinksKeepsTheirOrder) {
    CFakeShaperConnection crossed;
    crossed.m_Order = 0;
    Attach(crossed, m_SendP, m_RecvP);
    EXPECT_EQ(crossed.m_Recv.m_Shaper, m_SendP);
    Add(m_SendP, ConditionElement("true", "SetConnectionSpeedLimit", "50000", "unchanged", "q"));
    Pass(crossed, m_SendP);
    EXPECT_EQ(crossed.m_Recv.m_Shaper, m_SendQ);
    EXPECT_EQ(crossed.m_Send.m_Shaper, m_RecvQ);
    EXPECT_EQ(crossed.m_Recv.m_MaxSpeedLimit, 10000) << "the send-root limit reached the receive link";
    EXPECT_EQ(crossed.m_Send.m_MaxSpeedLimit, -1);
}

TEST_F(ShaperPassTest, JumpToAMissingPairCreatesItOrStays) {
    m_Conn.m_UserId = 17;
    Add(m_SendP, ConditionElement("true", "Jump", nullptr, nullptr, "q\x01\x02"));
    Pass(m_Conn, m_SendP);
    ASSERT_NE(m_SendQ->FindChildById(17), nullptr) << "the user's node is made from the template";
    EXPECT_EQ(m_Conn.m_Send.m_Shaper, m_SendQ->FindChildById(17));
    EXPECT_EQ(m_Conn.m_Recv.m_Shaper, m_RecvQ->FindChildById(17));

    CFakeShaperConnection other;
    Attach(other, m_SendP, m_RecvP);
    Clear(m_SendP);
    Add(m_SendP, ConditionElement("true", "Jump", nullptr, nullptr, "nosuch"));
    Add(m_SendP, ConditionElement("setvar(after_missing, 7)", nullptr));
    Pass(other, m_SendP);
    EXPECT_EQ(other.m_Send.m_Shaper, m_SendP);
    EXPECT_EQ(Var("after_missing"), 7) << "a failed jump goes on with the next condition";
}

TEST_F(ShaperPassTest, BreakEndsThePassOnlyWhenTrue) {
    Add(m_SendP, ConditionElement("break && false", nullptr));
    Add(m_SendP, ConditionElement("setvar(brk1, 1)", nullptr));
    Add(m_SendP, ConditionElement("true && break", nullptr));
    Add(m_SendP, ConditionElement("setvar(brk2, 1)", nullptr));
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(Var("brk1"), 1);
    EXPECT_EQ(Var("brk2"), 0);
}

TEST_F(ShaperPassTest, FailuresAreLoggedThroughTheirWindowAndCountAsFalse) {
    Add(m_SendP, ConditionElement("   ", "SetConnectionSpeedLimit", "1000", "1000"));
    Add(m_SendP, ConditionElement("1 / 0", "SetConnectionSpeedLimit", "1000", "1000"));
    Pass(m_Conn, m_SendP);
    ASSERT_EQ(CLogCapture::Lines().size(), 1u);
    EXPECT_EQ(CLogCapture::Lines()[0], "1 / 0\n  ^ error\noperator '/' : division by zero at position 3\n");
    EXPECT_EQ(m_Conn.m_Send.m_MaxSpeedLimit, -1) << "a failed condition is false";
    g_FakeTicks += 600;
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(CLogCapture::Lines().size(), 1u) << "within the window, after its first 500 ms";
    g_FakeTicks += 10000;
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(CLogCapture::Lines().size(), 2u) << "a new window";

    // decided "&&"/"||" with a connection function on the right, and an ill-formed text
    g_FakeTicks += 10000;
    CLogCapture::Lines().clear();
    Clear(m_SendP);
    Add(m_SendP, ConditionElement("true || host(x)", "SetConnectionSpeedLimit", "1000", "1000"));
    Add(m_SendP, ConditionElement("3 +", nullptr));
    Pass(m_Conn, m_SendP);
    ASSERT_EQ(CLogCapture::Lines().size(), 2u);
    EXPECT_NE(CLogCapture::Lines()[0].find("operator '||' for not boolean data at position 6"),
              std::string::npos);
    EXPECT_EQ(CLogCapture::Lines()[1],
              "3 +\nerror\nunexpected result type(-1) or error is returned for expression calculation\n");
    EXPECT_EQ(m_Conn.m_Send.m_MaxSpeedLimit, -1);
    // a failing limit text keeps the limit and logs through its own window
    g_FakeTicks += 10000;
    CLogCapture::Lines().clear();
    Clear(m_SendP);
    Add(m_SendP, ConditionElement("true", "SetConnectionSpeedLimit", "5000", "(1 / 0)"));
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(CLogCapture::Lines().size(), 1u);
    EXPECT_EQ(m_Conn.m_Send.m_MaxSpeedLimit, 1000);
    EXPECT_EQ(m_Conn.m_Recv.m_MaxSpeedLimit, -1);
}

TEST_F(ShaperPassTest, OwnLimitsUnchangedUnlimitedFixedAndSaturated) {
    m_Conn.m_Send.SetMaxSpeedLimit(50000, -1);
    m_Conn.m_Recv.SetMaxSpeedLimit(60000, 1); // fixed
    Add(m_SendP, ConditionElement("1", "SetConnectionSpeedLimit", "unchanged", "unchanged"));
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(m_Conn.m_Send.m_MaxSpeedLimit, 10000);
    EXPECT_EQ(m_Conn.m_Recv.m_MaxSpeedLimit, 12000);
    Clear(m_SendP);
    Add(m_SendP, ConditionElement("1", "SetConnectionSpeedLimit", "unlimited", "unlimited"));
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(m_Conn.m_Send.m_MaxSpeedLimit, -1);
    EXPECT_EQ(m_Conn.m_Recv.m_MaxSpeedLimit, 12000) << "a fixed limit stays";
    // 4 gb/s does not wrap to 0: the limit saturates
    Clear(m_SendP);
    Add(m_SendP,
        ConditionElement("1", "SetConnectionSpeedLimit", "4 gb/s", "time(connection) > 0 ? 1 mb/s : 2 mb/s"));
    Pass(m_Conn, m_SendP);
    auto* c = dynamic_cast<CZTTcpShapersCondition*>(m_SendP->m_Conditions.GetHead());
    EXPECT_EQ(c->m_CSMaxSpeed, INT32_MAX);
    EXPECT_EQ(m_Conn.m_Send.m_MaxSpeedLimit, INT32_MAX / 5);
    EXPECT_EQ(c->m_CRMaxSpeed, 2097152);
}

TEST_F(ShaperPassTest, ShaperWideLimitsAndParentSpeed) {
    CFakeShaperConnection b, deep;
    Attach(b, m_SendP, m_RecvP);
    auto* child = new CQelTcpShaper(CQelString("c"), 1.0, -1);
    m_SendP->AddChild(child);
    child->AddConnection(&deep.m_Send);
    Add(m_SendP, ConditionElement("true", "SetShaperConnectionsSpeedLimit", "100000", "unchanged"));
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(m_Conn.m_Send.m_MaxSpeedLimit, 20000);
    EXPECT_EQ(b.m_Send.m_MaxSpeedLimit, 20000);
    EXPECT_EQ(deep.m_Send.m_MaxSpeedLimit, -1);
    EXPECT_EQ(b.m_Recv.m_MaxSpeedLimit, -1);
    Clear(m_SendP);
    Add(m_SendP, ConditionElement("true", "RecursiveSetConnectionSpeedLimit", "50000", "5000"));
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(deep.m_Send.m_MaxSpeedLimit, 10000);
    EXPECT_EQ(b.m_Recv.m_MaxSpeedLimit, 1000);
    Clear(m_SendP);
    Add(m_SendP, ConditionElement("true", "SetParentShaperSpeedLimit", "500000", "unchanged"));
    int32_t recvRootSpeed = m_Trees.m_pRecvRoot->m_MaxSpeed;
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(m_Trees.m_pSendRoot->m_MaxSpeed, 100000);
    EXPECT_EQ(m_Trees.m_pRecvRoot->m_MaxSpeed, recvRootSpeed);
    child->RemoveConnection(&deep.m_Send);
    m_SendP->RemoveConnection(&b.m_Send);
    m_RecvP->RemoveConnection(&b.m_Recv);
}

TEST_F(ShaperPassTest, MatchResultsAreKeptWhileUsedAndDroppedAfter) {
    m_Conn.m_Url = "http://example.com/a.iso";
    Add(m_SendP, ConditionElement("url(\"*.iso\")", "SetConnectionSpeedLimit", "5000", "5000"));
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(m_Conn.m_Send.m_MaxSpeedLimit, 1000);
    ASSERT_EQ(m_Conn.m_Match.m_RegExpResults->GetCount(), 1u);
    // the kept result is used as long as subject and pattern stay: poison it
    sRegExpKey key{CFakeShaperConnection::Wide(m_Conn.m_Url, false),
                   CQelString::Utf8ToUnicode("*.iso", false)};
    ASSERT_EQ(m_Conn.m_Match.m_RegExpResults->Add(key, 0, 1), 0);
    m_Conn.m_Send.SetMaxSpeedLimit(-1, -1);
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(m_Conn.m_Send.m_MaxSpeedLimit, -1) << "the kept result was not taken";
    // a new URL is matched afresh; the old result goes at the end of that pass
    m_Conn.m_Url = "http://example.com/b.iso";
    Pass(m_Conn, m_SendP);
    EXPECT_EQ(m_Conn.m_Send.m_MaxSpeedLimit, 1000);
    EXPECT_EQ(m_Conn.m_Match.m_RegExpResults->GetCount(), 1u);
    EXPECT_NE(m_Conn.m_Match.m_RegExpResults->Find(key), 0);
}

// The shaper trees ask every connection of a shaper with conditions once a
// second; time() > 5 with SetConnectionSpeedLimit sets the limit from the
// sixth second on.
TEST_F(ShaperPassTest, TreesApplyConditionsOncePerSecondToEveryConnection) {
    Add(m_SendP, ConditionElement("time() > 5", "SetConnectionSpeedLimit", "100000", "unchanged"));
    Add(m_RecvP, ConditionElement("setvar(recv_side, 1)", nullptr));
    std::vector<CFakeShaperConnection*> all{&m_Conn};
    for (int i = 0; i < 50; ++i) {
        m_Conns.push_back(std::make_unique<CFakeShaperConnection>());
        Attach(*m_Conns.back(), m_SendP, m_RecvP);
        all.push_back(m_Conns.back().get());
    }
    for (CFakeShaperConnection* c : all)
        c->m_OnAttach = [this, c](CQelTcpShaper* node) {
            c->Second(1000, 1000);
            ApplyShaperConditions(*c, node, m_Trees);
        };
    for (int second = 1; second <= 8; ++second) {
        for (int tick = 0; tick < 5; ++tick)
            m_Trees.Tick();
        for (CFakeShaperConnection* c : all) {
            ASSERT_EQ(c->m_Asked, second) << "asked once a second although both shapers have conditions";
            ASSERT_EQ(c->m_Send.m_MaxSpeedLimit, second > 5 ? 20000 : -1) << "second " << second;
        }
    }
    EXPECT_EQ(Var("recv_side"), 0) << "only the first shaper reached is evaluated";
    for (auto& c : m_Conns) {
        m_SendP->RemoveConnection(&c->m_Send);
        m_RecvP->RemoveConnection(&c->m_Recv);
    }
}

TEST_F(ShaperPassTest, WithoutAContextBlankTextsAreFalseAndOthersFail) {
    CQelShaperTrees bare;
    Add(m_SendP, ConditionElement("  ", "SetConnectionSpeedLimit", "100", "100"));
    Add(m_SendP, ConditionElement("true", "SetConnectionSpeedLimit", "100", "100"));
    ApplyShaperConditions(m_Conn, m_SendP, nullptr, &bare);
    EXPECT_EQ(m_Conn.m_Send.m_MaxSpeedLimit, -1);
    ASSERT_EQ(CLogCapture::Lines().size(), 1u);
    EXPECT_NE(CLogCapture::Lines()[0].find("unexpected result type(-1)"), std::string::npos);
}

} // namespace

namespace {

// Two identical worlds, one remembering shaper-wide limits within the pass
// and one applying every limit in full, must end every pass with the same
// limit on every link.
struct SWorld {
    explicit SWorld(bool memo, uint32_t seed) {
        ctx = ShaperArithmetics::Install(trees);
        ctx->m_Functions.m_pTickSource = FakeTicks;
        ctx->m_LimitMemo.m_Enabled = memo;
        send = new CQelTcpShaper(CQelString("p"), 1.0, -1);
        recv = new CQelTcpShaper(CQelString("p"), 1.0, -1);
        trees.m_pSendRoot->AddChild(send);
        trees.m_pRecvRoot->AddChild(recv);
        child = new CQelTcpShaper(CQelString("c"), 1.0, -1);
        send->AddChild(child);
        struct SCond {
            const char *m_Text, *m_Type, *m_Send, *m_Recv;
        } conds[] = {
            {"url(\"*.iso\")", "SetConnectionSpeedLimit", "20000", "30000"},
            {"host(\"a*\")", "SetShaperConnectionsSpeedLimit", "40000", "unchanged"},
            {"url(\"*.rar\")", "RecursiveSetConnectionSpeedLimit", "50000", "60000"},
            {"host(\"b*\")", "SetConnectionSpeedLimit", "unlimited", "70000"},
            {"url(\"*x*\")", "SetShaperConnectionsSpeedLimit", "80000", "90000"},
            {"host(\"*c\")", "SetShaperConnectionsSpeedLimit", "40000", "unchanged"},
        };
        CQelDListAD<CQelTcpShaper::Condition> list;
        for (const SCond& c : conds)
            list.AddTail(new CZTTcpShapersCondition(ConditionElement(c.m_Text, c.m_Type, c.m_Send, c.m_Recv),
                                                    nullptr, nullptr, 0));
        send->SetConditions(list, true);
        std::mt19937 rnd(seed);
        for (int i = 0; i < 80; ++i) {
            conns.push_back(std::make_unique<CFakeShaperConnection>());
            CFakeShaperConnection& c = *conns.back();
            (i < 60 ? send : child)->AddConnection(&c.m_Send);
            recv->AddConnection(&c.m_Recv);
            if (rnd() % 10 == 0)
                c.m_Send.SetMaxSpeedLimit(1000, 1);
        }
    }
    void Shuffle(uint32_t seed) {
        static const char* const urls[] = {"a.iso", "b.rar", "x", "ax.iso", "plain", "c.rar"};
        static const char* const hosts[] = {"abc", "bcd", "cc", "b", "zzz", "ac"};
        std::mt19937 rnd(seed);
        for (auto& c : conns) {
            c->m_Url = urls[rnd() % 6];
            c->m_Host = hosts[rnd() % 6];
        }
    }
    void Pass() {
        for (int i = 0; i < 60; ++i)
            ApplyShaperConditions(*conns[size_t(i)], send, trees);
    }
    std::vector<int32_t> Limits() const {
        std::vector<int32_t> out;
        for (auto& c : conns) {
            out.push_back(c->m_Send.m_MaxSpeedLimit);
            out.push_back(c->m_Recv.m_MaxSpeedLimit);
        }
        return out;
    }
    CQelShaperTrees trees;
    ShaperArithmetics* ctx;
    CQelTcpShaper *send, *recv, *child;
    std::vector<std::unique_ptr<CFakeShaperConnection>> conns;
};

TEST(ShaperLimitMemo, RememberedShaperWideLimitsEndAsFullApplications) {
    CLogCapture log;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        SWorld remembered(true, seed), full(false, seed);
        for (int round = 0; round < 4; ++round) {
            remembered.Shuffle(seed * 100 + round);
            full.Shuffle(seed * 100 + round);
            remembered.Pass();
            full.Pass();
            ASSERT_EQ(remembered.Limits(), full.Limits()) << "round " << round;
        }
        EXPECT_GT(remembered.ctx->m_LimitMemo.m_nRepaired, 0);
        EXPECT_EQ(full.ctx->m_LimitMemo.m_nRepaired, 0);
    }
}

} // namespace
