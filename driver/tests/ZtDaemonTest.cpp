// The daemon's start-up over real edges, each test in a network namespace of
// its own (root only).
#include "driver/ZtDaemon.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "driver/ZtBinding.h"
#include "driver/ZtDriver.h"
#include "driver/ZtDriverHost.h"
#include "platform/DeviceIo.h"
#include "platform/LinkControl.h"
#include "platform/NetNamespace.h"
#include "platform/TapDevice.h"
#include "tests/support/ScratchFolder.h"

namespace {

// Runs body on a thread of its own inside a fresh network namespace.
template <typename FBody> void InFreshNamespace(FBody body) {
    std::thread thread([&] {
        std::string error;
        int ns = PlatformNetnsCreate(&error);
        ASSERT_GE(ns, 0) << error;
        {
            CPlatformNetnsScope scope(ns);
            ASSERT_TRUE(scope.IsOk());
            body();
        }
        PlatformNetnsClose(ns);
    });
    thread.join();
}

} // namespace

// The daemon refuses to serve a list of which nothing can be bound, and
// names what it could not bind when it binds some.
TEST(DaemonTest, NothingBoundIsAnError) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    CScratchFolder run(CScratchFolder::eRun, "zd-daemon");
    struct Case {
        const char* m_List;
        bool m_Ok;
        const char* m_Error;    // part of the error text
        const char* m_Warnings; // part of the warnings
        size_t m_Bound;
    } cases[] = {
        {"", false, "names no adapter", "", 0},
        {"zdnone0 zdt0\n", false, "no adapter of the binding list could be bound", "no interface zdnone0", 0},
        {"- zdtaken\n", false, "could be bound", "cannot create TAP zdtaken", 0},
        {"zdnone0 zdt0\n- zdv1\n", true, "", "cannot bind zdnone0 as zdt0", 1},
    };
    InFreshNamespace([&] {
        std::string error;
        CPlatformTapDevice taken; // holds the name "zdtaken"
        uint8_t mac[6] = {2, 0x5A, 0, 0, 0, 9};
        ASSERT_TRUE(taken.Open("zdtaken", mac, 1500, &error)) << error;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.m_List);
            std::vector<CZtBindingEntry> entries;
            ASSERT_TRUE(ZtParseBindingList(c.m_List, entries, &error));
            CZtDaemon daemon;
            std::string why, warnings;
            EXPECT_EQ(daemon.Start(entries, PlatformDevicePath("Zeltrane"), &why, &warnings), c.m_Ok);
            EXPECT_NE(why.find(c.m_Error), std::string::npos) << why;
            EXPECT_NE(warnings.find(c.m_Warnings), std::string::npos) << warnings;
            EXPECT_EQ(daemon.BoundCount(), c.m_Bound);
            daemon.Stop();
        }
    });
}

namespace {

bool LinkExists(const std::string& name) {
    PlatformLinkState state;
    return PlatformLinkQuery(name, state, nullptr);
}

bool NamedNamespaceExists(const std::string& name) {
    int fd = PlatformNetnsOpenNamed(name, false, nullptr);
    PlatformNetnsClose(fd);
    return fd >= 0;
}

uint32_t InProcessVersion() {
    IPlatformDevice* device = PlatformDeviceFind(kZeltraneDeviceName);
    uint32_t version = 0, returned = 0;
    if (!device || device->IoControl(ZT_IOCTL_GET_VERSION, nullptr, 0, &version, 4, &returned, -1) != 0)
        return 0;
    return version;
}

} // namespace

// The hosted driver: the device is installed in the process while it runs;
// after a stop the TAP persists and the lower interface stays out of sight in
// the named namespace; a new start takes both over; a release gives the
// interface back and removes the TAP and the namespace, and so does a
// release of what a stopped host left behind. A start that fails gives
// nothing back.
TEST(DaemonTest, HostedDriverPersistsAndIsReleased) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    CScratchFolder run(CScratchFolder::eRun, "zd-host");
    CZtDriverHost::COptions options;
    options.m_LowerNetns = "zdunit" + std::to_string(getpid());
    InFreshNamespace([&] {
        ASSERT_EQ(std::system("ip link add zdh0 type veth peer name zdh1"), 0);
        std::vector<CZtBindingEntry> entries{{"zdh0", "zdtap0"}};
        for (bool releaseLeftOver : {false, true}) {
            SCOPED_TRACE(releaseLeftOver ? "release of what was left" : "release of a running host");
            std::string error, warnings;
            {
                CZtDriverHost host;
                ASSERT_TRUE(host.Start(entries, options, &error, &warnings)) << error << warnings;
                EXPECT_EQ(host.AdoptedCount(), 0u);
                EXPECT_EQ(InProcessVersion(), ZT_DRIVER_VERSION);
                EXPECT_FALSE(LinkExists("zdh0"));
                EXPECT_TRUE(LinkExists("zdtap0"));
            } // stopped: the bindings persist
            EXPECT_EQ(PlatformDeviceFind(kZeltraneDeviceName), nullptr);
            EXPECT_TRUE(LinkExists("zdtap0"));
            EXPECT_FALSE(LinkExists("zdh0"));
            EXPECT_TRUE(NamedNamespaceExists(options.m_LowerNetns));
            {
                // A start that cannot take the TAP back (someone holds it)
                // fails and still leaves the wire out of the host's sight.
                CPlatformTapDevice holder;
                uint8_t mac[6] = {2, 0x5A, 0, 0, 0, 7};
                ASSERT_TRUE(holder.Open("zdtap0", mac, 1500, &error, true)) << error;
                CZtDriverHost blocked;
                EXPECT_FALSE(blocked.Start(entries, options, &error, &warnings));
                EXPECT_FALSE(LinkExists("zdh0"));
            }
            CZtDriverHost again;
            ASSERT_TRUE(again.Start(entries, options, &error, &warnings)) << error << warnings;
            EXPECT_EQ(again.AdoptedCount(), 1u);
            EXPECT_EQ(InProcessVersion(), ZT_DRIVER_VERSION);
            if (releaseLeftOver) {
                again.Stop();
                EXPECT_TRUE(CZtDriverHost::ReleaseLeftOver(entries, options, &error)) << error;
            } else {
                again.Release();
            }
            EXPECT_TRUE(LinkExists("zdh0"));
            EXPECT_FALSE(LinkExists("zdtap0"));
            EXPECT_FALSE(NamedNamespaceExists(options.m_LowerNetns));
        }
    });
    PlatformNetnsRemoveNamed(options.m_LowerNetns); // after a failure
}

// A batch given back through the hosted driver leaves the calling thread's
// transmit setting as it found it: a frame thread that drained the queue
// itself still hands its later frames to the transmit threads, and a packet
// thread still sends its single frames at once.
TEST(DaemonTest, GivingFramesKeepsTheThreadsTransmitSetting) {
    CZtDriverHost host;
    for (bool deferred : {true, false}) {
        SCOPED_TRACE(deferred ? "deferred" : "at once");
        std::thread thread([&] {
            CZtBinding::DeferTransmits(deferred);
            host.GiveFrames(nullptr, 0);
            EXPECT_EQ(CZtBinding::DeferTransmits(false), deferred);
        });
        thread.join();
    }
}

namespace {

constexpr uint16_t kOrderType = 0x88B5; // local experimental EtherType

// A broadcast frame of kOrderType whose first payload byte is its number.
std::vector<uint8_t> NumberedFrame(uint8_t number) {
    std::vector<uint8_t> f(60, 0);
    memset(f.data(), 0xFF, 6);
    f[6] = 2, f[7] = 0x5A, f[11] = 7;
    f[12] = kOrderType >> 8, f[13] = kOrderType & 0xFF;
    f[14] = number;
    return f;
}

// The numbers of the kOrderType frames the host received on an interface,
// in the order they came, until none came for a while.
class CFrameWatch {
public:
    explicit CFrameWatch(int index) : m_Fd(socket(AF_PACKET, SOCK_RAW, htons(kOrderType))) {
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(kOrderType);
        at.sll_ifindex = index;
        m_Ok = m_Fd >= 0 && bind(m_Fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~CFrameWatch() {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    bool IsOk() const { return m_Ok; }
    std::vector<int> Numbers(size_t expected) {
        std::vector<int> seen;
        pollfd p{m_Fd, POLLIN, 0};
        uint8_t buffer[2048];
        while (seen.size() < expected && poll(&p, 1, 2000) == 1) {
            ssize_t n = recv(m_Fd, buffer, sizeof buffer, 0);
            if (n > 14)
                seen.push_back(buffer[14]);
        }
        return seen;
    }

private:
    int m_Fd;
    bool m_Ok = false;
};

// A binding with a virtual lower edge whose TAP is up, and a watch of what
// the host receives on it.
struct COrderBinding {
    explicit COrderBinding(const char* tap) : m_Binding(m_Driver, CZtBindingEntry{"-", tap}) {
        std::string error;
        PlatformLinkState state;
        m_Ok = m_Binding.Open(-1, -1, false, &error) && PlatformLinkSetUp(tap, true, &error) &&
               PlatformLinkQuery(tap, state, &error);
        if (m_Ok)
            m_Watch = std::make_unique<CFrameWatch>(state.m_Index);
        m_Ok = m_Ok && m_Watch->IsOk();
    }
    ~COrderBinding() { m_Binding.Close(); }
    // Frame number, from the calling thread with its transmit setting.
    bool Up(int number) {
        std::vector<uint8_t> f = NumberedFrame(uint8_t(number));
        return m_Binding.IndicateUp(f.data(), uint32_t(f.size()), 0);
    }
    // Frames from first to last from a thread that defers its transmits:
    // they wait in the ring for the transmit thread.
    void UpDeferred(int first, int last) {
        std::thread([&] {
            CZtBinding::DeferTransmits(true);
            for (int i = first; i <= last; ++i)
                EXPECT_TRUE(Up(i));
        }).join();
    }

    CZtDriver m_Driver;
    CZtBinding m_Binding;
    std::unique_ptr<CFrameWatch> m_Watch;
    bool m_Ok = false;
};

} // namespace

// A frame that a thread sends at once (a single put request of the engine)
// after frames another thread handed to the transmit ring of the same
// binding and direction follows them: the host receives them in the order
// they were handed over, not the single frame first.
TEST(DaemonTest, FramesSentAtOnceFollowTheRingsFrames) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    InFreshNamespace([&] {
        COrderBinding b("zdo0");
        ASSERT_TRUE(b.m_Ok);
        b.UpDeferred(1, 3);
        // Frame 4 from a thread that sends at once, then the ring's turn.
        EXPECT_TRUE(b.Up(4));
        b.m_Binding.PumpTransmit(true);
        b.m_Binding.TransmitSent(true);
        // Nothing on its way any more: the next frame at once goes at once.
        EXPECT_TRUE(b.Up(5));
        EXPECT_FALSE(b.m_Binding.TransmitWaiting(true));
        EXPECT_EQ(b.m_Watch->Numbers(5), (std::vector<int>{1, 2, 3, 4, 5}));
    });
}

// The transmit thread's round writes what the ring holds to the TAP in the
// order it was pushed, however many frames one submission carries.
TEST(DaemonTest, TheTransmitRoundKeepsTheRingsOrder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    InFreshNamespace([&] {
        COrderBinding b("zdo1");
        ASSERT_TRUE(b.m_Ok);
        b.UpDeferred(0, 249);
        std::thread([&] {
            CZtSendRound round;
            round.Attach();
            b.m_Binding.PumpTransmit(true);
            round.Flush();
            b.m_Binding.TransmitSent(true);
        }).join();
        std::vector<int> expected(250);
        for (int i = 0; i < 250; ++i)
            expected[i] = i;
        EXPECT_EQ(b.m_Watch->Numbers(expected.size()), expected);
    });
}

// How long a loop keeps looking for more after its work follows what it
// carried: after frames the short look, after a segment as long as its
// bytes ask (so that a loop carrying 64 KB segments stays awake through the
// gap to the next one instead of sleeping after each), never past the
// bound, and each answer counts only what was carried since the last.
TEST(DaemonTest, ALoopLooksForMoreAsLongAsWhatItCarriedAsks) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    InFreshNamespace([&] {
        COrderBinding b("zdo2");
        ASSERT_TRUE(b.m_Ok);
        // Segments pushed from a thread that defers its transmits, then
        // drained by a transmit thread, whose look is answered.
        auto segmentsUp = [&](std::vector<uint32_t> lengths) {
            std::thread([&] {
                CZtBinding::DeferTransmits(true);
                for (uint32_t length : lengths) {
                    std::vector<uint8_t> f = NumberedFrame(9);
                    f.resize(length, 0x5A);
                    EXPECT_TRUE(b.m_Binding.PassSegment(true, f.data(), length, CZtOffload{}));
                }
            }).join();
        };
        auto drainersLook = [&] {
            int64_t look = 0;
            std::thread([&] {
                b.m_Binding.PumpTransmit(true);
                b.m_Binding.TransmitSent(true);
                look = CZtBinding::TakeBusyMicroseconds();
            }).join();
            return look;
        };
        constexpr int64_t kMin = CZtBinding::kBusyMinMicroseconds;
        constexpr int64_t kMax = CZtBinding::kBusyMaxMicroseconds;
        constexpr int64_t kPerByte = CZtBinding::kBusyNanosecondsPerByte;
        b.UpDeferred(1, 3);
        EXPECT_EQ(drainersLook(), kMin) << "three small frames";
        EXPECT_EQ(drainersLook(), kMin) << "nothing carried";
        segmentsUp({40000});
        EXPECT_EQ(drainersLook(), 40000 * kPerByte / 1000) << "one segment of 40,000 bytes";
        EXPECT_GT(40000 * kPerByte / 1000, kMin);
        segmentsUp({65000, 65000, 65000, 65000});
        EXPECT_EQ(drainersLook(), kMax) << "four large segments";
        b.UpDeferred(4, 4);
        EXPECT_EQ(drainersLook(), kMin) << "a frame after the segments";
    });
}

namespace {

// Sets ZELTRANE_QUEUES for its life.
struct CQueuesSetting {
    explicit CQueuesSetting(const char* value) { setenv("ZELTRANE_QUEUES", value, 1); }
    ~CQueuesSetting() { unsetenv("ZELTRANE_QUEUES"); }
};

} // namespace

// Each edge gets the queues asked for, a frame thread each: the wire's
// sockets in one fan-out group and a multi-queue TAP. A persistent TAP of
// an earlier run is taken back whatever its kind, with the queues it can
// give.
TEST(DaemonTest, QueuesPerEdgeAndTakingBackEitherKind) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    CScratchFolder run(CScratchFolder::eRun, "zd-queues");
    InFreshNamespace([&] {
        ASSERT_EQ(std::system("ip link add zdq0 type veth peer name zdq1"), 0);
        std::vector<CZtBindingEntry> entries{{"zdq0", "zdqtap0"}, {"-", "zdqtap1"}};
        struct {
            const char* m_Queues;
            int m_Lower, m_Upper;
        } cases[] = {{"3", 3, 3}, {"1", 1, 1}, {"2", 2, 2}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.m_Queues);
            CQueuesSetting setting(c.m_Queues);
            CZtDaemon daemon;
            std::string error, warnings;
            ASSERT_TRUE(daemon.Start(entries, PlatformDevicePath("Zeltrane"), &error, &warnings))
                << error << warnings;
            ASSERT_EQ(daemon.BoundCount(), 2u);
            EXPECT_EQ(daemon.Binding(0).LowerQueues(), c.m_Lower);
            EXPECT_EQ(daemon.Binding(0).UpperQueues(), c.m_Upper);
            EXPECT_EQ(daemon.Binding(1).LowerQueues(), 0); // virtual: no wire
            EXPECT_EQ(daemon.Binding(1).UpperQueues(), c.m_Upper);
            daemon.Stop();
        }
    });
    CZtDriverHost::COptions options;
    options.m_LowerNetns = "zdq" + std::to_string(getpid());
    InFreshNamespace([&] {
        ASSERT_EQ(std::system("ip link add zdq0 type veth peer name zdq1"), 0);
        std::vector<CZtBindingEntry> entries{{"zdq0", "zdqtap0"}};
        std::string error, warnings;
        for (const char* queues : {"3", "1", "2"}) {
            SCOPED_TRACE(queues);
            CQueuesSetting setting(queues);
            CZtDriverHost host;
            ASSERT_TRUE(host.Start(entries, options, &error, &warnings)) << error << warnings;
            EXPECT_EQ(host.AdoptedCount(), std::string(queues) == "3" ? 0u : 1u);
        }
        EXPECT_TRUE(CZtDriverHost::ReleaseLeftOver(entries, options, &error)) << error;
        EXPECT_FALSE(LinkExists("zdqtap0"));
    });
    PlatformNetnsRemoveNamed(options.m_LowerNetns); // after a failure
}
