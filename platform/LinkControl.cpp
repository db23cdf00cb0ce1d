#include "platform/LinkControl.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <linux/if.h>
#include <netlink/route/link.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include "platform/Rtnetlink.h"

namespace {

// The kernel's record of the named link, for the caller to put; null (with
// the reason in error) when there is none or rtnetlink cannot be opened.
rtnl_link* KernelLink(CPlatformNlSocket& nl, const std::string& name, std::string* error) {
    if (!nl.m_Ok) {
        PlatformFail(error, "cannot open rtnetlink");
        return nullptr;
    }
    rtnl_link* link = nullptr;
    if (int rc = rtnl_link_get_kernel(nl.m_Sock, 0, name.c_str(), &link); rc < 0) {
        PlatformFail(error, "no interface " + name + ": " + nl_geterror(rc));
        return nullptr;
    }
    return link;
}

// Applies the changes in `change` to the named link.
bool ApplyChange(const std::string& name, rtnl_link* change, std::string* error) {
    CPlatformNlSocket nl;
    rtnl_link* link = KernelLink(nl, name, error);
    if (!link)
        return false;
    int rc = rtnl_link_change(nl.m_Sock, link, change, 0);
    rtnl_link_put(link);
    if (rc < 0)
        return PlatformFail(error, "cannot change " + name + ": " + nl_geterror(rc));
    return true;
}

// Applies to the named link what fill sets on an empty change.
template <typename FFill> bool ChangeLink(const std::string& name, std::string* error, FFill fill) {
    rtnl_link* change = rtnl_link_alloc();
    fill(change);
    bool ok = ApplyChange(name, change, error);
    rtnl_link_put(change);
    return ok;
}

int EthtoolIoctl(const std::string& name, void* data) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ifreq ifr{};
    strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    ifr.ifr_data = static_cast<char*>(data);
    int rc = ioctl(fd, SIOCETHTOOL, &ifr);
    close(fd);
    return rc;
}

} // namespace

bool PlatformLinkQuery(const std::string& name, PlatformLinkState& state, std::string* error) {
    CPlatformNlSocket nl;
    rtnl_link* link = KernelLink(nl, name, error);
    if (!link)
        return false;
    state.m_Index = rtnl_link_get_ifindex(link);
    state.m_Mtu = rtnl_link_get_mtu(link);
    unsigned flags = rtnl_link_get_flags(link);
    state.m_AdminUp = flags & IFF_UP;
    state.m_LowerUp = flags & IFF_LOWER_UP;
    memset(state.m_Mac, 0, 6);
    if (nl_addr* addr = rtnl_link_get_addr(link); addr && nl_addr_get_len(addr) == 6)
        memcpy(state.m_Mac, nl_addr_get_binary_addr(addr), 6);
    rtnl_link_put(link);
    return true;
}

bool PlatformLinkMoveToNetns(const std::string& name, int nsFd, std::string* error) {
    return ChangeLink(name, error, [&](rtnl_link* change) { rtnl_link_set_ns_fd(change, nsFd); });
}

bool PlatformLinkSetUp(const std::string& name, bool up, std::string* error) {
    return ChangeLink(name, error, [&](rtnl_link* change) {
        if (up)
            rtnl_link_set_flags(change, IFF_UP);
        else
            rtnl_link_unset_flags(change, IFF_UP);
    });
}

bool PlatformLinkSetMtu(const std::string& name, uint32_t mtu, std::string* error) {
    return ChangeLink(name, error, [&](rtnl_link* change) { rtnl_link_set_mtu(change, mtu); });
}

void PlatformLinkDisableMergingOffloads(const std::string& name) {
    ethtool_value gro{ETHTOOL_SGRO, 0};
    EthtoolIoctl(name, &gro);
    ethtool_value flags{ETHTOOL_GFLAGS, 0};
    if (EthtoolIoctl(name, &flags) == 0 && (flags.data & ETH_FLAG_LRO)) {
        flags.cmd = ETHTOOL_SFLAGS;
        flags.data &= ~ETH_FLAG_LRO;
        EthtoolIoctl(name, &flags);
    }
}

bool PlatformLinkSegmentsTcp(const std::string& name) {
    ethtool_value tso{ETHTOOL_GTSO, 0};
    return EthtoolIoctl(name, &tso) == 0 && tso.data != 0;
}

void PlatformLinkDisableIpv6(const std::string& name) {
    std::string path = "/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6";
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t n = write(fd, "1", 1);
    (void)n;
    close(fd);
}

uint32_t PlatformLinkSpeedMbps(const std::string& name) {
    ethtool_cmd cmd{};
    cmd.cmd = ETHTOOL_GSET;
    if (EthtoolIoctl(name, &cmd) != 0)
        return 0;
    uint32_t speed = ethtool_cmd_speed(&cmd);
    return speed == uint32_t(SPEED_UNKNOWN) ? 0 : speed;
}
