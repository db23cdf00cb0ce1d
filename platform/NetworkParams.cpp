#include "platform/NetworkParams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/LastError.h"

namespace {
constexpr size_t kMaxResolverFile = 1 << 20;
}

void PlatformParseNetworkParams(const std::string& text, PlatformNetworkParams& out) {
    out = PlatformNetworkParams();
    std::string search;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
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
        if (value.empty())
            continue;
        if (word == "nameserver")
            out.m_DnsServers.push_back(value);
        else if (word == "domain")
            out.m_DomainName = value;
        else if (word == "search" && search.empty())
            search = value;
    }
    if (out.m_DomainName.empty())
        out.m_DomainName = search;
}

bool PlatformGetNetworkParams(const std::string& resolverFile, PlatformNetworkParams& out) {
    int fd = open(resolverFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        PlatformSetLastError(errno);
        return false;
    }
    std::string text;
    char buffer[4096];
    while (text.size() < kMaxResolverFile) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            PlatformSetLastError(e);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
    }
    close(fd);
    if (text.size() > kMaxResolverFile)
        text.resize(kMaxResolverFile);
    PlatformParseNetworkParams(text, out);
    return true;
}
