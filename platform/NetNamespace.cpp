#include "platform/NetNamespace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kNamedFolder = "/run/netns";

bool SetError(std::string* error, const std::string& what) {
    if (error)
        *error = what + ": " + strerror(errno);
    return false;
}

// The folder of the names, a shared mount point as `ip netns` makes it, so
// that the bind mounts below are seen by every mount namespace.
bool PrepareNamedFolder(std::string* error) {
    if (mkdir(kNamedFolder, 0755) != 0 && errno != EEXIST)
        return SetError(error, std::string("cannot make ") + kNamedFolder);
    if (mount("", kNamedFolder, "none", MS_SHARED | MS_REC, nullptr) == 0)
        return true;
    if (errno != EINVAL)
        return SetError(error, std::string("cannot share ") + kNamedFolder);
    // Not a mount point yet: make it one of itself, then share it.
    if (mount(kNamedFolder, kNamedFolder, "none", MS_BIND | MS_REC, nullptr) != 0 ||
        mount("", kNamedFolder, "none", MS_SHARED | MS_REC, nullptr) != 0)
        return SetError(error, std::string("cannot make a shared mount of ") + kNamedFolder);
    return true;
}

bool IsNamespaceName(const std::string& name) {
    return !name.empty() && name.size() < 64 && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

// The descriptor when path is a bound network namespace, else -1.
int OpenBound(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (ioctl(fd, NS_GET_NSTYPE) != CLONE_NEWNET) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

int PlatformNetnsCurrent() {
    return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

int PlatformNetnsCreate(std::string* error) {
    int previous = PlatformNetnsCurrent();
    if (previous < 0) {
        if (error)
            *error = std::string("cannot read the current network namespace: ") + strerror(errno);
        return -1;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        if (error)
            *error = std::string("cannot create a network namespace: ") + strerror(errno);
        close(previous);
        return -1;
    }
    int created = PlatformNetnsCurrent();
    if (setns(previous, CLONE_NEWNET) != 0 && error)
        *error = std::string("cannot return to the previous network namespace: ") + strerror(errno);
    close(previous);
    return created;
}

bool PlatformNetnsEnter(int nsFd) {
    return nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0;
}

void PlatformNetnsClose(int nsFd) {
    if (nsFd >= 0)
        close(nsFd);
}

CPlatformNetnsScope::CPlatformNetnsScope(int nsFd) : m_Previous(PlatformNetnsCurrent()) {
    m_Ok = m_Previous >= 0 && PlatformNetnsEnter(nsFd);
}

CPlatformNetnsScope::~CPlatformNetnsScope() {
    if (m_Previous >= 0) {
        if (setns(m_Previous, CLONE_NEWNET) != 0) {
            // Staying in the wrong namespace would misdirect every later socket.
            abort();
        }
        close(m_Previous);
    }
}

int PlatformNetnsOpenNamed(const std::string& name, bool create, std::string* error) {
    if (!IsNamespaceName(name)) {
        errno = EINVAL;
        SetError(error, "bad network namespace name \"" + name + "\"");
        return -1;
    }
    std::string path = std::string(kNamedFolder) + "/" + name;
    int fd = OpenBound(path);
    if (fd >= 0 || !create) {
        if (fd < 0)
            SetError(error, "no network namespace " + name);
        return fd;
    }
    if (!PrepareNamedFolder(error))
        return -1;
    // A name left without its namespace (a make that failed half-way) is
    // made again.
    int file = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0);
    if (file < 0) {
        SetError(error, "cannot make " + path);
        return -1;
    }
    close(file);
    int made = PlatformNetnsCreate(error);
    if (made < 0)
        return -1;
    std::string source = "/proc/self/fd/" + std::to_string(made);
    if (mount(source.c_str(), path.c_str(), "none", MS_BIND, nullptr) != 0) {
        SetError(error, "cannot bind the network namespace to " + path);
        close(made);
        unlink(path.c_str());
        return -1;
    }
    return made;
}

bool PlatformNetnsRemoveNamed(const std::string& name) {
    if (!IsNamespaceName(name))
        return false;
    std::string path = std::string(kNamedFolder) + "/" + name;
    umount2(path.c_str(), MNT_DETACH);
    return unlink(path.c_str()) == 0;
}
