// The parser of the expression language. It reads the lexemes of one level
// (the whole text, or the inside of a parenthesised group) checking that
// operands and operators alternate, checks the level's structure (a sign may
// stand only first, no operator last, no empty group), and groups the level
// by precedence into one operation per operator application:
//   sign; "*" "/" "%"; "+" "-"; "<<" ">>"; the six comparisons; "&" "^" "|";
//   "&&" "||"; ":"; "?"
// from the tightest, each level from left to right. The operations go into
// the compiled entry's table; function calls store their argument texts under
// their own index * 65536 + argument number.

#include "service/shaper/ArithmeticExpression.h"

#include <algorithm>

namespace {

struct SOperatorEntry {
    const char* m_Text;
    int32_t m_Level;
};

constexpr SOperatorEntry kOperators[CArithmeticExpression::kOperatorCount + 1] = {
    {"(", 0},  {"*", 1},  {"/", 1},   {"%", 1},   {"+", 2},  {"-", 2},   {"<<", 3}, {">>", 3}, {"<", 5},
    {">", 5},  {"<=", 5}, {">=", 5},  {"==", 5},  {"!=", 5}, {"&", 7},   {"^", 7},  {"|", 7},  {"&&", 8},
    {"||", 8}, {"", 100}, {":", 101}, {"?", 102}, {"", 103}, {"(", 104}, {"", 105},
};

constexpr int32_t kPrecedenceLevels[] = {1, 2, 3, 5, 7, 8, 101, 102};
constexpr int32_t kArgCapacity = 100;

// One element of a level: an operand (an operation of the table) or an operator.
struct SItem {
    bool m_IsOperator;
    int32_t m_Value; // operator index, or the operand's operation
    int32_t m_Position;
};

} // namespace

const char* CArithmeticExpression::OperatorText(int32_t i) {
    return i >= 0 && i <= kOperatorCount ? kOperators[i].m_Text : "";
}

int32_t CArithmeticExpression::OperatorLevel(int32_t i) {
    return i >= 0 && i <= kOperatorCount ? kOperators[i].m_Level : -1;
}

class CArithmeticExpression::CCompiler {
public:
    CCompiler(const CArithmeticExpression& owner, const CQelString& text, CExprCache* entry)
        : m_Owner(owner), m_Text(text), m_Entry(entry), m_End(text.Length()) {}

    // The root operation of the text, -1 for an empty text; false when the
    // structure check rejects a level.
    bool Run(int32_t* root) {
        int32_t position = 0;
        return ParseLevel(&position, false, 0, root);
    }

private:
    int32_t AddOp(const op_data& o) {
        m_Entry->m_Ops.push_back(o);
        int32_t i = int32_t(m_Entry->m_Ops.size()) - 1;
        m_Entry->m_Ops[size_t(i)].m_EvalIndex = i;
        return i;
    }

    int32_t Depth(int32_t op) const { return op < 0 ? 0 : m_Depth[size_t(op)]; }

    // An operation over operands child and next (next -1 for a sign or a group).
    int32_t AddApplication(int32_t opIndex, int32_t position, int32_t child, int32_t next) {
        op_data o;
        o.m_Kind = eLexOperator;
        o.m_Operator = opIndex;
        o.m_Index = opIndex == 20 ? m_Owner.m_GroupOperatorIndex : 0;
        o.m_Child = child;
        o.m_Next = next;
        o.m_Position = position;
        int32_t depth = 1 + std::max(Depth(child), Depth(next));
        if (depth > kMaxDepth)
            m_Owner.Fail(m_Text,
                         CQelString::Format("expression nested too deeply at position %d", position + 1),
                         position);
        int32_t i = AddOp(o);
        m_Depth.resize(m_Entry->m_Ops.size(), 1);
        m_Depth[size_t(i)] = depth;
        return i;
    }

    int32_t AddLeaf(const op_data& o) {
        int32_t i = AddOp(o);
        m_Depth.resize(m_Entry->m_Ops.size(), 1);
        return i;
    }

    bool ParseLevel(int32_t* position, bool nested, int32_t depth, int32_t* root) {
        std::vector<SItem> items;
        CQelString* raw = m_Raw;
        CQelString* lower = m_Lower;
        while (*position < m_End) {
            int32_t index = 0, argCount = kArgCapacity;
            int64_t number = 0;
            int32_t start = *position;
            int32_t kind =
                m_Owner.ReadLexeme(m_Text, position, m_End, &index, &number, raw, lower, &argCount);
            while (start < m_End && m_Text.CStr()[start] == ' ')
                ++start;
            if (kind == eLexEnd)
                break;
            if (kind == eLexInvalid)
                m_Owner.Fail(m_Text, CQelString::Format("syntax error at position %d", start + 1), start);
            if (kind == eLexOperator && index == -1) {
                if (!nested)
                    m_Owner.Fail(m_Text, CQelString::Format("unexpected ')' at position %d", start + 1),
                                 start);
                return Finish(items, nested, root);
            }
            bool isOperator = kind == eLexOperator && index != 0;
            if (!items.empty() && items.back().m_IsOperator == isOperator)
                m_Owner.Fail(m_Text,
                             isOperator
                                 ? CQelString::Format(
                                       "operator following by operator is found at position %d", start + 1)
                                 : CQelString::Format("expected operator at position %d", start + 1),
                             start);
            if (isOperator) {
                items.push_back(SItem{true, index, start});
                continue;
            }
            op_data o;
            o.m_Kind = kind;
            o.m_Index = index;
            o.m_Position = start;
            o.m_ParseIndex = m_nParsed++;
            if (kind == eLexOperator) {
                // a parenthesised group, one operand of this level
                if (depth + 1 > kMaxDepth)
                    m_Owner.Fail(m_Text,
                                 CQelString::Format("expression nested too deeply at position %d", start + 1),
                                 start);
                int32_t inner = -1;
                if (!ParseLevel(position, true, depth + 1, &inner))
                    return false;
                int32_t g = AddApplication(0, start, inner, -1);
                m_Entry->m_Ops[size_t(g)].m_GroupEnd = *position;
                m_Entry->m_Ops[size_t(g)].m_ParseIndex = o.m_ParseIndex;
                items.push_back(SItem{false, g, start});
                continue;
            }
            if (kind == eLexNumber)
                o.m_Number = number;
            if (kind == eLexFunction) {
                o.m_ArgCount = argCount >= kArgCapacity ? 0 : argCount;
            }
            int32_t leaf = AddLeaf(o);
            for (int32_t k = 0; k < m_Entry->m_Ops[size_t(leaf)].m_ArgCount; ++k) {
                int64_t key = int64_t(leaf) * 65536 + k;
                m_Entry->m_RawArgs.Add(key, raw[k], 1);
                m_Entry->m_LowerArgs.Add(key, lower[k], 1);
            }
            items.push_back(SItem{false, leaf, start});
        }
        // a group left open is closed by the end of the text
        return Finish(items, nested, root);
    }

    // Checks the level's structure, then groups it.
    bool Finish(std::vector<SItem>& items, bool nested, int32_t* root) {
        if (items.empty()) {
            *root = -1;
            return !nested;
        }
        if (items.front().m_IsOperator && items.front().m_Value != 4 && items.front().m_Value != 5)
            return false;
        if (items.back().m_IsOperator)
            return false;
        for (size_t i = 1; i < items.size(); ++i)
            if (items[i].m_IsOperator == items[i - 1].m_IsOperator)
                return false;
        // the leading sign binds tightest
        if (items.front().m_IsOperator) {
            int32_t s = AddApplication(items[0].m_Value, items[0].m_Position, items[1].m_Value, -1);
            items.erase(items.begin());
            items[0] = SItem{false, s, items[0].m_Position};
        }
        for (int32_t level : kPrecedenceLevels) {
            size_t out = 0;
            for (size_t i = 1; i + 1 < items.size(); i += 2) {
                const SItem& op = items[i];
                if (OperatorLevel(op.m_Value) == level) {
                    items[out].m_Value =
                        AddApplication(op.m_Value, op.m_Position, items[out].m_Value, items[i + 1].m_Value);
                } else {
                    items[++out] = op;
                    items[++out] = items[i + 1];
                }
            }
            items.resize(out + 1);
        }
        *root = items[0].m_Value;
        return true;
    }

    const CArithmeticExpression& m_Owner;
    const CQelString& m_Text;
    CExprCache* m_Entry;
    int32_t m_End;
    int32_t m_nParsed = 0;
    std::vector<int32_t> m_Depth;
    // the argument texts of the last lexeme; a group's lexeme has none
    CQelString m_Raw[kArgCapacity], m_Lower[kArgCapacity];
};

bool CArithmeticExpression::Compile(const CQelString& text, CExprCache* entry) {
    ++m_nCompiled;
    CCompiler compiler(*this, text, entry);
    int32_t root = -1;
    if (!compiler.Run(&root))
        return false;
    entry->m_First = root;
    entry->m_Count = int32_t(entry->m_Ops.size());
    return true;
}
