#include "service/engine/dnsdhcp/DnsName.h"

#include <cstring>

namespace {

constexpr int32_t kMaxNesting = 100;
constexpr int32_t kNameBudget = 1024;
constexpr int32_t kMaxPointer = 0x3FFF;
constexpr uint8_t kMaxLabel = 63;

int32_t Decode(const uint8_t* pos, const uint8_t* end, const uint8_t* message, std::string& text,
               int32_t depth) {
    if (depth > kMaxNesting)
        return -1;
    const uint8_t* p = pos;
    int32_t budget = kNameBudget;
    for (;;) {
        if (p >= end)
            return -1;
        uint8_t b = *p;
        if (b == 0)
            return int32_t(p + 1 - pos);
        if ((b & 0xC0) == 0xC0) { // a pointer: 14 bits of offset from the message start
            if (p + 1 >= end)
                return -1;
            if (!message)
                return int32_t(p + 2 - pos);
            const uint8_t* target = message + (int32_t(b & 0x3F) << 8 | p[1]);
            if (target >= end || target == p || text.size() >= size_t(kNameBudget))
                return -1;
            if (Decode(target, end, message, text, depth + 1) < 0)
                return -1;
            return int32_t(p + 2 - pos);
        }
        if (b > kMaxLabel) // the label types 0x40 and 0x80 (extended, reserved): not names
            return -1;
        if (b >= budget - 1 || end - (p + 1) < b + 1)
            return -1; // the label and at least the next byte must be inside
        if (p[1] == 0)
            return -1;
        if (!text.empty())
            text += '.';
        text.append(reinterpret_cast<const char*>(p + 1), b);
        budget -= b + 1;
        p += b + 1;
    }
}

} // namespace

int32_t DnsNameDecode(const uint8_t* pos, int32_t left, const uint8_t* message, CQelString& text) {
    if (!pos || left <= 0)
        return -1;
    std::string s(text.View());
    int32_t n = Decode(pos, pos + left, message, s, 0);
    if (n >= 0)
        text = CQelString(s.data(), int32_t(s.size()));
    return n;
}

int32_t DnsNameEncode(uint8_t* out, int32_t room, const uint8_t* message, const CQelString& text,
                      ZeDnsCompression& table) {
    std::string_view rest = text.View();
    int32_t written = 0;
    while (!rest.empty()) {
        auto hit = table.find(std::string(rest));
        if (hit != table.end() && hit->second >= 0 && hit->second <= kMaxPointer) {
            if (room - written < 2)
                return -1;
            out[written] = uint8_t(0xC0 | hit->second >> 8);
            out[written + 1] = uint8_t(hit->second);
            return written + 2;
        }
        table.emplace(std::string(rest), int32_t(out + written - message));
        size_t dot = rest.find('.');
        std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > kMaxLabel || int32_t(label.size()) >= room - written - 1)
            return -1;
        out[written] = uint8_t(label.size());
        memcpy(out + written + 1, label.data(), label.size());
        written += int32_t(label.size()) + 1;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    if (room - written < 1)
        return -1;
    out[written] = 0;
    return written + 1;
}
