// Faults in a guarded body: handed to the filter and ended there, on every
// call of a thread (the thread keeps its signal stack from call to call),
// a stack overflow included, on several threads at once.
#include "platform/FaultGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

int Handle(const PlatformFaultRecord& record, void* context) {
    static_cast<std::vector<uint32_t>*>(context)->push_back(record.m_Code);
    return 1;
}

void Write(void* target) {
    *static_cast<volatile int*>(target) = 1;
}

// Deep enough to pass any thread's stack; each frame keeps a live buffer.
int Recurse(int depth) {
    volatile char buffer[1024];
    buffer[0] = char(depth);
    return depth > 100000000 ? buffer[0] : Recurse(depth + 1) + buffer[0];
}

void Overflow(void*) {
    Recurse(0);
}

void Nothing(void*) {}

} // namespace

TEST(FaultGuardTest, EveryGuardedCallOfAThreadEndsItsFaultIncludingAStackOverflow) {
    if (UnderSanitizer())
        GTEST_SKIP() << "the sanitizer owns the fault signals";
    std::vector<uint32_t> codes;
    EXPECT_FALSE(PlatformRunGuarded(Nothing, nullptr, Handle, &codes));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(PlatformRunGuarded(Write, nullptr, Handle, &codes)) << "call " << i;
    EXPECT_TRUE(PlatformRunGuarded(Overflow, nullptr, Handle, &codes)) << "the overflow reached the filter";
    EXPECT_TRUE(PlatformRunGuarded(Write, nullptr, Handle, &codes))
        << "and the next call still has its stack";
    EXPECT_EQ(codes, std::vector<uint32_t>(5, 0xC0000005u));
}

TEST(FaultGuardTest, ThreadsThatComeAndGoEachGuardTheirOwnCalls) {
    if (UnderSanitizer())
        GTEST_SKIP() << "the sanitizer owns the fault signals";
    std::atomic<int> handled{0};
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&handled, t] {
                std::vector<uint32_t> codes;
                for (int i = 0; i < 10; ++i)
                    if (PlatformRunGuarded(t % 2 ? Overflow : Write, nullptr, Handle, &codes))
                        handled.fetch_add(1);
            });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(handled.load(), 20 * 4 * 10);
}
