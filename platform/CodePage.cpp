#include "platform/CodePage.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

struct SCodePageName {
    int32_t m_CodePage;
    const char* m_Name;
};

// Windows numbers whose iconv name is not simply "CP<number>".
constexpr SCodePageName g_CodePageNames[] = {
    {1200, "UTF-16LE"},    {1201, "UTF-16BE"},      {12000, "UTF-32LE"},    {12001, "UTF-32BE"},
    {65000, "UTF-7"},      {65001, "UTF-8"},        {20127, "US-ASCII"},    {20866, "KOI8-R"},
    {21866, "KOI8-U"},     {28591, "ISO-8859-1"},   {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"},   {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    {10000, "MACINTOSH"},  {10007, "MAC-CYRILLIC"}, {20932, "EUC-JP"},      {51932, "EUC-JP"},
    {51949, "EUC-KR"},     {54936, "GB18030"},      {50220, "ISO-2022-JP"}, {52936, "HZ"},
};

std::string IconvName(int32_t codePage) {
    codePage = PlatformResolveCodePage(codePage);
    for (const SCodePageName& entry : g_CodePageNames)
        if (entry.m_CodePage == codePage)
            return entry.m_Name;
    return "CP" + std::to_string(codePage);
}

// One iconv descriptor for the length of one conversion.
class CIconv {
public:
    CIconv(const std::string& to, const std::string& from) : m_Cd(iconv_open(to.c_str(), from.c_str())) {}
    ~CIconv() {
        if (Ok())
            iconv_close(m_Cd);
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;
    bool Ok() const { return m_Cd != reinterpret_cast<iconv_t>(-1); }

    // Converts the whole input; at an input that cannot be converted it calls
    // onBad(in, left), which appends the replacement and answers how many
    // input bytes to skip (0 stops).
    template <typename FBad> void Run(const char* in, size_t left, std::string& out, FBad onBad) {
        char block[4096];
        char* src = const_cast<char*>(in);
        while (left > 0) {
            char* dst = block;
            size_t room = sizeof block;
            size_t rc = iconv(m_Cd, &src, &left, &dst, &room);
            out.append(block, size_t(dst - block));
            if (rc != size_t(-1) || errno == E2BIG)
                continue;
            size_t skip = onBad(src, left, out);
            if (skip == 0 || skip > left)
                break;
            src += skip;
            left -= skip;
            iconv(m_Cd, nullptr, nullptr, nullptr, nullptr);
        }
        char* dst = block;
        size_t room = sizeof block;
        iconv(m_Cd, nullptr, nullptr, &dst, &room); // shift sequence of stateful code pages
        out.append(block, size_t(dst - block));
    }

private:
    iconv_t m_Cd;
};

bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u < 0xDC00;
}
bool IsLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u < 0xE000;
}

} // namespace

int32_t PlatformResolveCodePage(int32_t codePage) {
    if (codePage == 0 || codePage == 3)
        return g_PlatformAnsiCodePage;
    if (codePage == 1)
        return g_PlatformOemCodePage;
    return codePage;
}

bool PlatformMultiByteToWide(int32_t codePage, const char* bytes, size_t n, std::u16string& out) {
    CIconv cd("UTF-16LE", IconvName(codePage));
    if (!cd.Ok())
        return false;
    std::string units;
    cd.Run(bytes, n, units, [](const char*, size_t left, std::string& o) -> size_t {
        o.append("\xFD\xFF", 2); // U+FFFD, little-endian
        return errno == EILSEQ ? 1 : left;
    });
    size_t start = out.size();
    out.resize(start + units.size() / 2);
    memcpy(out.data() + start, units.data(), units.size() / 2 * 2);
    return true;
}

bool PlatformWideToMultiByte(int32_t codePage, const char16_t* units, size_t n, std::string& out) {
    CIconv cd(IconvName(codePage), "UTF-16LE");
    if (!cd.Ok())
        return false;
    std::string bytes;
    cd.Run(reinterpret_cast<const char*>(units), n * 2, bytes,
           [](const char* at, size_t left, std::string& o) {
               o.push_back('?');
               char16_t u[2] = {0, 0};
               memcpy(u, at, left >= 4 ? 4 : 2);
               // A pair the code page cannot hold is one character: one "?".
               return left >= 4 && IsHighSurrogate(u[0]) && IsLowSurrogate(u[1]) ? size_t(4) : size_t(2);
           });
    out += bytes;
    return true;
}
