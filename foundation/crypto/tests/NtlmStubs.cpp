// Temporary stand-ins for string routines not yet on main; removed after the merge.
#include <cctype>
#include <cstring>
#include <string>

#include "foundation/core/QelString.h"

CQelString CQelString::ToUpper(int) const {
    std::string s(View());
    for (char& c : s)
        c = char(toupper(static_cast<unsigned char>(c)));
    return CQelString(s.data(), int32_t(s.size()));
}

int32_t CQelString::FillAll(char byte) {
    char* p = MakePrivate();
    if (p)
        memset(p, byte, size_t(Length()));
    return Length();
}

CQelString CQelString::Trim(bool left, bool right, CQelString set) const {
    std::string s(View()), t(set.View());
    size_t b = 0, e = s.size();
    while (left && b < e && t.find(s[b]) != std::string::npos)
        b++;
    while (right && e > b && t.find(s[e - 1]) != std::string::npos)
        e--;
    return CQelString(s.data() + b, int32_t(e - b));
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

CQelString CQelString::ToBase64(int32_t, CQelString) const {
    std::string in(View()), out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size())
            v |= uint8_t(in[i + 1]) << 8;
        if (i + 2 < in.size())
            v |= uint8_t(in[i + 2]);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kB64[v & 63] : '=';
    }
    return CQelString(out.data(), int32_t(out.size()));
}

CQelString CQelString::FromBase64(bool* ok, int32_t*, CQelString) const {
    std::string in(View()), out;
    uint32_t bits = 0;
    int n = 0;
    size_t i = 0;
    for (; i < in.size(); i++) {
        const char* p = strchr(kB64, in[i]);
        if (!p || !in[i])
            break;
        bits = bits << 6 | uint32_t(p - kB64);
        n += 6;
        if (n >= 8) {
            n -= 8;
            out += char(bits >> n);
        }
    }
    size_t count = i;
    while (i < in.size() && in[i] == '=')
        i++, count++;
    if (ok)
        *ok = i == in.size() && count % 4 == 0;
    return CQelString(out.data(), int32_t(out.size()));
}

CQelString CQelString::Utf8ToUnicode(CQelString text, bool) {
    std::string s(text.View()), out;
    for (size_t i = 0; i < s.size();) {
        uint8_t c = uint8_t(s[i]);
        uint32_t u = c;
        if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            u = (c & 0x1F) << 6 | (uint8_t(s[i + 1]) & 0x3F);
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
            u = (c & 0x0F) << 12 | (uint8_t(s[i + 1]) & 0x3F) << 6 | (uint8_t(s[i + 2]) & 0x3F);
            i += 3;
        } else {
            i++;
        }
        out += char(u & 0xFF);
        out += char(u >> 8);
    }
    return CQelString(out.data(), int32_t(out.size()));
}
