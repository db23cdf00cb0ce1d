#include "platform/NetNamespace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kNamedFolder = "/run/netns";

bool SetError(std::string* error, const std::string& what) {
    if (error)
        *error = what + ": " + strerror(errno);
    return false;
}

// The folder of the names, a shared mount point as `ip netns` makes it, so
// that the bind mounts below are seen by every mount namespace. Runs in the
// child of RunInHostMounts: system calls only. Answers 0 or an errno value.
int PrepareNamedFolder() {
    if (mkdir(kNamedFolder, 0755) != 0 && errno != EEXIST)
        return errno;
    if (mount("", kNamedFolder, "none", MS_SHARED | MS_REC, nullptr) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // Not a mount point yet: make it one of itself, then share it.
    if (mount(kNamedFolder, kNamedFolder, "none", MS_BIND | MS_REC, nullptr) != 0 ||
        mount("", kNamedFolder, "none", MS_SHARED | MS_REC, nullptr) != 0)
        return errno;
    return 0;
}

// Runs work (system calls only: it runs in a child of a threaded process)
// in the mount namespace of the process that started this one, so that the
// names it binds outlive this process however it was started: a program run
// by `ip netns exec` or by a sandboxed unit has a mount namespace of its own,
// and a bind mount made there would vanish with it (and the namespace with
// it), while its starter (the shell, or the service manager) keeps the
// namespace where `ip netns` looks. When this process shares its starter's
// namespace, or that cannot be entered, the work runs here. Answers 0 or an
// errno value.
template <typename Work> int RunInHostMounts(Work work) {
    struct stat own {
    }, starter{};
    std::string path = "/proc/" + std::to_string(getppid()) + "/ns/mnt";
    int host = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (host < 0 || stat("/proc/self/ns/mnt", &own) != 0 || fstat(host, &starter) != 0 ||
        (own.st_ino == starter.st_ino && own.st_dev == starter.st_dev)) {
        if (host >= 0)
            close(host);
        return work();
    }
    pid_t child = fork();
    if (child == 0) {
        // A new mount namespace may only be entered by a single thread, as
        // the child is.
        _exit(setns(host, CLONE_NEWNS) != 0 ? errno : work());
    }
    int saved = errno;
    close(host);
    if (child < 0)
        return saved;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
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
    int made = PlatformNetnsCreate(error);
    if (made < 0)
        return -1;
    // The child inherits the descriptor: it binds the same namespace.
    std::string source = "/proc/self/fd/" + std::to_string(made);
    int failure = RunInHostMounts([&]() -> int {
        if (int e = PrepareNamedFolder())
            return e;
        // A name left without its namespace (a make that failed half-way) is
        // made again.
        int file = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0);
        if (file < 0)
            return errno;
        close(file);
        if (mount(source.c_str(), path.c_str(), "none", MS_BIND, nullptr) != 0) {
            int e = errno;
            unlink(path.c_str());
            return e;
        }
        return 0;
    });
    if (failure) {
        errno = failure;
        SetError(error, "cannot bind the network namespace to " + path);
        close(made);
        return -1;
    }
    return made;
}

bool PlatformNetnsRemoveNamed(const std::string& name) {
    if (!IsNamespaceName(name))
        return false;
    std::string path = std::string(kNamedFolder) + "/" + name;
    int failure = RunInHostMounts([&]() -> int {
        umount2(path.c_str(), MNT_DETACH);
        return unlink(path.c_str()) == 0 ? 0 : errno;
    });
    // A copy of the mount that this process's own mount namespace still holds
    // goes too.
    umount2(path.c_str(), MNT_DETACH);
    return failure == 0;
}
