#include "service/tcpfilter/irc/DccLine.h"

#include <cstdio>
#include <cstring>

namespace {
bool Blank(char c) {
    return c == ' ' || c == '\t';
}

int32_t SkipBlanks(const char* s, int32_t i, int32_t end) {
    while (i < end && Blank(s[i]))
        i++;
    return i;
}

// A decimal number of at most 32 bits; false without a digit or past 32 bits.
bool ReadDecimal(const char* s, int32_t* i, int32_t end, uint32_t* value) {
    uint64_t v = 0;
    int32_t j = *i;
    while (j < end && s[j] >= '0' && s[j] <= '9') {
        v = v * 10 + uint64_t(s[j] - '0');
        if (v > 0xffffffffull)
            return false;
        j++;
    }
    if (j == *i)
        return false;
    *i = j;
    *value = uint32_t(v);
    return true;
}

// One or more blanks, then a number.
bool ReadSpacedDecimal(const char* s, int32_t* i, int32_t end, uint32_t* value) {
    if (*i >= end || !Blank(s[*i]))
        return false;
    *i = SkipBlanks(s, *i, end);
    return ReadDecimal(s, i, end, value);
}
} // namespace

bool ZtDccParse(const char* line, int32_t length, CZtDccLine* dcc) {
    if (length < 1 || line[length - 1] != '\n')
        return false;
    dcc->m_bCrLf = length >= 2 && line[length - 2] == '\r';
    int32_t i = SkipBlanks(line, 0, length);
    if (i < length && line[i] == ':') {
        while (i < length && !Blank(line[i]) && line[i] != '\r' && line[i] != '\n')
            i++;
        i = SkipBlanks(line, i, length);
    }
    int32_t end = i;
    while (end < length && line[end] != '\r' && line[end] != '\n')
        end++;
    const char* found = nullptr;
    for (int32_t j = i; j + 5 <= end; j++) {
        if (std::memcmp(line + j, "\001DCC ", 5) == 0) {
            found = line + j;
            break;
        }
    }
    if (!found)
        return false;
    i = SkipBlanks(line, int32_t(found - line) + 5, end);
    if (i + 5 > end)
        return false;
    if (std::memcmp(line + i, "SEND ", 5) == 0)
        dcc->m_bSend = true;
    else if (std::memcmp(line + i, "CHAT ", 5) == 0)
        dcc->m_bSend = false;
    else
        return false;
    i = SkipBlanks(line, i + 5, end);
    int32_t arg = i;
    while (i < end && !Blank(line[i]))
        i++;
    if (i == arg || i == end)
        return false;
    dcc->m_ArgEnd = i;
    i = SkipBlanks(line, i, end);
    uint32_t port, size = 0;
    if (!ReadDecimal(line, &i, end, &dcc->m_Ip) || !ReadSpacedDecimal(line, &i, end, &port))
        return false;
    if (dcc->m_bSend && !ReadSpacedDecimal(line, &i, end, &size))
        return false;
    i = SkipBlanks(line, i, end);
    if (i >= end || line[i] != '\001' || i + 1 != end)
        return false;
    dcc->m_Port = uint16_t(port);
    dcc->m_Size = size;
    return true;
}

int32_t ZtDccRebuild(const char* line, const CZtDccLine& dcc, uint32_t ip, uint16_t port, char* out) {
    std::memcpy(out, line, size_t(dcc.m_ArgEnd));
    int32_t n = dcc.m_ArgEnd;
    const char* lineEnd = dcc.m_bCrLf ? "\r\n" : "\n";
    const int32_t room = kZtDccLineRoom - n;
    if (dcc.m_bSend)
        n += std::snprintf(out + n, size_t(room), " %lu %u %u\001%s", static_cast<unsigned long>(ip),
                           unsigned(port), unsigned(dcc.m_Size), lineEnd);
    else
        n += std::snprintf(out + n, size_t(room), " %lu %u\001%s", static_cast<unsigned long>(ip),
                           unsigned(port), lineEnd);
    return n;
}
