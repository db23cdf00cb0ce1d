#include "foundation/net/QelShaperTrees.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/net/QelConnectionInTimeCharacteristics.h"
#include <vector>

namespace {

// One top node under a root with up to three connections: their limits (bytes
// per second, -1 none), weights and the bytes they used in the tick that
// ended; the expected quota and guaranteed part per tick.
struct ConnSpec {
    int32_t limit;
    double weight;
    int32_t used;
    int32_t quota;
    int32_t guaranteed;
};
struct DistributionCase {
    const char* name;
    int32_t topMaximum;
    std::vector<ConnSpec> conns;
};

TEST(ShaperDistribution, SingleNodeTable) {
    const DistributionCase cases[] = {
        {"two equal busy connections", 100000, {{-1, 1, 10000, 10000, 10000}, {-1, 1, 10000, 10000, 10000}}},
        {"idle connection leaves its share to the busy one",
         100000,
         {{-1, 1, 10000, 20000, 20000}, {-1, 1, 0, 10000, 10000}}},
        {"limited connection saturates at its limit",
         100000,
         {{1000, 1, 200, 200, 200}, {-1, 1, 15000, 19800, 19800}}},
        {"weights split the node", 150000, {{-1, 2, 20000, 20000, 20000}, {-1, 1, 10000, 10000, 10000}}},
        {"one connection takes the node", 50000, {{-1, 1, 10000, 10000, 10000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQelTcpShaper root(CQelString("send"), 1.0, -1);
        CQelTcpShaper top(CQelString("top"), 1.0, c.topMaximum);
        root.AddChild(&top);
        std::vector<std::unique_ptr<CQelTcpLLShaper>> conns;
        for (const auto& s : c.conns) {
            conns.push_back(std::make_unique<CQelTcpLLShaper>());
            conns.back()->SetMaxSpeedLimit(s.limit, 0);
            conns.back()->m_Weight = s.weight;
            top.AddConnection(conns.back().get());
            conns.back()->m_nUsed = s.used;
        }
        CQelShaperTrees::Distribute(&top);
        for (size_t i = 0; i < conns.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(conns[i]->m_nQuota, c.conns[i].quota);
            EXPECT_EQ(conns[i]->m_nGuaranteed, c.conns[i].guaranteed);
        }
        for (auto& p : conns)
            top.RemoveConnection(p.get());
    }
}

// A child whose maximum is below its weighted share keeps its maximum; the
// surplus reaches its sibling.
TEST(ShaperDistribution, SaturatedChildPassesSurplusToSibling) {
    CQelTcpShaper root(CQelString("send"), 1.0, -1);
    CQelTcpShaper top(CQelString("top"), 1.0, 100000);    // 20000 per tick
    CQelTcpShaper small(CQelString("small"), 1.0, 10000); // 2000 per tick
    CQelTcpShaper big(CQelString("big"), 1.0, -1);
    root.AddChild(&top);
    top.AddChild(&small);
    top.AddChild(&big);
    CQelTcpLLShaper a, b;
    small.AddConnection(&a);
    big.AddConnection(&b);
    a.m_nUsed = 2000;
    b.m_nUsed = 18000;
    CQelShaperTrees::Distribute(&top);
    EXPECT_EQ(a.m_nQuota, 2000);
    EXPECT_EQ(b.m_nQuota, 18000);
    small.RemoveConnection(&a);
    big.RemoveConnection(&b);
}

class FakeClient : public CQelShaperClient {
public:
    void OnShaperSignal() override { m_nSignals++; }
    void OnShaperAttach(CQelTcpShaper* node) override {
        m_nAttach++;
        m_pLast = node;
    }
    int m_nSignals = 0;
    int m_nAttach = 0;
    CQelTcpShaper* m_pLast = nullptr;
};

TEST(ShaperTrees, TicksRefillBanksRollSecondsAndCallAttachHooksOncePerSecond) {
    CQelShaperTrees trees;
    auto* web = new CQelTcpShaper(CQelString("web"), 1.0, 100000);
    trees.m_pSendRoot->AddChild(web);
    CQelDListAD<CQelTcpShaper::Condition> conds;
    conds.AddTail(new CQelTcpShaper::Condition);
    web->SetConditions(conds, true);
    FakeClient client;
    CQelTcpLLShaper s(&client);
    web->AddConnection(&s);

    int32_t got = s.GetAllowed(30000);
    EXPECT_EQ(got, 1) << "a new connection starts with a quota of 1";
    s.OnTransferred(got);
    s.Reset();
    for (int tick = 0; tick < 10; tick++) {
        int32_t n = s.GetAllowed(3000);
        s.OnTransferred(n);
        s.Reset();
        trees.Tick();
        EXPECT_TRUE(s.IsSignalled());
    }
    EXPECT_EQ(trees.m_nSecond, 2);
    EXPECT_EQ(client.m_nAttach, 2);
    EXPECT_EQ(client.m_pLast, web);
    EXPECT_EQ(client.m_nSignals, 10) << "one wake per tick on a lowered signal";
    EXPECT_EQ(web->m_Bank, 20000);
    EXPECT_EQ(s.m_nLastSecond, 5 * 3000);
    EXPECT_EQ(web->m_nLastSecond, 5 * 3000);
    ASSERT_NE(web->m_History[0], nullptr);
    EXPECT_EQ(web->m_History[0]->GetCount(), 2);
    web->RemoveConnection(&s);
}

// Conditions may move a connection to another node from inside its hook;
// the walk over the node's connections goes on with the one after it.
TEST(ShaperTrees, AttachHooksMayMoveTheirConnectionToAnotherNode) {
    CQelShaperTrees trees;
    auto* from = new CQelTcpShaper(CQelString("from"), 1.0, -1);
    auto* to = new CQelTcpShaper(CQelString("to"), 1.0, -1);
    trees.m_pSendRoot->AddChild(from);
    trees.m_pSendRoot->AddChild(to);
    CQelDListAD<CQelTcpShaper::Condition> conds;
    conds.AddTail(new CQelTcpShaper::Condition);
    from->SetConditions(conds, true);
    struct Mover : CQelShaperClient {
        void OnShaperAttach(CQelTcpShaper* node) override {
            m_nAttach++;
            node->RemoveConnection(m_pLink);
            m_pTo->AddConnection(m_pLink);
        }
        CQelTcpLLShaper* m_pLink = nullptr;
        CQelTcpShaper* m_pTo = nullptr;
        int m_nAttach = 0;
    } movers[3];
    CQelTcpLLShaper links[3] = {CQelTcpLLShaper(&movers[0]), CQelTcpLLShaper(&movers[1]),
                                CQelTcpLLShaper(&movers[2])};
    for (int i = 0; i < 3; i++) {
        movers[i].m_pLink = &links[i];
        movers[i].m_pTo = to;
        from->AddConnection(&links[i]);
    }
    for (int tick = 0; tick < 5; tick++)
        trees.Tick();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(movers[i].m_nAttach, 1) << i;
        EXPECT_EQ(links[i].m_Shaper, to) << i;
    }
    EXPECT_EQ(from->GetConnectionsCount(false), 0);
    EXPECT_EQ(to->GetConnectionsCount(false), 3);
    for (auto& l : links)
        to->RemoveConnection(&l);
}

TEST(ShaperTrees, OverUseIsPaidBackInTheNextTick) {
    CQelShaperTrees trees;
    auto* web = new CQelTcpShaper(CQelString("web"), 1.0, 10000); // 2000 per tick
    trees.m_pSendRoot->AddChild(web);
    CQelTcpLLShaper s;
    web->AddConnection(&s);
    s.OnTransferred(2500);
    trees.Tick();
    EXPECT_EQ(web->m_Bank, 2000 - 500);
    trees.Tick();
    EXPECT_EQ(web->m_Bank, 2000);
    web->RemoveConnection(&s);
}

TEST(ShaperTrees, ShuffleDrawsEveryOrder) {
    CQelShaperTrees trees;
    trees.SeedShuffle(1);
    struct OrderClient : CQelShaperClient {
        std::vector<int>* order;
        int id;
        void OnShaperSignal() override { order->push_back(id); }
    };
    std::vector<int> order;
    OrderClient clients[3];
    std::vector<std::unique_ptr<CQelTcpLLShaper>> conns;
    for (int i = 0; i < 3; i++) {
        clients[i].order = &order;
        clients[i].id = i;
        conns.push_back(std::make_unique<CQelTcpLLShaper>(&clients[i]));
        trees.m_pDefaultSend->AddConnection(conns.back().get());
    }
    int firsts[3] = {};
    for (int tick = 0; tick < 60; tick++) {
        order.clear();
        for (auto& c : conns)
            c->Reset();
        trees.Tick();
        ASSERT_EQ(order.size(), 3u);
        firsts[order[0]]++;
    }
    for (int i = 0; i < 3; i++)
        EXPECT_GT(firsts[i], 5) << "connection " << i << " should go first in a fair share of ticks";
    for (auto& c : conns)
        trees.m_pDefaultSend->RemoveConnection(c.get());
}

TEST(ShaperTrees, GridWaitRunsLateTicksBackToBack) {
    struct Case {
        uint32_t t, now, wait;
    };
    const Case cases[] = {
        {1000, 1000, 200},
        {1000, 1150, 50},
        {1000, 1200, 0},
        {1000, 1700, 0},
        {0xFFFFFF00u, 0xFFFFFF00u, 200},
        {0xFFFFFFF0u, 0x00000010u, 168}, // across the wrap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        EXPECT_EQ(CQelShaperTrees::GridWait(c.t, c.now), c.wait);
    }
    // 700 ms late: three ticks run at once, then the grid is reached
    uint32_t t = 1000, now = 1900;
    int immediate = 0;
    while (CQelShaperTrees::GridWait(t, now) == 0) {
        immediate++;
        t += 200;
    }
    EXPECT_EQ(immediate, 4);
    EXPECT_EQ(CQelShaperTrees::GridWait(t, now), 100u);
}

TEST(ShaperTrees, FindShaperByPathWithTemplates) {
    CQelShaperTrees trees;
    auto* web = new CQelTcpShaper(CQelString("web"), 1.0, -1);
    trees.m_pSendRoot->AddChild(web);
    auto* tmpl = new CQelTcpShaper(CQelString(), -2, 1.0, 5000);
    web->AddChild(tmpl);
    tmpl->AddChild(new CQelTcpShaper(CQelString("mail"), 1.0, 1000));
    const CQelString userPath("web\x01\x02\x01mail", 10);
    const CQelString webPath("web");
    EXPECT_EQ(trees.FindShaper(webPath, 0, 0, trees.m_pSendRoot, false), web);
    EXPECT_EQ(trees.FindShaper(userPath, 0, 7, trees.m_pSendRoot, false), nullptr) << "no create";
    CQelTcpShaper* mail = trees.FindShaper(userPath, 0, 7, trees.m_pSendRoot, true);
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->GetFullName(), "send.web.auto(7).mail");
    EXPECT_EQ(trees.FindShaper(userPath, 0, 7, trees.m_pSendRoot, false), mail);
    EXPECT_EQ(trees.FindShaper(CQelString("nothing"), 0, 7, trees.m_pSendRoot, true), nullptr);
    EXPECT_EQ(trees.FindShaper(userPath, 0, 7, nullptr, true), nullptr);
    // a user segment under a node with neither the user nor a template
    const CQelString bare("\x02", 1);
    EXPECT_EQ(trees.FindShaper(bare, 0, 9, trees.m_pRecvRoot, true), nullptr);

    CQelTcpShaper *send = nullptr, *recv = nullptr;
    trees.GetShaperPair(webPath, 0, &send, &recv);
    EXPECT_EQ(send, web);
    EXPECT_EQ(recv, nullptr);
}

TEST(ShaperTrees, PurgeKeepsOnlySubtreesWithConnections) {
    CQelShaperTrees trees;
    auto* web = new CQelTcpShaper(CQelString("web"), 1.0, -1);
    auto* idle = new CQelTcpShaper(CQelString("idle"), 1.0, -1);
    trees.m_pSendRoot->AddChild(web);
    trees.m_pSendRoot->AddChild(idle);
    CQelTcpLLShaper s;
    web->AddConnection(&s);
    trees.PurgeShapers();
    ASSERT_NE(trees.m_pSendRoot, nullptr);
    EXPECT_EQ(trees.m_pSendRoot->FindChildByName(CQelString("web")), web);
    EXPECT_EQ(trees.m_pSendRoot->FindChildByName(CQelString("idle")), nullptr);
    EXPECT_EQ(trees.m_pRecvRoot, nullptr);
    web->RemoveConnection(&s);
}

} // namespace
