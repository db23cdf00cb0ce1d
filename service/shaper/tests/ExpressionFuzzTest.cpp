// A mutation fuzz run of Calculate: texts grown from the language's examples
// by inserting, deleting, duplicating and splicing bytes are parsed and
// evaluated for a short fixed time (ZT_FUZZ_SECONDS, default 2 per run). Errors with
// a message are the expected outcome of most texts; anything else (another
// exception, a crash, a sanitizer report, a call that does not return
// promptly) fails the run.

#include "service/shaper/ArithmeticExpression.h"

#include "foundation/net/QelShaperTrees.h"
#include "service/shaper/ShaperArithmetics.h"
#include "service/shaper/tests/FakeShaperConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Expr = CArithmeticExpression;

// Answers every name; functions give their first argument's length as the
// result code now and then, so unknown codes reach the operators too.
class CFuzzProvider : public Expr::CFuncCaller {
public:
    int32_t OnCallFunction(int32_t, const CQelString&, const Expr::ArgTable& raw, const Expr::ArgTable&,
                           int32_t evalIndex, int32_t argCount, int64_t* intResult, bool* boolResult, bool,
                           Expr* expression) override {
        CQelString a = Arg(raw, evalIndex, 0);
        *intResult = a.Length();
        *boolResult = a.Length() % 2;
        if (argCount > 1 && m_Depth < 3) {
            // nested evaluation of an argument, as setvar and printf do
            ++m_Depth;
            int64_t v = 0;
            bool b = false;
            try {
                expression->Calculate(Arg(raw, evalIndex, 1), &v, &b, 4096);
            } catch (const Expr::sCalkFuncErr&) {
            }
            --m_Depth;
        }
        return a.Length() % 5 == 4 ? a.Length() - 6 : eArithInteger;
    }
    int32_t OnGetValue(int32_t index, const CQelString&, int64_t* intResult, bool* boolResult, bool,
                       Expr*) override {
        *intResult = index;
        *boolResult = index == 1;
        return index == 2 ? eArithBreak : eArithBool;
    }
    int m_Depth = 0;
};

const char* const kSeeds[] = {
    "10 kb + 2 Mbit/s * 3 tb",
    "1h30m + 1h 30m 15s - 1d2h",
    "1 12:30:45 > 1 2 ? 12:30 : 5 m",
    "time(send, 10s) > 5 && v(recv, 1m) < 100 kb/s || host(\"*.iso\", incasesensitive)",
    "1 ? 2 : 0 ? 3 : 4",
    "-(1 - 2 + 3) * -3 % 7 / (-2) << 65 >> 1 & 5 | 2 ^ 1",
    "true || false && false == break != (1 < 2)",
    "printf(\"a=%1 b=%2\", 1+2, setvar(x, 3 > 2)) && getvar(x)",
    "url(\"*.rar\",\"*.iso\") ? unlimited : unchanged",
    "(((1 + (2)) * 3)",
    "shaperconnections(recursive) >= ruleconnections(a , b)",
    "9223372036854775807 + 1 == 0 - 9223372036854775807 - 1",
};

const char kAlphabet[] = "0123456789 ()+-*/%<>=!&|^?:,\"smhdkbgt/TRUEfalsebreak\t\x01\xff";

std::string Mutate(std::mt19937& rnd, const std::vector<std::string>& pool) {
    std::string s = pool[rnd() % pool.size()];
    int steps = 1 + int(rnd() % 4);
    for (int i = 0; i < steps; ++i) {
        size_t at = s.empty() ? 0 : rnd() % (s.size() + 1);
        switch (rnd() % 5) {
        case 0:
            s.insert(at, 1, kAlphabet[rnd() % (sizeof(kAlphabet) - 1)]);
            break;
        case 1:
            if (!s.empty())
                s.erase(at % s.size(), 1 + rnd() % 3);
            break;
        case 2:
            if (!s.empty()) {
                size_t from = rnd() % s.size();
                s.insert(at, s.substr(from, 1 + rnd() % 8));
            }
            break;
        case 3: {
            const std::string& other = pool[rnd() % pool.size()];
            size_t from = other.empty() ? 0 : rnd() % other.size();
            s = s.substr(0, at) + other.substr(from);
            break;
        }
        default:
            if (!s.empty())
                s[at % s.size()] = kAlphabet[rnd() % (sizeof(kAlphabet) - 1)];
        }
    }
    if (s.size() > 400)
        s.resize(400);
    return s;
}

void Fuzz(Expr& expr, double seconds) {
    std::mt19937 rnd(12345);
    std::vector<std::string> pool(std::begin(kSeeds), std::end(kSeeds));
    auto start = std::chrono::steady_clock::now();
    int64_t runs = 0, values_ = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        std::string text = Mutate(rnd, pool);
        auto t0 = std::chrono::steady_clock::now();
        int64_t v = 0;
        bool b = false;
        bool keep = false;
        try {
            int32_t code = expr.Calculate(CQelString(text.c_str(), int32_t(text.size())), &v, &b,
                                          runs % 3 == 0 ? 0 : 64);
            keep = code >= 0;
            values_ += keep;
        } catch (const Expr::sCalkFuncErr& e) {
            keep = rnd() % 8 == 0;
            (void)e.FormatCaret("error");
        }
        // the hang check: one text of at most 400 bytes is a matter of microseconds
        ASSERT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0) << text;
        if (keep && pool.size() < 2000)
            pool.push_back(text);
        ++runs;
    }
    EXPECT_GT(runs, 1000);
    EXPECT_GT(values_, 0);
    std::printf("fuzz: %.1f s, %lld texts, %lld with a value, %zu in the pool\n", seconds, (long long)runs,
                (long long)values_, pool.size());
}

double FuzzSeconds() {
    const char* e = std::getenv("ZT_FUZZ_SECONDS");
    return e ? std::atof(e) : 2;
}

TEST(ExpressionFuzz, CalculateSurvivesMutatedTexts) {
    CFuzzProvider provider;
    Expr expr(&provider, 0);
    const CQelString functions[] = {"ruleconnections",
                                    "shaperconnections",
                                    "time",
                                    "v",
                                    "traffic",
                                    "url",
                                    "host",
                                    "test",
                                    "printf",
                                    "setvar",
                                    "getvar"};
    const CQelString values[] = {"false", "true", "break", "unlimited", "unchanged"};
    expr.SetFunctionNames(functions, 11);
    expr.SetValueNames(values, 5);
    Fuzz(expr, FuzzSeconds());
}

// The same with the shaper functions over a fake connection with traffic.
TEST(ExpressionFuzz, ShaperFunctionsSurviveMutatedTexts) {
    CQelShaperTrees trees;
    CFakeShaperConnection conn;
    trees.m_pDefaultSend->AddConnection(&conn.m_Send);
    trees.m_pDefaultRecv->AddConnection(&conn.m_Recv);
    conn.m_Url = "http://example.com/a.iso";
    conn.m_Host = "example.com";
    for (int i = 0; i < 200; ++i)
        conn.Second(i * 100, i);
    ShaperArithmetics ctx;
    ctx.m_Functions.m_pTickSource = FakeTicks;
    ctx.m_Functions.m_pConnection = &conn;
    conn.GetMatchState().m_RegExpResults = std::make_unique<CZtShaperMatchState::Table>(16);
    conn.GetMatchState().m_RegExpResultsPass = std::make_unique<CZtShaperMatchState::Table>(16);
    Fuzz(ctx.m_Expression, FuzzSeconds());
    ctx.m_Functions.m_pConnection = nullptr;
}

} // namespace
