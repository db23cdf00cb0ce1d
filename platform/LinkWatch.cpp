#include "platform/LinkWatch.h"

#include <cstring>
#include <linux/if.h>
#include <linux/rtnetlink.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

namespace {

int OnMessage(nl_msg* msg, void* arg) {
    nlmsghdr* hdr = nlmsg_hdr(msg);
    if (hdr->nlmsg_type != RTM_NEWLINK)
        return NL_OK;
    auto* ifi = static_cast<ifinfomsg*>(nlmsg_data(hdr));
    nlattr* attrs[IFLA_MAX + 1];
    if (nlmsg_parse(hdr, sizeof *ifi, attrs, IFLA_MAX, nullptr) < 0)
        return NL_OK;
    PlatformLinkState state;
    state.m_Index = ifi->ifi_index;
    state.m_AdminUp = ifi->ifi_flags & IFF_UP;
    state.m_LowerUp = ifi->ifi_flags & IFF_LOWER_UP;
    if (attrs[IFLA_MTU])
        state.m_Mtu = nla_get_u32(attrs[IFLA_MTU]);
    if (attrs[IFLA_ADDRESS] && nla_len(attrs[IFLA_ADDRESS]) == 6)
        memcpy(state.m_Mac, nla_data(attrs[IFLA_ADDRESS]), 6);
    (*static_cast<const CPlatformLinkWatch::Callback*>(arg))(state);
    return NL_OK;
}

} // namespace

CPlatformLinkWatch::CPlatformLinkWatch() {
    m_Sock = nl_socket_alloc();
    if (!m_Sock)
        return;
    nl_socket_disable_seq_check(m_Sock);
    if (nl_connect(m_Sock, NETLINK_ROUTE) != 0 || nl_socket_add_membership(m_Sock, RTNLGRP_LINK) != 0)
        return;
    nl_socket_set_nonblocking(m_Sock);
    m_Ok = true;
}

CPlatformLinkWatch::~CPlatformLinkWatch() {
    if (m_Sock)
        nl_socket_free(m_Sock);
}

int CPlatformLinkWatch::Fd() const {
    return m_Ok ? nl_socket_get_fd(m_Sock) : -1;
}

void CPlatformLinkWatch::Dispatch(const Callback& callback) {
    if (!m_Ok)
        return;
    nl_socket_modify_cb(m_Sock, NL_CB_VALID, NL_CB_CUSTOM, OnMessage, const_cast<Callback*>(&callback));
    while (nl_recvmsgs_default(m_Sock) >= 0) {
    }
}
