// The evaluator of the expression language. It walks a compiled tree without
// changing it (so a cached tree serves every evaluation and nothing is
// copied or allocated) and resolves some operands in check mode, where the
// provider only reports the kind of its result and operators compute
// nothing: the right side of a decided "&&" or "||", and the branch of a
// ternary that is not taken. Type checks apply in check mode too.
//
// Integer operations are done on unsigned 64-bit values, so every sum,
// product, negation and shift wraps without undefined behaviour; the
// quotient of INT64_MIN by -1 is INT64_MIN and its remainder 0.

#include "service/shaper/ArithmeticExpression.h"

#include <climits>

namespace {

inline bool IsBoolCode(int32_t code) {
    return code == eArithBool || code == eArithBreak;
}

sArithmeticResult Integer(int64_t v) {
    sArithmeticResult r;
    r.m_Code = eArithInteger;
    r.m_Value = v;
    return r;
}

sArithmeticResult Boolean(bool b, int32_t code = eArithBool) {
    sArithmeticResult r;
    r.m_Code = code;
    r.m_Bool = b;
    return r;
}

// The truth of a ternary's condition.
bool ConditionTrue(const sArithmeticResult& c) {
    if (IsBoolCode(c.m_Code))
        return c.m_Bool != 0;
    if (c.m_Code == eArithInteger)
        return c.m_Value != 0;
    return false;
}

} // namespace

sArithmeticResult CArithmeticExpression::ApplyOperator(const CExprCache& entry, const op_data& o,
                                                       const sArithmeticResult& l, const sArithmeticResult& r,
                                                       bool check) {
    const CQelString& text = entry.m_ExpressionText;
    int32_t op = o.m_Operator;
    int32_t at = o.m_Position + 1;
    // the operator's text is made only for an error: evaluation allocates nothing
    auto name = [op] { return CQelString(OperatorText(op)); };
    switch (op) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 14:
    case 15:
    case 16:
    case 8:
    case 9:
    case 10:
    case 11: {
        if (l.m_Code != eArithInteger || r.m_Code != eArithInteger)
            Fail(text, CQelString::Format("operator '%S' for not integer data at position %d", name(), at),
                 o.m_Position);
        bool ordering = op >= 8 && op <= 11;
        if (check)
            return ordering ? Boolean(true) : l;
        uint64_t a = uint64_t(l.m_Value), b = uint64_t(r.m_Value);
        int64_t x = l.m_Value, y = r.m_Value;
        switch (op) {
        case 1:
            return Integer(int64_t(a * b));
        case 2:
        case 3:
            if (y == 0)
                Fail(text,
                     CQelString::Format("operator '%s' : division by zero at position %d",
                                        op == 2 ? "/" : "%", at),
                     o.m_Position);
            if (x == INT64_MIN && y == -1)
                return Integer(op == 2 ? INT64_MIN : 0);
            return Integer(op == 2 ? x / y : x % y);
        case 4:
            return Integer(int64_t(a + b));
        case 5:
            return Integer(int64_t(a - b));
        case 6:
            return Integer(int64_t(a << (b & 63)));
        case 7:
            return Integer(x >> (b & 63)); // arithmetic shift (defined since C++20)
        case 8:
            return Boolean(x < y);
        case 9:
            return Boolean(x > y);
        case 10:
            return Boolean(x <= y);
        case 11:
            return Boolean(x >= y);
        case 14:
            return Integer(int64_t(a & b));
        case 15:
            return Integer(int64_t(a ^ b));
        default:
            return Integer(int64_t(a | b));
        }
    }
    case 12:
    case 13: {
        if (l.m_Code != r.m_Code && ((l.m_Code & 1) || (r.m_Code & 1)))
            Fail(text,
                 CQelString::Format("operator '%S' for a different types of operands at position %d", name(),
                                    at),
                 o.m_Position);
        if (l.m_Code != eArithInteger && !IsBoolCode(l.m_Code))
            Fail(text,
                 CQelString::Format("operator '%S' for unknown operand types at position %d", name(), at),
                 o.m_Position);
        if (l.m_Code == eArithInteger)
            return Boolean(check || ((l.m_Value == r.m_Value) == (op == 12)));
        bool result = check || (((l.m_Bool != 0) == (r.m_Bool != 0)) == (op == 12));
        return Boolean(result, l.m_Code | (result ? r.m_Code : 0));
    }
    case 17:
    case 18: {
        if (!IsBoolCode(l.m_Code) || !IsBoolCode(r.m_Code))
            Fail(text, CQelString::Format("operator '%S' for not boolean data at position %d", name(), at),
                 o.m_Position);
        bool result = op == 17 ? (l.m_Bool && r.m_Bool) : (l.m_Bool || r.m_Bool);
        return Boolean(result, l.m_Code | (result ? r.m_Code : 0));
    }
    default:
        Fail(text,
             CQelString::Format("CArithmeticExpression::CalcFunction1(): internal error, i=%d, hop[i].op=%d, "
                                "hop[i].index=%d, hop[i].nextindex=%d, end=%d\n",
                                o.m_EvalIndex, o.m_Kind, o.m_Index, o.m_Next, entry.m_Count),
             -1);
    }
}

// The value of an operand; a group whose code is negative ends the whole
// evaluation with that code (the callers pass it straight up).
sArithmeticResult CArithmeticExpression::Resolve(const CExprCache& entry, int32_t op, const sMode& mode,
                                                 int32_t depth) {
    if (op < 0 || op >= entry.m_Count)
        Fail(entry.m_ExpressionText,
             CQelString::Format("CArithmeticExpression::CalcFunction1(): internal error, i=%d, hop[i].op=%d, "
                                "hop[i].index=%d, hop[i].nextindex=%d, end=%d\n",
                                op, -1, -1, -1, entry.m_Count),
             -1);
    const op_data& o = entry.m_Ops[size_t(op)];
    sArithmeticResult r;
    switch (o.m_Kind) {
    case eLexNumber:
        return Integer(o.m_Number);
    case eLexFunction: {
        int64_t v = 0;
        bool b = false;
        int32_t code = eArithInteger;
        CallFunction(o.m_Index, entry.m_RawArgs, entry.m_LowerArgs, op, o.m_ArgCount, &v, &b, &code,
                     mode.m_Check);
        r.m_Code = code;
        r.m_Value = v;
        r.m_Bool = b;
        return r;
    }
    case eLexValueName: {
        int64_t v = 0;
        bool b = false;
        int32_t code = eArithInteger;
        GetValue(o.m_Index, &v, &b, &code, mode.m_Check);
        r.m_Code = code;
        r.m_Value = v;
        r.m_Bool = b;
        return r;
    }
    default:
        return CalcFunction1(entry, op, mode, depth + 1);
    }
}

// One group: a parenthesised level, a sign and its operand, or one operator
// application.
sArithmeticResult CArithmeticExpression::CalcFunction1(const CExprCache& entry, int32_t op, const sMode& mode,
                                                       int32_t depth) {
    const op_data& o = entry.m_Ops[size_t(op)];
    auto isGroup = [&](int32_t i) {
        return i >= 0 && i < entry.m_Count && entry.m_Ops[size_t(i)].m_Kind == eLexOperator;
    };
    if (o.m_Operator == 0) // a parenthesised level
        return Resolve(entry, o.m_Child, mode, depth);
    sMode checkMode = mode;
    checkMode.m_Check = true;
    if (o.m_Operator == 20) {
        // a ":" without its "?": both branches in check mode, the first one's value
        sArithmeticResult a = Resolve(entry, o.m_Child, checkMode, depth);
        if (a.m_Code < 0 && isGroup(o.m_Child))
            return a;
        sArithmeticResult b = Resolve(entry, o.m_Next, checkMode, depth);
        return b.m_Code < 0 && isGroup(o.m_Next) ? b : a;
    }
    sArithmeticResult l = Resolve(entry, o.m_Child, mode, depth);
    if (l.m_Code < 0 && isGroup(o.m_Child))
        return l;
    if (o.m_Next < 0) { // a sign
        if (l.m_Code != eArithInteger)
            Fail(entry.m_ExpressionText,
                 CQelString::Format("operator '%S' for not integer data at position %d",
                                    CQelString(OperatorText(o.m_Operator)), o.m_Position + 1),
                 o.m_Position);
        return Integer(o.m_Operator == 5 ? int64_t(0 - uint64_t(l.m_Value)) : l.m_Value);
    }
    if (o.m_Operator == 21) {
        // the condition is l; a ":" branch resolves the side not taken in check mode
        bool condition = ConditionTrue(l);
        const op_data& br = entry.m_Ops[size_t(o.m_Next)];
        if (!(br.m_Kind == eLexOperator && br.m_Operator == 20))
            return Resolve(entry, o.m_Next, mode, depth);
        sArithmeticResult a = Resolve(entry, br.m_Child, condition ? mode : checkMode, depth);
        if (a.m_Code < 0 && isGroup(br.m_Child))
            return a;
        sArithmeticResult b = Resolve(entry, br.m_Next, condition ? checkMode : mode, depth);
        if (b.m_Code < 0 && isGroup(br.m_Next))
            return b;
        return condition ? a : b;
    }
    bool decided = false;
    if (!m_FullEvaluation && IsBoolCode(l.m_Code))
        decided = (o.m_Operator == 17 && !l.m_Bool) || (o.m_Operator == 18 && l.m_Bool);
    sMode rightMode = mode;
    rightMode.m_Check = mode.m_Check || decided;
    sArithmeticResult r = Resolve(entry, o.m_Next, rightMode, depth);
    if (r.m_Code < 0 && isGroup(o.m_Next))
        return r;
    return ApplyOperator(entry, o, l, r, mode.m_Check);
}
