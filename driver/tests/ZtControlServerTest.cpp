#include "driver/ZtControlServer.h"

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "driver/ZtAdapterEdge.h"
#include "driver/ZtDriver.h"
#include "platform/Event.h"
#include "tests/support/ScratchFolder.h"

namespace {

struct CNullEdge : IZtAdapterEdge {
    bool SendDown(const uint8_t*, uint32_t, uint32_t) override { return true; }
    bool IndicateUp(const uint8_t*, uint32_t, uint32_t) override { return true; }
};

// The status of each request code as a peer sees it over the socket.
std::vector<uint32_t> Probe(const std::vector<uint32_t>& codes) {
    int dev = PlatformDeviceOpen("Zeltrane");
    std::vector<uint32_t> statuses;
    std::vector<uint8_t> in(1024, 0), out(kZTDevMaxPayload);
    in[0] = 2; // adapter 2 / a valid-looking selector
    for (uint32_t code : codes) {
        uint32_t returned;
        in[0] = code == ZT_IOCTL_TCP_OPTIMIZE ? 0 : 2; // remove, or adapter 2
        uint32_t inLength = code == ZT_IOCTL_TCP_OPTIMIZE ? 230 : code == ZT_IOCTL_GET_TCP_OPT_STR ? 226 : 16;
        statuses.push_back(
            PlatformDeviceIoControl(dev, code, in.data(), inLength, out.data(), 30000, &returned));
    }
    PlatformDeviceClose(dev);
    return statuses;
}

// Open descriptors of this process.
size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Sends a request with count descriptors attached in one SCM_RIGHTS record
// (the header's flag set or not) and reads its answer's status.
uint32_t RequestWithDescriptors(int dev, uint32_t code, const void* in, uint32_t inLength, const int* fds,
                                size_t count, bool flagged) {
    ZTDevRequestHeader hdr{code, inLength, 64, flagged ? kZTDevFdAttached : 0};
    iovec iov[2] = {{&hdr, sizeof hdr}, {const_cast<void*>(in), inLength}};
    alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = inLength ? 2 : 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(count * sizeof(int));
    memcpy(CMSG_DATA(cm), fds, count * sizeof(int));
    if (sendmsg(dev, &msg, MSG_NOSIGNAL) < 0)
        return 0xFFFFFFFF;
    uint8_t reply[sizeof(ZTDevReplyHeader) + 64];
    if (recv(dev, reply, sizeof reply, 0) < ssize_t(sizeof(ZTDevReplyHeader)))
        return 0xFFFFFFFF;
    ZTDevReplyHeader h;
    memcpy(&h, reply, sizeof h);
    return h.status;
}

} // namespace

// Descriptors a peer attaches beyond the one a request uses are closed at
// once, whatever the request and whoever sends it: the count of open
// descriptors stays where it was over many requests.
TEST(ControlServerTest, ExtraDescriptorsAreClosed) {
    CScratchFolder run(CScratchFolder::eRun, "zd-ctl");
    CZtDriver drv;
    CZtControlServer server(drv);
    std::string error;
    ASSERT_TRUE(server.Listen(PlatformDevicePath("Zeltrane"), &error)) << error;
    CPlatformEvent stop(true, false);
    std::thread serving([&] { server.Run(stop.Fd()); });
    int dev = PlatformDeviceOpen("Zeltrane");
    ASSERT_GE(dev, 0);
    CPlatformEvent events[3] = {{false, false}, {false, false}, {false, false}};
    int fds[3] = {events[0].Fd(), events[1].Fd(), events[2].Fd()};
    ZTSetEventRequest set{ZT_EVENT_PACKET, uint64_t(fds[0]), ZT_ANY_ADAPTER};
    ZTSetEventRequest release{ZT_EVENT_PACKET, 0, ZT_ANY_ADAPTER};
    uint32_t version, returned;
    ASSERT_EQ(PlatformDeviceIoControl(dev, ZT_IOCTL_GET_VERSION, nullptr, 0, &version, 4, &returned), 0u);
    size_t before = OpenDescriptors(); // the server's end of the connection is open now
    for (size_t count = 1; count <= 3; ++count) {
        for (bool flagged : {true, false}) {
            SCOPED_TRACE(testing::Message() << count << " descriptors, flagged " << flagged);
            for (int i = 0; i < 100; ++i) {
                EXPECT_EQ(RequestWithDescriptors(dev, ZT_IOCTL_GET_VERSION, nullptr, 0, fds, count, flagged),
                          0u);
                EXPECT_EQ(RequestWithDescriptors(dev, ZT_IOCTL_SET_EVENT_HANDLE, &set, sizeof set, fds, count,
                                                 flagged),
                          0u);
                EXPECT_EQ(RequestWithDescriptors(dev, ZT_IOCTL_SET_EVENT_HANDLE, &release, sizeof release,
                                                 fds, count, flagged),
                          0u);
            }
            EXPECT_EQ(OpenDescriptors(), before);
        }
    }
    PlatformDeviceClose(dev);
    stop.Set();
    serving.join();
}

TEST(ControlServerTest, PeersAndEvents) {
    CScratchFolder run(CScratchFolder::eRun, "zt-ctl");
    CZtDriver drv;
    CNullEdge edge;
    CZtAdapter* a = drv.BindAdapter(u"eth0", u"zt0", 0, &edge);
    CZtControlServer server(drv);
    std::string error;
    ASSERT_TRUE(server.Listen(PlatformDevicePath("Zeltrane"), &error)) << error;
    CPlatformEvent stop(true, false);
    std::thread serving([&] { server.Run(stop.Fd()); });

    const std::vector<uint32_t> codes = {
        ZT_IOCTL_GET_VERSION,  ZT_IOCTL_GET_ADAPTER_LIST, ZT_IOCTL_GET_ADAPTER_INFO,
        ZT_IOCTL_GET_PACKET,   ZT_IOCTL_PUT_PACKET,       ZT_IOCTL_SET_EVENT_HANDLE,
        ZT_IOCTL_TCP_OPTIMIZE, ZT_IOCTL_LOGIN_LOGOUT,     ZT_IOCTL_GET_JOURNAL_RECS,
        ZT_IOCTL_GET_LOG,      ZT_IOCTL_GET_TCP_OPT_STR,  ZT_IOCTL_GET_WAN_UP_LINKS,
    };
    std::vector<uint32_t> mine = Probe(codes);
    bool root = geteuid() == 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        bool allowed = root || ZtIoctlIsReadOnly(codes[i]);
        EXPECT_EQ(mine[i], allowed ? 0u : 87u) << std::hex << codes[i];
    }
    if (root) {
        // Another user may read but not change.
        chmod(run.Path().c_str(), 0777);
        chmod(PlatformDevicePath("Zeltrane").c_str(), 0666);
        pid_t child = fork();
        if (child == 0) {
            if (setuid(65534) != 0)
                _exit(3);
            std::vector<uint32_t> got = Probe(codes);
            for (size_t i = 0; i < codes.size(); ++i)
                if (got[i] != (ZtIoctlIsReadOnly(codes[i]) ? 0u : 87u))
                    _exit(10 + int(i));
            _exit(0);
        }
        int st = 0;
        waitpid(child, &st, 0);
        EXPECT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0);
    }
    if (root) {
        // An eventfd handed over with its number is signalled for queued frames.
        int dev = PlatformDeviceOpen("Zeltrane");
        CPlatformEvent ev(false, false);
        ZTSetEventRequest req{ZT_EVENT_PACKET, uint64_t(ev.Fd()), ZT_ANY_ADAPTER};
        uint32_t answer = 0, returned = 0;
        EXPECT_EQ(PlatformDeviceIoControl(dev, ZT_IOCTL_SET_EVENT_HANDLE, &req, sizeof req, &answer, 4,
                                          &returned, ev.Fd()),
                  0u);
        EXPECT_EQ(answer, 1u);
        uint8_t frame[60] = {};
        drv.ReceiveFrame(a, frame, sizeof frame);
        uint64_t n = 0;
        EXPECT_EQ(read(ev.Fd(), &n, 8), 8);
        EXPECT_EQ(n, 1u);
        // A malformed datagram is answered 87 and the peer stays served.
        uint32_t bad[4] = {ZT_IOCTL_GET_VERSION, 100, 4, 0}; // claims 100 input bytes, has none
        ASSERT_EQ(send(dev, bad, sizeof bad, 0), ssize_t(sizeof bad));
        ZTDevReplyHeader reply{};
        ASSERT_GE(recv(dev, &reply, sizeof reply, 0), ssize_t(sizeof reply));
        EXPECT_EQ(reply.status, 87u);
        uint32_t version = 0;
        EXPECT_EQ(PlatformDeviceIoControl(dev, ZT_IOCTL_GET_VERSION, nullptr, 0, &version, 4, &returned), 0u);
        EXPECT_EQ(version, ZT_DRIVER_VERSION);
        PlatformDeviceClose(dev);
    }
    stop.Set();
    serving.join();
}

namespace {

// A served control socket for one test.
struct CServedDevice {
    CScratchFolder m_Run{CScratchFolder::eRun, "zd-ctl"};
    CZtDriver m_Drv;
    CZtControlServer m_Server{m_Drv};
    CPlatformEvent m_Stop{true, false};
    std::thread m_Serving;
    CServedDevice() {
        std::string error;
        if (!m_Server.Listen(PlatformDevicePath("Zeltrane"), &error))
            throw std::runtime_error(error);
        m_Serving = std::thread([this] { m_Server.Run(m_Stop.Fd()); });
    }
    ~CServedDevice() {
        m_Stop.Set();
        m_Serving.join();
    }
};

// A version request answered within two seconds.
bool VersionAnswered(int dev) {
    uint32_t version = 0, returned = 0;
    return PlatformDeviceIoControl(dev, ZT_IOCTL_GET_VERSION, nullptr, 0, &version, 4, &returned, -1, 2000) ==
               0 &&
           version == ZT_DRIVER_VERSION;
}

} // namespace

// A peer that sends requests and never reads the answers is dropped once its
// answers back up; the others are answered all along.
TEST(ControlServerTest, UnreadAnswersDoNotStallOthers) {
    CServedDevice device;
    int greedy = PlatformDeviceOpen("Zeltrane");
    int polite = PlatformDeviceOpen("Zeltrane");
    ASSERT_GE(greedy, 0);
    ASSERT_GE(polite, 0);
    ZTDevRequestHeader request{ZT_IOCTL_GET_ADAPTER_INFO, 4, sizeof(ZTAdapterInfo), 0};
    uint8_t datagram[sizeof request + 4] = {};
    memcpy(datagram, &request, sizeof request);
    int sent = 0;
    for (int i = 0; i < 1000; ++i) {
        pollfd p{greedy, POLLOUT, 0};
        if (poll(&p, 1, 2000) != 1 || send(greedy, datagram, sizeof datagram, MSG_NOSIGNAL) < 0)
            break; // dropped by the server
        ++sent;
    }
    EXPECT_GT(sent, 100);
    EXPECT_TRUE(VersionAnswered(polite));
    EXPECT_EQ(device.m_Server.DroppedPeers(), 1u);
    PlatformDeviceClose(greedy);
    EXPECT_TRUE(VersionAnswered(polite));
    PlatformDeviceClose(polite);
}

// Peers beyond the cap are closed at once; with no descriptor left to
// accept with, the loop rests instead of spinning, and serves the waiting
// peers once descriptors are back.
TEST(ControlServerTest, PeerCapAndNoDescriptorsLeft) {
    CServedDevice device;
    std::vector<int> peers;
    for (size_t i = 0; i < CZtControlServer::kMaxPeers; ++i) {
        peers.push_back(PlatformDeviceOpen("Zeltrane"));
        ASSERT_TRUE(VersionAnswered(peers.back())) << i;
    }
    int extra = PlatformDeviceOpen("Zeltrane");
    EXPECT_FALSE(VersionAnswered(extra));
    EXPECT_EQ(device.m_Server.RefusedPeers(), 1u);
    PlatformDeviceClose(extra);
    for (int fd : peers)
        PlatformDeviceClose(fd);
    peers.clear();
    EXPECT_EQ(device.m_Server.RefusedPeers(), 1u);

    // Sockets made first, connected once no descriptor is left.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = PlatformDevicePath("Zeltrane");
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (int i = 0; i < 4; ++i)
        peers.push_back(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the closed peers are gone
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    none.rlim_cur = OpenDescriptors();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    for (int fd : peers)
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint64_t failures = device.m_Server.AcceptFailures();
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_GE(failures, 1u);
    EXPECT_LE(failures, 20u); // a spinning loop fails thousands of times
    for (int fd : peers) {
        EXPECT_TRUE(VersionAnswered(fd));
        close(fd);
    }
}
