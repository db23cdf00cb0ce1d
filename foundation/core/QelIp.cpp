#include "foundation/core/QelIp.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// One number below 256 at p; false for no digit or a value of 256 or more.
bool ReadOctet(std::string_view s, size_t& p, uint32_t& value) {
    if (p >= s.size() || s[p] < '0' || s[p] > '9')
        return false;
    value = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        value = value * 10 + uint32_t(s[p] - '0');
        if (value >= 256)
            return false;
        ++p;
    }
    return true;
}

// The four numbers from the start; the index after the fourth, or -1.
int ParseQuad(std::string_view s, uint32_t& address) {
    uint32_t result = 0;
    size_t p = 0;
    for (int part = 0; part < 4; ++part) {
        uint32_t octet;
        if (!ReadOctet(s, p, octet))
            return -1;
        result = (result << 8) | octet;
        if (part < 3) {
            if (p >= s.size() || s[p] != '.')
                return -1;
            ++p;
        }
    }
    address = result;
    return int(p);
}

int ParseWhole(std::string_view s, uint32_t& address) {
    uint32_t value;
    int end = ParseQuad(s, value);
    if (end < 0 || size_t(end) != s.size())
        return -1;
    address = value;
    return 0;
}

int ParseAt(std::string_view s, uint32_t& address, const char* terminators) {
    uint32_t value;
    int end = ParseQuad(s, value);
    if (end < 0)
        return -1;
    if (size_t(end) < s.size() &&
        !(terminators && s[size_t(end)] != 0 && std::strchr(terminators, s[size_t(end)])))
        return -1;
    address = value;
    return end;
}

std::string_view ViewOf(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

} // namespace

int QelParseIp(const char* text, uint32_t& address) {
    return ParseWhole(ViewOf(text), address);
}
int QelParseIp(const CQelString& text, uint32_t& address) {
    return ParseWhole(text.View(), address);
}

int QelParseIpAt(const char* text, uint32_t& address, const char* terminators) {
    return ParseAt(ViewOf(text), address, terminators);
}
int QelParseIpAt(const CQelString& text, uint32_t& address, const char* terminators) {
    return ParseAt(text.View(), address, terminators);
}

char* QelIpToString(char* buffer, uint32_t a, bool zeroPad) {
    if (!buffer)
        return buffer;
    std::snprintf(buffer, kQelIpTextSize, zeroPad ? "%03u.%03u.%03u.%03u" : "%u.%u.%u.%u", a >> 24,
                  (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return buffer;
}

const char* QelIpToStaticString(uint32_t address, bool zeroPad) {
    // One buffer per thread: callers on other threads cannot overwrite it.
    thread_local char buffer[kQelIpTextSize];
    return QelIpToString(buffer, address, zeroPad);
}

uint32_t QelMakeIp(int a, int b, int c, int d) {
    return (uint32_t(a & 255) << 24) | (uint32_t(b & 255) << 16) | (uint32_t(c & 255) << 8) |
           uint32_t(d & 255);
}

uint32_t QelPrefixToMask(int prefix) {
    if (prefix <= 0)
        return 0;
    if (prefix >= 32)
        return 0xFFFFFFFFu;
    return ~uint32_t(0) << (32 - prefix);
}
