// Reading resolv.conf.
#include "service/config/ResolvConf.h"

#include <string>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelIp.h"

bool ZtParseResolvConf(const CQelString& text, ZtResolvConf& out) {
    out = ZtResolvConf();
    std::string all(text.View());
    CQelString search;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? all.size() : end + 1;
        size_t a = line.find_first_not_of(" \t\r");
        if (a == std::string::npos || line[a] == '#' || line[a] == ';')
            continue;
        size_t b = line.find_first_of(" \t", a);
        std::string word = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
        size_t c = b == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", b);
        if (c == std::string::npos)
            continue;
        size_t d = line.find_first_of(" \t\r#;", c);
        std::string value = line.substr(c, d == std::string::npos ? std::string::npos : d - c);
        uint32_t ip;
        if (word == "nameserver" && QelParseIp(value.c_str(), ip) == 0)
            out.m_Servers.push_back(ip);
        else if (word == "domain")
            out.m_Domain = CQelString(value.c_str());
        else if (word == "search" && !search.IsNotNull())
            search = CQelString(value.c_str());
    }
    if (!out.m_Domain.IsNotNull())
        out.m_Domain = search;
    return true;
}

bool ZtReadResolvConf(const CQelString& path, ZtResolvConf& out) {
    CQelFile file(path, "R|Sr");
    if (!file.IsOpen())
        return false;
    CQelString text;
    int64_t length = file.Length();
    // resolv.conf may be a file of the proc kind that reports no length.
    file.ReadString(text, length > 0 ? int32_t(length) : 65536, 0);
    return ZtParseResolvConf(text, out);
}
