#include "service/tcpfilter/LogLineRecord.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "foundation/core/QelDateTime.h"

namespace {
// A run of decimal digits at text[*pos], advancing *pos; false on no digit or overflow.
bool ReadDigits(const std::string& text, size_t* pos, int64_t* value) {
    size_t p = *pos;
    if (p >= text.size() || !std::isdigit(static_cast<unsigned char>(text[p])))
        return false;
    int64_t v = 0;
    for (; p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])); p++) {
        int d = text[p] - '0';
        if (v > (INT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *pos = p;
    *value = v;
    return true;
}

bool ReadNumber(const std::string& text, int64_t* value) {
    size_t p = 0;
    int64_t v;
    if (!ReadDigits(text, &p, &v) || p != text.size())
        return false;
    *value = v;
    return true;
}

// Local broken-down time (day, month 1-12, four-digit year) to a time value; -1 when impossible.
int64_t LocalTime(const int v[6]) {
    std::tm t{};
    t.tm_hour = v[0];
    t.tm_min = v[1];
    t.tm_sec = v[2];
    t.tm_mday = v[3];
    t.tm_mon = v[4] - 1;
    t.tm_year = v[5] - 1900;
    t.tm_isdst = -1;
    return QelMakeLocalTime(&t);
}

std::string Between(const std::string& s, size_t from, size_t to) {
    return from < to && to <= s.size() ? s.substr(from, to - from) : std::string();
}

CQelString Text(const std::string& s) {
    return CQelString(s.data(), int32_t(s.size()));
}
} // namespace

void CLogLineRecord::Clear() {
    m_Kind = 0;
    m_Line.Empty();
    m_Start = m_End = 0;
    for (CQelString& f : m_Fields)
        f.Empty();
    m_UserId = -2;
    for (int64_t& n : m_Numbers)
        n = -1;
}

void CLogLineRecord::Parse(int32_t kind, const CQelString& line) {
    Clear();
    m_Kind = kind;
    m_Line = line;
    if (kind == eConnectionLog)
        ParseConnectionLine();
    else if (kind == eHttpLog)
        ParseHttpLine();
}

void CLogLineRecord::ParseConnectionLine() {
    const std::string s(m_Line.View());
    int v[12];
    if (std::sscanf(s.c_str(), "%d:%d:%d %d.%d.%d - %d:%d:%d %d.%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]) == 12) {
        int64_t start = LocalTime(v), end = LocalTime(v + 6);
        if (start != -1 && end != -1) {
            m_Start = start;
            m_End = end;
        }
    }
    size_t comma[6];
    comma[0] = std::string::npos;
    size_t c = s.find(',');
    int found = 0;
    for (; found < 5 && c != std::string::npos; found++) {
        comma[found + 1] = c;
        c = s.find(',', c + 1);
    }
    // comma[1] to comma[found] are C1 to C5; c is the comma after C5, if any
    std::string user, addresses, counts;
    if (found >= 2)
        user = Between(s, comma[1] + 2, comma[2]);
    if (found >= 3)
        m_Fields[1] = Text(Between(s, comma[2] + 2, comma[3]));
    if (found >= 4)
        addresses = Between(s, comma[3] + 2, comma[4]);
    if (found >= 5) {
        counts = Between(s, comma[4] + 2, comma[5]);
        if (comma[5] + 2 <= s.size())
            m_Fields[6] = Text(s.substr(comma[5] + 2));
        if (c != std::string::npos)
            m_Fields[4] = Text(Between(s, comma[5] + 2, c));
    }
    m_Fields[0] = Text(user);
    m_Fields[2] = Text(addresses);
    m_Fields[3] = Text(counts);

    size_t bracket = user.rfind('[');
    if (bracket != std::string::npos) {
        size_t p = bracket + 1;
        int64_t id;
        if (ReadDigits(user, &p, &id) && id <= INT32_MAX)
            m_UserId = int32_t(id);
    }

    size_t p = 0;
    for (int i = 0; i < 4; i++) {
        if (!ReadDigits(counts, &p, &m_Numbers[i]))
            break;
        while (p < counts.size() && !std::isdigit(static_cast<unsigned char>(counts[p])))
            p++;
    }
    m_Numbers[4] = std::max(m_Numbers[0], m_Numbers[2]);
    m_Numbers[5] = std::max(m_Numbers[1], m_Numbers[3]);

    size_t firstBlank = addresses.find(' ');
    if (firstBlank != std::string::npos) {
        size_t lastBlank = addresses.rfind(' ');
        m_Fields[5] =
            Text(addresses.substr(0, firstBlank) + "-->" + addresses.substr(lastBlank + 1) + "|" + user);
    }
}

void CLogLineRecord::ParseHttpLine() {
    const std::string s(m_Line.View());
    int v[6];
    if (std::sscanf(s.c_str(), "%d:%d:%d %d.%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
        int64_t t = LocalTime(v);
        if (t != -1)
            m_Start = m_End = t;
    }
    const auto npos = std::string::npos;
    size_t b1 = s.find(' ');
    if (b1 == npos)
        return;
    size_t b2 = s.find(' ', b1 + 2);
    if (b2 == npos)
        return;
    size_t b3 = s.find(' ', b2 + 1);
    if (b3 == npos)
        return;
    std::string client = Between(s, b2 + 1, b3);
    size_t userBlank = s.find(' ', b3 + 1);
    if (userBlank == npos)
        return;
    size_t close = s.find(']', userBlank + 1);
    if (close == npos)
        return;
    std::string user = s.substr(b3 + 1, close + 1 - (b3 + 1));
    m_Fields[0] = Text(user);
    size_t n1 = s.find(' ', close + 2);
    if (close + 1 >= s.size() || n1 == npos)
        return;
    size_t n2 = s.find(' ', n1 + 1);
    if (n2 == npos)
        return;
    int64_t first, second;
    if (ReadNumber(Between(s, close + 2, n1), &first))
        m_Numbers[4] = first;
    if (ReadNumber(Between(s, n1 + 1, n2), &second))
        m_Numbers[5] = second;
    size_t n3 = s.find(' ', n2 + 1);
    if (n3 == npos)
        return;
    size_t n4 = s.find(' ', n3 + 1);
    if (n4 == npos)
        return;
    std::string text = Between(s, n2 + 1, n3), server = Between(s, n3 + 1, n4);
    m_Fields[6] = Text(text + " " + s.substr(n4 + 1));
    m_Fields[5] = Text(client + "-->" + server + "|" + user);
}
