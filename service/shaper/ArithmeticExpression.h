#pragma once
// CArithmeticExpression: the expression language of the shaper conditions.
// A text of 64-bit integers (with time, size and rate units), booleans,
// infix operators, a ternary, function calls and named values is read by the
// lexer (ArithmeticLexer.cpp), parsed and grouped by precedence into an
// operation tree (ArithmeticParser.cpp), and evaluated (ArithmeticEvaluator.cpp)
// with the help of a function provider that answers every function call and
// value name. Compiled texts are kept in a bounded cache keyed by the exact
// text (ArithmeticExpression.cpp), so a text is parsed once and later
// evaluations only walk the kept tree; a cached evaluation allocates nothing.
//
// Integer arithmetic wraps at 64 bits; every operation is done so that no
// text reaches undefined behaviour (the quotient of INT64_MIN by -1 is
// INT64_MIN, its remainder 0).
//
// The object has no lock: its owner serialises every call. A provider may
// call Calculate on the same object from inside an evaluation.

#include <cstdint>
#include <vector>

#include "foundation/core/QelDList.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"

// Result codes of a value.
enum : int32_t {
    eArithBool = 0,    // the boolean is the value
    eArithInteger = 1, // the integer is the value
    eArithBreak = 2,   // a boolean true that also stops the caller's list of conditions
};

// Lexeme kinds.
enum : int32_t {
    eLexInvalid = -1,
    eLexOperator = 0,
    eLexNumber = 1,
    eLexFunction = 2,
    eLexValueName = 3,
    eLexEnd = 4,
};

// One value: integer, boolean and result code.
struct sArithmeticResult {
    int32_t m_Code = eArithInteger;
    int64_t m_Value = 0;
    uint8_t m_Bool = 0;
};

class CArithmeticExpression {
public:
    // Argument texts of the calls, keyed by operation index * 65536 + argument number.
    using ArgTable = CQelUnivHash_New<int64_t, CQelString>;

    // An error with a message: syntax, type or division errors.
    struct sCalkFuncErr {
        CQelString m_Message;
        int32_t m_Position = -1; // 0-based, -1 when there is none
        CQelString m_ExpressionText;

        // Three lines: the expression, a caret under the error position with
        // the label, and the message. labelLength -1: the label's own length.
        CQelString FormatCaret(const char* label, int32_t labelLength = -1) const;
    };

    // The function provider: answers function calls and value names. In check
    // mode the evaluator wants only the kind of the result, without the work.
    class CFuncCaller : public CQelDLink {
    public:
        virtual ~CFuncCaller() = default;
        // Check mode: integer, nothing written; else OnCallFunction.
        virtual int32_t CallFunction(int32_t index, const CQelString& name, const ArgTable& rawArgs,
                                     const ArgTable& lowerArgs, int32_t evalIndex, int32_t argCount,
                                     int64_t* intResult, bool* boolResult, bool check,
                                     CArithmeticExpression* expression);
        virtual int32_t GetValue(int32_t index, const CQelString& name, int64_t* intResult, bool* boolResult,
                                 bool check, CArithmeticExpression* expression);
        virtual int32_t OnCallFunction(int32_t index, const CQelString& name, const ArgTable& rawArgs,
                                       const ArgTable& lowerArgs, int32_t evalIndex, int32_t argCount,
                                       int64_t* intResult, bool* boolResult, bool check,
                                       CArithmeticExpression* expression);
        virtual int32_t OnGetValue(int32_t index, const CQelString& name, int64_t* intResult,
                                   bool* boolResult, bool check, CArithmeticExpression* expression);
        // Milliseconds of the system's tick counter.
        virtual uint32_t GetTicks();
        virtual int32_t Reserved() { return -1; }

        // Argument k of a call (the empty text when the call has none).
        static CQelString Arg(const ArgTable& args, int32_t evalIndex, int32_t k);
    };

    // One operation of the compiled tree.
    struct op_data {
        int32_t m_Kind = eLexEnd;  // lexeme kind; eLexOperator also for groups and operator applications
        int32_t m_Index = 0;       // operator, function or value index; 0 for a number or a plain group
        int32_t m_Child = -1;      // the operand (sign, group) or the left operand
        int32_t m_Next = -1;       // the right operand of an operator application
        int32_t m_GroupEnd = -1;   // a parenthesised group: the position after its ")"
        int32_t m_ArgCount = 0;    // function calls
        int32_t m_Position = 0;    // where the lexeme (the operator, for applications) starts
        int32_t m_ParseIndex = -1; // the parser's number of the lexeme; -1 for applications
        int32_t m_EvalIndex = 0;   // the place in the table
        int32_t m_Operator = -1;   // applications: the operator index; signs: 4 or 5
        int64_t m_Number = 0;      // numbers
    };

    // One compiled text.
    struct CExprCache : public CQelDLink {
        CQelString m_ExpressionText;
        int32_t m_First = 0; // the root operation
        int32_t m_Count = 0;
        std::vector<op_data> m_Ops;
        ArgTable m_RawArgs{16};
        ArgTable m_LowerArgs{16};
        int32_t m_UseCount = 0;
        uint32_t m_LastUsed = 0;
    };

    // The deepest nesting of groups and operator applications a text may have.
    static constexpr int32_t kMaxDepth = 1000;
    // The deepest nesting of Calculate calls (providers evaluating arguments).
    static constexpr int32_t kMaxCalculateDepth = 32;
    // The index of the operator table's closing entry.
    static constexpr int32_t kOperatorCount = 24;

    explicit CArithmeticExpression(CFuncCaller* caller = nullptr, int32_t fullEvaluation = 0);
    virtual ~CArithmeticExpression();
    CArithmeticExpression(const CArithmeticExpression&) = delete;
    CArithmeticExpression& operator=(const CArithmeticExpression&) = delete;

    // The result code (0 or more, the value in the outputs) or -1 for an
    // error without a message; cacheSize below 1: compile without caching.
    // Throws sCalkFuncErr.
    int32_t Calculate(const CQelString& text, int64_t* intResult, bool* boolResult, int32_t cacheSize);

    void SetFunctionNames(const CQelString* names, int32_t count);
    void SetValueNames(const CQelString* names, int32_t count);
    CQelString GetFunctionName(int32_t index, int32_t* size = nullptr) const;
    CQelString GetValueName(int32_t index, int32_t* size = nullptr) const;
    void SetFuncCaller(CFuncCaller* caller) { m_pFuncCaller = caller; }
    CFuncCaller* GetFuncCaller() const { return m_pFuncCaller; }

    virtual int32_t CallFunction(int32_t index, const ArgTable& rawArgs, const ArgTable& lowerArgs,
                                 int32_t evalIndex, int32_t argCount, int64_t* intResult, bool* boolResult,
                                 int32_t* code, bool check);
    virtual int32_t GetValue(int32_t index, int64_t* intResult, bool* boolResult, int32_t* code, bool check);

    // One lexeme from position (moved past it; for eLexInvalid left at the
    // unrecognised text). argCount: in, the capacity of the argument arrays;
    // out, the arguments found.
    int32_t ReadLexeme(const CQelString& text, int32_t* position, int32_t end, int32_t* index,
                       int64_t* number, CQelString* rawArgs, CQelString* lowerArgs, int32_t* argCount) const;

    // The text of operator i ("" outside the table).
    static const char* OperatorText(int32_t i);
    static int32_t OperatorLevel(int32_t i);

    // Cache state, for tests and the state report.
    int32_t GetCacheCount() const { return m_CacheCount; }
    // Texts compiled since construction (each cache miss compiles one).
    int64_t GetCompileCount() const { return m_nCompiled; }
    const CExprCache* FindCached(const CQelString& text) const;

    int32_t m_FullEvaluation;
    std::vector<CQelString> m_FunctionNames;
    std::vector<CQelString> m_ValueNames;
    int32_t m_GroupOperatorIndex = 23;

private:
    // How the operands of a level are resolved: in check mode nothing is computed.
    struct sMode {
        bool m_Check = false;
    };
    class CCompiler;

    // Parses and compiles into entry; false when the structure check rejects the text.
    bool Compile(const CQelString& text, CExprCache* entry);
    int32_t Evaluate(CExprCache* entry, int64_t* intResult, bool* boolResult);
    sArithmeticResult CalcFunction1(const CExprCache& entry, int32_t op, const sMode& mode, int32_t depth);
    sArithmeticResult Resolve(const CExprCache& entry, int32_t op, const sMode& mode, int32_t depth);
    sArithmeticResult ApplyOperator(const CExprCache& entry, const op_data& o, const sArithmeticResult& l,
                                    const sArithmeticResult& r, bool check);
    void DropEntry(CExprCache* entry);
    [[noreturn]] void Fail(const CQelString& text, const CQelString& message, int32_t position) const;

    int32_t m_CacheCount = 0;
    int64_t m_nCompiled = 0;
    int32_t m_nCalculateDepth = 0;
    CQelDList<CExprCache> m_CacheList; // most recently used first
    CQelUnivHash_New_KeyIsClass<CQelString, CExprCache*> m_CacheIndex{16};
    CFuncCaller* m_pFuncCaller;
};
