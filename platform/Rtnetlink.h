#pragma once
// What the platform's rtnetlink modules share: one connection for the
// duration of a call, and the failure answer with its reason.

#include <netlink/netlink.h>
#include <string>

struct CPlatformNlSocket {
    CPlatformNlSocket() = default;
    CPlatformNlSocket(const CPlatformNlSocket&) = delete;
    CPlatformNlSocket& operator=(const CPlatformNlSocket&) = delete;
    ~CPlatformNlSocket() {
        if (m_Sock)
            nl_socket_free(m_Sock);
    }
    nl_sock* m_Sock = nl_socket_alloc();
    bool m_Ok = m_Sock && nl_connect(m_Sock, NETLINK_ROUTE) == 0;
};

// false, with *error (when given) set to text
inline bool PlatformFail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}
