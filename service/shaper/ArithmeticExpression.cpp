// The expression object: its name tables, the function provider's base, the
// cache of compiled texts and the entry point Calculate.

#include "service/shaper/ArithmeticExpression.h"

#include <memory>
#include <string>

#include "platform/Clock.h"

namespace {

const char* const kDefaultFunctions[] = {
    "ruleconnections", "shaperconnections", "time", "v", "traffic", "url", "host", "test"};
const char* const kDefaultValues[] = {"false", "true", "break"};

} // namespace

// ---- the provider's base

int32_t CArithmeticExpression::CFuncCaller::CallFunction(int32_t index, const CQelString& name,
                                                         const ArgTable& rawArgs, const ArgTable& lowerArgs,
                                                         int32_t evalIndex, int32_t argCount,
                                                         int64_t* intResult, bool* boolResult, bool check,
                                                         CArithmeticExpression* expression) {
    if (check)
        return eArithInteger;
    return OnCallFunction(index, name, rawArgs, lowerArgs, evalIndex, argCount, intResult, boolResult, false,
                          expression);
}

int32_t CArithmeticExpression::CFuncCaller::GetValue(int32_t index, const CQelString& name,
                                                     int64_t* intResult, bool* boolResult, bool check,
                                                     CArithmeticExpression* expression) {
    if (check)
        return eArithInteger;
    return OnGetValue(index, name, intResult, boolResult, false, expression);
}

int32_t CArithmeticExpression::CFuncCaller::OnCallFunction(int32_t, const CQelString&, const ArgTable&,
                                                           const ArgTable&, int32_t, int32_t,
                                                           int64_t* intResult, bool*, bool,
                                                           CArithmeticExpression*) {
    *intResult = 0;
    return eArithInteger;
}

int32_t CArithmeticExpression::CFuncCaller::OnGetValue(int32_t, const CQelString&, int64_t* intResult, bool*,
                                                       bool, CArithmeticExpression*) {
    *intResult = 0;
    return eArithInteger;
}

uint32_t CArithmeticExpression::CFuncCaller::GetTicks() {
    return PlatformTickCount();
}

CQelString CArithmeticExpression::CFuncCaller::Arg(const ArgTable& args, int32_t evalIndex, int32_t k) {
    CQelString out;
    args.Find(int64_t(evalIndex) * 65536 + k, &out);
    return out;
}

// ---- the object

CArithmeticExpression::CArithmeticExpression(CFuncCaller* caller, int32_t fullEvaluation)
    : m_FullEvaluation(fullEvaluation), m_pFuncCaller(caller) {
    for (const char* f : kDefaultFunctions)
        m_FunctionNames.emplace_back(f);
    for (const char* v : kDefaultValues)
        m_ValueNames.emplace_back(v);
}

CArithmeticExpression::~CArithmeticExpression() {
    while (CExprCache* e = m_CacheList.GetHead())
        DropEntry(e);
}

void CArithmeticExpression::DropEntry(CExprCache* entry) {
    CQelDList<CExprCache>::Unlink(entry);
    m_CacheIndex.Remove(entry->m_ExpressionText);
    --m_CacheCount;
    delete entry;
}

void CArithmeticExpression::SetFunctionNames(const CQelString* names, int32_t count) {
    m_FunctionNames.clear();
    for (int32_t i = 0; i < count; ++i) {
        if (i == count - 1 && names[i].Length() == 0)
            break; // the closing entry the caller gave
        m_FunctionNames.push_back(names[i].ToLower(65001));
    }
}

void CArithmeticExpression::SetValueNames(const CQelString* names, int32_t count) {
    m_ValueNames.clear();
    for (int32_t i = 0; i < count; ++i) {
        if (i == count - 1 && names[i].Length() == 0)
            break;
        m_ValueNames.push_back(names[i].ToLower(65001));
    }
}

CQelString CArithmeticExpression::GetFunctionName(int32_t index, int32_t* size) const {
    if (size)
        *size = int32_t(m_FunctionNames.size()) + 1;
    return index >= 0 && size_t(index) < m_FunctionNames.size() ? m_FunctionNames[size_t(index)]
                                                                : CQelString();
}

CQelString CArithmeticExpression::GetValueName(int32_t index, int32_t* size) const {
    if (size)
        *size = int32_t(m_ValueNames.size()) + 1;
    return index >= 0 && size_t(index) < m_ValueNames.size() ? m_ValueNames[size_t(index)] : CQelString();
}

int32_t CArithmeticExpression::CallFunction(int32_t index, const ArgTable& rawArgs, const ArgTable& lowerArgs,
                                            int32_t evalIndex, int32_t argCount, int64_t* intResult,
                                            bool* boolResult, int32_t* code, bool check) {
    if (m_pFuncCaller)
        *code = m_pFuncCaller->CallFunction(index, GetFunctionName(index), rawArgs, lowerArgs, evalIndex,
                                            argCount, intResult, boolResult, check, this);
    else {
        *code = eArithInteger;
        if (!check)
            *intResult = 0;
    }
    return *code;
}

int32_t CArithmeticExpression::GetValue(int32_t index, int64_t* intResult, bool* boolResult, int32_t* code,
                                        bool check) {
    if (m_pFuncCaller)
        *code = m_pFuncCaller->GetValue(index, GetValueName(index), intResult, boolResult, check, this);
    else {
        *code = eArithInteger;
        if (!check)
            *intResult = 0;
    }
    return *code;
}

void CArithmeticExpression::Fail(const CQelString& text, const CQelString& message, int32_t position) const {
    sCalkFuncErr e;
    e.m_Message = message;
    e.m_Position = position;
    e.m_ExpressionText = text;
    throw e;
}

// ---- evaluation and the cache

const CArithmeticExpression::CExprCache* CArithmeticExpression::FindCached(const CQelString& text) const {
    CExprCache* e = nullptr;
    return m_CacheIndex.Find(text, &e) == 0 ? e : nullptr;
}

int32_t CArithmeticExpression::Evaluate(CExprCache* entry, int64_t* intResult, bool* boolResult) {
    struct SUse {
        CExprCache* m_Entry;
        ~SUse() { --m_Entry->m_UseCount; }
    } use{entry};
    ++entry->m_UseCount;
    if (entry->m_First < 0)
        return -1; // nothing to evaluate: an empty text or blanks
    sArithmeticResult r = Resolve(*entry, entry->m_First, sMode{}, 0);
    if (r.m_Code < 0)
        return -1;
    *intResult = r.m_Value;
    *boolResult = r.m_Bool != 0;
    return r.m_Code;
}

int32_t CArithmeticExpression::Calculate(const CQelString& text, int64_t* intResult, bool* boolResult,
                                         int32_t cacheSize) {
    struct SDepth {
        int32_t& m_Depth;
        ~SDepth() { --m_Depth; }
    } depth{++m_nCalculateDepth};
    if (m_nCalculateDepth > kMaxCalculateDepth)
        Fail(text, CQelString("expression nested too deeply"), -1);
    uint32_t now = m_pFuncCaller ? m_pFuncCaller->GetTicks() : PlatformTickCount();
    if (cacheSize >= 1) {
        CExprCache* found = nullptr;
        if (m_CacheIndex.Find(text, &found) == 0 && found) {
            found->m_LastUsed = now;
            CQelDList<CExprCache>::Unlink(found);
            m_CacheList.AddHead(found);
            return Evaluate(found, intResult, boolResult);
        }
    }
    auto fresh = std::make_unique<CExprCache>();
    fresh->m_ExpressionText = text;
    if (!Compile(text, fresh.get()))
        return -1;
    if (cacheSize < 1)
        return Evaluate(fresh.get(), intResult, boolResult);
    for (CExprCache* e = m_CacheList.GetTail(); e && m_CacheCount >= cacheSize;) {
        CExprCache* prev = m_CacheList.GetPrev(e);
        if (e->m_UseCount < 2)
            DropEntry(e);
        e = prev;
    }
    CExprCache* entry = fresh.release();
    entry->m_LastUsed = now;
    entry->m_UseCount = 1;
    if (m_CacheIndex.Add(text, entry, 1) != 0) {
        // no memory for the index entry: evaluate without keeping the text
        std::unique_ptr<CExprCache> owned(entry);
        entry->m_UseCount = 0;
        return Evaluate(entry, intResult, boolResult);
    }
    m_CacheList.AddHead(entry);
    ++m_CacheCount;
    return Evaluate(entry, intResult, boolResult);
}

// ---- the error's caret text

CQelString CArithmeticExpression::sCalkFuncErr::FormatCaret(const char* label, int32_t labelLength) const {
    std::string l = label ? label : "";
    int32_t n = labelLength < 0 ? int32_t(l.size()) : labelLength;
    int32_t p = m_Position;
    std::string line;
    if (p < 0)
        line = l;
    else if (p > n)
        line = l + std::string(size_t(p - n), ' ') + "^";
    else
        line = std::string(size_t(p), ' ') + "^ " + l;
    return m_ExpressionText + "\n" + CQelString(line.c_str()) + "\n" + m_Message;
}
