#pragma once
// CHttpCacheRequestState: what the caches' request decision reads from and
// writes into the HTTP filter's record of one request (the filter's
// CHttpRequestInfo derives from it), and the gateway's knowledge of which
// host names its DNS has seen for a server address.

#include <cstdint>

#include "foundation/core/QelString.h"

// The result of a cache's request decision, as the HTTP filter keeps it.
enum CacheRequestResult : int32_t {
    eCacheNotMine = -10,       // this cache does not take the request
    eCacheForward = -1,        // forward unchanged, store nothing
    eCacheRedirect = -123,     // connect to m_RedirectTarget instead
    eCacheMiss = 0,            // forward; the response may be stored
    eCacheHit = 1,             // answer from the cache
    eCacheClientIms = 2,       // the client's own If-Modified-Since
    eCacheClientInm = 22,      // the client's own If-None-Match
    eCacheRevalidate = 3,      // revalidate with If-Modified-Since
    eCacheRevalidateEtag = 33, // revalidate with If-None-Match
    eCacheHeadDate = 5,        // HEAD first, compare Last-Modified
    eCacheHeadEtag = 55,       // HEAD first, compare ETag
    eCacheHeadLength = 555,    // HEAD first, compare Last-Modified and length
    eCacheSubstituted = 11,    // answer with a substituted reply
};

class CHttpCacheRequestState {
public:
    // Bits of m_RequestFlags.
    static constexpr uint32_t kAddedAuthorization = 0x1;
    static constexpr uint32_t kFilterHtml = 0x1000000;

    CQelString m_BlockReferer;     // Referer for requests pointing at other sites (set by a rule)
    CQelString m_BlockUserAgent;   // User-Agent set by a rule
    CQelString m_BasicCredentials; // Base64 of user:password a rule added
    CQelString m_RedirectTarget;   // "address:port" of a redirecting rule
    CQelString m_FirewallIp;       // the intercepting adapter's address, for reply macros; empty: unknown
    uint32_t m_RequestFlags = 0;
    int32_t m_CacheAge = -1;
    int64_t m_CacheLength = -1; // body bytes behind the handle the decision gave, -1 none
};

// Which host names the gateway's DNS responder or resolver has answered
// with a given server address. The caches share objects across server
// addresses (IgnoreServerIp) only for such names: a client's Host header
// alone must not decide under which name the gateway keeps what a server
// sent. Installed by the DNS side; without it nothing is shared.
class IZtSeenHostNames {
public:
    virtual ~IZtSeenHostNames() = default;
    // True when host (lower case, without a port) was resolved to ip (first octet high).
    virtual bool HostSeenForAddress(const CQelString& host, uint32_t ip) = 0;
};
void ZtSetSeenHostNames(IZtSeenHostNames* names);
// True only when an installed table confirms the pair.
bool ZtHostSeenForAddress(const CQelString& host, uint32_t ip);
