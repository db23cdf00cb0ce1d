#include "foundation/core/QelIdn.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 128;
constexpr char kDelimiter = '-';
constexpr uint32_t kMaxInt = 0xFFFFFFFFu;

uint32_t Adapt(uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char EncodeDigit(uint32_t d) {
    return char(d < 26 ? 'a' + d : '0' + (d - 26));
}

uint32_t DecodeDigit(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0' + 26;
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    return kBase;
}

uint32_t Threshold(uint32_t k, uint32_t bias) {
    return k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
}

int Encode(const std::vector<uint32_t>& input, std::string& out, size_t maxOut) {
    uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
    for (uint32_t c : input)
        if (c < 0x80)
            out += char(c);
    uint32_t h = uint32_t(out.size()), b = h;
    if (b > 0)
        out += kDelimiter;
    while (h < input.size()) {
        uint32_t m = kMaxInt;
        for (uint32_t c : input)
            if (c >= n && c < m)
                m = c;
        if (m - n > (kMaxInt - delta) / (h + 1))
            return ePunycodeOverflow;
        delta += (m - n) * (h + 1);
        n = m;
        for (uint32_t c : input) {
            if (c < n && ++delta == 0)
                return ePunycodeOverflow;
            if (c != n)
                continue;
            uint32_t q = delta;
            for (uint32_t k = kBase;; k += kBase) {
                uint32_t t = Threshold(k, bias);
                if (q < t)
                    break;
                out += EncodeDigit(t + (q - t) % (kBase - t));
                q = (q - t) / (kBase - t);
            }
            out += EncodeDigit(q);
            if (out.size() >= maxOut)
                return ePunycodeBigOutput;
            bias = Adapt(delta, h + 1, h == b);
            delta = 0;
            ++h;
        }
        ++delta;
        ++n;
    }
    return out.size() >= maxOut ? ePunycodeBigOutput : ePunycodeSuccess;
}

int Decode(std::string_view in, std::vector<uint32_t>& out, size_t maxOut) {
    uint32_t n = kInitialN, i = 0, bias = kInitialBias;
    size_t b = in.rfind(kDelimiter);
    if (b == std::string_view::npos)
        b = 0;
    for (size_t j = 0; j < b; ++j) {
        if ((unsigned char)in[j] >= 0x80)
            return ePunycodeBadInput;
        if (out.size() >= maxOut)
            return ePunycodeBigOutput;
        out.push_back((unsigned char)in[j]);
    }
    for (size_t p = b > 0 ? b + 1 : 0; p < in.size();) {
        uint32_t oldi = i, w = 1;
        for (uint32_t k = kBase;; k += kBase) {
            if (p >= in.size())
                return ePunycodeBadInput;
            uint32_t digit = DecodeDigit((unsigned char)in[p++]);
            if (digit >= kBase)
                return ePunycodeBadInput;
            if (digit > (kMaxInt - i) / w)
                return ePunycodeOverflow;
            i += digit * w;
            uint32_t t = Threshold(k, bias);
            if (digit < t)
                break;
            if (w > kMaxInt / (kBase - t))
                return ePunycodeOverflow;
            w *= kBase - t;
        }
        uint32_t count = uint32_t(out.size()) + 1;
        bias = Adapt(i - oldi, count, oldi == 0);
        if (i / count > kMaxInt - n)
            return ePunycodeOverflow;
        n += i / count;
        i %= count;
        if (out.size() >= maxOut)
            return ePunycodeBigOutput;
        out.insert(out.begin() + i, n);
        ++i;
    }
    return ePunycodeSuccess;
}

// UTF-8 to code points; a byte that starts no complete sequence stands for itself.
std::vector<uint32_t> CodePoints(std::string_view s) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < s.size();) {
        unsigned char lead = (unsigned char)s[i];
        size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
        uint32_t cp = length == 2   ? lead & 0x1F
                      : length == 3 ? lead & 0x0F
                      : length == 4 ? lead & 0x07
                                    : lead;
        bool complete = length > 1 && i + length <= s.size();
        for (size_t k = 1; complete && k < length; ++k) {
            if (((unsigned char)s[i + k] & 0xC0) != 0x80)
                complete = false;
            else
                cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
        }
        points.push_back(complete ? cp : lead);
        i += complete ? length : 1;
    }
    return points;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp <= 0x1FFFFF) {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

CQelString ToQel(const std::string& s) {
    return CQelString(s.data(), int32_t(s.size()));
}

bool EncodeLabel(std::string_view label, std::string& out) {
    size_t room = label.size() * 15 + 1024;
    out.clear();
    return Encode(CodePoints(label), out, room - 1) == ePunycodeSuccess;
}

bool DecodeLabel(std::string_view text, std::string& out) {
    std::vector<uint32_t> points;
    if (Decode(text, points, text.size() * 15 + 1023) != ePunycodeSuccess)
        return false;
    out.clear();
    for (uint32_t cp : points)
        AppendUtf8(out, cp);
    return true;
}

bool IsAcePrefix(std::string_view label) {
    if (label.size() < 4)
        return false;
    return (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-';
}

// Splits the name at "." and "@" and converts each label; false when a label
// fails; converted counts the labels changed.
template <class Convert>
bool WalkLabels(std::string_view name, std::string& out, int& converted, Convert convert) {
    size_t p = 0;
    while (p < name.size()) {
        size_t end = name.find_first_of(".@", p);
        std::string_view label =
            name.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
        if (!convert(label, out, converted))
            return false;
        if (end == std::string_view::npos)
            break;
        out += name[end];
        p = end + 1;
    }
    return true;
}

} // namespace

bool QelPunycodeEncodeLabel(CQelString label, CQelString& result) {
    std::string out;
    if (!EncodeLabel(label.View(), out))
        return false;
    result = ToQel(out);
    return true;
}

bool QelPunycodeDecodeLabel(CQelString text, CQelString& result) {
    std::string out;
    if (!DecodeLabel(text.View(), out))
        return false;
    result = ToQel(out);
    return true;
}

bool QelIdnToAscii(CQelString name, CQelString& result) {
    std::string out;
    int converted = 0;
    bool ok = WalkLabels(name.View(), out, converted, [](std::string_view label, std::string& o, int& count) {
        std::string code;
        if (!EncodeLabel(label, code))
            return false;
        if (label.empty() || (code.size() == label.size() + 1 && code.back() == '-')) {
            o += label;
        } else {
            o += "xn--" + code;
            ++count;
        }
        return true;
    });
    if (!ok || converted == 0 || out == name.View())
        return false;
    result = ToQel(out);
    return true;
}

bool QelIdnToUnicode(CQelString name, CQelString& result) {
    std::string out;
    int converted = 0;
    bool ok = WalkLabels(name.View(), out, converted, [](std::string_view label, std::string& o, int& count) {
        if (!IsAcePrefix(label)) {
            o += label;
            return true;
        }
        std::string text;
        if (!DecodeLabel(label.substr(4), text))
            return false;
        o += text;
        ++count;
        return true;
    });
    if (!ok || converted == 0)
        return false;
    result = ToQel(out);
    return true;
}
