#pragma once
// The VPN client's way through an HTTP proxy: the CONNECT request that opens
// the tunnel to the VPN server (with Basic credentials for a proxy that asks
// for them), and the reading of the proxy's answer at the front of the
// link's input. The answer's header block is bounded, so a proxy that talks
// without end cannot hold the link's buffer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/core/QelString.h"

// The header block of a proxy's answer is at most this long.
inline constexpr size_t kVpnProxyAnswerMost = 8192;

// The CONNECT request for the server text (a host, or a host, ':' and a port;
// a text that begins with ':' means 127.0.0.1) and the port to use; with a
// login, a Proxy-Authorization header of the Basic scheme.
std::string VpnProxyConnectRequest(const CQelString& server, int32_t port, const std::string& login,
                                   const std::string& password);

enum class EVpnProxyAnswer {
    eMore,    // the answer is not whole yet
    eTaken,   // status 200: the answer is gone from the input, the greeting follows
    eRefused, // another status (code set), or a block past kVpnProxyAnswerMost (code -2)
};
// Reads the answer at the front of input: answers of status 100 are dropped
// and the next one is read; on 200 the answer goes once the bytes after it
// hold a line end (the server's greeting line has arrived).
EVpnProxyAnswer VpnTakeProxyAnswer(std::string& input, int32_t* code);
// The status of one answer: the number after the first blank (and any
// blanks after it) of a text that begins with "HTTP/", else -1.
int32_t VpnProxyStatusCode(const std::string& answer);
