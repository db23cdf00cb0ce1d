// The peer's user id of a loopback TCP connection: SO_PEERCRED, else an
// exact lookup of the peer's socket with the netlink socket diagnostics.
#include "service/guilink/server/GuiPeerUser.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

uint32_t FromDiagnostics(int socket) {
    sockaddr_in local{}, peer{};
    socklen_t n = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &n) != 0 || local.sin_family != AF_INET)
        return kGuiUnknownUser;
    n = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &n) != 0 || peer.sin_family != AF_INET)
        return kGuiUnknownUser;
    const int link = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (link < 0)
        return kGuiUnknownUser;
    // the peer's socket: its source is our destination and the other way round
    struct {
        nlmsghdr m_Header;
        inet_diag_req_v2 m_Request;
    } ask{};
    ask.m_Header.nlmsg_len = sizeof ask;
    ask.m_Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.m_Header.nlmsg_flags = NLM_F_REQUEST;
    ask.m_Request.sdiag_family = AF_INET;
    ask.m_Request.sdiag_protocol = IPPROTO_TCP;
    ask.m_Request.idiag_states = ~0u;
    ask.m_Request.id.idiag_sport = peer.sin_port;
    ask.m_Request.id.idiag_dport = local.sin_port;
    ask.m_Request.id.idiag_src[0] = peer.sin_addr.s_addr;
    ask.m_Request.id.idiag_dst[0] = local.sin_addr.s_addr;
    ask.m_Request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.m_Request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    uint32_t user = kGuiUnknownUser;
    if (::sendto(link, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        ssize_t(sizeof ask)) {
        alignas(nlmsghdr) char answer[1024];
        const ssize_t got = ::recv(link, answer, sizeof answer, 0);
        const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
        if (got >= ssize_t(NLMSG_LENGTH(sizeof(inet_diag_msg))) && NLMSG_OK(h, size_t(got)) &&
            h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            inet_diag_msg m;
            std::memcpy(&m, NLMSG_DATA(h), sizeof m);
            user = m.idiag_uid;
        }
    }
    ::close(link);
    return user;
}

} // namespace

uint32_t ZtGuiPeerUser(int socket) {
    ucred c{};
    socklen_t n = sizeof c;
    // a TCP socket has no credentials of its peer: they come with no process
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &c, &n) == 0 && n == sizeof c && c.pid > 0)
        return c.uid;
    return FromDiagnostics(socket);
}
