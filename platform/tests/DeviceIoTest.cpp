#include "platform/DeviceIo.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/support/ScratchFolder.h"

namespace {

// A device that echoes its input reversed, reports the attached descriptor by
// signalling it, and answers 50 for code 0.
void ServeOne(int listenFd) {
    int fd = accept(listenFd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    auto request = std::make_unique<ZTDevRequest>();
    while (PlatformDeviceReceive(fd, *request) == 1) {
        if (request->fd >= 0) {
            uint64_t one = 1;
            ASSERT_EQ(write(request->fd, &one, sizeof one), 8);
            close(request->fd);
        }
        if (request->header.code == 0) {
            PlatformDeviceReply(fd, kZTDevStatusNotSupported, nullptr, 0);
            continue;
        }
        uint8_t out[kZTDevMaxPayload];
        uint32_t n = std::min(request->header.inLength, request->header.outSize);
        for (uint32_t i = 0; i < n; ++i)
            out[i] = request->input[request->header.inLength - 1 - i];
        PlatformDeviceReply(fd, 0, out, n);
    }
    close(fd);
}

} // namespace

TEST(DeviceIoTest, RequestsAnswersAndHandles) {
    CScratchFolder run(CScratchFolder::eRun, "zt-devio");
    int listenFd = PlatformDeviceListen(PlatformDevicePath("Test"), 0660);
    ASSERT_GE(listenFd, 0);
    std::thread server(ServeOne, listenFd);

    int fd = PlatformDeviceOpen("Test");
    ASSERT_GE(fd, 0);
    const char in[] = "abcdef";
    char out[16] = {};
    uint32_t returned = 99;
    EXPECT_EQ(PlatformDeviceIoControl(fd, 0x222004, in, 6, out, sizeof out, &returned), 0u);
    EXPECT_EQ(returned, 6u);
    EXPECT_EQ(std::string(out, 6), "fedcba");

    // An output buffer smaller than the answer gets only what fits.
    EXPECT_EQ(PlatformDeviceIoControl(fd, 0x222004, in, 6, out, 2, &returned), 0u);
    EXPECT_EQ(returned, 2u);

    EXPECT_EQ(PlatformDeviceIoControl(fd, 0, nullptr, 0, out, sizeof out, &returned), 50u);
    EXPECT_EQ(returned, 0u);

    int ev = eventfd(0, EFD_CLOEXEC);
    EXPECT_EQ(PlatformDeviceIoControl(fd, 0x222018, in, 1, out, sizeof out, &returned, ev), 0u);
    uint64_t value = 0;
    EXPECT_EQ(read(ev, &value, sizeof value), 8);
    EXPECT_EQ(value, 1u);
    close(ev);

    PlatformDeviceClose(fd);
    server.join();
    close(listenFd);
}

TEST(DeviceIoTest, MissingDeviceFailsToOpen) {
    setenv("ZELTRANE_RUN", "/tmp/zt-no-such-run-folder", 1);
    EXPECT_LT(PlatformDeviceOpen("Nothing"), 0);
    unsetenv("ZELTRANE_RUN");
}

// The run folder is made when it is missing, with mode 0755 whatever the
// umask, and so is a missing folder above it.
TEST(DeviceIoTest, ListenMakesTheRunFolder) {
    CScratchFolder scratch(CScratchFolder::eNone, "zt-devio");
    std::string run = scratch.Path() + "/run/zeltrane";
    setenv("ZELTRANE_RUN", run.c_str(), 1);
    mode_t saved = umask(077);
    int listenFd = PlatformDeviceListen(PlatformDevicePath("Zeltrane"), 0660);
    umask(saved);
    unsetenv("ZELTRANE_RUN");
    ASSERT_GE(listenFd, 0) << strerror(errno);
    close(listenFd);
    for (const std::string& folder : {scratch.Path() + "/run", run}) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    }
}
