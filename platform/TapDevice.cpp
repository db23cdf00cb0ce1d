#include "platform/TapDevice.h"

#include "platform/LinkControl.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <net/if.h>
#include <net/if_arp.h>
#include <linux/if_tun.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace {

bool IfIoctl(const std::string& name, unsigned long request, ifreq& ifr) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    bool ok = ioctl(fd, request, &ifr) == 0;
    close(fd);
    return ok;
}

// What the kernel takes as an interface name, which the lock file's name
// then holds as it stands: no slash, no white space, not "." or "..".
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..")
        return false;
    for (char c : name)
        if (c == '/' || c == ':' || c <= ' ')
            return false;
    return true;
}

} // namespace

std::string CPlatformTapDevice::LockPath(const std::string& name) {
    // Names are per namespace: the namespace's inode tells them apart.
    struct stat ns {};
    if (stat("/proc/thread-self/ns/net", &ns) != 0)
        return "";
    return PlatformRunFolder() + "/tap-" + std::to_string(ns.st_ino) + "-" + name + ".lock";
}

int CPlatformTapDevice::LockName(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    // The last holder removes the file before it unlocks: a lock taken on a
    // file that is no longer the one of that path is let go and taken again
    // on the new one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int why = errno;
            close(fd);
            errno = why == EWOULDBLOCK ? EBUSY : why;
            return -1;
        }
        struct stat held {
        }, named{};
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        close(fd);
    }
    errno = EBUSY;
    return -1;
}

void CPlatformTapDevice::UnlockName(int lock, const std::string& path) {
    if (lock < 0)
        return;
    unlink(path.c_str());
    close(lock);
}

CPlatformTapDevice::~CPlatformTapDevice() {
    Close();
}

bool CPlatformTapDevice::Open(const std::string& name, const uint8_t mac[6], uint32_t mtu, std::string* error,
                              bool persist, bool offloads, int queues) {
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + " " + name + ": " + strerror(errno);
        Close();
        return false;
    };
    if (!ValidName(name)) {
        errno = EINVAL;
        return fail("bad TAP name");
    }
    // A device of that name with its carrier on is held by someone: the
    // kernel refuses a second holder of a single-queue device, but would
    // take one more queue of a multi-queue device, so that is refused here
    // alike. (A device without a holder has its carrier off.)
    if (PlatformLinkState held; PlatformLinkQuery(name, held, nullptr) && held.m_LowerUp) {
        errno = EBUSY;
        return fail("cannot create TAP");
    }
    m_LockPath = LockPath(name);
    if (m_LockPath.empty())
        return fail("cannot name the lock of the TAP");
    m_Lock = LockName(m_LockPath);
    if (m_Lock < 0)
        return fail(errno == EBUSY ? "cannot create TAP" : "cannot lock " + m_LockPath + " for the TAP");
    m_Fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_Fd < 0)
        return fail("cannot open /dev/net/tun for");
    ifreq ifr{};
    int kind = IFF_TAP | IFF_NO_PI | (offloads ? IFF_VNET_HDR : 0);
    ifr.ifr_flags = short(kind | (queues > 1 ? IFF_MULTI_QUEUE : 0));
    strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(m_Fd, TUNSETIFF, &ifr) != 0) {
        // A persistent device of the other kind (single or multi-queue) is
        // attached to as it is.
        if (errno != EINVAL)
            return fail("cannot create TAP");
        ifr.ifr_flags = short(ifr.ifr_flags ^ IFF_MULTI_QUEUE);
        if (ioctl(m_Fd, TUNSETIFF, &ifr) != 0)
            return fail("cannot create TAP");
    }
    m_Name = ifr.ifr_name;
    if (ifr.ifr_flags & IFF_MULTI_QUEUE) {
        for (int q = 1; q < queues; ++q) {
            int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ifreq more{};
            more.ifr_flags = ifr.ifr_flags;
            strncpy(more.ifr_name, m_Name.c_str(), IFNAMSIZ - 1);
            if (fd < 0 || ioctl(fd, TUNSETIFF, &more) != 0) {
                if (fd >= 0)
                    close(fd);
                break; // fewer queues than asked for
            }
            m_MoreFds.push_back(fd);
        }
    }
    m_Offloads = offloads;
    // Without offloads a device of an earlier run that had them takes none:
    // the host then hands over plain frames only.
    unsigned taken = offloads ? TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN : 0;
    if (ioctl(m_Fd, TUNSETOFFLOAD, taken) != 0 && offloads)
        ioctl(m_Fd, TUNSETOFFLOAD, 0);
    if (persist && ioctl(m_Fd, TUNSETPERSIST, 1) != 0)
        return fail("cannot make persistent the TAP");
    if (!SetMac(mac))
        return fail("cannot set the MAC address of");
    if (!SetMtu(mtu))
        return fail("cannot set the MTU of");
    ifreq up{};
    if (!IfIoctl(m_Name, SIOCGIFFLAGS, up))
        return fail("cannot read the flags of");
    up.ifr_flags |= IFF_UP;
    if (!IfIoctl(m_Name, SIOCSIFFLAGS, up))
        return fail("cannot bring up");
    return true;
}

void CPlatformTapDevice::Close() {
    for (int fd : m_MoreFds)
        close(fd);
    m_MoreFds.clear();
    if (m_Fd >= 0)
        close(m_Fd);
    m_Fd = -1;
    m_Offloads = false;
    // The lock goes after the device's descriptors, so that the next holder
    // finds the device let go.
    UnlockName(std::exchange(m_Lock, -1), m_LockPath);
}

void CPlatformTapDevice::Remove() {
    if (m_Fd >= 0)
        ioctl(m_Fd, TUNSETPERSIST, 0);
    Close();
}

bool CPlatformTapDevice::RemovePersistent(const std::string& name) {
    if (!ValidName(name))
        return false;
    // A holder of a multi-queue device would not stop the attach below.
    std::string lockPath = LockPath(name);
    int lock = lockPath.empty() ? -1 : LockName(lockPath);
    if (lock < 0)
        return false;
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        UnlockName(lock, lockPath);
        return false;
    }
    // Attaching to a name that does not exist would make a fresh TAP: only
    // an existing device is attached to, and made not persistent.
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    ifreq probe{};
    bool ok = IfIoctl(name, SIOCGIFFLAGS, probe);
    if (ok && ioctl(fd, TUNSETIFF, &ifr) != 0) {
        ifr.ifr_flags = short(ifr.ifr_flags | IFF_MULTI_QUEUE); // a multi-queue device
        ok = ioctl(fd, TUNSETIFF, &ifr) == 0;
    }
    ok = ok && ioctl(fd, TUNSETPERSIST, 0) == 0;
    close(fd);
    UnlockName(lock, lockPath);
    return ok;
}

int CPlatformTapDevice::Read(uint8_t* buffer, uint32_t capacity) {
    ssize_t n = read(m_Fd, buffer, capacity);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    return int(n);
}

bool CPlatformTapDevice::Write(const uint8_t* frame, uint32_t length, const uint8_t* head, int queue) {
    int fd = queue > 0 && queue <= int(m_MoreFds.size()) ? m_MoreFds[size_t(queue - 1)] : m_Fd;
    if (!m_Offloads)
        return write(fd, frame, length) == ssize_t(length);
    static const uint8_t kPlain[kVnetHeader] = {};
    iovec iov[2] = {{const_cast<uint8_t*>(head ? head : kPlain), kVnetHeader},
                    {const_cast<uint8_t*>(frame), length}};
    return writev(fd, iov, 2) == ssize_t(length + kVnetHeader);
}

bool CPlatformTapDevice::TakeSegments(bool on) {
    if (!m_Offloads)
        return false;
    unsigned taken = TUN_F_CSUM | (on ? TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN : 0);
    return ioctl(m_Fd, TUNSETOFFLOAD, taken) == 0;
}

void CPlatformTapDevice::SetCarrier(bool on) {
    int value = on ? 1 : 0;
    ioctl(m_Fd, TUNSETCARRIER, &value);
}

bool CPlatformTapDevice::SetMac(const uint8_t mac[6]) {
    ifreq ifr{};
    ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
    return IfIoctl(m_Name, SIOCSIFHWADDR, ifr);
}

bool CPlatformTapDevice::SetMtu(uint32_t mtu) {
    ifreq ifr{};
    ifr.ifr_mtu = int(mtu);
    return IfIoctl(m_Name, SIOCSIFMTU, ifr);
}
