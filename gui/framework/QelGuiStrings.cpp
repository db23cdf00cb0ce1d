#include "gui/framework/QelGuiStrings.h"

#include <cstring>
#include <string_view>

#include "foundation/core/QelFile.h"

CQelString CStringToQelString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return CQelString(utf8.constData(), static_cast<int32_t>(utf8.size()));
}

QString QelStringToCString(const CQelString& text, int32_t maximum) {
    const char* bytes = text.CStr();
    QString result = QString::fromUtf8(bytes != nullptr ? bytes : "", text.Length());
    if (maximum >= 0 && maximum < result.size())
        result.truncate(maximum);
    return result;
}

bool QelStringGreater(const CQelString& a, const CQelString& b) {
    const int32_t la = a.Length(), lb = b.Length();
    const char* pa = a.CStr();
    const char* pb = b.CStr();
    const int32_t common = la < lb ? la : lb;
    for (int32_t i = 0; i < common; ++i) {
        const auto ca = static_cast<signed char>(pa[i]);
        const auto cb = static_cast<signed char>(pb[i]);
        if (ca != cb)
            return ca > cb;
    }
    return la > lb;
}

int32_t QelParseHexDigits(const char* text, int32_t digits, int32_t failure) {
    int32_t value = 0;
    for (int32_t i = 0; i < digits; ++i) {
        const char c = text != nullptr ? text[i] : '\0';
        int32_t d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return failure;
        value = value * 16 + d;
    }
    return value;
}

int32_t QelMaskToPrefixLength(uint32_t mask) {
    int32_t ones = 0;
    while (ones < 32 && (mask & (0x80000000u >> ones)) != 0)
        ++ones;
    const uint32_t expected = ones == 0 ? 0 : ~uint32_t{0} << (32 - ones);
    return mask == expected ? ones : -1;
}

namespace {

// Small letters of the Latin and windows-1251 pairs, byte by byte.
char LowerByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'A' && b <= 'Z')
        return static_cast<char>(b + 32);
    if (b >= 0xC0 && b <= 0xDF)
        return static_cast<char>(b + 32);
    if (b == 0xA8)
        return static_cast<char>(0xB8);
    return c;
}

} // namespace

bool QelHasIdnLabel(const CQelString& host) {
    std::string lower(host.CStr() != nullptr ? host.CStr() : "", static_cast<size_t>(host.Length()));
    for (char& c : lower)
        c = LowerByte(c);
    const std::string_view v(lower);
    if (v.starts_with("xn--"))
        return true;
    if (v.size() < 2)
        return false;
    const std::string_view rest = v.substr(1);
    return rest.find(".xn--") != std::string_view::npos || rest.find("@xn--") != std::string_view::npos;
}

bool QelForceDeleteFile(const CQelString& path, bool throwFlag) {
    // A Linux file's own permission bits do not keep it from being deleted;
    // the folder's do, and those are not the file's attributes to change.
    return CQelFile::DeleteFile(path, throwFlag);
}

int32_t QelDecodeCharReference(const char* text, int32_t length, int32_t* consumed) {
    if (text == nullptr || length < 4 || text[0] != '&' || text[1] != '#')
        return -1;
    int64_t value = 0;
    int32_t i = 2;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0x10FFFF)
            return -1;
    }
    if (i == 2 || i >= length || text[i] != ';')
        return -1;
    // NUL would end the text early and a surrogate half is no character.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        return -1;
    if (consumed != nullptr)
        *consumed = i + 1;
    return static_cast<int32_t>(value);
}
