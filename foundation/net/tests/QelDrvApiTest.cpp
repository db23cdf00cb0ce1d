#include "foundation/net/QelDrvApi.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/DeviceIo.h"
#include "platform/LastError.h"

namespace {

// A stub device: code 1 answers its input reversed, code 2 answers nothing,
// the set-event request signals the event it was handed and answers 4 bytes
// (for a release, handle 0: 3 when no descriptor came, 2 when one did),
// code 3 closes the connection unanswered, any other code is not supported.
void Serve(int listenFd) {
    int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0)
        return;
    auto request = std::make_unique<ZTDevRequest>();
    while (PlatformDeviceReceive(fd, *request) == 1) {
        const ZTDevRequestHeader& h = request->header;
        if (h.code == 3)
            break;
        if (h.code == CQelDrvApi::kSetEventCode) {
            uint64_t handle = 0;
            std::memcpy(&handle, request->input + 4, 8);
            // The record names the descriptor the client attached.
            uint32_t ok = request->fd >= 0 && handle != 0 ? 1 : 0;
            if (handle == 0)
                ok = request->fd >= 0 ? 2 : 3;
            uint64_t one = 1;
            if (request->fd >= 0 && write(request->fd, &one, 8) != 8)
                ok = 0;
            if (request->fd >= 0)
                close(request->fd);
            PlatformDeviceReply(fd, 0, &ok, 4);
        } else if (h.code == 1) {
            uint8_t out[256];
            uint32_t n = std::min<uint32_t>(std::min(h.inLength, h.outSize), sizeof out);
            for (uint32_t i = 0; i < n; ++i)
                out[i] = request->input[h.inLength - 1 - i];
            PlatformDeviceReply(fd, 0, out, n);
        } else if (h.code == 2) {
            PlatformDeviceReply(fd, 0, nullptr, 0);
        } else {
            PlatformDeviceReply(fd, kZTDevStatusNotSupported, nullptr, 0);
        }
    }
    close(fd);
}

class QelDrvApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/zt_drvapiXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_Dir = dir;
        setenv("ZELTRANE_RUN", m_Dir.c_str(), 1);
    }
    void TearDown() override {
        if (m_Server.joinable())
            m_Server.join();
        if (m_Listen >= 0)
            close(m_Listen);
        unlink(PlatformDevicePath("Zeltrane").c_str());
        rmdir(m_Dir.c_str());
        unsetenv("ZELTRANE_RUN");
    }
    void StartDevice() {
        m_Listen = PlatformDeviceListen(PlatformDevicePath("Zeltrane"), 0600);
        ASSERT_GE(m_Listen, 0);
        m_Server = std::thread(Serve, m_Listen);
    }
    std::string m_Dir;
    int m_Listen = -1;
    std::thread m_Server;
};

#pragma pack(push, 1)
struct SetEventRecord {
    uint32_t m_Kind;
    uint64_t m_Handle;
    uint32_t m_Adapter;
};
#pragma pack(pop)
static_assert(sizeof(SetEventRecord) == 16);

} // namespace

TEST_F(QelDrvApiTest, RequestsReachTheDevice) {
    StartDevice();
    {
        CQelDrvApi api("Zeltrane");
        ASSERT_EQ(api.IsOpen(), 1);
        EXPECT_EQ(api.LastByteCount(), -1);
        const char in[] = {1, 2, 3, 4, 5};
        char out[8] = {};
        uint32_t returned = 99;
        ASSERT_NE(api.IoControl(1, in, 5, out, sizeof out, &returned), 0);
        EXPECT_EQ(returned, 5u);
        EXPECT_EQ(api.LastByteCount(), 5);
        EXPECT_EQ(std::string(out, 5), std::string("\5\4\3\2\1", 5));
        // The answer is cut to the caller's room.
        ASSERT_NE(api.IoControl(1, in, 5, out, 2, &returned), 0);
        EXPECT_EQ(returned, 2u);
        // No bytes is a success with a count of 0.
        returned = 99;
        ASSERT_NE(api.IoControl(2, nullptr, 0, out, sizeof out, &returned), 0);
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(api.LastByteCount(), 0);
        // The device's refusal is a failure with its status as the last error.
        returned = 99;
        EXPECT_EQ(api.IoControl(77, nullptr, 0, out, sizeof out, &returned), 0);
        EXPECT_EQ(PlatformGetLastError(), 50);
        EXPECT_EQ(returned, 99u);
        EXPECT_EQ(api.LastByteCount(), -1);
        // The set-event request carries the eventfd whose number it names.
        int event = eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(event, 0);
        SetEventRecord record{1, uint64_t(event), 3};
        uint32_t answer = 0;
        ASSERT_NE(api.IoControl(CQelDrvApi::kSetEventCode, &record, sizeof record, &answer, 4, &returned), 0);
        EXPECT_EQ(answer, 1u);
        pollfd p{event, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 5000), 1);
        close(event);
        // The release names no event and hands none over (descriptor 0 is
        // the caller's standard input, never an event of its own).
        SetEventRecord release{1, 0, 3};
        ASSERT_NE(api.IoControl(CQelDrvApi::kSetEventCode, &release, sizeof release, &answer, 4, &returned),
                  0);
        EXPECT_EQ(answer, 3u);
    }
}

TEST_F(QelDrvApiTest, UnopenedWrapperRefusesRequests) {
    struct Case {
        std::string m_Name;
    } cases[] = {{std::string(288, 'z')}, {"Missing"}, {"Zeltrane"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name.substr(0, 20));
        CQelDrvApi api(c.m_Name.c_str());
        EXPECT_EQ(api.IsOpen(), 0);
        uint32_t returned = 99;
        char out[4];
        EXPECT_EQ(api.IoControl(1, "x", 1, out, sizeof out, &returned), 0);
        EXPECT_EQ(PlatformGetLastError(), 6);
        EXPECT_EQ(returned, 99u);
        EXPECT_EQ(api.LastByteCount(), -1);
    }
    // 287 characters are tried (and are too long for a socket path here).
    CQelDrvApi longest(std::string(287, 'z').c_str());
    EXPECT_EQ(longest.IsOpen(), 0);
}

// A device that goes away fails the request and the ones after it.
TEST_F(QelDrvApiTest, DeviceGoneFailsTheRequest) {
    StartDevice();
    CQelDrvApi api("Zeltrane");
    ASSERT_EQ(api.IsOpen(), 1);
    char out[4];
    uint32_t returned = 99;
    EXPECT_EQ(api.IoControl(3, nullptr, 0, out, 4, &returned), 0);
    EXPECT_EQ(PlatformGetLastError(), int(kZTDevStatusGenFailure));
    EXPECT_EQ(returned, 99u);
    EXPECT_EQ(api.IoControl(2, nullptr, 0, out, 4), 0);
}

// A device that takes a request and never answers: the request fails after
// the wrapper's time-out with "device not functioning", and the next request
// goes over a fresh connection, so the late answer is not taken for its own.
TEST_F(QelDrvApiTest, UnansweredRequestTimesOut) {
    m_Listen = PlatformDeviceListen(PlatformDevicePath("Zeltrane"), 0600);
    ASSERT_GE(m_Listen, 0);
    int silent = -1;
    m_Server = std::thread([&] {
        silent = accept(m_Listen, nullptr, nullptr);
        auto request = std::make_unique<ZTDevRequest>();
        if (silent < 0 || PlatformDeviceReceive(silent, *request) != 1)
            return;
        Serve(m_Listen); // the next connection is served as usual
    });
    CQelDrvApi api("Zeltrane");
    ASSERT_EQ(api.IsOpen(), 1);
    EXPECT_EQ(api.m_TimeoutMs, CQelDrvApi::kDefaultTimeoutMs);
    api.m_TimeoutMs = 300;
    char out[8] = {};
    uint32_t returned = 99;
    EXPECT_EQ(api.IoControl(4, nullptr, 0, out, sizeof out, &returned), 0);
    EXPECT_EQ(PlatformGetLastError(), 31);
    EXPECT_EQ(returned, 99u);
    const char in[] = {7, 8};
    ASSERT_NE(api.IoControl(1, in, 2, out, sizeof out, &returned), 0);
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(api.IoControl(3, nullptr, 0, out, 4), 0); // ends the stub
    m_Server.join();
    close(silent);
}

// A device installed in the process is called directly: no socket is
// needed, the answers and statuses are the device's, and the set-event
// request hands over the descriptor itself (none for a release).
TEST_F(QelDrvApiTest, InstalledDeviceIsCalledDirectly) {
    struct CStub : IPlatformDevice {
        int m_LastFd = -2;
        uint32_t IoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outSize,
                           uint32_t* returned, int eventFd) override {
            m_LastFd = eventFd;
            *returned = 0;
            if (code != 1)
                return kZTDevStatusNotSupported;
            uint32_t n = std::min(inLength, outSize);
            std::vector<uint8_t> copy(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + n);
            for (uint32_t i = 0; i < n; ++i)
                static_cast<uint8_t*>(out)[i] = copy[n - 1 - i];
            *returned = n;
            return 0;
        }
    } stub;
    PlatformDeviceInstall("Zeltrane", &stub);
    {
        CQelDrvApi api("Zeltrane"); // no socket exists in this test's run folder
        ASSERT_EQ(api.IsOpen(), 1);
        uint8_t buffer[4] = {1, 2, 3, 4};
        uint32_t returned = 0;
        ASSERT_NE(api.IoControl(1, buffer, 4, buffer, 3, &returned), 0); // one buffer for both
        EXPECT_EQ(returned, 3u);
        EXPECT_EQ(buffer[0], 3);
        EXPECT_EQ(stub.m_LastFd, -1);
        EXPECT_EQ(api.IoControl(9, nullptr, 0, buffer, 4), 0);
        EXPECT_EQ(PlatformGetLastError(), 50);
        SetEventRecord set{1, 42, 3}, release{1, 0, 3};
        api.IoControl(CQelDrvApi::kSetEventCode, &set, sizeof set, buffer, 4);
        EXPECT_EQ(stub.m_LastFd, 42);
        api.IoControl(CQelDrvApi::kSetEventCode, &release, sizeof release, buffer, 4);
        EXPECT_EQ(stub.m_LastFd, -1);
    }
    PlatformDeviceInstall("Zeltrane", nullptr);
    EXPECT_EQ(PlatformDeviceFind("Zeltrane"), nullptr);
    CQelDrvApi gone("Zeltrane");
    EXPECT_EQ(gone.IsOpen(), 0);
}
