// The daemon's start-up over real edges, each test in a network namespace of
// its own (root only).
#include "driver/Daemon.h"

#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "platform/DeviceIo.h"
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
