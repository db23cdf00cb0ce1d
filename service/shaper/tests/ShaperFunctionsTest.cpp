// The shaper functions and value names against a fake connection, fake rule
// counters and a fake clock, evaluated through the one expression context.

#include "service/shaper/ShaperFunctions.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/net/QelShaperTrees.h"
#include "service/shaper/ShaperArithmetics.h"
#include "service/shaper/tests/FakeShaperConnection.h"

namespace {

using Expr = CArithmeticExpression;

class ShaperFunctionsTest : public ::testing::Test {
protected:
    ShaperFunctionsTest() {
        m_Ctx.m_Functions.m_pTickSource = FakeTicks;
        m_Ctx.m_Functions.m_pRuleCounters = &m_Counters;
        m_Ctx.m_Functions.m_pConnection = &m_Conn;
        // send root > a > b (with two children c, d); the connection's send link on b
        m_A = new CQelTcpShaper(CQelString("a"), 1.0, -1);
        m_B = new CQelTcpShaper(CQelString("b"), 1.0, -1);
        m_Trees.m_pSendRoot->AddChild(m_A);
        m_A->AddChild(m_B);
        m_B->AddChild(new CQelTcpShaper(CQelString("c"), 1.0, -1));
        m_B->AddChild(new CQelTcpShaper(CQelString("d"), 1.0, -1));
        m_RecvB = new CQelTcpShaper(CQelString("b"), 1.0, -1);
        m_Trees.m_pRecvRoot->AddChild(m_RecvB);
        m_B->AddConnection(&m_Conn.m_Send);
        m_RecvB->AddConnection(&m_Conn.m_Recv);
        m_B->FirstChild()->AddConnection(&m_Other.m_Send);
    }

    // The value of a text: "i:n", "b:0|1", "k:0|1" (break), or "e:message".
    std::string Eval(const std::string& text) {
        int64_t v = 0;
        bool b = false;
        try {
            int32_t code = m_Ctx.m_Expression.Calculate(CQelString(text.c_str()), &v, &b, 4096);
            switch (code) {
            case eArithInteger:
                return "i:" + std::to_string(v);
            case eArithBool:
                return std::string("b:") + (b ? "1" : "0");
            case eArithBreak:
                return std::string("k:") + (b ? "1" : "0");
            default:
                return "code:" + std::to_string(code);
            }
        } catch (const Expr::sCalkFuncErr& e) {
            return "e:" + std::string(e.m_Message.View());
        }
    }

    CLogCapture m_Log;
    CQelShaperTrees m_Trees;
    CQelTcpShaper *m_A, *m_B, *m_RecvB;
    CFakeShaperConnection m_Conn, m_Other;
    CFakeRuleCounters m_Counters;
    ShaperArithmetics m_Ctx;
};

TEST_F(ShaperFunctionsTest, ValueNames) {
    EXPECT_EQ(Eval("true"), "b:1");
    EXPECT_EQ(Eval("FALSE"), "b:0");
    EXPECT_EQ(Eval("break"), "k:1");
    EXPECT_EQ(Eval("unlimited"), "i:-1");
    EXPECT_EQ(Eval("unchanged"), "i:-2");
    EXPECT_EQ(Eval("true ? unlimited : unchanged"), "i:-1");
    EXPECT_EQ(Eval("false ? unlimited : unchanged"), "i:-2");
}

TEST_F(ShaperFunctionsTest, StartUpListsTheNames) {
    CLogCapture log;
    ShaperArithmetics ctx;
    std::string all;
    for (const std::string& l : CLogCapture::Lines())
        all += l;
    EXPECT_EQ(
        all.rfind("Shapers functions with arguments list:\n 1. ruleconnections\n 2. shaperconnections\n", 0),
        0u);
    EXPECT_NE(all.find("16. setvar\n\nShapers functions with out of arguments list:\n 1. false\n"),
              std::string::npos);
    EXPECT_NE(all.find(" 5. unchanged\n\n"), std::string::npos);
}

TEST_F(ShaperFunctionsTest, VariablesAreSharedAndKeptByTheirExactName) {
    EXPECT_EQ(Eval("getvar(v1)"), "i:0");
    EXPECT_EQ(Eval("getvar()"), "i:0");
    EXPECT_EQ(Eval("setvar(v1, 2+3)"), "b:1");
    EXPECT_EQ(Eval("getvar(v1)"), "i:5");
    EXPECT_EQ(Eval("getvar(V1)"), "i:0");
    EXPECT_EQ(Eval("setvar(v1, true)"), "b:1");
    EXPECT_EQ(Eval("getvar(v1)"), "b:1");
    EXPECT_EQ(Eval("setvar(v1, break)"), "b:1");
    EXPECT_EQ(Eval("getvar(v1)"), "k:1");
    EXPECT_EQ(Eval("setvar(v1)"), "b:0");
    EXPECT_EQ(Eval("getvar(v1)"), "k:1") << "one argument keeps the value";
    EXPECT_EQ(Eval("setvar(v1, 1 / 0)"), "b:0");
    EXPECT_EQ(Eval("getvar(v1)"), "i:0") << "a failed setvar removes the variable";
    EXPECT_EQ(Eval("setvar(v2 , 1)"), "b:1");
    EXPECT_EQ(Eval("getvar(v2)"), "i:0") << "the name keeps its trailing blank";
    EXPECT_EQ(Eval("getvar(v2 )"), "i:1");
    EXPECT_EQ(Eval("setvar(v3, getvar(v2 ) + 1) && getvar(v3) == 2"), "b:1");
    // variables do not depend on the connection
    m_Ctx.m_Functions.m_pConnection = &m_Other;
    EXPECT_EQ(Eval("getvar(v3)"), "i:2");
}

TEST_F(ShaperFunctionsTest, ArgumentsNestedTooDeeplyFailInsteadOfExhaustingTheStack) {
    std::string text = "1";
    for (int i = 0; i < 5000; ++i)
        text = "printf(" + text + ")";
    EXPECT_EQ(Eval(text), "e:expression nested too deeply");
    text = "1";
    for (int i = 0; i < 5000; ++i)
        text = "setvar(deep, " + text + ")";
    // the setvar below the limit fails and yields false; the ones above store what they got
    EXPECT_EQ(Eval(text), "b:1");
    EXPECT_EQ(Eval("getvar(deep)"), "b:1");
    EXPECT_EQ(Eval("setvar(deep, setvar(deep2, 1 + 1))"), "b:1");
    EXPECT_EQ(Eval("getvar(deep2)"), "i:2");
}

TEST_F(ShaperFunctionsTest, CountersOfRulesShapersAndChildren) {
    m_Counters.m_Rules["web"] = {7, 3};
    m_Counters.m_Rules["mail"] = {2, 1};
    EXPECT_EQ(Eval("ruleconnections(web)"), "i:7");
    EXPECT_EQ(Eval("ruleconnections(web,mail,none)"), "i:9");
    EXPECT_EQ(Eval("ruleconnections(web ,mail)"), "i:2") << "a trailing blank names another rule";
    EXPECT_EQ(Eval("ruleusers(web,mail)"), "i:4");
    EXPECT_EQ(Eval("ruleuserscount(web)"), "i:3");
    m_Ctx.m_Functions.m_pRuleCounters = nullptr;
    EXPECT_EQ(Eval("ruleconnections(web)"), "i:0");

    EXPECT_EQ(Eval("shaperconnections()"), "i:1");
    EXPECT_EQ(Eval("shaperconnections(Recursive)"), "i:2");
    EXPECT_EQ(Eval("shaperconnections(recursive )"), "i:1");
    // children count when connections hang below them: c under b, b under a, a under the root
    EXPECT_EQ(Eval("shaper_children_count(0)"), "i:1");
    EXPECT_EQ(Eval("shaper_children_count(0, 1)"), "i:2");
    EXPECT_EQ(Eval("shaperchildrencount(2)"), "i:1");
    EXPECT_EQ(Eval("shaperchildrencount(9)"), "i:0") << "above the root";
    EXPECT_EQ(Eval("shaper_children_count(x, -1, 1+1)"), "i:0");
    // crossed links: the send tree shaper is the receive link's
    m_Conn.m_Order = 0;
    EXPECT_EQ(Eval("shaper_children_count(0)"), "i:0");
    EXPECT_EQ(Eval("shaperconnections()"), "i:1");
}

TEST_F(ShaperFunctionsTest, ConnectionFunctionsWithoutAConnectionGiveMinusOne) {
    m_Ctx.m_Functions.m_pConnection = nullptr;
    for (const char* f :
         {"ruleconnections(a)", "shaperconnections()", "time()", "v(send)", "traffic(send)", "url(x)",
          "host(x)", "ruleuserscount(a)", "ruleusers(a)", "shaper_children_count(0)",
          "shaperchildrencount(0)", "getvar(a)", "setvar(a, 1)", "test(1)"})
        EXPECT_EQ(Eval(f), "i:-1") << f;
    m_Ctx.m_Functions.m_pConnection = &m_Conn;
    EXPECT_EQ(Eval("test(1)"), "i:-1");
}

TEST_F(ShaperFunctionsTest, UrlAndHostMatchWildcardsWithCaseOptions) {
    m_Conn.m_Url = "http://Example.com/Files/Big.ISO";
    m_Conn.m_Host = "Example.com";
    EXPECT_EQ(Eval("url(\"*.iso\")"), "b:0");
    EXPECT_EQ(Eval("url(InCaseSensitive, \"*.iso\")"), "b:1");
    EXPECT_EQ(Eval("url(InCaseSensitive, CaseSensitive, \"*.iso\")"), "b:0");
    EXPECT_EQ(Eval("url(\"*.rar\", \"*.ISO\")"), "b:1");
    EXPECT_EQ(Eval("url( *Files* )"), "b:1");
    EXPECT_EQ(Eval("host(Example.com)"), "b:1");
    EXPECT_EQ(Eval("host(example.com)"), "b:0");
    EXPECT_EQ(Eval("host(incasesensitive, EXAMPLE.COM)"), "b:1");
    EXPECT_EQ(Eval("host(?xample.co?)"), "b:1");
    EXPECT_EQ(Eval("host()"), "b:0");
    m_Conn.m_Host = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd1\x80\xd1\x84"; // a Cyrillic name
    EXPECT_EQ(Eval("host(\"??????.??\")"), "b:1");
    // a connection whose filter never recorded a URL matches against the empty text
    m_Other.m_Url = CQelString();
    m_Ctx.m_Functions.m_pConnection = &m_Other;
    EXPECT_EQ(Eval("url(\"*\")"), "b:1");
    EXPECT_EQ(Eval("url(\"?*\")"), "b:0");
}

TEST_F(ShaperFunctionsTest, TimeRateAndTrafficReadTheChosenHistories) {
    // 10 seconds: 1000 bytes sent and 200 received per second
    for (int i = 0; i < 10; ++i)
        m_Conn.Second(1000, 200);
    EXPECT_EQ(Eval("time()"), "i:10");
    EXPECT_EQ(Eval("time(connection)"), "i:10");
    EXPECT_EQ(Eval("traffic(Connection, Recv, 120s)"), "i:2000");
    EXPECT_EQ(Eval("traffic(connection, 120s)"), "i:0") << "no direction named";
    EXPECT_EQ(Eval("traffic(connection, send)"), "i:10000");
    EXPECT_EQ(Eval("traffic(send+recv)"), "i:12000");
    EXPECT_EQ(Eval("traffic(send, recv, 5s)"), "i:6000");
    EXPECT_EQ(Eval("traffic(send, 3x)"), "i:10000") << "a window with another letter is dropped";
    EXPECT_EQ(Eval("traffic(send, 0s)"), "i:0");
    EXPECT_EQ(Eval("v(Connection, Recv, 120s)"), "i:200");
    EXPECT_EQ(Eval("v(send)"), "i:" + std::to_string(m_Conn.m_History.Level(2, 0)->GetAverage(-1)));
    EXPECT_EQ(Eval("v(send, 4s)"), "i:1000");
    EXPECT_EQ(Eval("v(send, 1 m)"), "i:0") << "no minute sample yet";
    EXPECT_EQ(Eval("traffic(send )"), "i:0") << "options are not trimmed";
    // crossed links: the bytes the socket receives are under the send root
    m_Conn.m_Order = 0;
    EXPECT_EQ(Eval("traffic(send)"), "i:2000");
    m_Conn.m_Order = 1;
    // a move restarts the since-attached histories only
    m_Conn.RestartSinceAttachedHistory();
    m_Conn.Second(1000, 200);
    m_Conn.Second(1000, 200);
    EXPECT_EQ(Eval("time()"), "i:2");
    EXPECT_EQ(Eval("time(connection)"), "i:12");
    EXPECT_EQ(Eval("traffic(send)"), "i:2000");
    EXPECT_EQ(Eval("traffic(send, connection)"), "i:12000");
    // a window longer than the history holds is cut to it
    for (int i = 0; i < 300; ++i)
        m_Conn.Second(1, 0);
    EXPECT_EQ(Eval("traffic(send, connection, 300s)"), "i:120");
    EXPECT_EQ(Eval("traffic(send, connection, 2m)"),
              "i:" + std::to_string(m_Conn.m_History.Level(0, 1)->GetDelta(2)));
    // the shaper's own history
    m_B->m_History[0]->Push(500);
    m_B->m_History[0]->Push(1500);
    EXPECT_EQ(Eval("time(allshaperconnectionsrecursive)"), "i:2");
    EXPECT_EQ(Eval("traffic(allshaperconnectionsrecursive, send)"), "i:1500");
    EXPECT_EQ(Eval("v(allshaperconnectionsrecursive, send, 1s)"), "i:1000");
    EXPECT_EQ(Eval("traffic(allshaperconnectionsrecursive, recv)"), "i:0");
    // no histories, or no shapers
    m_Other.m_History.Delete();
    m_Ctx.m_Functions.m_pConnection = &m_Other;
    EXPECT_EQ(Eval("time()"), "i:0");
    EXPECT_EQ(Eval("traffic(send)"), "i:0");
    m_Conn.m_Order = -1;
    m_Ctx.m_Functions.m_pConnection = &m_Conn;
    EXPECT_EQ(Eval("time(allshaperconnectionsrecursive)"), "i:0");
}

TEST_F(ShaperFunctionsTest, PrintfFormatsValuesIntoTheLogWithinItsWindow) {
    g_FakeTicks = 1000000;
    auto last = [] { return CLogCapture::Lines().empty() ? std::string() : CLogCapture::Lines().back(); };
    EXPECT_EQ(Eval("printf(\"a=%1 b=%2\", 1+2)"), "b:1");
    EXPECT_EQ(last(), "a=3 b=%2\n");
    EXPECT_EQ(Eval("printf(\"50% of %1\", 7)"), "b:1");
    EXPECT_EQ(last(), "50% of 7\n");
    EXPECT_EQ(Eval("printf(1, true)"), "b:1");
    EXPECT_EQ(last(), "1 true\n");
    EXPECT_EQ(Eval("printf(\"%2%1\\n%3\\r!\", break, unlimited, ())"), "b:1");
    EXPECT_EQ(last(), "-1true\nerror(-1)!\n");
    EXPECT_EQ(Eval("printf(\"%12 %0\", 5)"), "b:1");
    EXPECT_EQ(last(), "%12 %0\n");
    EXPECT_EQ(Eval("printf(1 / 0)"), "e:operator '/' : division by zero at position 3");
    size_t lines = CLogCapture::Lines().size();
    g_FakeTicks += 600; // past the first 500 ms of the window
    EXPECT_EQ(Eval("printf(2)"), "b:1");
    EXPECT_EQ(CLogCapture::Lines().size(), lines);
    EXPECT_EQ(Eval("forcedprintf(3)"), "b:1");
    EXPECT_EQ(last(), "3\n");
    g_FakeTicks += 10000; // a new window
    EXPECT_EQ(Eval("printf(4)"), "b:1");
    EXPECT_EQ(last(), "4\n");
    // in check mode nothing is written and the answer is boolean
    lines = CLogCapture::Lines().size();
    EXPECT_EQ(Eval("false && printf(5)"), "b:0");
    EXPECT_EQ(Eval("true || forcedprintf(5)"), "b:1");
    EXPECT_EQ(CLogCapture::Lines().size(), lines);
}

TEST_F(ShaperFunctionsTest, CheckModeAnswersIntegerForConnectionFunctions) {
    EXPECT_EQ(Eval("false && host(x)"), "e:operator '&&' for not boolean data at position 7");
    EXPECT_EQ(Eval("false && host(x) == 1"), "b:0");
    EXPECT_EQ(Eval("false && ruleconnections(x) > 0"), "b:0");
    EXPECT_EQ(Eval("true || url(x)"), "e:operator '||' for not boolean data at position 6");
    EXPECT_EQ(Eval("true || true"), "b:1");
    EXPECT_EQ(Eval("0 ? setvar(w, 1) : 2"), "i:2");
    EXPECT_EQ(Eval("getvar(w)"), "i:0") << "the branch not taken did no work";
}

} // namespace
