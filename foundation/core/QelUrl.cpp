#include "foundation/core/QelUrl.h"

#include <cstdio>
#include <cstring>

#include "foundation/core/QelBuffer.h"
#include "foundation/core/QelEncoding.h"

namespace {

struct EntityRow {
    unsigned char m_Byte;
    const char* m_Text;
};

// Entity decoding, HTML escaping and the first rows of link encoding.
const EntityRow g_Entities[] = {
    {'"', "&quot;"}, {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {0xAB, "&laquo;"}, {0xBB, "&raquo;"},
};
const EntityRow g_LinkExtra[] = {{' ', "%20"}, {'%', "%25"}, {'+', "%2B"}};

// "%hh" at i (two bytes must follow); the byte, or -1.
int PercentByte(const unsigned char* s, int32_t i, int32_t n) {
    if (s[i] != '%' || n - i < 3)
        return -1;
    int hi = QelHexDigitValue(s[i + 1]), lo = QelHexDigitValue(s[i + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// The length of the complete UTF-8 sequence at i, 0 when there is none.
int32_t SequenceLength(const unsigned char* s, int32_t i, int32_t n) {
    unsigned char lead = s[i];
    int32_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || n - i < length)
        return 0;
    for (int32_t k = 1; k < length; ++k)
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
    return length;
}

const char* FindRow(const EntityRow* rows, size_t count, unsigned char byte) {
    for (size_t k = 0; k < count; ++k)
        if (rows[k].m_Byte == byte)
            return rows[k].m_Text;
    return nullptr;
}

void AppendText(CQelBuffer& out, const char* text) {
    out.Append(text, int32_t(std::strlen(text)));
}

void AppendPercent(CQelBuffer& out, unsigned char byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%%%02X", byte);
    out.Append(text, 3);
}

bool LinkSafe(unsigned char c) {
    return c == '(' || c == ')' || c == ':' || (c >= '-' && c <= '9') || (c >= 'A' && c <= 'z');
}

uint64_t EncoderRoom(int32_t n) {
    return uint64_t(n) * 3 + 64;
}

} // namespace

CQelString QelUrlDecode(CQelString text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.CStr());
    int32_t n = text.Length();
    CQelBuffer out{uint64_t(n)};
    for (int32_t i = 0; i < n; ++i) {
        char c = char(s[i]);
        int byte = PercentByte(s, i, n);
        if (byte >= 0) {
            c = char(byte);
            i += 2;
        } else if (c == '+') {
            c = ' ';
        }
        out.Append(&c, 1);
    }
    return out.ToString();
}

CQelString CQelString::FormDecode() const {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(CStr());
    int32_t n = Length();
    CQelBuffer out{uint64_t(n)};
    for (int32_t i = 0; i < n; ++i) {
        char c = char(s[i]);
        if (c == '&') {
            for (const EntityRow& row : g_Entities) {
                int32_t length = int32_t(std::strlen(row.m_Text));
                if (n - i >= length && std::memcmp(s + i, row.m_Text, size_t(length)) == 0) {
                    c = char(row.m_Byte);
                    i += length - 1;
                    break;
                }
            }
        } else if (int byte = PercentByte(s, i, n); byte >= 0) {
            c = char(byte);
            i += 2;
        } else if (c == '+') {
            c = ' ';
        }
        out.Append(&c, 1);
    }
    return out.ToString();
}

CQelString CQelString::HtmlEscape(bool keepBlanks) const {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(CStr());
    int32_t n = Length();
    CQelBuffer out(EncoderRoom(n));
    for (int32_t i = 0; i < n; ++i) {
        if (int32_t length = SequenceLength(s, i, n)) {
            out.Append(s + i, length);
            i += length - 1;
            continue;
        }
        const char* text = FindRow(g_Entities, std::size(g_Entities), s[i]);
        if (!text && !keepBlanks && s[i] == ' ')
            text = "&nbsp;";
        if (text)
            AppendText(out, text);
        else
            out.Append(s + i, 1);
    }
    return out.ToString();
}

CQelString CQelString::UrlEncode() const {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(CStr());
    int32_t n = Length();
    CQelBuffer out(EncoderRoom(n));
    for (int32_t i = 0; i < n; ++i) {
        const char* text = FindRow(g_Entities, std::size(g_Entities), s[i]);
        if (!text)
            text = FindRow(g_LinkExtra, std::size(g_LinkExtra), s[i]);
        if (text) {
            AppendText(out, text);
        } else if (int32_t length = SequenceLength(s, i, n)) {
            for (int32_t k = 0; k < length; ++k)
                AppendPercent(out, s[i + k]);
            i += length - 1;
        } else if (LinkSafe(s[i])) {
            out.Append(s + i, 1);
        } else {
            AppendPercent(out, s[i]);
        }
    }
    return out.ToString();
}
