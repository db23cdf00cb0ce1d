#pragma once
// The library formatter: printf-style formatting into a CQelString.
//
//   CQelString line = CQelString::Format("%I:%d %S\n", address, port, name);
//   QelSprintf(out, "%-15I|%,D", address, bytes);
//   CQelString text = CQelString::FormatPositional("%s%d", translatedLayout, "eth0", 7);
//
// Besides the usual conversions (d i o u x X c s e f g E G p, with the flags
// "-", " ", "+", zero padding, width, precision and "*") it knows the
// system's own: %I an IPv4 address held as a 32-bit number (first octet in
// the high byte), %M and %: a MAC address (pointer to 6 bytes), %D a 64-bit
// decimal (%_D unsigned, %,D with thousands separators), %S a CQelString,
// %lS UTF-16 text (converted to the ANSI code page) and %m a hex dump
// (pointer, then a byte count). The positional form formats the arguments
// by its format, then places them by number (%1 .. %99) into a layout, so a
// translated text may reorder them.
//
// Arguments never travel through C varargs: each one is wrapped in a
// CQelFormatArg that knows its type, and each conversion checks the type it
// is given. With a literal format the check happens at compile time (a
// mismatch fails to compile, in QelFormatMismatch_...); with a format known
// only at run time (wrap it in QelRuntimeFormat) a mismatched or missing
// argument is never read as another type: its place in the output shows a
// marker such as "%!d(int64)" or "%!S(missing)".
//
// What each conversion takes:
//   d i o u x X c I   an integer of at most 32 bits (long is 32 bits in this
//                     system: pass 64-bit values to %D, or cast)
//   D  * (width, precision)  and the count of %m: any integer
//   e f g E G         float or double (without "l" the value is first
//                     rounded to single precision, as the system always has)
//   s                 const char* (or a CQelString, read up to a zero byte)
//   S                 a CQelString (or a CQelString*, or a const char*)
//   lS                const char16_t*
//   M : m             a pointer to the bytes
//   p                 any pointer
// A null pointer prints "(null)" for s, S, M and m, nothing for lS.
//
// Wrappers that take a format and arguments of their own use the same types:
//   template <typename... A>
//   void LogLine(CQelFormatString<std::type_identity_t<A>...> format, const A&... args) {
//       CQelString line;
//       QelSprintf(line, format, args...);
//   }
// or build the argument array themselves and call the core:
//   QelVFormat(out, __LINE__, __FILE__, format, QelFormatArgList(args...));

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "foundation/core/QelString.h"

// --- argument kinds -------------------------------------------------------------

enum class EQelFormatKind : uint8_t {
    eMissing, // no argument left
    eInt32,   // signed integers of at most 32 bits, bool, char
    eUInt32,  // unsigned integers of at most 32 bits
    eInt64,   // signed 64-bit integers (long and long long here)
    eUInt64,  // unsigned 64-bit integers (size_t)
    eDouble,  // float and double
    eText,    // const char*
    eWide,    // const char16_t*
    eString,  // a CQelString (or a pointer to one)
    ePointer, // any other pointer
    eNull,    // nullptr
};

// The kind a value of type T travels as, or eMissing when T is not a type the
// formatter takes.
template <typename T> constexpr EQelFormatKind QelFormatKindOf() {
    using D = std::remove_cv_t<std::decay_t<T>>;
    if constexpr (std::is_enum_v<D>) {
        return QelFormatKindOf<std::underlying_type_t<D>>();
    } else if constexpr (std::is_same_v<D, bool>) {
        return EQelFormatKind::eInt32;
    } else if constexpr (std::is_integral_v<D>) {
        if constexpr (sizeof(D) <= 4)
            return std::is_signed_v<D> ? EQelFormatKind::eInt32 : EQelFormatKind::eUInt32;
        else
            return std::is_signed_v<D> ? EQelFormatKind::eInt64 : EQelFormatKind::eUInt64;
    } else if constexpr (std::is_floating_point_v<D>) {
        return EQelFormatKind::eDouble;
    } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
        return EQelFormatKind::eNull;
    } else if constexpr (std::is_same_v<D, CQelString> || std::is_same_v<D, const CQelString*> ||
                         std::is_same_v<D, CQelString*>) {
        return EQelFormatKind::eString;
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        return EQelFormatKind::eText;
    } else if constexpr (std::is_same_v<D, const char16_t*> || std::is_same_v<D, char16_t*>) {
        return EQelFormatKind::eWide;
    } else if constexpr (std::is_pointer_v<D>) {
        return EQelFormatKind::ePointer;
    } else {
        return EQelFormatKind::eMissing;
    }
}

// One argument, type-erased but tagged with its kind.
class CQelFormatArg {
public:
    EQelFormatKind m_Kind = EQelFormatKind::eMissing;
    union {
        int64_t m_Int;
        uint64_t m_UInt;
        double m_Double;
        const char* m_Text;
        const char16_t* m_Wide;
        const CQelString* m_String;
        const void* m_Pointer;
    };

    constexpr CQelFormatArg() : m_Int(0) {}

    template <typename T> static CQelFormatArg From(const T& value) {
        constexpr EQelFormatKind kind = QelFormatKindOf<T>();
        static_assert(kind != EQelFormatKind::eMissing, "the formatter does not take arguments of this type");
        using D = std::remove_cv_t<std::decay_t<T>>;
        CQelFormatArg arg;
        arg.m_Kind = kind;
        if constexpr (std::is_enum_v<D>)
            arg.m_Int = int64_t(std::underlying_type_t<D>(value));
        else if constexpr (kind == EQelFormatKind::eInt32 || kind == EQelFormatKind::eInt64)
            arg.m_Int = int64_t(value);
        else if constexpr (kind == EQelFormatKind::eUInt32 || kind == EQelFormatKind::eUInt64)
            arg.m_UInt = uint64_t(value);
        else if constexpr (kind == EQelFormatKind::eDouble)
            arg.m_Double = double(value);
        else if constexpr (std::is_same_v<D, CQelString>)
            arg.m_String = &value;
        else if constexpr (kind == EQelFormatKind::eString)
            arg.m_String = value;
        else if constexpr (kind == EQelFormatKind::eText)
            arg.m_Text = value;
        else if constexpr (kind == EQelFormatKind::eWide)
            arg.m_Wide = value;
        else if constexpr (kind == EQelFormatKind::ePointer)
            arg.m_Pointer = static_cast<const void*>(value);
        else
            arg.m_Pointer = nullptr;
        return arg;
    }
};

// A view of an argument array.
class CQelFormatArgs {
public:
    const CQelFormatArg* m_Args = nullptr;
    int32_t m_Count = 0;

    constexpr CQelFormatArgs() = default;
    constexpr CQelFormatArgs(const CQelFormatArg* args, int32_t count) : m_Args(args), m_Count(count) {}
    template <size_t N>
    constexpr CQelFormatArgs(const std::array<CQelFormatArg, N>& list, int32_t count = int32_t(N))
        : m_Args(list.data()), m_Count(count) {}
};

// The argument array of a call; it refers to the arguments, so it lives no
// longer than the full expression that made it.
template <typename... A> auto QelFormatArgList(const A&... args) {
    return std::array<CQelFormatArg, sizeof...(A)>{CQelFormatArg::From(args)...};
}

// --- the conversion grammar, shared by the formatter and the compile-time check --

// One conversion, as parsed after its "%".
struct SQelFormatSpec {
    bool m_Left = false;      // "-"
    bool m_Blank = false;     // " "
    bool m_Plus = false;      // "+"
    bool m_PlusFirst = false; // "+" directly after "%"
    bool m_ZeroPad = false;   // the width began with "0"
    bool m_WidthStar = false;
    bool m_PrecisionStar = false;
    int32_t m_Width = -1;        // -1: unset
    int32_t m_Precision = -1;    // -1: unset
    bool m_PrecisionDot = false; // a "." without digits: unset for library-built text, 0 for printf
    char m_Length = 0;           // 'h' (also for F and N), 'l', 'L' or 0
    bool m_Wide = false;         // the pair "lS"
    bool m_Unsigned = false;     // "_"
    bool m_Thousands = false;    // ","
    char m_Letter = 0;           // 0 when the format ended inside the conversion
    int32_t m_End = 0;           // offset after the conversion, from the "%"
};

// What a conversion letter consumes and shows.
enum class EQelFormatClass : uint8_t {
    ePercent, // "%%": nothing
    eInt32,   // d i o u x X c I
    eInt64,   // D
    eFloat,   // e f g E G
    eText,    // s
    eString,  // S
    eWide,    // lS
    eBytes,   // M : m
    ePointer, // p
    eUnknown, // anything else: printed as it stands, reads nothing
};

// The largest width, precision or conversion text.
constexpr int32_t g_QelFormatMaxField = 655360;
// The largest hex dump, in bytes.
constexpr int32_t g_QelFormatMaxDump = 65536;
// The most items of the positional form.
constexpr int32_t g_QelFormatMaxItems = 99;

constexpr bool QelFormatIsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Parses the conversion whose "%" is at spec[0]. In the positional form
// "lS" is wide text only before the width, and "l" then "S" in the length
// position is a CQelString.
constexpr SQelFormatSpec QelParseFormatSpec(const char* spec, bool positional) {
    SQelFormatSpec s;
    int32_t i = 1;
    s.m_PlusFirst = spec[i] == '+';
    if (spec[i] == '-')
        s.m_Left = true, ++i;
    if (positional && spec[i] == 'l' && spec[i + 1] == 'S') {
        s.m_Wide = true, s.m_Letter = 'S', s.m_End = i + 2;
        return s;
    }
    if (spec[i] == ' ')
        s.m_Blank = true, ++i;
    else if (spec[i] == '+')
        s.m_Plus = true, ++i;
    if (spec[i] == '*') {
        s.m_WidthStar = true, ++i;
    } else if (QelFormatIsDigit(spec[i])) {
        s.m_ZeroPad = spec[i] == '0';
        s.m_Width = 0;
        for (; QelFormatIsDigit(spec[i]); ++i)
            s.m_Width = s.m_Width > g_QelFormatMaxField ? s.m_Width : s.m_Width * 10 + (spec[i] - '0');
    }
    if (spec[i] == '.') {
        ++i;
        if (spec[i] == '*') {
            s.m_PrecisionStar = true, ++i;
        } else {
            // A "." without digits leaves the precision of library-built
            // text unset; the conversions handed to printf get its rule (0).
            s.m_PrecisionDot = !QelFormatIsDigit(spec[i]);
            if (!s.m_PrecisionDot)
                s.m_Precision = 0;
            for (; QelFormatIsDigit(spec[i]); ++i)
                s.m_Precision = s.m_Precision > g_QelFormatMaxField ? s.m_Precision
                                                                    : s.m_Precision * 10 + (spec[i] - '0');
        }
    }
    char c = spec[i];
    if (c == 'h' || c == 'F' || c == 'N') {
        s.m_Length = 'h', ++i;
    } else if (c == 'l' && spec[i + 1] == 'S' && !positional) {
        s.m_Wide = true, s.m_Letter = 'S', s.m_End = i + 2;
        return s;
    } else if (c == 'l' || c == 'L') {
        s.m_Length = c, ++i;
    }
    if (spec[i] == '_')
        s.m_Unsigned = true, ++i;
    if (spec[i] == ',')
        s.m_Thousands = true, ++i;
    s.m_Letter = spec[i];
    s.m_End = spec[i] ? i + 1 : i;
    return s;
}

constexpr EQelFormatClass QelFormatClassOf(const SQelFormatSpec& s, bool positional) {
    switch (s.m_Letter) {
    case '%':
        return EQelFormatClass::ePercent;
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'c':
    case 'I':
        return EQelFormatClass::eInt32;
    case 'D':
        return EQelFormatClass::eInt64;
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'G':
        return EQelFormatClass::eFloat;
    case 's':
        return EQelFormatClass::eText;
    case 'S':
        return s.m_Wide ? EQelFormatClass::eWide : EQelFormatClass::eString;
    case 'M':
    case ':':
        return EQelFormatClass::eBytes;
    case 'm':
        return positional ? EQelFormatClass::eUnknown : EQelFormatClass::eBytes;
    case 'p':
        return EQelFormatClass::ePointer;
    default:
        return EQelFormatClass::eUnknown;
    }
}

constexpr bool QelFormatIsInteger(EQelFormatKind k) {
    return k == EQelFormatKind::eInt32 || k == EQelFormatKind::eUInt32 || k == EQelFormatKind::eInt64 ||
           k == EQelFormatKind::eUInt64;
}

// Whether an argument of the kind may stand for a conversion of the class.
constexpr bool QelFormatAccepts(EQelFormatClass c, EQelFormatKind k) {
    using K = EQelFormatKind;
    switch (c) {
    case EQelFormatClass::eInt32:
        return k == K::eInt32 || k == K::eUInt32;
    case EQelFormatClass::eInt64:
        return QelFormatIsInteger(k);
    case EQelFormatClass::eFloat:
        return k == K::eDouble;
    case EQelFormatClass::eText:
    case EQelFormatClass::eString:
        return k == K::eText || k == K::eString || k == K::eNull;
    case EQelFormatClass::eWide:
        return k == K::eWide || k == K::eNull;
    case EQelFormatClass::eBytes:
        return k == K::ePointer || k == K::eText || k == K::eNull;
    case EQelFormatClass::ePointer:
        return k == K::ePointer || k == K::eText || k == K::eWide || k == K::eNull;
    default:
        return false;
    }
}

// --- compile-time check of literal formats --------------------------------------

enum class EQelFormatCheck : uint8_t {
    eOk,
    eMismatch,      // an argument's type does not suit its conversion
    eMissing,       // fewer arguments than the conversions read
    eTooMany,       // more arguments than the conversions read
    eUnknownLetter, // a conversion letter the formatter does not know
};

// Walks a format the way the formatter does and checks the argument kinds.
constexpr EQelFormatCheck QelCheckFormat(const char* format, const EQelFormatKind* kinds, int32_t count,
                                         bool positional) {
    int32_t next = 0, items = 0;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            ++p;
            continue;
        }
        SQelFormatSpec s = QelParseFormatSpec(p, positional);
        p += s.m_End;
        EQelFormatClass c = QelFormatClassOf(s, positional);
        if (c == EQelFormatClass::ePercent)
            continue;
        if (c == EQelFormatClass::eUnknown)
            return EQelFormatCheck::eUnknownLetter;
        if (positional && ++items > g_QelFormatMaxItems)
            break;
        int32_t stars = (s.m_WidthStar ? 1 : 0) + (s.m_PrecisionStar ? 1 : 0);
        for (int32_t i = 0; i < stars; ++i, ++next)
            if (next >= count)
                return EQelFormatCheck::eMissing;
            else if (!QelFormatIsInteger(kinds[next]))
                return EQelFormatCheck::eMismatch;
        if (next >= count)
            return EQelFormatCheck::eMissing;
        if (!QelFormatAccepts(c, kinds[next++]))
            return EQelFormatCheck::eMismatch;
        if (s.m_Letter == 'm') {
            if (next >= count)
                return EQelFormatCheck::eMissing;
            if (!QelFormatIsInteger(kinds[next++]))
                return EQelFormatCheck::eMismatch;
        }
    }
    return next < count ? EQelFormatCheck::eTooMany : EQelFormatCheck::eOk;
}

template <bool Positional, typename... A> constexpr EQelFormatCheck QelCheckFormatFor(const char* format) {
    constexpr std::array<EQelFormatKind, sizeof...(A) + 1> kinds{QelFormatKindOf<A>()...,
                                                                 EQelFormatKind::eMissing};
    return QelCheckFormat(format, kinds.data(), int32_t(sizeof...(A)), Positional);
}

// Not defined on purpose: a call in a constant evaluation fails to compile,
// and the compiler's message names the fault.
void QelFormatMismatch_ArgumentTypeDoesNotSuitItsConversion();
void QelFormatMismatch_FewerArgumentsThanConversions();
void QelFormatMismatch_MoreArgumentsThanConversions();
void QelFormatMismatch_UnknownConversionLetter();

// A format known only at run time; its arguments are checked as it runs.
struct CQelRuntimeFormat {
    const char* m_Text;
};
inline CQelRuntimeFormat QelRuntimeFormat(const char* format) {
    return CQelRuntimeFormat{format};
}

// A format checked at compile time against the argument types A.
template <bool Positional, typename... A> class CQelFormatStringT {
public:
    consteval CQelFormatStringT(const char* format) : m_Text(format) { Check(format); }
    CQelFormatStringT(CQelRuntimeFormat format) : m_Text(format.m_Text) {}
    const char* Text() const { return m_Text; }

private:
    static consteval void Check(const char* format) {
        switch (QelCheckFormatFor<Positional, A...>(format)) {
        case EQelFormatCheck::eOk:
            break;
        case EQelFormatCheck::eMismatch:
            QelFormatMismatch_ArgumentTypeDoesNotSuitItsConversion();
            break;
        case EQelFormatCheck::eMissing:
            QelFormatMismatch_FewerArgumentsThanConversions();
            break;
        case EQelFormatCheck::eTooMany:
            QelFormatMismatch_MoreArgumentsThanConversions();
            break;
        case EQelFormatCheck::eUnknownLetter:
            QelFormatMismatch_UnknownConversionLetter();
            break;
        }
    }
    const char* m_Text;
};

// --- the two cores ----------------------------------------------------------------

// Formats into result (its previous text is released) and returns it. line and
// file name the caller for the memory-access log only.
CQelString& QelVFormat(CQelString& result, int32_t line, const char* file, const char* format,
                       CQelFormatArgs args);

// Formats the conversions of format (its literal text is not used) into up to
// 99 items, then builds the result from layout, in which %1 .. %99 insert an
// item and %% gives "%".
CQelString& QelVFormatPositional(CQelString& result, int32_t line, const char* file, const char* format,
                                 CQelString layout, CQelFormatArgs args);

// --- the front ends ------------------------------------------------------------------

template <typename... A>
CQelString& QelSprintf(CQelString& result, CQelFormatString<std::type_identity_t<A>...> format,
                       const A&... args) {
    return QelVFormat(result, -1, "unknown", format.Text(), QelFormatArgList(args...));
}

template <typename... A>
CQelString& QelSprintfPositional(CQelString& result, CQelPositionalFormat<std::type_identity_t<A>...> format,
                                 CQelString layout, const A&... args) {
    return QelVFormatPositional(result, -1, "unknown", format.Text(), layout, QelFormatArgList(args...));
}

template <typename... A>
CQelString CQelString::Format(CQelFormatString<std::type_identity_t<A>...> format, const A&... args) {
    CQelString result;
    QelVFormat(result, -1, "unknown", format.Text(), QelFormatArgList(args...));
    return result;
}

template <typename... A>
CQelString CQelString::FormatPositional(CQelPositionalFormat<std::type_identity_t<A>...> format,
                                        CQelString layout, const A&... args) {
    CQelString result;
    QelVFormatPositional(result, -1, "unknown", format.Text(), layout, QelFormatArgList(args...));
    return result;
}
