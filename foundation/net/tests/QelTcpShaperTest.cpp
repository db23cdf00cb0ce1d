#include "foundation/net/QelTcpShaper.h"

#include <gtest/gtest.h>

#include "foundation/net/QelConnectionInTimeCharacteristics.h"
#include "foundation/net/SocketsOutput.h"

#include <string>

namespace {

TEST(TcpShaper, PerTickSpeedsTable) {
    struct Case {
        int32_t maximum;
        int32_t perTick;
    };
    const Case cases[] = {{-1, 429496729}, {3, 1}, {10, 2}, {0, 1}, {100000, 20000}, {2147483647, 429496729}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum);
        CQelTcpShaper n(CQelString("n"), 1.0, c.maximum);
        EXPECT_EQ(n.m_MaxSpeed, c.perTick);
        EXPECT_EQ(n.m_Bank, c.perTick);
    }
}

TEST(TcpShaper, TreeKeysNamesAndCounts) {
    CQelTcpShaper root(CQelString("send"), 1.0, -1);
    CQelTcpShaper web(CQelString("web"), 1.0, 100000);
    CQelTcpShaper user(2, CQelString(), 1.0, 5000, 7);
    CQelTcpShaper sameUser(CQelString(), 7, 1.0, 5000);
    CQelTcpShaper sameName(CQelString("web"), 1.0, 1);
    ASSERT_TRUE(root.AddChild(&web));
    ASSERT_TRUE(web.AddChild(&user));
    EXPECT_FALSE(web.AddChild(&sameUser)) << "second node of user 7";
    EXPECT_FALSE(root.AddChild(&sameName));
    EXPECT_FALSE(root.AddChild(&user)) << "already has a parent";
    EXPECT_EQ(web.FindChildById(7), &user);
    EXPECT_EQ(user.GetFullName(), "send.web.auto(7)");
    EXPECT_EQ(sameUser.GetFullName(), "user(7)");

    CQelTcpLLShaper a, b;
    ASSERT_TRUE(user.AddConnection(&a));
    EXPECT_FALSE(web.AddConnection(&a));
    ASSERT_TRUE(web.AddConnection(&b));
    EXPECT_EQ(root.GetConnectionsCount(true), 2);
    EXPECT_EQ(root.GetConnectionsCount(false), 0);
    EXPECT_EQ(root.GetChildrenCount(), 1);
    EXPECT_EQ(web.GetChildrenCount(), 1);
    EXPECT_FALSE(web.RemoveConnection(&a)) << "attached elsewhere";
    EXPECT_TRUE(user.RemoveConnection(&a));
    EXPECT_EQ(web.GetChildrenCount(), 0);
    EXPECT_EQ(root.GetConnectionsCount(true), 1);
    EXPECT_FALSE(root.RemoveChild(&user));
    EXPECT_TRUE(web.RemoveChild(&user));
    EXPECT_TRUE(web.RemoveConnection(&b));
    EXPECT_EQ(root.GetChildrenCount(), 0);
}

TEST(TcpShaper, NewConnectionsShareTheQuotas) {
    CQelTcpShaper n(CQelString("n"), 1.0, 100000);
    CQelTcpLLShaper a, b, c;
    n.AddConnection(&a);
    EXPECT_EQ(a.m_nQuota, 1);
    EXPECT_EQ(a.m_nGuaranteed, 1);
    a.m_nQuota = a.m_nGuaranteed = a.m_nReserved = 9000;
    n.AddConnection(&b);
    EXPECT_EQ(a.m_nQuota, 4500);
    EXPECT_EQ(b.m_nQuota, 4500);
    n.AddConnection(&c);
    EXPECT_EQ(a.m_nQuota, 3000);
    EXPECT_EQ(b.m_nQuota, 3000);
    EXPECT_EQ(c.m_nQuota, 3000);
}

// Each row: node and ancestor banks, the connection's figures, the want, the answer.
TEST(TcpShaper, GetAllowedTable) {
    struct Case {
        const char* name;
        bool attached;
        int32_t bank, parentBank;
        int32_t limit, used, quota, guaranteed;
        int32_t wanted;
        int32_t allowed;
        bool signalled;
    };
    const Case cases[] = {
        {"unattached, unlimited", false, 0, 0, -1, 0, kQelShaperUnlimited, kQelShaperUnlimited, 5000, 5000,
         true},
        {"quota of 0 lets one byte", false, 0, 0, -1, 0, 0, 0, 5000, 1, true},
        {"quota of 0, one byte used", false, 0, 0, -1, 1, 0, 0, 5000, 0, false},
        {"limit less used", false, 0, 0, 200, 150, 1000, 1000, 5000, 50, true},
        {"bank limits", true, 300, 10000, -1, 0, 1000, 0, 5000, 300, true},
        {"ancestor bank limits", true, 10000, 120, -1, 0, 1000, 0, 5000, 120, true},
        {"empty bank gives the guaranteed part", true, 0, 10000, -1, 100, 1000, 400, 5000, 300, true},
        {"negative ancestor bank, no guarantee", true, 500, -50, -1, 0, 1000, 0, 5000, 0, false},
        {"guarantee capped by the want", true, 0, 0, -1, 0, 1000, 800, 10, 10, true},
        {"no want keeps the signal", true, 0, 0, -1, 0, 1000, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQelTcpShaper root(CQelString("send"), 1.0, -1), node(CQelString("n"), 1.0, -1);
        root.AddChild(&node);
        root.m_Bank = c.parentBank;
        node.m_Bank = c.bank;
        CQelTcpLLShaper s;
        if (c.attached)
            node.AddConnection(&s);
        s.m_MaxSpeedLimit = c.limit;
        s.m_nUsed = c.used;
        s.m_nQuota = c.quota;
        s.m_nGuaranteed = c.guaranteed;
        EXPECT_EQ(s.GetAllowed(c.wanted), c.allowed);
        EXPECT_EQ(s.IsSignalled(), c.signalled);
    }
}

TEST(TcpShaper, TransfersAreBookedUpTheTree) {
    CQelTcpShaper root(CQelString("send"), 1.0, -1), node(CQelString("n"), 1.0, 100000);
    root.AddChild(&node);
    CQelTcpLLShaper s;
    node.AddConnection(&s);
    s.OnTransferred(700);
    EXPECT_EQ(s.m_nUsed, 700);
    EXPECT_EQ(node.m_Bank, 20000 - 700);
    EXPECT_EQ(root.m_Bank, 429496729 - 700);
    EXPECT_EQ(node.m_nTickBytes, 700);
    ASSERT_NE(node.m_History[0], nullptr);
    EXPECT_EQ(node.m_History[3]->m_nRunningTotal, 700);
}

TEST(TcpShaper, SpeedLimitsRespectFixedConnections) {
    CQelTcpShaper root(CQelString("r"), 1.0, -1), child(CQelString("c"), 1.0, -1);
    root.AddChild(&child);
    CQelTcpLLShaper free1, fixed, deep;
    root.AddConnection(&free1);
    root.AddConnection(&fixed);
    child.AddConnection(&deep);
    fixed.SetMaxSpeedLimit(5000, 1);
    EXPECT_EQ(fixed.m_MaxSpeedLimit, 1000);
    fixed.SetMaxSpeedLimit(9000, -1);
    EXPECT_EQ(fixed.m_MaxSpeedLimit, 1000) << "fixed limit kept";

    root.SetConnectionSpeedLimit(1000, false);
    EXPECT_EQ(free1.m_MaxSpeedLimit, 200);
    EXPECT_EQ(fixed.m_MaxSpeedLimit, 1000);
    EXPECT_EQ(deep.m_MaxSpeedLimit, -1);
    root.SetConnectionSpeedLimit(-2, true);
    EXPECT_EQ(free1.m_MaxSpeedLimit, 200);
    root.SetConnectionSpeedLimit(2, true);
    EXPECT_EQ(deep.m_MaxSpeedLimit, 1);
    root.SetConnectionSpeedLimit(-1, true);
    EXPECT_EQ(free1.m_MaxSpeedLimit, -1);
    EXPECT_EQ(deep.m_MaxSpeedLimit, -1);
    EXPECT_EQ(fixed.m_MaxSpeedLimit, 1000);
}

struct CountedCondition : CQelTcpShaper::Condition {
    static inline int s_Live = 0;
    int m_Tag;
    explicit CountedCondition(int tag) : m_Tag(tag) { s_Live++; }
    ~CountedCondition() override { s_Live--; }
    Condition* Clone() override { return new CountedCondition(m_Tag); }
};

TEST(TcpShaper, ConditionsAreClonedMovedAndDeleted) {
    {
        CQelTcpShaper a(CQelString("a"), 1.0, -1), b(CQelString("b"), 1.0, -1);
        CQelDListAD<CQelTcpShaper::Condition> list;
        list.AddTail(new CountedCondition(1));
        list.AddTail(new CountedCondition(2));
        a.SetConditions(list, false);
        EXPECT_EQ(a.ConditionCount(), 2);
        EXPECT_EQ(CountedCondition::s_Live, 4);
        b.SetConditions(list, true);
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(b.ConditionCount(), 2);
        a.SetConditions(b.m_Conditions, false);
        EXPECT_EQ(CountedCondition::s_Live, 4);
        EXPECT_EQ(static_cast<CountedCondition*>(a.m_Conditions.GetTail())->m_Tag, 2);
    }
    EXPECT_EQ(CountedCondition::s_Live, 0);
}

TEST(TcpShaper, TemplateCopiesAndSynchronisesUserNodes) {
    CQelTcpShaper root(CQelString("send"), 1.0, -1);
    auto* tmpl = new CQelTcpShaper(CQelString(), -2, 2.0, 50000);
    ASSERT_TRUE(root.AddChild(tmpl));
    tmpl->AddChild(new CQelTcpShaper(CQelString("mail"), 1.0, 1000));
    CQelTcpShaper* u = CQelTcpShaper::CreateUserShaper(&root, 7, tmpl);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->m_Type, 2);
    EXPECT_EQ(u->m_MaxSpeed, 10000);
    ASSERT_NE(u->FindChildByName(CQelString("mail")), nullptr);
    EXPECT_EQ(u->FindChildByName(CQelString("mail"))->GetFullName(), "send.auto(7).mail");

    tmpl->AddChild(new CQelTcpShaper(CQelString("web"), 1.0, 2000));
    tmpl->SetLimits(3.0, 80000);
    EXPECT_EQ(u->m_MaxSpeed, 16000);
    EXPECT_EQ(u->m_Weight, 3.0);
    EXPECT_NE(u->FindChildByName(CQelString("web")), nullptr) << "missing child created";

    CQelTcpShaper* own = new CQelTcpShaper(CQelString(), 8, 1.0, 1000);
    root.AddChild(own);
    tmpl->SetLimits(1.0, 10);
    EXPECT_EQ(own->m_MaxSpeed, 200) << "a user node of type 1 keeps its own speed";
    EXPECT_EQ(u->m_MaxSpeed, 2);

    // free the tree: children before parents
    for (CQelTcpShaper* n : {u, own, tmpl}) {
        while (CQelTcpShaper* c = n->FirstChild())
            delete c;
        delete n;
    }
    EXPECT_EQ(root.FirstChild(), nullptr);
}

void CollectLine(void* context, const CQelString& text) {
    static_cast<std::string*>(context)->append(text.View());
}

// One line per node, parent before children; nothing without an output.
TEST(TcpShaper, DumpWritesOneLinePerNodeThroughTheMessageOutput) {
    CQelTcpShaper root(CQelString("send"), 1.0, -1);
    CQelTcpShaper web(CQelString("web"), 2.5, 100000);
    CQelTcpShaper user(CQelString(), 7, 1.0, 5000);
    ASSERT_TRUE(root.AddChild(&web));
    ASSERT_TRUE(web.AddChild(&user));
    CQelDListAD<CQelTcpShaper::Condition> conditions;
    conditions.AddTail(new CQelTcpShaper::Condition);
    web.SetConditions(conditions, true);
    CQelTcpLLShaper a;
    ASSERT_TRUE(web.AddConnection(&a));
    web.m_nTickBytes = 300;

    QelSetMessageOutput(nullptr, nullptr);
    root.Dump(); // nowhere to write: must not fail
    std::string out;
    QelSetMessageOutput(CollectLine, &out);
    root.Dump();
    QelSetMessageOutput(nullptr, nullptr);
    EXPECT_EQ(out,
              "send type=0, userid=-3, weight=1, maxspeed=2147483645, conditions count = 0, 1 childs, "
              "0 connections, (instant): bank=2147483645, m_V=0\n"
              "send.web type=0, userid=-3, weight=2, maxspeed=100000, conditions count = 1, 1 childs, "
              "1 connections, (instant): bank=100000, m_V=1500\n"
              "send.web.user(7) type=1, userid=7, weight=1, maxspeed=5000, conditions count = 0, 0 childs, "
              "0 connections, (instant): bank=5000, m_V=0\n");
    EXPECT_TRUE(web.RemoveConnection(&a));
    EXPECT_TRUE(web.RemoveChild(&user));
}

} // namespace
