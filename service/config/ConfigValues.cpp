// Number reading of configuration values.
#include "service/config/ConfigValues.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

int32_t ZtReadInt(const CQelString& text, int32_t def, bool* ok) {
    std::string s(text.View());
    const char* p = s.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    bool good = end != p;
    if (ok)
        *ok = good;
    if (!good)
        return def;
    // scanf's %d keeps the low 32 bits of an overlong number.
    return int32_t(uint32_t(uint64_t(v)));
}

double ZtReadDouble(const CQelString& text, double def, bool* ok) {
    std::string s(text.View());
    const char* p = s.c_str();
    char* end = nullptr;
    double v = std::strtod(p, &end);
    bool good = end != p;
    if (ok)
        *ok = good;
    return good ? v : def;
}
