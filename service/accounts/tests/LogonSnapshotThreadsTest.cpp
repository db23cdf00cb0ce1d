// The logons by address read without the global lock while they change:
// packet threads look addresses and MACs up while another thread logs users
// on and off, takes addresses over, ends idle logons and applies new fixed
// addresses and MAC bindings. Every answer is one the tables gave at some
// moment, and once the changes stop the look-ups agree with the tables.
// Run under the thread sanitizer, which sees a look-up that reads what the
// lock guards, or an entry freed under a reader.

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelWin32Locker.h"
#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"

namespace {

constexpr int32_t kUsers = 6;
constexpr uint32_t kAddresses = 8;
constexpr uint32_t kBase = 0x0A000010;
constexpr int kRounds = 20000;
constexpr int kReaders = 3;

// The clock and the fixed addresses as the configuration gives them: the
// fixed user of each address, changed by an "apply" under the global lock
// and read by the look-ups without it.
class CThreadsEnv : public IZtLogonEnv {
public:
    CThreadsEnv() {
        for (auto& f : m_Fixed)
            f.store(-1);
        ZtSetLogonEnv(this);
    }
    ~CThreadsEnv() override {
        RemoveAllUsers();
        ClearMacUsers();
        ZtSetLogonEnv(nullptr);
    }
    int32_t FindUserByFixedIp(uint32_t ip) override { return Fixed(ip); }
    bool MayBeFixedIp(uint32_t ip) override { return Fixed(ip) != -1; }
    uint32_t TickCount() override { return m_Tick.load(std::memory_order_relaxed); }
    int64_t TimeNow() override { return 1700000000; }

    int32_t Fixed(uint32_t ip) const {
        return ip - kBase < kAddresses ? m_Fixed[ip - kBase].load(std::memory_order_relaxed) : -1;
    }

    std::atomic<uint32_t> m_Tick{1000};
    std::array<std::atomic<int32_t>, kAddresses> m_Fixed;
};

CDrvMac6 MacOf(uint32_t i) {
    return CDrvMac6{{2, 0, 0, 0, 0, uint8_t(i)}};
}

// The changes one writer makes, in a fixed pseudo-random order.
void Change(CThreadsEnv& env, uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t r = seed >> 8;
    const uint32_t ip = kBase + r % kAddresses;
    const int32_t user = int32_t(r / kAddresses % kUsers) + 1;
    switch (r / 64 % 6) {
    case 0:
        LoginUser(user, ip, env.TimeNow(), env.TickCount(), nullptr);
        break;
    case 1:
        LogoutUser(ip);
        break;
    case 2: { // an apply: new fixed addresses and MAC bindings
        CQelWin32Locker locker(g_QelGlobalLock, "test apply");
        locker.Lock(-1);
        for (uint32_t i = 0; i < kAddresses; ++i)
            env.m_Fixed[i].store((r >> i) & 1 ? int32_t((r + i) % kUsers) + 1 : -1);
        ClearMacUsers();
        for (uint32_t i = 0; i < 3; ++i)
            AddMacUser(MacOf(i), int32_t((r + i) % kUsers) + 1);
        locker.UnLock();
        break;
    }
    case 3:
        env.m_Tick.fetch_add(400, std::memory_order_relaxed);
        AutoLogoutUsers();
        break;
    case 4:
        UserIdActivity(user);
        break;
    default:
        LogoutUserById(user);
        break;
    }
}

TEST(LogonSnapshotThreads, LookUpsWithoutTheLockWhileLogonsAndAppliesChange) {
    CThreadsEnv env;
    for (int32_t u = 1; u <= kUsers; ++u) {
        AddNewUser(u, 0, 0);
        SetIdleTimeout(u, u % 2 ? 1000 : -1);
    }
    std::atomic<bool> done{false};
    std::atomic<int32_t> started{0};
    std::atomic<int64_t> lookUps{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
        readers.emplace_back([&, t] {
            int64_t count = 0;
            started.fetch_add(1);
            while (!done.load(std::memory_order_acquire)) {
                for (uint32_t i = 0; i < kAddresses; ++i) {
                    const uint32_t ip = kBase + i;
                    const int32_t user = TryToAutoLoginByIp(ip);
                    if (user != -1 && (user < 1 || user > kUsers))
                        wrong.fetch_add(1);
                    TryToAutoLoginByMAC(MacOf((i + uint32_t(t)) % 4), ip);
                    TryToAutoLoginByIp(kBase + kAddresses + i); // never anybody's
                    count += 3;
                }
            }
            lookUps.fetch_add(count);
        });
    while (started.load() < kReaders)
        std::this_thread::yield();
    uint32_t seed = 7;
    for (int round = 0; round < kRounds; ++round)
        Change(env, seed);
    done.store(true, std::memory_order_release);
    for (std::thread& r : readers)
        r.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(lookUps.load(), 0);

    // Quiet again: every look-up agrees with the tables, and records its activity.
    env.m_Tick.fetch_add(50);
    for (uint32_t i = 0; i < kAddresses; ++i) {
        SCOPED_TRACE(i);
        const uint32_t ip = kBase + i;
        const int32_t user = TryToAutoLoginByIp(ip);
        EXPECT_EQ(user, GetLoggedOnUserByIp(ip));
        if (env.Fixed(ip) != -1) {
            EXPECT_NE(user, -1) << "a fixed address is logged on";
        }
        EXPECT_EQ(TryToAutoLoginByIp(kBase + kAddresses + i), -1);
    }
    for (CLogonIp* l = m_LogonIpsList.GetHead(); l; l = m_LogonIpsList.GetNext(l))
        EXPECT_EQ(uint32_t(l->m_LastActivity), env.TickCount()) << "the look-up's activity reached the logon";
}

} // namespace
