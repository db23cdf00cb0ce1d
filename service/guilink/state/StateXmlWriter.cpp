#include "service/guilink/state/StateXmlWriter.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "foundation/core/QelFormat.h"
#include "foundation/core/QelString.h"

namespace {

// The length of the valid UTF-8 sequence at s[i] (1 for ASCII), 0 when broken.
size_t Utf8Run(std::string_view s, size_t i) {
    const auto c = uint8_t(s[i]);
    if (c < 0x80)
        return 1;
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || (n == 3 && c >= 0xF0) || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; k++)
        if ((uint8_t(s[i + k]) & 0xC0) != 0x80)
            return 0;
    const auto c1 = uint8_t(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90))
        return 0; // overlong, a surrogate, or beyond U+10FFFF
    return n;
}

} // namespace

std::string ZtGuiValidXmlText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = uint8_t(s[i]);
        if (c < 0x20) {
            out.push_back(c == '\t' || c == '\r' || c == '\n' ? char(c) : '?');
            i++;
            continue;
        }
        const size_t step = c < 0x80 ? 1 : Utf8Run(s, i);
        if (step == 0) {
            out.push_back('?');
            i++;
            continue;
        }
        out.append(s.substr(i, step));
        i += step;
    }
    return out;
}

size_t ZtDottedIp(char* text, uint32_t address) {
    size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint32_t octet = (address >> shift) & 255;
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

CStateXmlWriter::CStateXmlWriter(std::string& out, size_t expected) : m_Out(out) {
    m_Out.clear();
    m_Out.resize(expected < 4096 ? 4096 : expected);
}

void CStateXmlWriter::Grow(size_t n) {
    m_Out.resize(std::max(m_Out.size() * 2, m_Length + n + 65536));
}

namespace {

// The bytes an attribute value carries as they are: printable ASCII other
// than the four that may need a reference.
struct PlainBytes {
    bool m_Plain[256] = {};
    constexpr PlainBytes() {
        for (int c = 0x20; c < 0x80; c++)
            m_Plain[c] = c != '<' && c != '"' && c != '&' && c != '>';
    }
};
constexpr PlainBytes kPlain;

} // namespace

void CStateXmlWriter::AppendEscaped(std::string_view s) {
    bool plain = true;
    for (char c : s)
        plain &= kPlain.m_Plain[uint8_t(c)];
    if (plain) {
        Put(s);
        return;
    }
    size_t run = 0;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        const char* ref = nullptr;
        size_t step = 1;
        switch (c) {
        case '<':
            ref = "&lt;";
            break;
        case '"':
            ref = "&quot;";
            break;
        case '&':
            ref = "&amp;";
            break;
        case '\r':
            ref = "&#13;";
            break;
        case '\n':
            ref = "&#10;";
            break;
        case '\t':
            break;
        case '>':
            if (i >= 2 && s[i - 1] == ']' && s[i - 2] == ']')
                ref = "&gt;";
            break;
        default:
            if (uint8_t(c) < 0x20) {
                ref = "?";
            } else if (uint8_t(c) >= 0x80) {
                step = Utf8Run(s, i);
                if (step == 0) {
                    ref = "?";
                    step = 1;
                }
            }
            break;
        }
        if (ref) {
            Put(s.substr(run, i - run));
            Put(std::string_view(ref));
            run = i + step;
        }
        i += step;
    }
    Put(s.substr(run));
}

void CStateXmlWriter::Prolog(std::string_view name) {
    Put("<?xml?>\n<!DOCTYPE ");
    Put(name);
    Put(">\n");
}

void CStateXmlWriter::Open(const char* name) {
    if (!m_Open.empty()) {
        Level& parent = m_Open.back();
        if (!parent.m_HasChildren) {
            Put(parent.m_HasAttributes ? " >\n" : ">\n");
            parent.m_HasChildren = true;
        }
    }
    std::memset(Room(m_Open.size()), ' ', m_Open.size());
    m_Length += m_Open.size();
    Put('<');
    Put(name);
    m_Open.push_back({name, false, false});
}

void CStateXmlWriter::Close() {
    const Level level = m_Open.back();
    m_Open.pop_back();
    if (!level.m_HasChildren) {
        Put(level.m_HasAttributes ? " />" : "/>");
    } else {
        std::memset(Room(m_Open.size()), ' ', m_Open.size());
        m_Length += m_Open.size();
        Put("</");
        Put(level.m_Name);
        Put('>');
    }
    // The writer ends every child's text with a line end, and the document
    // ends the root's.
    Put('\n');
}

void CStateXmlWriter::Finish() {
    while (!m_Open.empty())
        Close();
    m_Out.resize(m_Length);
}

void CStateXmlWriter::StartAttribute(std::string_view name) {
    char* p = PutName(Room(name.size() + 3), name);
    m_Length = size_t(p - m_Out.data());
}

void CStateXmlWriter::Raw(std::string_view name, std::string_view value) {
    char* p = PutName(Room(name.size() + value.size() + 4), name);
    CopyShort(p, value.data(), value.size());
    p += value.size();
    *p++ = '"';
    m_Length = size_t(p - m_Out.data());
}

void CStateXmlWriter::Text(std::string_view name, std::string_view value) {
    StartAttribute(name);
    AppendEscaped(value);
    Put('"');
}

void CStateXmlWriter::Text(std::string_view name, const CQelString& value) {
    Text(name, value.View());
}

// A number's attribute, written in place with one check for room: its
// digits go straight behind the name.
template <typename T> void CStateXmlWriter::Number(std::string_view name, T value) {
    constexpr size_t kDigits = 21; // "-9223372036854775808" and one spare
    char* p = PutName(Room(name.size() + 4 + kDigits), name);
    p = std::to_chars(p, p + kDigits, value).ptr;
    *p++ = '"';
    m_Length = size_t(p - m_Out.data());
}

void CStateXmlWriter::Int(std::string_view name, int32_t value) {
    Number(name, value);
}

void CStateXmlWriter::UInt(std::string_view name, uint32_t value) {
    Number(name, value);
}

void CStateXmlWriter::Int64(std::string_view name, int64_t value) {
    Number(name, value);
}

void CStateXmlWriter::Ip(std::string_view name, uint32_t address) {
    char* p = PutName(Room(name.size() + 4 + 15), name);
    p += ZtDottedIp(p, address);
    *p++ = '"';
    m_Length = size_t(p - m_Out.data());
}

void CStateXmlWriter::Mac(std::string_view name, const uint8_t mac[6]) {
    Text(name, CQelString::Format("%:", mac));
}

void CStateXmlWriter::Double(std::string_view name, double value, int32_t decimals) {
    Text(name, decimals == 1 ? CQelString::Format("%.1lf", value) : CQelString::Format("%lf", value));
}
