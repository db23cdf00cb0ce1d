// Stand-in for the UTF-16 conversions this test program needs until the
// library's own encodings are linked in; removed then.

#include <cstdlib>
#include <string>

#include "foundation/core/QelString.h"

CQelString CQelString::Utf8ToUnicode(CQelString text, bool terminate) {
    std::string out;
    auto put = [&](unsigned u) {
        out += char(u & 0xFF);
        out += char(u >> 8);
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.CStr());
    for (int32_t i = 0, n = text.Length(); i < n;) {
        unsigned c = p[i];
        if (c >= 0xE0 && i + 2 < n) {
            put((c & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F));
            i += 3;
        } else if (c >= 0xC0 && i + 1 < n) {
            put((c & 0x1F) << 6 | (p[i + 1] & 0x3F));
            i += 2;
        } else {
            put(c);
            i += 1;
        }
    }
    if (terminate)
        put(0);
    return CQelString(out.data(), int32_t(out.size()));
}

const char16_t* CQelString::WCStr() const {
    static const char16_t kEmpty[1] = {0};
    if (!GetImp())
        return kEmpty;
    CQelString wide = Utf8ToUnicode(*this, true);
    auto* buffer = static_cast<char16_t*>(std::malloc(size_t(wide.Length())));
    for (int32_t i = 0; i < wide.Length() / 2; ++i)
        buffer[i] = char16_t(uint8_t(wide.CStr()[2 * i]) | uint8_t(wide.CStr()[2 * i + 1]) << 8);
    GetImp()->SetWide(buffer, wide.Length());
    return buffer;
}
