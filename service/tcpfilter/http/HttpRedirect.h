#pragma once
// Redirection of an HTTP filter's server connection to a local address that
// a cache rule names: the target's checks and the event mode held back while
// the new connection is being made. The socket work is CZTHttpFilter::Redirect.

#include <cstdint>

// While m_RedirectState is this marker the connect has completed and its
// events apply; OnServerConnected then ends the redirection.
inline constexpr int32_t kZtRedirectConnected = 0x75BCD15;

// Only the loopback address or one of the gateway's own addresses may be a
// redirection target, so a rule can never send a client's requests to an
// outside host.
inline bool ZtRedirectAllowed(uint32_t ip, bool isLocal) {
    return ip == 0x7f000001 || isLocal;
}

// The mode held while the redirected connect is under way: the enable bits
// the change sets, with reading on, less every bit it disables.
inline int32_t ZtHeldRedirectMode(int32_t change) {
    int32_t held = (change & int32_t(0xE0FFE0FF)) | 1;
    return held & ~((change >> 8) & 0x001F001F);
}
