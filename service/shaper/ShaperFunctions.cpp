// The shaper functions: what each function and value name of a condition
// answers for the connection bound to the provider.

#include "service/shaper/ShaperFunctions.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelStringEdit.h"
#include "foundation/core/QelWildcard.h"
#include "foundation/net/QelConnectionInTimeCharacteristics.h"
#include "foundation/net/QelTcpShaper.h"
#include "platform/Clock.h"

namespace {

const CQelString kBlank(" ");

bool IsPrintf(const CQelString& name) {
    return name == "printf" || name == "forcedprintf";
}

// A text that begins and ends with a double quote, without them.
bool Unquote(CQelString* text) {
    if (text->Length() >= 2 && (*text)[0] == '"' && text->LastChar() == '"') {
        *text = text->Mid(1, text->Length() - 2);
        return true;
    }
    return false;
}

// The text without its leading and trailing blanks, as a view (no copy).
std::string_view TrimmedView(std::string_view v) {
    while (!v.empty() && v.front() == ' ')
        v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ')
        v.remove_suffix(1);
    return v;
}

enum : int32_t { eOwn = 0, eSinceAttached = 1, eShaperRecursive = 2 };
enum : int32_t { eTime = 0, eRate = 1, eTraffic = 2 };

} // namespace

CQelUnivHash_New<CQelString, sArithmeticResult>& ShaperVariables() {
    static CQelUnivHash_New<CQelString, sArithmeticResult> s_Variables(16);
    return s_Variables;
}

uint32_t CShaperFunctions::DefaultTicks() {
    return PlatformTickCount();
}

int32_t CShaperFunctions::CallFunction(int32_t index, const CQelString& name, const ArgTable& rawArgs,
                                       const ArgTable& lowerArgs, int32_t evalIndex, int32_t argCount,
                                       int64_t* intResult, bool* boolResult, bool check,
                                       CArithmeticExpression* expression) {
    if (check && IsPrintf(name)) {
        *boolResult = true;
        return eArithBool;
    }
    return CFuncCaller::CallFunction(index, name, rawArgs, lowerArgs, evalIndex, argCount, intResult,
                                     boolResult, check, expression);
}

int32_t CShaperFunctions::GetValue(int32_t index, const CQelString& name, int64_t* intResult,
                                   bool* boolResult, bool check, CArithmeticExpression* expression) {
    if (!check)
        return CFuncCaller::GetValue(index, name, intResult, boolResult, check, expression);
    if (name == "unlimited" || name == "unchanged") {
        *intResult = name == "unlimited" ? -1 : -2;
        return eArithInteger;
    }
    *boolResult = true;
    return eArithBool;
}

int32_t CShaperFunctions::OnGetValue(int32_t, const CQelString& name, int64_t* intResult, bool* boolResult,
                                     bool, CArithmeticExpression*) {
    if (name == "unlimited" || name == "unchanged") {
        *intResult = name == "unlimited" ? -1 : -2;
        return eArithInteger;
    }
    *boolResult = name == "true" || name == "break";
    return name == "break" ? eArithBreak : eArithBool;
}

int32_t CShaperFunctions::OnCallFunction(int32_t, const CQelString& name, const ArgTable& rawArgs,
                                         const ArgTable& lowerArgs, int32_t evalIndex, int32_t argCount,
                                         int64_t* intResult, bool* boolResult, bool,
                                         CArithmeticExpression* expression) {
    if (IsPrintf(name)) {
        Printf(rawArgs, evalIndex, argCount, name == "forcedprintf", expression);
        *boolResult = true;
        return eArithBool;
    }
    if (!m_pConnection) {
        *intResult = -1;
        return eArithInteger;
    }
    return CallShaperFunction(name, rawArgs, lowerArgs, evalIndex, argCount, intResult, boolResult,
                              expression);
}

CQelTcpShaper* CShaperFunctions::SendTreeShaper() {
    CQelTcpLLShaper* link = m_pConnection->SendRootLink();
    return link ? link->m_Shaper : nullptr;
}

int32_t CShaperFunctions::CallShaperFunction(const CQelString& name, const ArgTable& rawArgs,
                                             const ArgTable& lowerArgs, int32_t evalIndex, int32_t argCount,
                                             int64_t* intResult, bool* boolResult,
                                             CArithmeticExpression* expression) {
    *intResult = -1;
    auto raw = [&](int32_t k) { return Arg(rawArgs, evalIndex, k); };
    auto lower = [&](int32_t k) { return Arg(lowerArgs, evalIndex, k); };
    if (name == "getvar") {
        *intResult = 0;
        *boolResult = false;
        sArithmeticResult stored;
        if (argCount < 1 || ShaperVariables().Find(raw(0), &stored) != 0)
            return eArithInteger;
        *intResult = stored.m_Value;
        *boolResult = stored.m_Bool != 0;
        return stored.m_Code;
    }
    if (name == "setvar") {
        *intResult = 0;
        *boolResult = false;
        if (argCount < 2)
            return eArithBool;
        int32_t code = -2;
        int64_t v = -1;
        bool b = false;
        try {
            code = expression->Calculate(raw(1), &v, &b, 4096);
        } catch (const CArithmeticExpression::sCalkFuncErr&) {
            code = -2;
        }
        if (code >= eArithBool && code <= eArithBreak) {
            sArithmeticResult r;
            r.m_Code = code;
            r.m_Value = v;
            r.m_Bool = b;
            *boolResult = ShaperVariables().Add(raw(0), r, 2) == 0;
        } else {
            ShaperVariables().Remove(raw(0));
        }
        return eArithBool;
    }
    if (name == "shaper_children_count" || name == "shaperchildrencount") {
        int64_t sum = 0;
        for (int32_t k = 0; k < argCount; ++k) {
            CQelString a = raw(k);
            int64_t levels = -1;
            if (!QelParseInt64(a.CStr(), &levels, a.Length(), nullptr, " ") || levels < 0)
                continue;
            CQelTcpShaper* s = SendTreeShaper();
            for (int64_t up = 0; s && up < levels; ++up)
                s = s->m_Shaper;
            if (s)
                sum += s->GetChildrenCount();
        }
        *intResult = sum;
        return eArithInteger;
    }
    if (name == "ruleconnections" || name == "ruleusers" || name == "ruleuserscount") {
        int64_t sum = 0;
        bool users = name != "ruleconnections";
        for (int32_t k = 0; k < argCount && m_pRuleCounters; ++k) {
            int32_t connections = 0, limit = 0, count = 0;
            uint32_t tick = 0;
            if (m_pRuleCounters->GetRuleConnCounters(raw(k), &connections, &limit, &tick, &count))
                sum += users ? count : connections;
        }
        *intResult = sum;
        return eArithInteger;
    }
    if (name == "shaperconnections") {
        CQelTcpShaper* s = SendTreeShaper();
        *intResult = s ? s->GetConnectionsCount(argCount > 0 && lower(0) == "recursive") : 0;
        return eArithInteger;
    }
    if (name == "url" || name == "host")
        return Match(name == "url", rawArgs, lowerArgs, evalIndex, argCount, boolResult);
    if (name == "time" || name == "v" || name == "traffic") {
        *intResult = Rate(name == "time" ? eTime
                          : name == "v"  ? eRate
                                         : eTraffic,
                          lowerArgs, evalIndex, argCount);
        return eArithInteger;
    }
    return eArithInteger; // "test" and unknown names: -1
}

int32_t CShaperFunctions::Match(bool url, const ArgTable& rawArgs, const ArgTable& lowerArgs,
                                int32_t evalIndex, int32_t argCount, bool* boolResult) {
    *boolResult = false;
    bool insensitive = false;
    CZtShaperMatchState& state = m_pConnection->GetMatchState();
    for (int32_t k = 0; k < argCount; ++k) {
        CQelString lowered = Arg(lowerArgs, evalIndex, k);
        std::string_view option = TrimmedView(lowered.View());
        if (option == "incasesensitive" || option == "casesensitive") {
            insensitive = option == "incasesensitive";
            continue;
        }
        sRegExpKey key;
        key.m_Text = url ? m_pConnection->GetUrlWide(insensitive) : m_pConnection->GetHostWide(insensitive);
        key.m_Pattern =
            WidePattern(insensitive ? Arg(lowerArgs, evalIndex, k) : Arg(rawArgs, evalIndex, k), insensitive);
        int32_t result = 0;
        if (!state.m_RegExpResults || state.m_RegExpResults->Find(key, &result) != 0) {
            result = QelWildcardMatchWide(key.m_Text, key.m_Pattern) ? 1 : 0;
            if (state.m_RegExpResults)
                state.m_RegExpResults->Add(key, result, 1);
        }
        if (state.m_RegExpResultsPass)
            state.m_RegExpResultsPass->Add(key, result, 1);
        if (result == 1)
            *boolResult = true;
    }
    return eArithBool;
}

CQelString CShaperFunctions::WidePattern(const CQelString& argument, bool insensitive) {
    auto& cache = m_WidePatterns[insensitive ? 1 : 0];
    CQelString wide;
    if (cache.Find(argument, &wide) == 0)
        return wide;
    CQelString pattern = argument.Trim(true, true, kBlank);
    Unquote(&pattern);
    wide = CQelString::Utf8ToUnicode(pattern, false);
    if (cache.GetCount() >= kPatternCacheSize)
        cache.RemoveAll();
    cache.Add(argument, wide, 1);
    return wide;
}

int64_t CShaperFunctions::Rate(int32_t which, const ArgTable& lowerArgs, int32_t evalIndex,
                               int32_t argCount) {
    int32_t directions = 0; // 1: the link under the send root, 2: under the receive root
    int32_t kind = eSinceAttached;
    int32_t unit = 0, count = -1;
    for (int32_t k = 0; k < argCount; ++k) {
        CQelString a = Arg(lowerArgs, evalIndex, k);
        if (a == "send")
            directions |= 1;
        else if (a == "recv" || a == "receive")
            directions |= 2;
        else if (a == "send+recv" || a == "send+receive")
            directions |= 3;
        else if (a == "connection")
            kind = eOwn;
        else if (a == "sinceshaperattached")
            kind = eSinceAttached;
        else if (a == "allshaperconnectionsrecursive")
            kind = eShaperRecursive;
        else if (a.Length() > 0 && a[0] >= '0' && a[0] <= '9') {
            int32_t i = 0;
            int64_t n = 0;
            while (i < a.Length() && a[i] >= '0' && a[i] <= '9' && n <= INT32_MAX)
                n = n * 10 + (a[i++] - '0');
            while (i < a.Length() && a[i] >= '0' && a[i] <= '9')
                ++i;
            // the unit: the first character after the digits and any blanks
            std::string_view rest = TrimmedView(a.View().substr(size_t(i)));
            int32_t u = -1;
            switch (rest.empty() ? 's' : rest.front()) {
            case 's':
                u = 0;
                break;
            case 'm':
                u = 1;
                break;
            case 'h':
                u = 2;
                break;
            case 'd':
                u = 3;
                break;
            default:
                break;
            }
            if (u < 0)
                continue;
            unit = u;
            count = int32_t(n > INT32_MAX ? INT32_MAX : n);
        }
    }
    int32_t order = m_pConnection->GetShaperOrder();
    const CQelSocketRateHistory* h = m_pConnection->GetRateHistory();
    if (order < 0 || (kind != eShaperRecursive && (!h || !h->Exists())))
        return 0;
    if (which == eTime) {
        const CQelConnectionInTimeCharacteristics* seconds = nullptr;
        if (kind == eShaperRecursive) {
            CQelTcpShaper* s = SendTreeShaper();
            seconds = s ? s->m_History[0] : nullptr;
        } else {
            seconds = h->Level(kind == eOwn ? 0 : 2, 0);
        }
        return seconds ? seconds->GetCount() : 0;
    }
    int64_t sum = 0;
    for (int32_t d = 1; d <= 2; ++d) {
        if (!(directions & d))
            continue;
        const CQelConnectionInTimeCharacteristics* c = nullptr;
        if (kind == eShaperRecursive) {
            CQelTcpLLShaper* link = d == 1 ? m_pConnection->SendRootLink() : m_pConnection->RecvRootLink();
            c = link && link->m_Shaper ? link->m_Shaper->m_History[unit] : nullptr;
        } else {
            // the socket's bytes sent are under the send root when the order is 1
            bool socketSends = (d == 1) == (order != 0);
            c = h->Level((kind == eOwn ? 0 : 2) + (socketSends ? 0 : 1), unit);
        }
        if (c) // byte counts wrap like every integer of the language
            sum = int64_t(uint64_t(sum) +
                          uint64_t(which == eTraffic ? c->GetDelta(count) : c->GetAverage(count)));
    }
    return sum;
}

void CShaperFunctions::Printf(const ArgTable& rawArgs, int32_t evalIndex, int32_t argCount, bool forced,
                              CArithmeticExpression* expression) {
    CQelString format = Arg(rawArgs, evalIndex, 0).Trim(true, true, kBlank);
    bool haveFormat = argCount > 0 && Unquote(&format);
    int32_t first = haveFormat ? 1 : 0;
    std::string values[100];
    int32_t n = 0;
    for (int32_t k = first; k < argCount && n < 100; ++k, ++n) {
        int64_t v = 0;
        bool b = false;
        int32_t code = expression->Calculate(Arg(rawArgs, evalIndex, k), &v, &b, 4096);
        if (code == eArithInteger)
            values[n] = std::to_string(v);
        else if (code == eArithBool || code == eArithBreak)
            values[n] = b ? "true" : "false";
        else
            values[n] = "error(" + std::to_string(code) + ")";
    }
    std::string out;
    if (!haveFormat) {
        for (int32_t i = 0; i < n; ++i)
            out += (i ? " " : "") + values[i];
    } else {
        std::string f(format.View());
        for (size_t i = 0; i < f.size(); ++i) {
            if (f[i] == '%' && i + 1 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '9') {
                size_t j = i + 1;
                int64_t number = 0;
                while (j < f.size() && f[j] >= '0' && f[j] <= '9' && number < 1000)
                    number = number * 10 + (f[j++] - '0');
                if (number >= 1 && number <= n) {
                    out += values[number - 1];
                    i = j - 1;
                    continue;
                }
            }
            out += f[i];
        }
    }
    std::string text;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\\' && i + 1 < out.size() && (out[i + 1] == 'r' || out[i + 1] == 'n')) {
            if (out[i + 1] == 'n')
                text += '\n';
            ++i;
            continue;
        }
        text += out[i];
    }
    bool allowed = m_PrintfWindow.Allow(GetTicks());
    if (forced || allowed)
        LogPrintf(nullptr, "%S\n", CQelString(text.data(), int32_t(text.size())));
}
