// CQelString's conversions between UTF-8, UTF-16, code pages, hexadecimal
// and Base64 text. UTF-16 travels in a CQelString as little-endian units, two
// bytes each. None of these throws except QelBytesToHex.

#include "foundation/core/QelEncoding.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/CodePage.h"

namespace {

// Texts above this many bytes or units are not converted.
constexpr int32_t g_MaxConvert = 0xA00000;

// Length of the UTF-8 sequence at p (2 to 4 when a whole sequence lies within
// the left bytes; 1 for a byte on its own). Overlong forms are not rejected.
int32_t SequenceLength(const unsigned char* p, int32_t left) {
    int32_t n = (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 1;
    if (n > left)
        return 1;
    for (int32_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 1;
    return n;
}

// The unit a sequence gives: a four-byte one gives "_", a byte on its own the
// unit of its number.
char16_t DecodeSequence(const unsigned char* p, int32_t n) {
    switch (n) {
    case 2:
        return char16_t(((p[0] * 64) & 0x7FF) | (p[1] & 0x3F));
    case 3:
        return char16_t(p[0] * 4096 + (p[1] & 0x3F) * 64 + (p[2] & 0x3F));
    case 4:
        return u'_';
    default:
        return char16_t(p[0]);
    }
}

std::u16string DecodeUtf8(const char* text, int32_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::u16string units;
    units.reserve(size_t(length));
    for (int32_t i = 0; i < length;) {
        int32_t n = SequenceLength(p + i, length - i);
        units += DecodeSequence(p + i, n);
        i += n;
    }
    return units;
}

void EncodeUnit(std::string& out, char16_t u) {
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

std::string EncodeUtf8(const std::u16string& units) {
    std::string out;
    out.reserve(units.size());
    for (char16_t u : units)
        EncodeUnit(out, u);
    return out;
}

// The units of a UTF-16 string (an odd byte count answers false).
bool ReadUnits(const CQelString& text, bool dropTrailingZero, std::u16string& units) {
    int32_t length = text.Length();
    if (length % 2)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.CStr());
    units.resize(size_t(length / 2));
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
    if (dropTrailingZero && !units.empty() && units.back() == 0)
        units.pop_back();
    return true;
}

// Runs a conversion; running out of memory gives the fallback (by default
// the null string) instead of an exception.
template <typename F, typename FBack = CQelString (*)()>
CQelString NoThrow(
    F convert, FBack fallback = [] { return CQelString(); }) {
    try {
        return convert();
    } catch (const std::bad_alloc&) {
        return fallback();
    } catch (const std::length_error&) {
        return fallback();
    }
}

// One zero unit: what a UTF-16 conversion gives when its buffer cannot be had.
CQelString ZeroUnit() {
    return CQelString("\0", 2);
}

// A string of the bytes; null when there are none or too many.
CQelString FromBytes(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > size_t(CQelString::kMaxLength))
        return CQelString();
    return CQelString(bytes.data(), int32_t(bytes.size()));
}

// A UTF-16 string of the units, little-endian; null when there are none, too
// many, or no memory.
CQelString FromUnits(const std::u16string& units) {
    if (units.empty() || units.size() > size_t(CQelString::kMaxLength / 2))
        return CQelString();
    CQelString text(int32_t(units.size() * 2));
    char* out = text.MakePrivate();
    if (!out)
        return CQelString();
    for (char16_t u : units) {
        *out++ = char(u & 0xFF);
        *out++ = char(u >> 8);
    }
    return text;
}

constexpr std::array<char16_t, 128> MakeCp1251High() {
    std::array<char16_t, 128> t{};
    for (int b = 0x80; b < 0x100; ++b)
        t[b - 0x80] = b >= 0xC0 ? char16_t(0x0410 + (b - 0xC0)) : u'_';
    t[0xA8 - 0x80] = 0x0401;
    t[0xB8 - 0x80] = 0x0451;
    t[0xB9 - 0x80] = 0x2116;
    t[0xB0 - 0x80] = 0x00B0;
    t[0x93 - 0x80] = t[0xAB - 0x80] = 0x201C;
    t[0x94 - 0x80] = t[0xBB - 0x80] = 0x201D;
    return t;
}
constexpr std::array<char16_t, 128> g_Cp1251High = MakeCp1251High();

std::u16string DecodeCp1251(const char* p, int32_t n) {
    std::u16string units(size_t(n), u'\0');
    for (int32_t i = 0; i < n; ++i)
        units[size_t(i)] = QelCp1251ToUnicode(static_cast<unsigned char>(p[i]));
    return units;
}

std::string EncodeCp1251(const std::u16string& units) {
    std::string bytes(units.size(), '\0');
    for (size_t i = 0; i < units.size(); ++i)
        bytes[i] = char(QelUnicodeToCp1251(units[i]));
    return bytes;
}

// Units of n bytes (terminating zero included when asked) in a code page;
// false when the code page is not known.
bool DecodeCodePage(const char* p, int32_t n, int codePage, std::u16string& units) {
    codePage = PlatformResolveCodePage(codePage);
    if (codePage == g_QelCp1251CodePage) {
        units = DecodeCp1251(p, n);
        return true;
    }
    if (codePage == g_QelUtf8CodePage) {
        units = DecodeUtf8(p, n); // a terminating zero byte gives the zero unit
        return true;
    }
    return PlatformMultiByteToWide(codePage, p, size_t(n), units);
}

// The units of a text in a code page, -2 meaning detect; with terminate the
// terminating zero is converted too. False for an unknown code page. Throws
// std::bad_alloc when memory runs out.
bool DecodeText(const CQelString& text, bool terminate, int codePage, std::u16string& units) {
    if (codePage == g_QelDetectCodePage) {
        // Mostly valid UTF-8 is read as UTF-8; otherwise Cyrillic letters mean
        // windows-1251, and the rest is the ANSI code page.
        if (text.Utf8MultiByteCount(true) > 0 && text.CountCyrillic1251(false) < text.Utf8SequenceBytes())
            codePage = g_QelUtf8CodePage;
        else
            codePage = text.CountCyrillic1251(true) > 0 ? g_QelCp1251CodePage : g_PlatformAnsiCodePage;
    }
    // The terminating zero: the three zero bytes behind an owning text are not
    // there for a shared substring, so the zero is added to a copy.
    std::string bytes(text.CStr(), size_t(text.Length()));
    if (terminate)
        bytes += '\0';
    return DecodeCodePage(bytes.data(), int32_t(bytes.size()), codePage, units);
}

constexpr char g_Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeBase64Decode() {
    std::array<int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(g_Base64Alphabet[i])] = int8_t(i);
    return t;
}
constexpr std::array<int8_t, 256> g_Base64Decode = MakeBase64Decode();

} // namespace

char16_t QelCp1251ToUnicode(unsigned char byte) {
    return byte < 0x80 ? char16_t(byte) : g_Cp1251High[byte - 0x80];
}

unsigned char QelUnicodeToCp1251(char16_t unit) {
    if (unit < 0x80)
        return static_cast<unsigned char>(unit);
    if (unit >= 0x0410 && unit <= 0x044F)
        return static_cast<unsigned char>(0xC0 + (unit - 0x0410));
    if (unit == 0x0401)
        return 0xA8;
    if (unit == 0x0451)
        return 0xB8;
    return '?';
}

CQelString QelBytesToHex(const void* bytes, int32_t count) {
    if (count <= 0 || !bytes)
        return CQelString();
    if (count > CQelString::kMaxLength / 2)
        throw "Memory allocation error";
    CQelString text(count * 2);
    char* out = text.MakePrivate();
    if (!out)
        throw "Memory allocation error";
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto* in = static_cast<const unsigned char*>(bytes);
    for (int32_t i = 0; i < count; ++i) {
        char* at = out + 2 * (count - 1 - i);
        at[0] = hex[in[i] >> 4];
        at[1] = hex[in[i] & 15];
    }
    return text;
}

// --- UTF-8 measurements ---------------------------------------------------------

int32_t CQelString::Utf8Length() const {
    const auto* p = reinterpret_cast<const unsigned char*>(CStr());
    int32_t count = 0;
    for (int32_t i = 0, length = Length(); i < length; ++count)
        i += SequenceLength(p + i, length - i);
    return count;
}

int32_t CQelString::Utf8Offset(int32_t n) const {
    const auto* p = reinterpret_cast<const unsigned char*>(CStr());
    int32_t i = 0;
    for (int32_t length = Length(); n > 0 && i < length; --n)
        i += SequenceLength(p + i, length - i);
    return i;
}

int32_t CQelString::Utf8MultiByteCount(bool stopAtFirst) const {
    const auto* p = reinterpret_cast<const unsigned char*>(CStr());
    int32_t count = 0;
    for (int32_t i = 0, length = Length(); i < length;) {
        int32_t n = SequenceLength(p + i, length - i);
        if (n > 1 && (++count, stopAtFirst))
            break;
        i += n;
    }
    return count;
}

int32_t CQelString::Utf8SequenceBytes() const {
    const auto* p = reinterpret_cast<const unsigned char*>(CStr());
    int32_t bytes = 0;
    for (int32_t i = 0, length = Length(); i < length;) {
        int32_t n = SequenceLength(p + i, length - i);
        bytes += n > 1 ? n : 0;
        i += n;
    }
    return bytes;
}

int32_t CQelString::CountCyrillic1251(bool stopAtFirst) const {
    const auto* p = reinterpret_cast<const unsigned char*>(CStr());
    int32_t count = 0;
    for (int32_t i = 0, length = Length(); i < length; ++i)
        if (QelIsCyrillic1251(p[i]) && (++count, stopAtFirst))
            break;
    return count;
}

// --- UTF-8 and UTF-16 -------------------------------------------------------------

CQelString CQelString::Utf8ToUnicode(CQelString text, bool terminate) {
    return NoThrow(
        [&]() -> CQelString {
            std::u16string units = DecodeUtf8(text.CStr(), text.Length());
            if (terminate && (units.empty() || units.back() != 0))
                units += u'\0';
            CQelString result = FromUnits(units);
            if (!units.empty() && !result.IsNotNull())
                return ZeroUnit();
            return result;
        },
        ZeroUnit);
}

const char16_t* CQelString::WCStr() const {
    static const char16_t empty[1] = {0};
    CQelStringImp* imp = GetImp();
    if (!imp)
        return empty;
    char16_t* wide = nullptr;
    size_t bytes = 0;
    try {
        std::u16string units = DecodeUtf8(CStr(), Length());
        bytes = (units.size() + 1) * sizeof(char16_t);
        if (bytes <= size_t(kMaxLength))
            wide = static_cast<char16_t*>(malloc(bytes));
        if (wide)
            memcpy(wide, units.c_str(), bytes);
    } catch (const std::bad_alloc&) {
        wide = nullptr;
    }
    if (!wide) {
        // Out of memory: one zero unit, or failing that the static empty text.
        bytes = sizeof(char16_t);
        wide = static_cast<char16_t*>(malloc(bytes));
        if (!wide)
            return empty;
        *wide = 0;
    }
    imp->SetWide(wide, int32_t(bytes));
    return wide;
}

CQelString CQelString::UnicodeToUtf8(CQelString text, bool dropTrailingZero) {
    return NoThrow([&]() -> CQelString {
        std::u16string units;
        if (text.Length() / 2 > g_MaxConvert || !ReadUnits(text, dropTrailingZero, units))
            return CQelString();
        return FromBytes(EncodeUtf8(units));
    });
}

CQelString CQelString::FromWideRaw(const char16_t* text) {
    if (!text)
        return CQelString();
    size_t n = 0;
    while (text[n])
        ++n;
    if (n > size_t(kMaxLength / 2))
        return CQelString();
    return n ? CQelString(reinterpret_cast<const char*>(text), int32_t(n * 2)) : CQelString();
}

CQelString CQelString::WideToUtf8(const char16_t* text) {
    return UnicodeToUtf8(FromWideRaw(text), false);
}

CQelString CQelString::FromWide(const char16_t* text) {
    return WideToUtf8(text);
}

// --- code pages ------------------------------------------------------------------

CQelString CQelString::UnicodeToCodePage(CQelString text, bool dropTrailingZero, int codePage) {
    return NoThrow([&]() -> CQelString {
        std::u16string units;
        if (!ReadUnits(text, dropTrailingZero, units))
            return CQelString();
        codePage = PlatformResolveCodePage(codePage);
        if (codePage == g_QelCp1251CodePage)
            return FromBytes(EncodeCp1251(units));
        if (codePage == g_QelUtf8CodePage)
            return FromBytes(EncodeUtf8(units));
        std::string bytes;
        if (!PlatformWideToMultiByte(codePage, units.data(), units.size(), bytes))
            return CQelString();
        return FromBytes(bytes);
    });
}

CQelString CQelString::MultiByteToUnicode(CQelString text, bool terminate, int codePage) {
    return NoThrow([&]() -> CQelString {
        std::u16string units;
        if (!DecodeText(text, terminate, codePage, units))
            return CQelString();
        return FromUnits(units);
    });
}

CQelString CQelString::ToUtf8(CQelString text, int codePage) {
    return NoThrow(
        [&]() -> CQelString {
            std::u16string units;
            if (text.Length() > g_MaxConvert || !DecodeText(text, false, codePage, units))
                return text.Length() > g_MaxConvert ? text : CQelString();
            return FromBytes(EncodeUtf8(units));
        },
        [&] { return text; });
}

CQelString CQelString::WidenBytes() const {
    return NoThrow([&]() -> CQelString {
        std::u16string units;
        units.reserve(size_t(Length()));
        for (int32_t i = 0; i < Length(); ++i)
            units += char16_t(static_cast<unsigned char>(CStr()[i]));
        return FromUnits(units);
    });
}

CQelString CQelString::SwapUnicodeBytes() const {
    return NoThrow([&]() -> CQelString {
        if (Length() % 2)
            return CQelString();
        std::string bytes(CStr(), size_t(Length()));
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
        return FromBytes(bytes);
    });
}

// --- Base64 ---------------------------------------------------------------------

CQelString CQelString::ToBase64(int32_t lineLength, CQelString separator) const {
    return NoThrow([&]() -> CQelString {
        const auto* p = reinterpret_cast<const unsigned char*>(CStr());
        int32_t length = Length();
        std::string chars;
        chars.reserve(size_t(length) / 3 * 4 + 4);
        uint32_t bits = 0;
        int nbits = 0;
        for (int32_t i = 0; i < length; ++i) {
            bits = (bits << 8) | p[i];
            nbits += 8;
            while (nbits >= 6) {
                nbits -= 6;
                chars += g_Base64Alphabet[(bits >> nbits) & 63];
            }
        }
        if (nbits > 0)
            chars += g_Base64Alphabet[(bits << (6 - nbits)) & 63];
        while (chars.size() % 4)
            chars += '=';
        if (lineLength <= 0 || chars.size() <= size_t(lineLength))
            return FromBytes(chars);
        std::string text;
        for (size_t at = 0; at < chars.size(); at += size_t(lineLength)) {
            if (at > 0)
                text.append(separator.CStr(), size_t(separator.Length()));
            text.append(chars, at, size_t(lineLength));
        }
        return FromBytes(text);
    });
}

CQelString CQelString::FromBase64(bool* ok, int32_t* stopPosition, CQelString skipSet) const {
    return NoThrow([&]() -> CQelString {
        bool skip[256] = {};
        for (int32_t i = 0; i < skipSet.Length(); ++i)
            skip[static_cast<unsigned char>(skipSet.CStr()[i])] = true;
        const auto* p = reinterpret_cast<const unsigned char*>(CStr());
        int32_t length = Length(), i = 0, counted = 0;
        std::string bytes;
        uint32_t bits = 0;
        int nbits = 0;
        for (; i < length; ++i) {
            int8_t v = g_Base64Decode[p[i]];
            if (v < 0) {
                if (skip[p[i]])
                    continue;
                break;
            }
            ++counted;
            bits = (bits << 6) | uint32_t(v);
            nbits += 6;
            if (nbits >= 8) {
                nbits -= 8;
                bytes += char((bits >> nbits) & 0xFF);
            }
            bits &= (1u << nbits) - 1;
        }
        // Well-formed: no bits left over, and after the stop only pad characters
        // (and skipped bytes, which do not count) up to a multiple of 4.
        bool wellFormed = bits == 0;
        for (int32_t j = i; j < length && wellFormed; ++j)
            if (p[j] == '=')
                ++counted;
            else if (!skip[p[j]])
                wellFormed = false;
        wellFormed = wellFormed && counted % 4 == 0;
        if (ok)
            *ok = wellFormed;
        if (stopPosition)
            *stopPosition = wellFormed ? length : i;
        return FromBytes(bytes);
    });
}
