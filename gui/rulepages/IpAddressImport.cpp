#include "gui/rulepages/IpAddressImport.h"

#include <string>

#include "foundation/core/QelIp.h"

namespace {

size_t SkipSpaces(const std::string& s, size_t p) {
    while (p < s.size() && s[p] == ' ')
        ++p;
    return p;
}

bool WholeAddress(const std::string& s, uint32_t& address) {
    return QelParseIp(CQelString(s.data(), static_cast<int32_t>(s.size())), address) == 0;
}

} // namespace

CIpImportEntry ZtParseIpImportLine(const CQelString& line) {
    CIpImportEntry entry;
    std::string s(line.CStr() != nullptr ? line.CStr() : "", line.Length() > 0 ? line.Length() : 0);
    const size_t begin = s.find_first_not_of(' ');
    if (begin == std::string::npos)
        return entry;
    s = s.substr(begin, s.find_last_not_of(' ') - begin + 1);
    const CQelString trimmed(s.data(), static_cast<int32_t>(s.size()));
    uint32_t a = 0;
    const int at = QelParseIpAt(trimmed, a, " -/");
    if (at < 0) {
        entry.kind = CIpImportEntry::eName;
        entry.name = trimmed;
        return entry;
    }
    size_t p = SkipSpaces(s, static_cast<size_t>(at));
    entry.first = a;
    if (p >= s.size()) {
        entry.kind = CIpImportEntry::eIp;
        return entry;
    }
    if (s[p] == '/') {
        ++p;
        int64_t n = -1;
        for (; p < s.size() && s[p] >= '0' && s[p] <= '9' && n < 1000; ++p)
            n = (n < 0 ? 0 : n * 10) + (s[p] - '0');
        if (n < 0 || n > 32)
            return entry;
        entry.kind = CIpImportEntry::eMask;
        entry.second = QelPrefixToMask(static_cast<int>(n));
        return entry;
    }
    uint32_t b = 0;
    if (s[p] == '-') {
        p = SkipSpaces(s, p + 1);
        if (!WholeAddress(s.substr(p), b)) {
            entry.kind = CIpImportEntry::eName;
            entry.name = trimmed;
            return entry;
        }
        if (b < a)
            return entry;
        entry.kind = b == a ? CIpImportEntry::eIp : CIpImportEntry::eRange;
        entry.second = b;
        return entry;
    }
    if (!WholeAddress(s.substr(p), b))
        return entry;
    entry.kind = CIpImportEntry::eMask;
    entry.second = b;
    return entry;
}
