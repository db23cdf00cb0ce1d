// The evaluator against a Python reference: random well-typed expressions
// over integers and booleans, written with as few parentheses as the
// precedence allows (so grouping is checked too), each also written as a
// Python expression over helpers that follow the language's integer rules.
// Both must give the same value, or both a division by zero, on every case.

#include "service/shaper/ArithmeticExpression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/core/tests/PythonOracle.h"

namespace {

using Expr = CArithmeticExpression;

// The value names true and false as booleans; in check mode every value
// name is a boolean, as with the shaper provider.
class CBoolProvider : public Expr::CFuncCaller {
public:
    int32_t GetValue(int32_t index, const CQelString& name, int64_t* intResult, bool* boolResult, bool check,
                     Expr* expression) override {
        if (check) {
            *boolResult = true;
            return eArithBool;
        }
        return CFuncCaller::GetValue(index, name, intResult, boolResult, check, expression);
    }
    int32_t OnGetValue(int32_t, const CQelString& name, int64_t*, bool* boolResult, bool, Expr*) override {
        *boolResult = name == "true";
        return eArithBool;
    }
};

struct SExpr {
    std::string m_Text;
    std::string m_Python;
    int32_t m_Level; // the precedence of its outermost operator, 0 for an operand
};

struct SBinary {
    const char* m_Text;
    int32_t m_Level;
    const char* m_Python; // a helper name, or an infix operator when it starts with a blank
};

const SBinary kIntOps[] = {
    {"*", 1, "mul"},  {"/", 1, "div"},  {"%", 1, "mod"}, {"+", 2, "add"}, {"-", 2, "sub"},
    {"<<", 3, "shl"}, {">>", 3, "shr"}, {"&", 7, " & "}, {"^", 7, " ^ "}, {"|", 7, " | "},
};
const SBinary kCompare[] = {{"<", 5, " < "},   {">", 5, " > "},   {"<=", 5, " <= "},
                            {">=", 5, " >= "}, {"==", 5, " == "}, {"!=", 5, " != "}};
const SBinary kBoolOps[] = {{"&&", 8, " and "}, {"||", 8, " or "}, {"==", 5, " == "}, {"!=", 5, " != "}};

class CGenerator {
public:
    explicit CGenerator(uint32_t seed) : m_Random(seed) {}

    SExpr Int(int depth) {
        int pick = depth <= 0 ? int(Below(3)) : int(Below(16));
        if (pick <= 1)
            return Number();
        if (pick == 2) {
            SExpr x = Number();
            return SExpr{"(-" + x.m_Text + ")", "neg(" + x.m_Python + ")", 0};
        }
        if (pick == 3)
            return Ternary(depth, true);
        if (pick == 4)
            return Paren(Int(depth - 1));
        const SBinary& op = kIntOps[Below(std::size(kIntOps))];
        return Binary(op, Int(depth - 1), Int(depth - 1));
    }

    SExpr Bool(int depth) {
        int pick = depth <= 0 ? 0 : int(Below(10));
        if (pick == 0) {
            bool b = Below(2) != 0;
            return SExpr{b ? "true" : "false", b ? "True" : "False", 0};
        }
        if (pick == 1)
            return Ternary(depth, false);
        if (pick == 2)
            return Paren(Bool(depth - 1));
        if (pick <= 5)
            return Binary(kCompare[Below(std::size(kCompare))], Int(depth - 1), Int(depth - 1));
        return Binary(kBoolOps[Below(std::size(kBoolOps))], Bool(depth - 1), Bool(depth - 1));
    }

private:
    uint64_t Below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(m_Random); }

    SExpr Number() {
        static const char* const kSpecial[] = {
            "0", "1", "2", "63", "64", "65", "9223372036854775807", "4294967296", "3037000500"};
        std::string digits;
        switch (Below(4)) {
        case 0:
            digits = kSpecial[Below(std::size(kSpecial))];
            break;
        case 1:
            digits = std::to_string(Below(uint64_t(INT64_MAX)));
            break;
        default:
            digits = std::to_string(Below(20));
            break;
        }
        if (Below(8) == 0)
            return SExpr{digits + " kb", "w(" + digits + " * 1024)", 0};
        return SExpr{digits, digits, 0};
    }

    SExpr Paren(const SExpr& x) { return SExpr{"(" + x.m_Text + ")", x.m_Python, 0}; }

    std::string Blank() { return Below(4) == 0 ? "" : " "; }

    SExpr Binary(const SBinary& op, SExpr l, SExpr r) {
        // left operands of the same level group first; a right one needs parentheses
        if (l.m_Level > op.m_Level || Below(10) == 0)
            l = Paren(l);
        if (r.m_Level >= op.m_Level || Below(10) == 0)
            r = Paren(r);
        std::string py = op.m_Python[0] == ' '
                             ? "(" + l.m_Python + op.m_Python + r.m_Python + ")"
                             : std::string(op.m_Python) + "(" + l.m_Python + ", " + r.m_Python + ")";
        return SExpr{l.m_Text + Blank() + op.m_Text + Blank() + r.m_Text, py, op.m_Level};
    }

    SExpr Ternary(int depth, bool integer) {
        SExpr c = Below(2) ? Bool(depth - 1) : Int(depth - 1);
        SExpr a = integer ? Int(depth - 1) : Bool(depth - 1);
        SExpr b = integer ? Int(depth - 1) : Bool(depth - 1);
        if (c.m_Level >= 101)
            c = Paren(c);
        if (a.m_Level >= 101)
            a = Paren(a);
        if (b.m_Level >= 101)
            b = Paren(b);
        return SExpr{c.m_Text + " ? " + a.m_Text + " : " + b.m_Text,
                     "(" + a.m_Python + " if " + c.m_Python + " else " + b.m_Python + ")", 102};
    }

    std::mt19937_64 m_Random;
};

std::string Evaluate(Expr& expr, const std::string& text) {
    int64_t v = 0;
    bool b = false;
    try {
        int32_t code = expr.Calculate(CQelString(text.c_str()), &v, &b, 256);
        if (code == eArithInteger)
            return "i:" + std::to_string(v);
        if (code == eArithBool)
            return std::string("b:") + (b ? "1" : "0");
        return "code:" + std::to_string(code);
    } catch (const Expr::sCalkFuncErr& e) {
        std::string m(e.m_Message.View());
        return m.find("division by zero") != std::string::npos ? "err" : "error: " + m;
    }
}

TEST(ExpressionDifferential, RandomExpressionsAgreeWithPython) {
    CGenerator gen(20261215);
    std::vector<SExpr> cases;
    for (int i = 0; i < 4000; ++i)
        cases.push_back(i % 2 ? gen.Int(1 + i % 6) : gen.Bool(1 + i % 6));
    std::vector<std::string> lines;
    for (const SExpr& c : cases)
        lines.push_back(c.m_Python);
    std::vector<std::string> expected =
        RunPythonOracle("service/shaper/tests/expression_reference.py", {}, lines);
    if (expected.empty())
        GTEST_SKIP() << "python3 cannot be run";
    ASSERT_EQ(expected.size(), cases.size());
    CBoolProvider provider;
    Expr expr(&provider, 0);
    int failures = 0, errors = 0;
    for (size_t i = 0; i < cases.size() && failures < 10; ++i) {
        std::string got = Evaluate(expr, cases[i].m_Text);
        errors += got == "err";
        if (got != expected[i]) {
            ++failures;
            ADD_FAILURE() << cases[i].m_Text << "\n  python: " << cases[i].m_Python << "\n  ours " << got
                          << ", python " << expected[i];
        }
    }
    // the generator must reach divisions by zero, but not mostly
    EXPECT_GT(errors, 0);
    EXPECT_LT(errors, int(cases.size()) / 4);
}

} // namespace
