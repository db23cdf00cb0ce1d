// The TAP device's holding: a name held by one opener, in this process or
// another, is refused to every other one, even with the device's carrier off
// (a wire that is down) and with more queues asked for, until the holder
// closes it or dies.

#include "platform/TapDevice.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/LinkControl.h"
#include "platform/tests/FrameLab.h"
#include "tests/support/ScratchFolder.h"

namespace {

const uint8_t kMac[6] = {0x02, 0x5A, 0, 0, 0, 11};
constexpr int kQueues = 2;

bool CarrierOn(const std::string& name) {
    PlatformLinkState state;
    return PlatformLinkQuery(name, state, nullptr) && state.m_LowerUp;
}

// What a second opener meets while the name is held, and after.
void ExpectRefused(const std::string& name, bool persistent) {
    EXPECT_FALSE(CarrierOn(name)); // what the holder's wire being down shows
    CPlatformTapDevice second;
    std::string error;
    EXPECT_FALSE(second.Open(name, kMac, 1500, &error, persistent, true, kQueues));
    EXPECT_NE(error.find("busy"), std::string::npos) << error;
    EXPECT_FALSE(CPlatformTapDevice::RemovePersistent(name));
}

void ExpectTaken(const std::string& name) {
    CPlatformTapDevice next;
    std::string error;
    ASSERT_TRUE(next.Open(name, kMac, 1500, &error, true, true, kQueues)) << error;
    EXPECT_EQ(next.Queues(), kQueues);
    next.Remove();
}

} // namespace

TEST(TapDeviceTest, AHeldNameIsRefusedUntilItsHolderIsGone) {
    CTestNetns netns;
    if (std::string skip = netns.Enter(); !skip.empty())
        GTEST_SKIP() << skip;
    CScratchFolder run(CScratchFolder::eRun, "zt-tap");
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent" : "not persistent");
        const std::string name = persistent ? "ztlock1" : "ztlock0";
        {
            CPlatformTapDevice first;
            std::string error;
            ASSERT_TRUE(first.Open(name, kMac, 1500, &error, persistent, true, kQueues)) << error;
            first.SetCarrier(false);
            ExpectRefused(name, persistent);
            // Its own name stays its own: a refused opener takes nothing away.
            EXPECT_EQ(first.Queues(), kQueues);
            EXPECT_FALSE(CarrierOn(name));
        }
        ExpectTaken(name);
    }
}

// A holder that is killed lets its name go with its descriptors; the
// persistent device it leaves is taken back by the next opener.
TEST(TapDeviceTest, AKilledHoldersNameIsTakenBack) {
    CTestNetns netns;
    if (std::string skip = netns.Enter(); !skip.empty())
        GTEST_SKIP() << skip;
    CScratchFolder run(CScratchFolder::eRun, "zt-tap");
    const std::string name = "ztlock2";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        CPlatformTapDevice holder;
        std::string error;
        if (!holder.Open(name, kMac, 1500, &error, true, true, kQueues))
            _exit(1);
        holder.SetCarrier(false);
        char ok = 1;
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        for (;;)
            pause(); // holds the device until killed
    }
    close(ready[1]);
    char ok = 0;
    bool holding = read(ready[0], &ok, 1) == 1 && ok == 1; // 0 bytes: the child failed and ended
    close(ready[0]);
    if (holding)
        ExpectRefused(name, true);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(holding) << "the child could not open " << name;
    ExpectTaken(name);
}
