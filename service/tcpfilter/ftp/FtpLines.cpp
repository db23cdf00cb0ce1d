#include "service/tcpfilter/ftp/FtpLines.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {
// The commands whose lines are logged, by their first bytes (case ignored).
const char* const kLogged[] = {"USER ", "PASS ", "DELE ", "RMD ",  "CWD ",
                               "CWD",   "REST ", "RETR ", "STOR ", "MKD "};

bool StartsWithNoCase(const char* line, int32_t length, const char* prefix) {
    const int32_t n = int32_t(std::strlen(prefix));
    return length >= n && ::strncasecmp(line, prefix, size_t(n)) == 0;
}

int32_t TextLength(const char* line, int32_t length) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        length--;
    return length;
}

// One "%d" as sscanf reads it: blanks, a sign, digits. Values beyond 255 stay
// beyond it (the digits are not allowed to overflow).
bool ReadNumber(const char*& p, int32_t* value) {
    while (std::isspace(static_cast<unsigned char>(*p)))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    int32_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (v < 100000)
            v = v * 10 + (*p - '0');
        p++;
    }
    *value = negative ? -v : v;
    return true;
}
} // namespace

bool ZtFtpReadNumbers(const char* text, uint32_t* ip, uint16_t* port) {
    int32_t n[6];
    const char* p = text;
    for (int32_t i = 0; i < 6; i++) {
        if (i > 0 && *p++ != ',')
            return false;
        if (!ReadNumber(p, &n[i]) || n[i] < 0 || n[i] > 255)
            return false;
    }
    *ip = uint32_t(n[0]) << 24 | uint32_t(n[1]) << 16 | uint32_t(n[2]) << 8 | uint32_t(n[3]);
    *port = uint16_t(n[4] << 8 | n[5]);
    return true;
}

namespace {
// Digits only, at most max; false without a digit or beyond max.
bool ReadPlain(const char*& p, const char* end, uint32_t max, uint32_t* value) {
    const char* start = p;
    uint32_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + uint32_t(*p++ - '0');
        if (v > max)
            return false;
    }
    *value = v;
    return p > start;
}

// "EPRT" d net d address d port d, the delimiter d any printable byte but a
// digit; only net 1 (IPv4) is read, as a dotted address.
EZtFtpLine ReadEprt(const char* text, const char* end, uint32_t* ip, uint16_t* port) {
    const char* p = text;
    if (p >= end || *p < 33 || *p > 126 || (*p >= '0' && *p <= '9'))
        return EZtFtpLine::eBadEprt;
    const char d = *p++;
    uint32_t net;
    if (!ReadPlain(p, end, 255, &net) || p >= end || *p++ != d)
        return EZtFtpLine::eBadEprt;
    if (net != 1)
        return EZtFtpLine::eEprtNet;
    uint32_t a = 0;
    for (int32_t i = 0; i < 4; i++) {
        uint32_t b;
        if ((i > 0 && (p >= end || *p++ != '.')) || !ReadPlain(p, end, 255, &b))
            return EZtFtpLine::eBadEprt;
        a = a << 8 | b;
    }
    uint32_t n;
    if (p >= end || *p++ != d || !ReadPlain(p, end, 65535, &n) || n == 0 || p >= end || *p++ != d)
        return EZtFtpLine::eBadEprt;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    if (p != end)
        return EZtFtpLine::eBadEprt;
    *ip = a;
    *port = uint16_t(n);
    return EZtFtpLine::eEprt;
}

// "(" d d d port d ")" somewhere in a 229 reply.
bool Read229(const char* line, const char* end, uint16_t* port) {
    const char* p = static_cast<const char*>(std::memchr(line, '(', size_t(end - line)));
    if (!p || end - p < 7)
        return false;
    p++;
    const char d = *p;
    if (d < 33 || d > 126 || (d >= '0' && d <= '9') || p[1] != d || p[2] != d)
        return false;
    p += 3;
    uint32_t n;
    if (!ReadPlain(p, end, 65535, &n) || n == 0 || p + 1 >= end || p[0] != d || p[1] != ')')
        return false;
    *port = uint16_t(n);
    return true;
}
} // namespace

CZtFtpLine ZtFtpClientLine(const char* line, int32_t length) {
    CZtFtpLine r;
    r.m_TextLength = TextLength(line, length);
    if (StartsWithNoCase(line, length, "PORT ")) {
        r.m_Kind = ZtFtpReadNumbers(line + 5, &r.m_Ip, &r.m_Port) ? EZtFtpLine::ePort : EZtFtpLine::eBadPort;
        return r;
    }
    if (StartsWithNoCase(line, length, "EPRT ")) {
        r.m_Kind = ReadEprt(line + 5, line + r.m_TextLength, &r.m_Ip, &r.m_Port);
        return r;
    }
    for (const char* prefix : kLogged) {
        if (!StartsWithNoCase(line, length, prefix))
            continue;
        r.m_Kind = EZtFtpLine::eLogged;
        r.m_bPass = prefix[0] == 'P';
        int32_t i = 0;
        while (i < r.m_TextLength && line[i] != ' ')
            i++;
        r.m_WordLength = i;
        while (i < r.m_TextLength && line[i] == ' ')
            i++;
        r.m_ParamStart = i;
        return r;
    }
    return r;
}

CZtFtpLine ZtFtpServerLine(const char* line, int32_t length) {
    CZtFtpLine r;
    r.m_TextLength = TextLength(line, length);
    if (length >= 4 && std::memcmp(line, "229", 3) == 0 && (line[3] == ' ' || line[3] == '(')) {
        r.m_Kind = Read229(line, line + r.m_TextLength, &r.m_Port) ? EZtFtpLine::e229 : EZtFtpLine::eBad229;
        return r;
    }
    if (length < 4 || line[0] != '2' || line[1] != '2' || line[2] != '7' ||
        (line[3] != ' ' && line[3] != '('))
        return r;
    const char* open = static_cast<const char*>(std::memchr(line, '(', size_t(length)));
    r.m_Kind =
        open && ZtFtpReadNumbers(open + 1, &r.m_Ip, &r.m_Port) ? EZtFtpLine::e227 : EZtFtpLine::eBad227;
    return r;
}

namespace {
int32_t NumbersLine(char* out, const char* head, const char* tail, uint32_t ip, uint16_t port) {
    return std::snprintf(out, 64, "%s%u,%u,%u,%u,%u,%u%s", head, ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                         ip & 255, unsigned(port >> 8), unsigned(port & 255), tail);
}
} // namespace

int32_t ZtFtpPortLine(char* out, uint32_t ip, uint16_t port) {
    return NumbersLine(out, "PORT ", "\r\n", ip, port);
}

int32_t ZtFtpPassiveLine(char* out, uint32_t ip, uint16_t port) {
    return NumbersLine(out, "227 Entering Passive Mode(", ")\r\n", ip, port);
}

int32_t ZtFtpEprtLine(char* out, uint32_t ip, uint16_t port) {
    return std::snprintf(out, 64, "EPRT |1|%u.%u.%u.%u|%u|\r\n", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                         ip & 255, unsigned(port));
}

int32_t ZtFtpExtendedPassiveLine(char* out, uint16_t port) {
    return std::snprintf(out, 64, "229 Entering Extended Passive Mode (|||%u|)\r\n", unsigned(port));
}
