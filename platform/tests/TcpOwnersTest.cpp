// The TCP table with its owners read again and again: what is kept between
// reads, the walk of /proc only for sockets not yet known, and sockets that
// appear, close, or belong to another process.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/TcpOwners.h"

namespace {

// This test's process in a network namespace of its own with its loopback
// up, so that no other program's sockets come and go in the table it reads;
// false without the rights (not root).
bool OwnNamespace() {
    static const bool made = [] {
        if (::unshare(CLONE_NEWNET) != 0)
            return false;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq r{};
        std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
        const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &r) == 0 && (r.ifr_flags |= IFF_UP) &&
                        ::ioctl(fd, SIOCSIFFLAGS, &r) == 0;
        if (fd >= 0)
            ::close(fd);
        return up;
    }();
    return made;
}

uint32_t InodeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? uint32_t(st.st_ino) : 0;
}

// A listener on a free loopback port.
int Listen(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
        return -1;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

// The row of that socket inode, or null.
const PlatformTcpRow* RowOf(const std::vector<PlatformTcpRow>& rows, uint32_t inode) {
    for (const PlatformTcpRow& r : rows)
        if (r.m_Inode == inode)
            return &r;
    return nullptr;
}

TEST(TcpOwners, KeepsOwnersAndWalksOnlyForNewSockets) {
    if (!OwnNamespace())
        GTEST_SKIP() << "needs root for a network namespace of its own";
    uint16_t port = 0;
    const int listener = Listen(&port);
    ASSERT_GE(listener, 0);
    const int first = Connect(port);
    ASSERT_GE(first, 0);
    CPlatformTcpOwners owners;
    std::vector<PlatformTcpRow> rows;
    ASSERT_EQ(owners.Read(rows), 0);
    ASSERT_NE(RowOf(rows, InodeOf(listener)), nullptr);
    EXPECT_EQ(RowOf(rows, InodeOf(listener))->m_Pid, ::getpid());
    ASSERT_NE(RowOf(rows, InodeOf(first)), nullptr);
    EXPECT_EQ(RowOf(rows, InodeOf(first))->m_Pid, ::getpid());
    const uint64_t walks = owners.Walks();

    // Nothing new: no walk, the owners as before.
    ASSERT_EQ(owners.Read(rows), 0);
    ASSERT_NE(RowOf(rows, InodeOf(first)), nullptr);
    EXPECT_EQ(RowOf(rows, InodeOf(first))->m_Pid, ::getpid());
    EXPECT_EQ(RowOf(rows, InodeOf(listener))->m_Pid, ::getpid());

    // A socket opened after the first read is found, from this process's
    // own folder alone.
    const int second = Connect(port);
    ASSERT_GE(second, 0);
    const uint64_t folders = owners.FoldersRead();
    ASSERT_EQ(owners.Read(rows), 0);
    ASSERT_NE(RowOf(rows, InodeOf(second)), nullptr);
    EXPECT_EQ(RowOf(rows, InodeOf(second))->m_Pid, ::getpid());
    EXPECT_GE(owners.Walks(), walks + 1);
    EXPECT_EQ(owners.FoldersRead(), folders + 1);

    // A closed one goes (its socket has no inode left, whatever state the
    // connection lingers in).
    const uint32_t closed = InodeOf(first);
    ::close(first);
    ASSERT_EQ(owners.Read(rows), 0);
    EXPECT_EQ(RowOf(rows, closed), nullptr);
    ASSERT_NE(RowOf(rows, InodeOf(second)), nullptr);
    EXPECT_EQ(RowOf(rows, InodeOf(second))->m_Pid, ::getpid());
    ::close(second);
    ::close(listener);
}

// Another process's socket shows with that process, and goes with it; the
// one-off read finds the same owner.
TEST(TcpOwners, SocketOfAnotherProcess) {
    if (!OwnNamespace())
        GTEST_SKIP() << "needs root for a network namespace of its own";
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toChild[1]); // so that the read below ends with the parent's close
        ::close(toParent[0]);
        uint16_t port = 0;
        const int fd = Listen(&port);
        uint32_t inode = fd >= 0 ? InodeOf(fd) : 0;
        (void)!::write(toParent[1], &inode, sizeof inode);
        char c;
        (void)!::read(toChild[0], &c, 1); // until the parent has looked
        ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    uint32_t inode = 0;
    ASSERT_EQ(::read(toParent[0], &inode, sizeof inode), ssize_t(sizeof inode));
    ASSERT_NE(inode, 0u);

    CPlatformTcpOwners owners;
    std::vector<PlatformTcpRow> rows;
    ASSERT_EQ(owners.Read(rows), 0);
    ASSERT_NE(RowOf(rows, inode), nullptr);
    EXPECT_EQ(RowOf(rows, inode)->m_Pid, child);
    ASSERT_EQ(PlatformReadTcpTable(rows, true), 0);
    ASSERT_NE(RowOf(rows, inode), nullptr);
    EXPECT_EQ(RowOf(rows, inode)->m_Pid, child);
    ASSERT_EQ(PlatformReadTcpTable(rows, false), 0);
    ASSERT_NE(RowOf(rows, inode), nullptr);
    EXPECT_EQ(RowOf(rows, inode)->m_Pid, -1);

    ::close(toChild[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(owners.Read(rows), 0);
    EXPECT_EQ(RowOf(rows, inode), nullptr);
    ::close(toParent[0]);
}

} // namespace
