// CZTHttpFilter::GetHeaderValue: one header read from raw header bytes.

#include <cstring>
#include <string>
#include <strings.h>

#include "service/tcpfilter/http/ZTHttpFilter.h"

namespace {
// The end of the line at p (its first CR, or its LF); *next is the next line.
const char* LineEnd(const char* p, const char** next) {
    const char* e = p;
    while (*e && *e != '\r' && *e != '\n')
        e++;
    const char* n = e;
    if (*n == '\r')
        n++;
    if (*n == '\n')
        n++;
    *next = n;
    return e;
}

bool EndsHeaders(const char* line) {
    return !*line || (line[0] == '\r' && line[1] == '\n') || line[0] == '\n';
}
} // namespace

void CZTHttpFilter::GetHeaderValue(CQelString& out, const char* headers, const char* name, int32_t* counter) {
    out.Empty();
    if (counter)
        *counter = 0;
    if (!headers || !name)
        return;
    const size_t nameLength = std::strlen(name);
    std::string value;
    bool found = false;
    const char* line = headers;
    while (!EndsHeaders(line)) {
        const char* next;
        const char* e = LineEnd(line, &next);
        if (size_t(e - line) < nameLength || ::strncasecmp(line, name, nameLength) != 0) {
            line = next;
            continue;
        }
        if (counter)
            ++*counter;
        if (found) {
            line = next;
            continue;
        }
        found = true;
        value.assign(line + nameLength, e);
        line = next;
        while (*line == '\t' || *line == ' ') {
            e = LineEnd(line, &next);
            value.append(line + 1, e);
            line = next;
        }
        if (!counter)
            break;
    }
    size_t first = value.find_first_not_of(' ');
    if (first == std::string::npos)
        return;
    size_t last = value.find_last_not_of(' ');
    out = CQelString(value.data() + first, int32_t(last + 1 - first));
}
