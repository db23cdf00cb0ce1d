// The expression language: lexer, parser, evaluator and cache, through
// Calculate with a small provider that answers the value names as the shaper
// provider does and records the calls it gets.

#include "service/shaper/ArithmeticExpression.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using Expr = CArithmeticExpression;

// true, false, break, unlimited, unchanged; the function z(code) answers its
// argument as the result code (value 0, truth false); printf answers boolean
// true in check mode; every call is recorded with its arguments.
class CFakeProvider : public Expr::CFuncCaller {
public:
    struct SCall {
        std::string m_Name;
        std::vector<std::string> m_Raw, m_Lower;
        bool m_Check;
    };

    int32_t CallFunction(int32_t index, const CQelString& name, const Expr::ArgTable& raw,
                         const Expr::ArgTable& lower, int32_t evalIndex, int32_t argCount, int64_t* intResult,
                         bool* boolResult, bool check, Expr* expression) override {
        SCall c{std::string(name.View()), {}, {}, check};
        for (int32_t k = 0; k < argCount; ++k) {
            c.m_Raw.emplace_back(Arg(raw, evalIndex, k).View());
            c.m_Lower.emplace_back(Arg(lower, evalIndex, k).View());
        }
        m_Calls.push_back(c);
        if (check && name == "printf") {
            *boolResult = true;
            return eArithBool;
        }
        return CFuncCaller::CallFunction(index, name, raw, lower, evalIndex, argCount, intResult, boolResult,
                                         check, expression);
    }
    int32_t OnCallFunction(int32_t, const CQelString& name, const Expr::ArgTable& raw, const Expr::ArgTable&,
                           int32_t evalIndex, int32_t, int64_t* intResult, bool* boolResult, bool,
                           Expr*) override {
        if (name == "z") {
            *intResult = 0;
            *boolResult = false;
            return std::stoi(std::string(Arg(raw, evalIndex, 0).View()));
        }
        *intResult = 42;
        return eArithInteger;
    }
    int32_t GetValue(int32_t index, const CQelString& name, int64_t* intResult, bool* boolResult, bool check,
                     Expr* expression) override {
        if (check) {
            if (name == "unlimited" || name == "unchanged") {
                *intResult = name == "unlimited" ? -1 : -2;
                return eArithInteger;
            }
            *boolResult = true;
            return eArithBool;
        }
        return CFuncCaller::GetValue(index, name, intResult, boolResult, check, expression);
    }
    int32_t OnGetValue(int32_t, const CQelString& name, int64_t* intResult, bool* boolResult, bool,
                       Expr*) override {
        if (name == "unlimited" || name == "unchanged") {
            *intResult = name == "unlimited" ? -1 : -2;
            return eArithInteger;
        }
        *boolResult = name == "true" || name == "break";
        return name == "break" ? eArithBreak : eArithBool;
    }
    uint32_t GetTicks() override { return m_Ticks; }

    std::vector<SCall> m_Calls;
    uint32_t m_Ticks = 1000;
};

class ExpressionTest : public ::testing::Test {
protected:
    ExpressionTest() {
        const CQelString functions[] = {"ruleconnections",
                                        "shaperconnections",
                                        "time",
                                        "v",
                                        "traffic",
                                        "url",
                                        "host",
                                        "test",
                                        "printf",
                                        "z"};
        const CQelString values[] = {"false", "true", "break", "unlimited", "unchanged"};
        m_Expr.SetFunctionNames(functions, 10);
        m_Expr.SetValueNames(values, 5);
    }

    CFakeProvider m_Provider;
    Expr m_Expr{&m_Provider, 0};
};

// A case: the text and either its value or its error (message and 0-based position).
struct SCase {
    const char* m_Text;
    int32_t m_Code; // the result code, or -1
    int64_t m_Int;
    bool m_Bool;
    const char* m_Error = nullptr;
    int32_t m_ErrorPosition = -1;
};

constexpr int32_t B = eArithBool, I = eArithInteger, K = eArithBreak;

SCase Int(const char* t, int64_t v) {
    return SCase{t, I, v, false};
}
SCase Bool(const char* t, bool b, int32_t code = B) {
    return SCase{t, code, 0, b};
}
SCase NoValue(const char* t) {
    return SCase{t, -1, 0, false};
}
SCase Error(const char* t, const char* message, int32_t position) {
    return SCase{t, -1, 0, false, message, position};
}

void RunCases(Expr& expr, const std::vector<SCase>& cases, int32_t cacheSize) {
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Text);
        int64_t v = -77;
        bool b = false;
        try {
            int32_t code = expr.Calculate(CQelString(c.m_Text), &v, &b, cacheSize);
            EXPECT_EQ(c.m_Error, nullptr) << "no error raised";
            EXPECT_EQ(code, c.m_Code);
            if (code == I) {
                EXPECT_EQ(v, c.m_Int);
            } else if (code == B || code == K) {
                EXPECT_EQ(b, c.m_Bool);
            }
        } catch (const Expr::sCalkFuncErr& e) {
            ASSERT_NE(c.m_Error, nullptr) << "unexpected error: " << e.m_Message.View();
            EXPECT_EQ(std::string(e.m_Message.View()), c.m_Error);
            EXPECT_EQ(e.m_Position, c.m_ErrorPosition);
            EXPECT_EQ(e.m_ExpressionText, CQelString(c.m_Text));
        }
    }
}

// Every example of the language's description, with values and error texts.
const std::vector<SCase>& Examples() {
    static const std::vector<SCase> cases = {
        // units, compound times and day clocks
        Int("10 kb", 10240),
        Int("10KB", 10240),
        Int("2 Mbit/s", 262144),
        Int("5 mb", 5242880),
        Int("5 m", 300),
        Int("5 M", 300),
        Int("3 tb", 3298534883328),
        Int("1h30m", 5400),
        Int("1h 30m 15s", 5415),
        Int("1h30", 3630),
        Int("1h30+5", 3635),
        Int("1d2h", 93600),
        Error("2 h 30 m", "syntax error at position 8", 7),
        Int("1 12:30:45", 131445),
        Int("1 12:30", 87150),
        Int("1 2", 86402),
        Int("12:30", 12),
        Error("5 kb 3", "expected operator at position 6", 5),
        Error("5 bytes", "syntax error at position 4", 3),
        Bool("1 <= 2", true),
        Bool("2 <= 1", false),
        Error("!", "syntax error at position 1", 0),
        Bool("TRUE", true),
        Int("Time(x)", 42),
        Error("hostname(x)", "missed opening '(' for a function host at position 5", 4),
        Error("1\t+ 2", "syntax error at position 2", 1),
        // argument lists
        Error("host(\"abc", "missed closing '\"' for a function host argument 1 at position beginning from 7",
              6),
        Error("host(", "unexpected end of arguments lists for a function host at position 6", 5),
        Error("host(\"a\" b)", "missed ',' or closing ')' for a function host argument 1 at position 10", 9),
        Error("host(a, \"b\"", "missed ',' or closing ')' for a function host argument 2 at position 12", 11),
        Error("host(abc", "missed closing ',' or ')' for a function host at position beginning from 6", 5),
        // precedence and associativity
        Int("2 * 3 + 4", 10),
        Int("2 + 3 * 4", 14),
        Int("1 - 2 - 3", -4),
        Int("1 << 2 + 1", 8),
        Int("5 | 2 ^ 1", 6),
        Bool("true || false && false", false),
        Error("1 < 2 == 1", "operator '==' for a different types of operands at position 7", 6),
        Int("1 ? 2 : 0 ? 3 : 4", 3),
        Int("-3 * 2", -6),
        Int("-(1 - 2 + 3)", -2),
        Error("2 * -3", "operator following by operator is found at position 5", 4),
        Error("2 (3)", "expected operator at position 3", 2),
        Error("3)", "unexpected ')' at position 2", 1),
        Error("3 $", "syntax error at position 3", 2),
        Int("(1 + 2", 3),
        NoValue("()"),
        NoValue("* 3"),
        NoValue("3 +"),
        // the evaluator
        Int("7 / (-2)", -3),
        Int("7 % (-2)", 1),
        Int("-7 % 2", -1),
        Error("7 / -2", "operator following by operator is found at position 5", 4),
        Int("1 << 65", 2),
        Int("-8 >> 1", -4),
        Error("3 && true", "operator '&&' for not boolean data at position 3", 2),
        Error("10 / 0", "operator '/' : division by zero at position 4", 3),
        Error("10 % 0", "operator '%' : division by zero at position 4", 3),
        Bool("false && (1 / 0 > 0)", false),
        Error("false && host(x)", "operator '&&' for not boolean data at position 7", 6),
        Bool("false && ruleconnections(x) > 0", false),
        Bool("false && host(x) == 1", false),
        Bool("false && printf(x)", false),
        Int("1 ? 10 : 20", 10),
        Int("0 ? 10 : 20", 20),
        Bool("true && break", true, K),
        Bool("break && false", false, K),
        Int("5 > 3 ? 1 : 2", 1),
        // the object
        NoValue(""),
        Error("1 +* 2", "operator following by operator is found at position 4", 3),
    };
    return cases;
}

TEST_F(ExpressionTest, ExamplesGiveTheirValuesAndErrors) {
    RunCases(m_Expr, Examples(), 100);
    // and again from the cache, which must give the same answers
    RunCases(m_Expr, Examples(), 100);
    // and without the cache
    RunCases(m_Expr, Examples(), 0);
}

TEST_F(ExpressionTest, EveryOperatorGroupsByItsLevelFromLeftToRight) {
    RunCases(m_Expr,
             {
                 Int("7 - 2 - 1", 4),
                 Int("100 / 10 / 5", 2),
                 Int("100 % 7 % 3", 2),
                 Int("2 * 3 % 4", 2),
                 Int("8 / 2 * 3", 12),
                 Int("8 - 2 + 3", 9),
                 Int("1 + 2 << 1", 6),
                 Int("32 >> 2 >> 1", 4),
                 Int("1 << 3 >> 1", 4),
                 Int("1 << 2 * 2", 16),
                 Bool("1 << 2 < 5", true),
                 Bool("1 + 1 == 2", true),
                 Bool("3 != 3", false),
                 Bool("3 >= 3", true),
                 Bool("2 > 3", false),
                 Int("6 & 3 | 8", 10),
                 Int("6 ^ 3 & 1", 1),
                 Int("1 | 2 & 2", 2),
                 Int("8 | 1 << 1", 10),
                 Bool("true && false || true", true),
                 Bool("false || true && false", false),
                 Bool("1 == 1 != false", true),
                 Error("2 > 1 == 3 > 2", "operator '==' for a different types of operands at position 7", 6),
                 Error("1 < 2 & 1", "operator '&' for not integer data at position 7", 6),
                 Bool("1 < 2 && 2 < 3", true),
                 Error("1 | 2 == 3", "operator '|' for not integer data at position 3", 2),
                 // ternaries: ":" binds tighter than "?", both looser than the rest
                 Int("1 ? 2 : 3 + 4", 2),
                 Int("0 ? 2 : 3 + 4", 7),
                 Int("1 + 1 ? 5 : 6", 5),
                 Int("true ? 1 : 2", 1),
                 Int("false ? 1 : 2", 2),
                 Bool("0 ? false : true", true),
                 Int("1 ? 7", 7),
                 Int("0 ? 7", 7),
                 Int("(1 ? 2 : 3) * 10", 20),
                 Int("0 ? 1 : (1 ? 2 : 3)", 2),
                 // signs
                 Int("+5", 5),
                 Int("-(0 - 5)", 5),
                 Int("- 5 * 2", -10),
                 Int("(-5)", -5),
                 Int("-5 - 2", -7),
                 Error("-5 - -5", "operator following by operator is found at position 6", 5),
                 Error("-true", "operator '-' for not integer data at position 1", 0),
                 Error("true + 1", "operator '+' for not integer data at position 6", 5),
                 Error("1 == true", "operator '==' for a different types of operands at position 3", 2),
                 Error("z(7) == z(7)", "operator '==' for unknown operand types at position 6", 5),
                 Error("z(4) == true", "operator '==' for unknown operand types at position 6", 5),
                 Bool("true == z(4)", false),
                 Error("z(-3) + 1", "operator '+' for not integer data at position 7", 6),
                 NoValue("z(-3)"),
                 NoValue("(z(-3)) + 1"),
                 NoValue("? 1"),
                 NoValue("(1 +)"),
                 NoValue("   "),
             },
             100);
    int64_t v = 0;
    bool b = false;
    EXPECT_EQ(m_Expr.Calculate("z(9)", &v, &b, 100), 9);
}

TEST_F(ExpressionTest, IntegerArithmeticWrapsWithoutUndefinedBehaviour) {
    RunCases(m_Expr,
             {
                 Int("(0 - 9223372036854775807 - 1) / (0 - 1)", INT64_MIN),
                 Int("(0 - 9223372036854775807 - 1) % (0 - 1)", 0),
                 Int("9223372036854775807 + 1", INT64_MIN),
                 Int("-(0 - 9223372036854775807 - 1)", INT64_MIN),
                 Int("1 << 63", INT64_MIN),
                 Int("1 << 64", 1),
                 Int("-1 >> 70", -1),
                 Int("(0 - 9223372036854775807 - 1) >> 63", -1),
                 Int("4294967296 * 4294967296", 0),
                 Int("3037000500 * 3037000500", int64_t(-9223372036709301616LL)),
                 Int("0 - 9223372036854775807 - 2", INT64_MAX),
                 Int("18446744073709551617", 1),
                 Int("10 tb * 10 tb", int64_t(uint64_t(10995116277760ULL) * 10995116277760ULL)),
                 Int("-8 << 1", -16),
             },
             100);
}

TEST_F(ExpressionTest, LexerSplitsArgumentListsAsWritten) {
    auto args = [&](const char* text) {
        m_Provider.m_Calls.clear();
        int64_t v;
        bool b;
        m_Expr.Calculate(CQelString(text), &v, &b, 100);
        EXPECT_EQ(m_Provider.m_Calls.size(), 1u) << text;
        return m_Provider.m_Calls.empty() ? CFakeProvider::SCall{} : m_Provider.m_Calls[0];
    };
    auto c = args("url(\"*.iso\",\"*.rar\")");
    EXPECT_EQ(c.m_Name, "url");
    EXPECT_EQ(c.m_Raw, (std::vector<std::string>{"\"*.iso\"", "\"*.rar\""}));
    c = args("printf(\"1+2=%1\", 1+2)");
    EXPECT_EQ(c.m_Raw, (std::vector<std::string>{"\"1+2=%1\"", "1+2"}));
    EXPECT_EQ(args("host(a , b)").m_Raw, (std::vector<std::string>{"a ", "b"}));
    EXPECT_TRUE(args("host()").m_Raw.empty());
    EXPECT_EQ(args("host(a,)").m_Raw, (std::vector<std::string>{"a"}));
    EXPECT_EQ(args("host(a\",\"b, c)").m_Raw, (std::vector<std::string>{"a\",\"b", "c"}));
    EXPECT_EQ(args("host(f(1, 2), (3))").m_Raw, (std::vector<std::string>{"f(1, 2)", "(3)"}));
    c = args("HOST(Abc.Com)");
    EXPECT_EQ(c.m_Name, "host");
    EXPECT_EQ(c.m_Raw, (std::vector<std::string>{"Abc.Com"}));
    EXPECT_EQ(c.m_Lower, (std::vector<std::string>{"abc.com"}));
    // a call with 100 or more arguments reaches the provider without arguments
    std::string many = "host(";
    for (int i = 0; i < 100; ++i)
        many += (i ? "," : "") + std::to_string(i);
    many += ")";
    EXPECT_TRUE(args(many.c_str()).m_Raw.empty());
}

TEST_F(ExpressionTest, CheckModeDoesNoWork) {
    int64_t v;
    bool b;
    m_Provider.m_Calls.clear();
    EXPECT_EQ(m_Expr.Calculate("0 ? time(a) : time(b)", &v, &b, 10), I);
    ASSERT_EQ(m_Provider.m_Calls.size(), 2u);
    EXPECT_TRUE(m_Provider.m_Calls[0].m_Check);
    EXPECT_FALSE(m_Provider.m_Calls[1].m_Check);
    m_Provider.m_Calls.clear();
    EXPECT_EQ(m_Expr.Calculate("true || printf(x)", &v, &b, 10), B);
    ASSERT_EQ(m_Provider.m_Calls.size(), 1u);
    EXPECT_TRUE(m_Provider.m_Calls[0].m_Check);
    // with full evaluation the right side of "&&" and "||" is always computed
    Expr full(&m_Provider, 1);
    const CQelString functions[] = {"printf"};
    full.SetFunctionNames(functions, 1);
    m_Provider.m_Calls.clear();
    EXPECT_THROW(full.Calculate("false && printf(x)", &v, &b, 10), Expr::sCalkFuncErr); // printf answers 42
    ASSERT_EQ(m_Provider.m_Calls.size(), 1u);
    EXPECT_FALSE(m_Provider.m_Calls[0].m_Check);
}

TEST_F(ExpressionTest, CacheKeepsOneCompiledTextPerTextAndIsBounded) {
    int64_t v = 0;
    bool b = false;
    EXPECT_EQ(m_Expr.Calculate("1 + 2", &v, &b, 10), I);
    const Expr::CExprCache* first = m_Expr.FindCached("1 + 2");
    ASSERT_NE(first, nullptr);
    int64_t compiled = m_Expr.GetCompileCount();
    v = 0;
    EXPECT_EQ(m_Expr.Calculate("1 + 2", &v, &b, 10), I);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(m_Expr.GetCompileCount(), compiled) << "parsed again";
    EXPECT_EQ(m_Expr.FindCached("1 + 2"), first);
    EXPECT_EQ(m_Expr.Calculate("1 +  2", &v, &b, 10), I) << "another text";
    EXPECT_EQ(m_Expr.GetCompileCount(), compiled + 1);

    Expr e(&m_Provider, 0);
    e.Calculate("1", &v, &b, 0);
    EXPECT_EQ(e.GetCacheCount(), 0);
    e.Calculate("1", &v, &b, 2);
    e.Calculate("2", &v, &b, 2);
    e.Calculate("1", &v, &b, 2); // now the most recently used
    e.Calculate("3", &v, &b, 2);
    EXPECT_EQ(e.GetCacheCount(), 2);
    EXPECT_NE(e.FindCached("1"), nullptr);
    EXPECT_EQ(e.FindCached("2"), nullptr);
    EXPECT_NE(e.FindCached("3"), nullptr);
    // a text that fails to parse leaves nothing; one that throws while evaluating stays
    EXPECT_THROW(e.Calculate("3 $", &v, &b, 2), Expr::sCalkFuncErr);
    EXPECT_EQ(e.FindCached("3 $"), nullptr);
    EXPECT_THROW(e.Calculate("1 / 0", &v, &b, 2), Expr::sCalkFuncErr);
    EXPECT_NE(e.FindCached("1 / 0"), nullptr);
    EXPECT_EQ(e.GetCacheCount(), 2);
    for (int i = 0; i < 5000; ++i)
        e.Calculate(CQelString(std::to_string(i).c_str()), &v, &b, 100);
    EXPECT_EQ(e.GetCacheCount(), 100);
    EXPECT_EQ(m_Provider.GetTicks(), e.FindCached("4999")->m_LastUsed);
}

TEST(ExpressionCaret, ThreeLinesWithTheCaretUnderThePosition) {
    Expr e(nullptr, 0);
    int64_t v;
    bool b;
    try {
        e.Calculate("1 +* 2", &v, &b, 10);
        FAIL() << "no error";
    } catch (const Expr::sCalkFuncErr& err) {
        EXPECT_EQ(std::string(err.FormatCaret("error").View()),
                  "1 +* 2\n   ^ error\noperator following by operator is found at position 4");
    }
    try {
        e.Calculate("1 + 2 + 3 + 4 + 5 + 6 +* 2", &v, &b, 10);
        FAIL() << "no error";
    } catch (const Expr::sCalkFuncErr& err) {
        EXPECT_EQ(std::string(err.FormatCaret("error").View()),
                  "1 + 2 + 3 + 4 + 5 + 6 +* 2\nerror" + std::string(18, ' ') +
                      "^\noperator following by operator is found at position 24");
    }
    Expr::sCalkFuncErr none{CQelString("no position"), -1, CQelString("x")};
    EXPECT_EQ(std::string(none.FormatCaret("error").View()), "x\nerror\nno position");
}

TEST(ExpressionNesting, DeepTextsFailWithAMessageInsteadOfExhaustingTheStack) {
    Expr e(nullptr, 0);
    int64_t v;
    bool b;
    std::string deep(5000, '(');
    deep += "1";
    EXPECT_THROW(e.Calculate(CQelString(deep.c_str()), &v, &b, 10), Expr::sCalkFuncErr);
    std::string chain = "1";
    for (int i = 0; i < 5000; ++i)
        chain += "+1";
    EXPECT_THROW(e.Calculate(CQelString(chain.c_str()), &v, &b, 10), Expr::sCalkFuncErr);
    std::string ok(500, '(');
    ok += "7";
    EXPECT_EQ(e.Calculate(CQelString(ok.c_str()), &v, &b, 10), I);
    EXPECT_EQ(v, 7);
}

} // namespace
