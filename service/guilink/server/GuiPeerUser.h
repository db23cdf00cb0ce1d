#pragma once
// The local user id of the process at the other end of an accepted TCP
// connection over the loopback interface: SO_PEERCRED where the kernel
// keeps the peer's credentials, else the socket diagnostics of the netlink
// interface, which name the owner of the peer's own socket. The GUI link
// counts the connections that have not finished their handshake by it.

#include <cstdint>

// The peer's user id, or kGuiUnknownUser when neither way names one.
inline constexpr uint32_t kGuiUnknownUser = 0xFFFFFFFFu;
uint32_t ZtGuiPeerUser(int socket);
