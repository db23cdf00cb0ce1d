#include "driver/ControlServer.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "driver/AdapterEdge.h"
#include "driver/Driver.h"
#include "platform/WaitObjects.h"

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

} // namespace

TEST(ControlServerTest, PeersAndEvents) {
    char dir[] = "/tmp/zt-ctl-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("ZELTRANE_RUN", dir, 1);
    CZtDriver drv;
    CNullEdge edge;
    CZtAdapter* a = drv.BindAdapter(u"eth0", u"zt0", 0, &edge);
    CZtControlServer server(drv);
    std::string error;
    ASSERT_TRUE(server.Listen(PlatformDevicePath("Zeltrane"), &error)) << error;
    int stop = PlatformWaitEventCreate();
    std::thread serving([&] { server.Run(stop); });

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
        chmod(dir, 0777);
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
        int ev = eventfd(0, EFD_NONBLOCK);
        ZTSetEventRequest req{ZT_EVENT_PACKET, uint64_t(ev), ZT_ANY_ADAPTER};
        uint32_t answer = 0, returned = 0;
        EXPECT_EQ(PlatformDeviceIoControl(dev, ZT_IOCTL_SET_EVENT_HANDLE, &req, sizeof req, &answer, 4,
                                          &returned, ev),
                  0u);
        EXPECT_EQ(answer, 1u);
        uint8_t frame[60] = {};
        drv.ReceiveFrame(a, frame, sizeof frame);
        uint64_t n = 0;
        EXPECT_EQ(read(ev, &n, 8), 8);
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
        close(ev);
        PlatformDeviceClose(dev);
    }
    PlatformWaitEventSet(stop);
    serving.join();
    PlatformWaitClose(stop);
    remove(PlatformDevicePath("Zeltrane").c_str());
    rmdir(dir);
}
