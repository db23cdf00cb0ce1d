#include "foundation/net/QelResolver.h"

#include <arpa/inet.h>
#include <atomic>
#include <netdb.h>
#include <sys/socket.h>

namespace {

class CSystemResolver : public IQelResolver {
public:
    int Resolve(const char* name, std::vector<uint32_t>& addresses) override {
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        int rc = ::getaddrinfo(name, nullptr, &hints, &res);
        if (rc != 0)
            return rc;
        for (addrinfo* p = res; p; p = p->ai_next)
            addresses.push_back(ntohl(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr));
        ::freeaddrinfo(res);
        return addresses.empty() ? EAI_NONAME : 0;
    }
};

CSystemResolver g_SystemResolver;
std::atomic<IQelResolver*> g_pResolver{&g_SystemResolver};

} // namespace

IQelResolver* QelSetResolver(IQelResolver* resolver) {
    IQelResolver* old = g_pResolver.exchange(resolver ? resolver : &g_SystemResolver);
    return old == &g_SystemResolver ? nullptr : old;
}

IQelResolver& QelResolver() {
    return *g_pResolver.load();
}
