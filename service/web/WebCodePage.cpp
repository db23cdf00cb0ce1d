#include "service/web/WebCodePage.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "platform/CodePage.h"

bool ZwIsUtf8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        uint8_t c = p[i];
        size_t more;
        uint32_t least;
        if (c < 0x80) {
            i++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, least = 0x10000;
        } else {
            return false;
        }
        uint32_t v = c & (0x3F >> more);
        for (size_t k = 1; k <= more; k++) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                return false;
            v = v << 6 | (p[i + k] & 0x3F);
        }
        // overlong forms, surrogates and values past U+10FFFF are not UTF-8
        if (v < least || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
            return false;
        i += more + 1;
    }
    return true;
}

std::string ZwSiteTextToUtf8(const std::string& bytes) {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return bytes.substr(3);
    std::u16string wide;
    int32_t from = 0;
    size_t skip = 0;
    if (bytes.compare(0, 2, "\xFF\xFE") == 0)
        from = 1200, skip = 2;
    else if (bytes.compare(0, 2, "\xFE\xFF") == 0)
        from = 1201, skip = 2;
    else if (ZwIsUtf8(bytes))
        return bytes;
    else
        from = 1251;
    std::string out;
    if (!PlatformMultiByteToWide(from, bytes.data() + skip, bytes.size() - skip, wide) ||
        !PlatformWideToMultiByte(65001, wide.data(), wide.size(), out))
        return bytes;
    return out;
}

std::string ZwReadSiteText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return file ? ZwSiteTextToUtf8(std::string(std::istreambuf_iterator<char>(file), {})) : std::string();
}

std::string ZwFoldName(const std::string& name) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); i++) {
        auto c = uint8_t(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = char(c + 32);
        } else if ((c == 0xD0 || c == 0xD1) && i + 1 < out.size()) {
            uint32_t v = uint32_t(c & 0x1F) << 6 | (uint8_t(out[i + 1]) & 0x3F);
            if (v >= 0x410 && v <= 0x42F)
                v += 0x20; // А..Я
            else if (v >= 0x400 && v <= 0x40F)
                v += 0x50; // Ѐ..Џ, Ё among them
            out[i] = char(0xC0 | (v >> 6));
            out[i + 1] = char(0x80 | (v & 0x3F));
            i++;
        }
    }
    return out;
}
