#pragma once
// The name look-up behind QelResolveAddress: the system resolver, or a
// stand-in that a test installs (one that is slow, or knows its own names).
// Only names reach it; dotted text never does.

#include <cstdint>
#include <vector>

class IQelResolver {
public:
    virtual ~IQelResolver() = default;
    // The IPv4 addresses of the name (host order, at least one) into
    // addresses: 0, or the resolver's failure (an EAI_ code of getaddrinfo).
    virtual int Resolve(const char* name, std::vector<uint32_t>& addresses) = 0;
};

// Installs a resolver (null: the system's) and answers the one installed
// before. The resolver must outlive its use; install it before the threads
// that resolve start.
IQelResolver* QelSetResolver(IQelResolver* resolver);
// The resolver in use.
IQelResolver& QelResolver();
