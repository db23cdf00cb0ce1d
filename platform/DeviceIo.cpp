#include "platform/DeviceIo.h"

#include "platform/Clock.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits until fd is ready for events or the deadline (microseconds of the
// monotonic clock, -1: none) passes; false with errno ETIMEDOUT then.
bool AwaitReady(int fd, short events, int64_t deadline) {
    for (;;) {
        int wait = -1;
        if (deadline >= 0) {
            int64_t left = deadline - PlatformMicroseconds();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            wait = int((left + 999) / 1000);
        }
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, wait);
        if (n > 0)
            return true;
        if (n == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

// Makes the folder and the missing ones above it with the mode given (the
// umask left aside); true when it exists afterwards.
bool MakeFolders(const std::string& folder, mode_t mode) {
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) == 0)
        return true;
    size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash), mode))
        return false;
    if (mkdir(folder.c_str(), mode) != 0)
        return errno == EEXIST;
    return chmod(folder.c_str(), mode) == 0;
}

std::mutex g_InstalledLock;
std::map<std::string, IPlatformDevice*> g_Installed;

} // namespace

void PlatformDeviceInstall(const std::string& name, IPlatformDevice* device) {
    std::lock_guard<std::mutex> lock(g_InstalledLock);
    if (device)
        g_Installed[name] = device;
    else
        g_Installed.erase(name);
}

IPlatformDevice* PlatformDeviceFind(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_InstalledLock);
    auto it = g_Installed.find(name);
    return it == g_Installed.end() ? nullptr : it->second;
}

std::string PlatformDevicePath(const std::string& name) {
    return PlatformRunFolder() + "/" + name + ".sock";
}

int PlatformDeviceOpen(const std::string& name) {
    sockaddr_un addr;
    if (!FillAddress(PlatformDevicePath(name), addr))
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

void PlatformDeviceClose(int fd) {
    if (fd >= 0)
        close(fd);
}

uint32_t PlatformDeviceIoControl(int fd, uint32_t code, const void* in, uint32_t inLength, void* out,
                                 uint32_t outSize, uint32_t* returned, int passFd, int timeoutMs) {
    if (returned)
        *returned = 0;
    if (inLength > kZTDevMaxPayload || (inLength && !in)) {
        errno = EINVAL;
        return kZTDevStatusInvalidParameter;
    }
    ZTDevRequestHeader hdr{code, inLength, outSize, passFd >= 0 ? kZTDevFdAttached : 0};
    iovec iov[2] = {{&hdr, sizeof hdr}, {const_cast<void*>(in), inLength}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = inLength ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (passFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(cm), &passFd, sizeof(int));
    }
    int64_t deadline = timeoutMs >= 0 ? PlatformMicroseconds() + int64_t(timeoutMs) * 1000 : -1;
    for (;;) {
        if (sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
            break;
        if ((errno != EAGAIN && errno != EINTR) || !AwaitReady(fd, POLLOUT, deadline))
            return kZTDevStatusGenFailure;
    }

    ZTDevReplyHeader reply{};
    iovec riov[2] = {{&reply, sizeof reply}, {out, out ? outSize : 0}};
    msghdr rmsg{};
    rmsg.msg_iov = riov;
    rmsg.msg_iovlen = out && outSize ? 2 : 1;
    ssize_t n;
    for (;;) {
        n = recvmsg(fd, &rmsg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EINTR))
            break;
        if (!AwaitReady(fd, POLLIN, deadline))
            return kZTDevStatusGenFailure;
    }
    if (n < ssize_t(sizeof reply)) {
        if (n >= 0)
            errno = ECONNRESET;
        return kZTDevStatusGenFailure;
    }
    uint32_t got = uint32_t(n - sizeof reply);
    if (reply.returned < got)
        got = reply.returned;
    if (returned)
        *returned = got;
    return reply.status;
}

int PlatformDeviceListen(const std::string& path, mode_t mode) {
    sockaddr_un addr;
    if (!FillAddress(path, addr))
        return -1;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), 0755))
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), mode) != 0 ||
        listen(fd, 16) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int PlatformDeviceReceive(int fd, ZTDevRequest& request) {
    request.fd = -1;
    iovec iov[2] = {{&request.header, sizeof request.header}, {request.input, sizeof request.input}};
    // Room for several descriptors: a peer may attach more than the one a
    // request uses, and every one received must be closed here.
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxReceivedFds * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n == 0)
        return 0;
    if (n < 0)
        return -1;
    int kept = -1;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS || cm->cmsg_len < CMSG_LEN(0))
            continue;
        size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int got;
            memcpy(&got, CMSG_DATA(cm) + i * sizeof(int), sizeof got);
            if (kept < 0)
                kept = got;
            else
                close(got);
        }
    }
    bool malformed = size_t(n) < sizeof request.header || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) ||
                     request.header.inLength != size_t(n) - sizeof request.header;
    // Only a request that says it carries a descriptor keeps one.
    if (kept >= 0 && (malformed || !(request.header.flags & kZTDevFdAttached))) {
        close(kept);
        kept = -1;
    }
    if (malformed) {
        errno = EBADMSG;
        return -1;
    }
    request.fd = kept;
    return 1;
}

bool PlatformDeviceReply(int fd, uint32_t status, const void* out, uint32_t returned) {
    if (returned > kZTDevMaxPayload)
        returned = 0, status = kZTDevStatusGenFailure;
    ZTDevReplyHeader reply{status, returned, {0, 0}};
    iovec iov[2] = {{&reply, sizeof reply}, {const_cast<void*>(out), returned}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = returned ? 2 : 1;
    return sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0;
}

long PlatformDevicePeerUid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return -1;
    return long(cred.uid);
}

int PlatformDeviceAccept(int listenFd) {
    return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}
