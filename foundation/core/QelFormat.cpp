#include "foundation/core/QelFormat.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "foundation/core/QelMemoryAccessLog.h"

namespace {

using K = EQelFormatKind;
using C = EQelFormatClass;

constexpr char g_BadStringCheck[] = "__is_bad_string_ptr()";
constexpr char g_BadReadCheck[] = "__is_bad_read_ptr()";
constexpr char g_NullText[] = "(null)";

// Hands out the arguments in order; null once they run out.
class CArgReader {
public:
    explicit CArgReader(CQelFormatArgs args) : m_Args(args) {}
    const CQelFormatArg* Next() { return m_Next < m_Args.m_Count ? &m_Args.m_Args[m_Next++] : nullptr; }

private:
    CQelFormatArgs m_Args;
    int32_t m_Next = 0;
};

const char* KindName(const CQelFormatArg* arg) {
    switch (arg ? arg->m_Kind : K::eMissing) {
    case K::eInt32:
        return "int32";
    case K::eUInt32:
        return "uint32";
    case K::eInt64:
        return "int64";
    case K::eUInt64:
        return "uint64";
    case K::eDouble:
        return "double";
    case K::eText:
        return "text";
    case K::eWide:
        return "wide text";
    case K::eString:
        return "CQelString";
    case K::ePointer:
        return "pointer";
    case K::eNull:
        return "nullptr";
    default:
        return "missing";
    }
}

// Any integer as a 32-bit int, saturated.
int32_t ToInt32(const CQelFormatArg& arg) {
    if (arg.m_Kind == K::eUInt32 || arg.m_Kind == K::eUInt64)
        return int32_t(std::min<uint64_t>(arg.m_UInt, INT32_MAX));
    return int32_t(std::clamp<int64_t>(arg.m_Int, INT32_MIN, INT32_MAX));
}

const void* BytesOf(const CQelFormatArg& arg) {
    return arg.m_Kind == K::eText ? static_cast<const void*>(arg.m_Text) : arg.m_Pointer;
}

// Where the caller is, for the memory-access log.
struct SCaller {
    int32_t m_Line;
    const char* m_File;
};

// Library-built text: the precision cuts it, the width pads it.
void AppendPadded(std::string& out, const char* text, size_t n, bool left, int32_t width, int32_t precision,
                  bool zero) {
    if (precision >= 0 && size_t(precision) < n)
        n = size_t(precision);
    n = std::min<size_t>(n, g_QelFormatMaxField);
    size_t field = std::max<size_t>(n, size_t(std::clamp(width, 0, g_QelFormatMaxField)));
    if (!left)
        out.append(field - n, zero ? '0' : ' ');
    out.append(text, n);
    if (left)
        out.append(field - n, ' ');
}

// A string: the precision keeps its first characters, or its last ones when
// it is right-justified in a width; the width pads it, with blanks only.
void AppendStringPadded(std::string& out, const char* text, size_t n, bool left, int32_t width,
                        int32_t precision) {
    if (precision >= 0 && size_t(precision) < n) {
        if (!left && width >= 0)
            text += n - size_t(precision);
        n = size_t(precision);
    }
    size_t pad = width > 0 && size_t(width) > n ? size_t(width) - n : 0;
    if (!left)
        out.append(pad, ' ');
    out.append(text, n);
    if (left)
        out.append(pad, ' ');
}

// Decimal digits of a 64-bit value, with the sign and the separators, into
// text (at least 28 bytes); answers the length.
size_t DecimalText(char* text, const CQelFormatArg& arg, bool asUnsigned, bool plus, bool thousands,
                   bool& negative) {
    bool isUnsigned = asUnsigned || arg.m_Kind == K::eUInt32 || arg.m_Kind == K::eUInt64;
    negative = !isUnsigned && arg.m_Int < 0;
    uint64_t magnitude = negative ? 0 - arg.m_UInt : arg.m_UInt;
    if (magnitude == 0) {
        text[0] = '0';
        return 1;
    }
    char digits[20];
    int n = 0;
    for (; magnitude; magnitude /= 10)
        digits[n++] = char('0' + magnitude % 10);
    size_t length = 0;
    if (negative || plus)
        text[length++] = negative ? '-' : '+';
    for (int i = n - 1; i >= 0; --i) {
        text[length++] = digits[i];
        if (thousands && i > 0 && i % 3 == 0)
            text[length++] = ',';
    }
    return length;
}

void AppendHexDump(std::string& out, const unsigned char* bytes, int32_t count) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int32_t line = 0; line < count; line += 16) {
        int32_t n = std::min(16, count - line);
        for (int32_t i = 0; i < 16; ++i) {
            unsigned char b = i < n ? bytes[line + i] : ' ';
            out += b < 0x20 || b == 0x7F ? '.' : char(b);
        }
        out += ' ';
        for (int32_t i = 0; i < n; ++i) {
            unsigned char b = bytes[line + i];
            out += ' ';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        out += '\n';
    }
}

template <typename T>
int CallSnprintf(char* buf, size_t size, const char* spec, bool hasWidth, int32_t width, bool hasPrecision,
                 int32_t precision, T value) {
    if (hasWidth && hasPrecision)
        return snprintf(buf, size, spec, width, precision, value);
    if (hasWidth)
        return snprintf(buf, size, spec, width, value);
    if (hasPrecision)
        return snprintf(buf, size, spec, precision, value);
    return snprintf(buf, size, spec, value);
}

// A conversion the C library prints (floating point and pointers): its conversion text is rebuilt with the
// width and precision as "*" values, clamped to the largest field.
class CDelegated {
public:
    CDelegated(const SQelFormatSpec& s, int32_t width, int32_t precision)
        : m_HasWidth(s.m_WidthStar || s.m_Width >= 0),
          m_HasPrecision(s.m_PrecisionStar || s.m_Precision >= 0 || s.m_PrecisionDot),
          m_Width(std::clamp(width, -g_QelFormatMaxField, g_QelFormatMaxField)),
          m_Precision(std::min(precision, g_QelFormatMaxField)) {
        char* p = m_Spec;
        *p++ = '%';
        if (s.m_Left)
            *p++ = '-';
        if (s.m_Plus)
            *p++ = '+';
        else if (s.m_Blank)
            *p++ = ' ';
        if (s.m_ZeroPad)
            *p++ = '0';
        if (m_HasWidth)
            *p++ = '*';
        if (m_HasPrecision)
            *p++ = '.', *p++ = '*';
        *p++ = s.m_Letter;
        *p = 0;
    }

    template <typename T> void Append(std::string& out, T value) const {
        char small[512];
        int n = CallSnprintf(small, sizeof small, m_Spec, m_HasWidth, m_Width, m_HasPrecision, m_Precision,
                             value);
        if (n < 0)
            return;
        if (size_t(n) < sizeof small) {
            out.append(small, size_t(n));
            return;
        }
        std::string big(size_t(n) + 1, '\0');
        CallSnprintf(big.data(), big.size(), m_Spec, m_HasWidth, m_Width, m_HasPrecision, m_Precision, value);
        out.append(big.data(), std::min<size_t>(size_t(n), g_QelFormatMaxField));
    }

private:
    bool m_HasWidth, m_HasPrecision;
    int32_t m_Width, m_Precision;
    char m_Spec[16];
};

// One conversion: its conversion text, the values of its "*"s and its argument.
struct SConversion {
    SQelFormatSpec m_Spec;
    EQelFormatClass m_Class;
    int32_t m_Width;
    int32_t m_Precision;
    const CQelFormatArg* m_Value;
    const CQelFormatArg* m_Count; // the byte count of a hex dump
};

void AppendMarker(std::string& out, const SConversion& c, const char* what, const CQelFormatArg* arg) {
    out += "%!";
    out += what ? what : c.m_Spec.m_Wide ? "lS" : std::string(1, c.m_Spec.m_Letter);
    out += '(';
    out += KindName(arg);
    out += ')';
}

// Reads the arguments of a conversion; on a missing or mismatched one writes
// the marker and answers false (every argument of the conversion is still
// consumed, so the ones after it stay in step).
bool ReadArguments(SConversion& c, CArgReader& reader, std::string& out) {
    c.m_Width = c.m_Spec.m_Width;
    c.m_Precision = c.m_Spec.m_Precision;
    // A "." alone: the conversions printf defines (the numbers and "p") take
    // its precision of 0; text the library builds keeps it unset.
    if (c.m_Spec.m_PrecisionDot && !std::strchr("scDIM:mS", c.m_Spec.m_Letter))
        c.m_Precision = 0;
    const CQelFormatArg* width = c.m_Spec.m_WidthStar ? reader.Next() : nullptr;
    const CQelFormatArg* precision = c.m_Spec.m_PrecisionStar ? reader.Next() : nullptr;
    c.m_Value = reader.Next();
    c.m_Count = c.m_Spec.m_Letter == 'm' ? reader.Next() : nullptr;
    bool badWidth = c.m_Spec.m_WidthStar && (!width || !QelFormatIsInteger(width->m_Kind));
    bool badPrecision = c.m_Spec.m_PrecisionStar && (!precision || !QelFormatIsInteger(precision->m_Kind));
    if (badWidth || badPrecision) {
        AppendMarker(out, c, "*", badWidth ? width : precision);
        return false;
    }
    if (!c.m_Value || !QelFormatAccepts(c.m_Class, c.m_Value->m_Kind)) {
        AppendMarker(out, c, nullptr, c.m_Value);
        return false;
    }
    if (c.m_Spec.m_Letter == 'm' && (!c.m_Count || !QelFormatIsInteger(c.m_Count->m_Kind))) {
        AppendMarker(out, c, "m count", c.m_Count);
        return false;
    }
    if (width) {
        // A negative width from "*" is the "-" flag and its magnitude, as in
        // printf, for every conversion.
        c.m_Width = ToInt32(*width);
        if (c.m_Width < 0) {
            c.m_Spec.m_Left = true;
            c.m_Width = c.m_Width == INT32_MIN ? INT32_MAX : -c.m_Width;
        }
        c.m_Spec.m_Width = c.m_Width;
    }
    if (precision)
        c.m_Precision = ToInt32(*precision) < 0 ? -1 : ToInt32(*precision);
    return true;
}

void AppendText(std::string& out, const SConversion& c) {
    const CQelFormatArg& a = *c.m_Value;
    const char* text = g_NullText;
    size_t n = sizeof g_NullText - 1;
    if (a.m_Kind == K::eText && a.m_Text) {
        text = a.m_Text;
        n = c.m_Precision >= 0 ? strnlen(text, size_t(c.m_Precision)) : strlen(text);
    } else if (a.m_Kind == K::eString && a.m_String) {
        text = a.m_String->CStr();
        n = strnlen(text, size_t(a.m_String->Length()));
    }
    AppendPadded(out, text, n, c.m_Spec.m_Left, c.m_Width, c.m_Precision, false);
}

void AppendString(std::string& out, const SConversion& c) {
    const CQelFormatArg& a = *c.m_Value;
    if (a.m_Kind == K::eString && a.m_String) {
        const CQelString& s = *a.m_String;
        AppendStringPadded(out, s.CStr(), size_t(s.Length()), c.m_Spec.m_Left, c.m_Width, c.m_Precision);
    } else if (a.m_Kind == K::eText && a.m_Text) {
        AppendStringPadded(out, a.m_Text, strlen(a.m_Text), c.m_Spec.m_Left, c.m_Width, c.m_Precision);
    } else {
        AppendStringPadded(out, g_NullText, sizeof g_NullText - 1, c.m_Spec.m_Left, c.m_Width, c.m_Precision);
    }
}

void AppendWide(std::string& out, const SConversion& c) {
    CQelString text;
    if (c.m_Value->m_Kind == K::eWide && c.m_Value->m_Wide)
        text = CQelString::UnicodeToCodePage(CQelString::FromWideRaw(c.m_Value->m_Wide), false, 0);
    AppendStringPadded(out, text.CStr(), size_t(text.Length()), c.m_Spec.m_Left, c.m_Width, c.m_Precision);
}

void AppendDecimal(std::string& out, const SConversion& c, bool positional) {
    const SQelFormatSpec& s = c.m_Spec;
    bool negative = false;
    char text[32];
    size_t n = DecimalText(text, *c.m_Value, s.m_Unsigned, positional ? s.m_PlusFirst : s.m_Plus,
                           s.m_Thousands, negative);
    AppendPadded(out, text, n, s.m_Left, c.m_Width, c.m_Precision, s.m_ZeroPad && !negative);
}

void AppendBytes(std::string& out, const SConversion& c, const SCaller& caller) {
    const auto* bytes = static_cast<const unsigned char*>(BytesOf(*c.m_Value));
    if (c.m_Spec.m_Letter == 'm') {
        int32_t count = ToInt32(*c.m_Count);
        if (count <= 0 || count > g_QelFormatMaxDump)
            return;
        if (!bytes) {
            QelLogMemoryAccessError(bytes, count, g_BadReadCheck, caller.m_File, caller.m_Line);
            AppendPadded(out, g_NullText, sizeof g_NullText - 1, c.m_Spec.m_Left, c.m_Width, -1, false);
            return;
        }
        std::string dump;
        AppendHexDump(dump, bytes, count);
        AppendPadded(out, dump.data(), dump.size(), c.m_Spec.m_Left, c.m_Width, c.m_Precision, false);
        return;
    }
    if (!bytes) {
        QelLogMemoryAccessError(bytes, 6, g_BadReadCheck, caller.m_File, caller.m_Line);
        AppendPadded(out, g_NullText, sizeof g_NullText - 1, c.m_Spec.m_Left, c.m_Width, c.m_Precision,
                     false);
        return;
    }
    char text[24];
    int n = snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2],
                     bytes[3], bytes[4], bytes[5]);
    AppendPadded(out, text, size_t(n), c.m_Spec.m_Left, c.m_Width, c.m_Precision, false);
}

// A number as the C library lays it out: the sign, zeros, the digits; padded
// to the width with blanks before (or after, with "-"), or with zeros after
// the sign. A negative width (from "*") left-justifies. At most the largest
// field is kept.
void AppendNumber(std::string& out, char sign, int32_t zeros, const char* digits, size_t n, int32_t width,
                  bool left, bool zeroPad) {
    left = left || width < 0;
    width = std::min(width < 0 ? -std::max(width, -g_QelFormatMaxField) : width, g_QelFormatMaxField);
    int64_t body = (sign ? 1 : 0) + zeros + int64_t(n);
    int64_t pad = width > body ? width - body : 0;
    if (zeroPad && !left)
        zeros += int32_t(pad), pad = 0;
    size_t start = out.size();
    if (!left)
        out.append(size_t(pad), ' ');
    if (sign)
        out += sign;
    out.append(size_t(zeros), '0');
    out.append(digits, n);
    if (left)
        out.append(size_t(pad), ' ');
    if (out.size() - start > size_t(g_QelFormatMaxField))
        out.resize(start + size_t(g_QelFormatMaxField));
}

// The digits of v for the letter (d i u: decimal, o: octal, x X: hex), at
// the end of the 16-byte buffer; none for 0. Answers their count.
int32_t Digits(char* buffer, uint32_t v, char letter) {
    char* p = buffer + 16;
    if (letter == 'x' || letter == 'X') {
        const char* set = letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        for (; v; v >>= 4)
            *--p = set[v & 15];
    } else if (letter == 'o') {
        for (; v; v >>= 3)
            *--p = char('0' + (v & 7));
    } else {
        for (; v; v /= 10)
            *--p = char('0' + v % 10);
    }
    return int32_t(buffer + 16 - p);
}

// d i o u x X, printed as the C library prints them (flags, width, precision
// and "h"), without parsing the conversion text once more.
void AppendInteger(std::string& out, const SQelFormatSpec& s, int32_t width, int32_t precision,
                   uint32_t bits) {
    char letter = s.m_Letter;
    bool isSigned = letter == 'd' || letter == 'i';
    if (s.m_Length == 'h')
        bits = isSigned ? uint32_t(int32_t(int16_t(bits))) : bits & 0xFFFF;
    bool negative = isSigned && int32_t(bits) < 0;
    char digits[16];
    int32_t n = Digits(digits, negative ? 0u - bits : bits, letter);
    char sign = negative ? '-' : isSigned && s.m_Plus ? '+' : isSigned && s.m_Blank ? ' ' : 0;
    int32_t zeros = n == 0 ? (precision < 0 ? 1 : std::min(precision, g_QelFormatMaxField))
                           : std::clamp(precision - n, 0, g_QelFormatMaxField);
    // The "0" flag pads with zeros only when no precision is given.
    AppendNumber(out, sign, zeros, digits + 16 - n, size_t(n), width, s.m_Left, s.m_ZeroPad && precision < 0);
}

// "a.b.c.d" of the four bytes, the most significant first; answers the length.
size_t DottedAddress(char* text, uint32_t address) {
    size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        uint32_t octet = (address >> shift) & 255;
        if (octet >= 100)
            text[n++] = char('0' + octet / 100);
        if (octet >= 10)
            text[n++] = char('0' + octet / 10 % 10);
        text[n++] = char('0' + octet % 10);
        if (shift)
            text[n++] = '.';
    }
    return n;
}

void AppendInt32(std::string& out, const SConversion& c) {
    const SQelFormatSpec& s = c.m_Spec;
    const CQelFormatArg& a = *c.m_Value;
    if (s.m_Letter == 'I') {
        char text[16];
        size_t n = DottedAddress(text, uint32_t(a.m_UInt));
        AppendPadded(out, text, n, s.m_Left, c.m_Width, c.m_Precision, false);
    } else if (s.m_Letter == 'c') {
        char ch = char(a.m_UInt & 255);
        AppendPadded(out, &ch, ch ? 1 : 0, s.m_Left, c.m_Width, c.m_Precision, false);
    } else {
        // An unset width is 0 here; a negative one came from "*".
        AppendInteger(out, s, s.m_WidthStar || s.m_Width >= 0 ? c.m_Width : 0, c.m_Precision,
                      uint32_t(a.m_UInt));
    }
}

// "f" and "e" of a finite value, through std::to_chars (which rounds as the C
// library does); false for the other cases, which go to the C library.
bool AppendFixedOrExponent(std::string& out, const SConversion& c, double v) {
    const SQelFormatSpec& s = c.m_Spec;
    if ((s.m_Letter != 'f' && s.m_Letter != 'e') || !std::isfinite(v))
        return false;
    char text[400];
    auto format = s.m_Letter == 'f' ? std::chars_format::fixed : std::chars_format::scientific;
    auto [end, error] =
        std::to_chars(text, text + sizeof text, v, format, c.m_Precision < 0 ? 6 : c.m_Precision);
    if (error != std::errc())
        return false;
    const char* digits = text;
    char sign = s.m_Plus ? '+' : s.m_Blank ? ' ' : 0;
    if (*digits == '-')
        sign = *digits++;
    AppendNumber(out, sign, 0, digits, size_t(end - digits), s.m_WidthStar || s.m_Width >= 0 ? c.m_Width : 0,
                 s.m_Left, s.m_ZeroPad);
    return true;
}

void AppendFloat(std::string& out, const SConversion& c) {
    double v = c.m_Value->m_Double;
    // Without "l" or "L" the value is printed at single precision.
    // Values beyond the single range become infinities.
    if (c.m_Spec.m_Length != 'l' && c.m_Spec.m_Length != 'L')
        v = std::isnan(v) || std::fabs(v) <= FLT_MAX ? double(float(v)) : std::copysign(HUGE_VAL, v);
    if (!AppendFixedOrExponent(out, c, v))
        CDelegated(c.m_Spec, c.m_Width, c.m_Precision).Append(out, v);
}

void AppendPointer(std::string& out, const SConversion& c) {
    const CQelFormatArg& a = *c.m_Value;
    const void* p = a.m_Kind == K::eText   ? static_cast<const void*>(a.m_Text)
                    : a.m_Kind == K::eWide ? static_cast<const void*>(a.m_Wide)
                                           : a.m_Pointer;
    CDelegated(c.m_Spec, c.m_Width, c.m_Precision).Append(out, p);
}

// Formats the conversion whose "%" is at pct and answers its length.
int32_t AppendConversion(std::string& out, const char* pct, CArgReader& reader, bool positional,
                         const SCaller& caller) {
    SConversion c{QelParseFormatSpec(pct, positional), C::eUnknown, -1, -1, nullptr, nullptr};
    c.m_Class = QelFormatClassOf(c.m_Spec, positional);
    if (c.m_Class == C::eUnknown) {
        out.append(pct, size_t(c.m_Spec.m_End)); // shown as it stands
        return c.m_Spec.m_End;
    }
    if (!ReadArguments(c, reader, out))
        return c.m_Spec.m_End;
    switch (c.m_Class) {
    case C::eInt32:
        AppendInt32(out, c);
        break;
    case C::eInt64:
        AppendDecimal(out, c, positional);
        break;
    case C::eFloat:
        AppendFloat(out, c);
        break;
    case C::eText:
        AppendText(out, c);
        break;
    case C::eString:
        AppendString(out, c);
        break;
    case C::eWide:
        AppendWide(out, c);
        break;
    case C::eBytes:
        AppendBytes(out, c, caller);
        break;
    case C::ePointer:
        AppendPointer(out, c);
        break;
    default:
        break;
    }
    return c.m_Spec.m_End;
}

// The text of one call, kept per thread between calls so that a line costs no
// allocation of its own; a nested call (from a hook) gets a fresh one.
class CScratch {
public:
    CScratch() : m_Text(t_Depth++ == 0 ? t_Text : m_Own) { m_Text.clear(); }
    ~CScratch() {
        if (--t_Depth == 0 && t_Text.capacity() > 65536)
            std::string().swap(t_Text); // do not keep a huge line for the thread's life
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;

private:
    static thread_local std::string t_Text;
    static thread_local int t_Depth;
    std::string m_Own;

public:
    std::string& m_Text;
};
thread_local std::string CScratch::t_Text;
thread_local int CScratch::t_Depth = 0;

void AssignResult(CQelString& result, const std::string& text) {
    bool fits = !text.empty() && text.size() <= size_t(CQelString::kMaxLength);
    result = fits ? CQelString(text.data(), int32_t(text.size())) : CQelString();
}

// Inserts the items into the layout: %N and %NN name an item, %% is "%",
// any other "%" stays as it is.
void ExpandLayout(std::string& out, const CQelString& layout, const std::string* items, int32_t count) {
    const char* p = layout.CStr();
    const char* end = p + layout.Length();
    while (p < end) {
        const char* pct = static_cast<const char*>(memchr(p, '%', size_t(end - p)));
        if (!pct) {
            out.append(p, size_t(end - p));
            break;
        }
        out.append(p, size_t(pct - p));
        p = pct + 1;
        if (p < end && *p == '%') {
            out += '%';
            ++p;
        } else if (p < end && QelFormatIsDigit(*p)) {
            int32_t n = *p++ - '0';
            if (p < end && QelFormatIsDigit(*p))
                n = n * 10 + (*p++ - '0');
            if (n >= 1 && n <= count)
                out += items[n - 1];
        } else {
            out += '%';
        }
    }
}

// The plain form into out.
void FormatPlain(std::string& out, const char* format, CQelFormatArgs args, const SCaller& caller) {
    CArgReader reader(args);
    for (const char* p = format;;) {
        const char* pct = strchr(p, '%');
        if (!pct) {
            out.append(p);
            break;
        }
        out.append(p, size_t(pct - p));
        if (pct[1] == '%') {
            out += '%';
            p = pct + 2;
        } else {
            p = pct + AppendConversion(out, pct, reader, false, caller);
        }
    }
}

// The positional form: the conversions of format into items, then the layout.
void FormatPositional(std::string& out, const char* format, const CQelString& layout, CQelFormatArgs args,
                      const SCaller& caller) {
    std::string items[g_QelFormatMaxItems];
    int32_t count = 0;
    CArgReader reader(args);
    for (const char* p = format; count < g_QelFormatMaxItems;) {
        const char* pct = strchr(p, '%');
        if (!pct)
            break;
        if (pct[1] == '%') {
            p = pct + 2;
            continue;
        }
        p = pct + AppendConversion(items[count++], pct, reader, true, caller);
    }
    ExpandLayout(out, layout, items, count);
}

// Runs one form; running out of memory gives the empty string, not an exception.
template <typename F>
CQelString& RunFormat(CQelString& result, const SCaller& caller, const char* format, F form) {
    if (!format) {
        QelLogMemoryAccessError(format, -1, g_BadStringCheck, caller.m_File, caller.m_Line);
        result.Empty();
        return result;
    }
    try {
        CScratch scratch;
        form(scratch.m_Text);
        AssignResult(result, scratch.m_Text);
    } catch (const std::bad_alloc&) {
        result.Empty();
    } catch (const std::length_error&) {
        result.Empty();
    }
    return result;
}

} // namespace

CQelString& QelVFormat(CQelString& result, int32_t line, const char* file, const char* format,
                       CQelFormatArgs args) {
    SCaller caller{line, file};
    return RunFormat(result, caller, format,
                     [&](std::string& out) { FormatPlain(out, format, args, caller); });
}

CQelString& QelVFormatPositional(CQelString& result, int32_t line, const char* file, const char* format,
                                 CQelString layout, CQelFormatArgs args) {
    SCaller caller{line, file};
    return RunFormat(result, caller, format,
                     [&](std::string& out) { FormatPositional(out, format, layout, args, caller); });
}
