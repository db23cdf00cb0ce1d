// The user accounts and the logons by address, against a fake of the rest of
// the service (the driver's address table recorded, the configuration's
// checks and the adapter addresses from tables, both clocks set by the test):
// the balance rule, logons replacing each other, the gateway's own
// addresses behind 127.0.0.1, fixed-address and MAC logons, idle logout
// across the tick count's wrap.

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelWin32Lock.h"

#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"

namespace {

class CFakeEnv : public IZtLogonEnv {
public:
    CFakeEnv() { ZtSetLogonEnv(this); }
    ~CFakeEnv() override {
        RemoveAllUsers();
        ClearMacUsers();
        ZtSetLogonEnv(nullptr);
    }
    void LoginLogout(uint32_t ip, int32_t userId) override { m_Driver.emplace_back(ip, userId); }
    int32_t CheckUserLogin(const CQelString& login, const CQelString& password, uint32_t ip, int32_t* userId,
                           bool, char* error) override {
        auto it = m_Passwords.find(std::string(login.CStr()));
        if (it == m_Passwords.end() || it->second.first != password.CStr() || m_Refused.count(ip)) {
            if (error)
                snprintf(error, kZtLogonErrorSize, "wrong password");
            return -1;
        }
        if (userId)
            *userId = it->second.second;
        return it->second.second;
    }
    int32_t FindUserByFixedIp(uint32_t ip) override {
        ++m_FixedWalks;
        return m_Fixed.count(ip) ? m_Fixed[ip] : -1;
    }
    bool MayBeFixedIp(uint32_t ip) override { return m_Fixed.count(ip) != 0; }
    void UncacheFixedIp(uint32_t ip, bool) override { m_Uncached.push_back(ip); }
    std::vector<uint32_t> AdapterAddresses() override { return m_Adapters; }
    uint32_t TickCount() override { return m_Tick; }
    int64_t TimeNow() override { return 1700000000; }

    std::vector<std::pair<uint32_t, int32_t>> m_Driver;
    std::map<std::string, std::pair<std::string, int32_t>> m_Passwords;
    std::map<uint32_t, int32_t> m_Fixed;
    std::map<uint32_t, bool> m_Refused;
    std::vector<uint32_t> m_Uncached, m_Adapters;
    uint32_t m_Tick = 1000;
    int32_t m_FixedWalks = 0;
};

constexpr uint32_t kA = 0x0A000002, kB = 0x0A000003;

std::vector<uint32_t> LogonOrder() {
    std::vector<uint32_t> out;
    for (CLogonIp* l = m_LogonIpsList.GetHead(); l; l = m_LogonIpsList.GetNext(l))
        out.push_back(l->m_Ip);
    return out;
}

bool Login(int32_t user, uint32_t ip, char* error = nullptr) {
    return LoginUser(user, ip, 1700000000, ZtLogonEnv().TickCount(), error);
}

// Runs work on a thread of its own while another thread holds the global
// lock; false when work did not finish within 5 s (it waited for the lock).
template <class Work> bool AnsweredWhileTheLockIsHeld(Work work) {
    std::promise<void> held, done;
    std::thread holder([&] {
        ASSERT_EQ(QelNamedLock(g_QelGlobalLock, -1), 0);
        held.set_value();
        done.get_future().wait();
        QelNamedUnLock(g_QelGlobalLock);
    });
    held.get_future().wait();
    auto answer = std::async(std::launch::async, work);
    const bool answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    done.set_value();
    holder.join();
    answer.wait();
    return answered;
}

TEST(UserAccounts, AnApplyAgainNeverResetsABalance) {
    CFakeEnv env;
    EXPECT_TRUE(AddNewUser(1, 100, 0));
    EXPECT_TRUE(AddBalance(1, -30));
    EXPECT_FALSE(AddNewUser(1, 100, 0));
    double balance = 0, minimum = -1;
    EXPECT_TRUE(GetBalance(1, &balance, &minimum));
    EXPECT_EQ(balance, 70);
    EXPECT_EQ(minimum, 0);
    // an id without account: false, outputs untouched
    balance = 5;
    EXPECT_FALSE(GetBalance(9, &balance, nullptr));
    EXPECT_EQ(balance, 5);
    EXPECT_FALSE(AddBalance(9, 1));
    EXPECT_FALSE(SetIdleTimeout(9, 1));
    EXPECT_EQ(FindUserAccount(1)->m_IdleTimeout, -1);
}

TEST(UserAccounts, TheBalanceRuleEndsLogonsAndRefusesNewOnes) {
    CFakeEnv env;
    AddNewUser(1, 10, 5);
    ASSERT_TRUE(Login(1, kA));
    ASSERT_TRUE(Login(1, kB));
    EXPECT_TRUE(AddBalance(1, -5)); // exactly the minimum: still allowed
    EXPECT_EQ(LogonOrder().size(), 2u);
    EXPECT_FALSE(AddBalance(1, -0.01));
    EXPECT_TRUE(LogonOrder().empty());
    double balance = 0;
    GetBalance(1, &balance, nullptr);
    EXPECT_DOUBLE_EQ(balance, 4.99);
    char error[kZtLogonErrorSize] = {};
    EXPECT_FALSE(Login(1, kA, error));
    EXPECT_STREQ(error, "Balance = 4.99  <  MinBalance = 5.00");
    // lifted back: true, but nobody is logged on again
    EXPECT_TRUE(AddBalance(1, 1));
    EXPECT_TRUE(LogonOrder().empty());
    EXPECT_TRUE(Login(1, kA));
    EXPECT_TRUE(SetMinimumBalance(1, 5.99));
    EXPECT_FALSE(SetMinimumBalance(1, 6));
    EXPECT_TRUE(LogonOrder().empty());
    // removing the account ends its logons; removing all of an empty table does nothing
    SetMinimumBalance(1, 0);
    Login(1, kB);
    EXPECT_TRUE(RemoveUser(1));
    EXPECT_TRUE(LogonOrder().empty());
    EXPECT_FALSE(RemoveUser(1));
    RemoveAllUsers();
}

TEST(LogonIps, ASecondUserTakesTheAddressOverAndTheDriverFollows) {
    CFakeEnv env;
    AddNewUser(1, 0, 0);
    AddNewUser(2, 0, 0);
    char error[kZtLogonErrorSize] = {};
    EXPECT_FALSE(Login(1, 0, error));
    EXPECT_STREQ(error, "error: IP=0.0.0.0");
    EXPECT_FALSE(Login(3, kA, error));
    EXPECT_STREQ(error, "account is not found in the memory");
    EXPECT_TRUE(env.m_Driver.empty());
    ASSERT_TRUE(Login(1, kA));
    ASSERT_TRUE(Login(2, kB));
    ASSERT_TRUE(Login(2, kA));
    EXPECT_EQ(GetLoggedOnUserByIp(kA), 2);
    EXPECT_EQ(LogonOrder(), (std::vector<uint32_t>{kB, kA}));
    EXPECT_EQ(env.m_Driver, (std::vector<std::pair<uint32_t, int32_t>>{{kA, 1}, {kB, 2}, {kA, -1}, {kA, 2}}));
    EXPECT_TRUE(LogoutUser(kA));
    EXPECT_FALSE(LogoutUser(kA));
    EXPECT_EQ(env.m_Driver.back(), std::make_pair(kA, -1));
    EXPECT_EQ(GetLoggedOnUserByIp(kA), -1);
}

TEST(LogonIps, TheGatewayItselfStandsForItsOwnAddresses) {
    CFakeEnv env;
    AddNewUser(1, 0, 0);
    AddNewUser(2, 0, 0);
    env.m_Adapters = {0x0A4D0101, 0, 0x0A4D0201};
    env.m_Passwords["anna"] = {"pw", 1};
    env.m_Refused[0x0A4D0201] = true; // the rules refuse her there
    int32_t id = -1;
    EXPECT_EQ(TryToLogin("anna", "pw", kZtGatewayItself, &id, false, nullptr), 1);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(LogonOrder(), (std::vector<uint32_t>{kZtGatewayItself, 0x0A4D0101}));
    EXPECT_EQ(env.m_Uncached, (std::vector<uint32_t>{kZtGatewayItself, 0x0A4D0101}));
    char error[kZtLogonErrorSize] = {};
    EXPECT_EQ(TryToLogin("anna", "no", kA, nullptr, false, error), -1);
    EXPECT_STREQ(error, "wrong password");
    // logging out there ends every adapter address's logon, whoever holds it
    Login(2, 0x0A4D0201);
    EXPECT_FALSE(TryToLogoutUser(kA));
    EXPECT_TRUE(TryToLogoutUser(kZtGatewayItself));
    EXPECT_TRUE(LogonOrder().empty());
}

TEST(LogonIps, FixedAddressAndMacLogons) {
    CFakeEnv env;
    AddNewUser(4, 0, 0);
    env.m_Fixed[kA] = 4;
    EXPECT_EQ(TryToAutoLoginByIp(kB), -1);
    EXPECT_EQ(TryToAutoLoginByIp(kA), 4);
    env.m_Tick = 5000;
    EXPECT_EQ(TryToAutoLoginByIp(kA), 4); // logged on already: kept alive
    EXPECT_EQ(m_LogonIpsList.GetHead()->m_LastActivity, 5000u);
    LogoutUser(kA);
    // a MAC-bound user follows its computer from address to address
    const CDrvMac6 mac{{2, 0, 0, 0, 0, 9}};
    AddMacUser(mac, 4);
    EXPECT_TRUE(TryToAutoLoginByMAC(mac, kA));
    EXPECT_FALSE(TryToAutoLoginByMAC(mac, kA)); // nothing to do
    EXPECT_TRUE(TryToAutoLoginByMAC(mac, kB));
    EXPECT_EQ(LogonOrder(), (std::vector<uint32_t>{kB}));
    uint32_t at = 0;
    m_MacLogonIps.Find(mac, &at);
    EXPECT_EQ(at, kB);
    EXPECT_FALSE(TryToAutoLoginByMAC(mac, 0xFFFFFFFF));
    EXPECT_FALSE(TryToAutoLoginByMAC(CDrvMac6{{2, 0, 0, 0, 0, 8}}, kA)); // bound to nobody
}

TEST(LogonIps, AnUnboundMacIsAnsweredWithoutTheGlobalLockAndTheBindingsOfEachApplyHold) {
    CFakeEnv env;
    AddNewUser(4, 0, 0);
    const CDrvMac6 bound{{2, 0, 0, 0, 0, 9}}, other{{2, 0, 0, 0, 0, 8}};
    AddMacUser(bound, 4);
    EXPECT_FALSE(TryToAutoLoginByMAC(other, kA)); // reads the bindings afresh after the change
    // Another thread holds the global lock: an unbound MAC's frames do not wait for it.
    bool loggedOn = true;
    ASSERT_TRUE(AnsweredWhileTheLockIsHeld([&] { loggedOn = TryToAutoLoginByMAC(other, kA); }))
        << "the look-up of an unbound MAC waited for the global lock";
    EXPECT_FALSE(loggedOn);
    EXPECT_TRUE(LogonOrder().empty());

    // The bindings of each apply: a MAC bound again logs on, one unbound no longer does.
    ClearMacUsers();
    AddMacUser(other, 4);
    EXPECT_FALSE(TryToAutoLoginByMAC(bound, kA)) << "unbound by the new table";
    EXPECT_TRUE(LogonOrder().empty());
    EXPECT_TRUE(TryToAutoLoginByMAC(other, kB)) << "bound by the new table";
    EXPECT_EQ(LogonOrder(), (std::vector<uint32_t>{kB}));
    ClearMacUsers();
    AddMacUser(bound, 4);
    EXPECT_TRUE(TryToAutoLoginByMAC(bound, kA)) << "bound again";
}

TEST(LogonIps, IdleLogonsEndAcrossTheTickWrap) {
    CFakeEnv env;
    AddNewUser(1, 0, 0);
    AddNewUser(2, 0, 0);
    AddNewUser(3, 0, 0);
    SetIdleTimeout(1, 60000);
    SetIdleTimeout(3, 0);
    env.m_Tick = 0xFFFFF000; // 4096 ms before the wrap
    Login(1, kA);
    Login(2, kB); // no time-out: never idle
    Login(3, 0x0A000004);
    env.m_Tick = 0xFFFFF000 + 1; // 1 ms after the last activity
    AutoLogoutUsers();
    EXPECT_EQ(LogonOrder(), (std::vector<uint32_t>{kA, kB}));
    env.m_Tick = 0xFFFFF000u + 60000u; // wrapped: 60,000 ms idle, not more
    AutoLogoutUsers();
    EXPECT_EQ(LogonOrder().size(), 2u);
    EXPECT_EQ(UserIdActivity(1), 1); // activity postpones it
    env.m_Tick += 60001;
    AutoLogoutUsers();
    EXPECT_EQ(LogonOrder(), (std::vector<uint32_t>{kB}));
    uint32_t logons = 9, active = 9;
    double bandwidth = 0;
    GetServerStatistics(&logons, &active, &bandwidth);
    EXPECT_EQ(logons, 1u);
    EXPECT_EQ(active, 1u);
    EXPECT_EQ(bandwidth, 32.0);
}

TEST(LogonIps, TheGatewaysOwnAddressesLendTheirActivity) {
    CFakeEnv env;
    AddNewUser(1, 0, 0);
    SetIdleTimeout(1, 1000);
    env.m_Adapters = {0x0A4D0101};
    Login(1, kZtGatewayItself);
    Login(1, 0x0A4D0101);
    env.m_Tick += 900;
    TryToAutoLoginByIp(0x0A4D0101); // traffic at the adapter's address
    env.m_Tick += 900;              // 1800 ms since 127.0.0.1's own activity
    AutoLogoutUsers();
    EXPECT_EQ(GetLoggedOnUserByIp(kZtGatewayItself), 1);
}

// The look-up answers from the snapshot as the locked tables would, after
// every kind of change: logons by the portal and by fixed address, an
// address changing owner, logouts, a new set of fixed addresses (an apply)
// and a MAC logon. Only an address with a fixed user and no logon walks
// the fixed addresses.
TEST(LogonIps, TheLookUpFollowsEveryChangeOfTheLogons) {
    CFakeEnv env;
    for (int32_t u = 1; u <= 4; ++u)
        AddNewUser(u, 0, 0);
    constexpr uint32_t kC = 0x0A000004, kD = 0x0A000005;
    const CDrvMac6 mac{{2, 0, 0, 0, 0, 9}};
    AddMacUser(mac, 3);
    struct Step {
        const char* m_What;
        std::function<void()> m_Do;
        std::vector<int32_t> m_Users; // at kA, kB, kC, kD afterwards
        int32_t m_Walks;              // of the fixed addresses by the four look-ups
    } steps[] = {
        {"a fixed address logs on", [&] { env.m_Fixed[kA] = 4; }, {4, -1, -1, -1}, 1},
        {"logged on: kept", [] {}, {4, -1, -1, -1}, 0},
        {"a portal logon", [] { Login(1, kB); }, {4, 1, -1, -1}, 0},
        {"the address changes owner", [] { Login(2, kB); }, {4, 2, -1, -1}, 0},
        {"a logout at a fixed address", [] { LogoutUser(kA); }, {4, 2, -1, -1}, 1},
        {"an apply moves the fixed address",
         [&] {
             env.m_Fixed = {{kC, 1}};
         },
         {4, 2, 1, -1},
         1},
        {"the old one logged out", [] { LogoutUser(kA); }, {-1, 2, 1, -1}, 0},
        {"a MAC logon", [&] { TryToAutoLoginByMAC(mac, kD); }, {-1, 2, 1, 3}, 0},
        {"the MAC moves", [&] { TryToAutoLoginByMAC(mac, kA); }, {3, 2, 1, -1}, 0},
        {"a user's logons end", [] { LogoutUserById(1); }, {3, 2, 1, -1}, 1},
        {"an apply without fixed addresses",
         [&] {
             env.m_Fixed.clear();
             RemoveUser(3);
         },
         {-1, 2, 1, -1},
         0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.m_What);
        step.m_Do();
        env.m_FixedWalks = 0;
        std::vector<int32_t> users;
        for (uint32_t ip : {kA, kB, kC, kD})
            users.push_back(TryToAutoLoginByIp(ip));
        EXPECT_EQ(users, step.m_Users);
        EXPECT_EQ(env.m_FixedWalks, step.m_Walks);
        for (size_t i = 0; i < 4; ++i) // the locked table agrees
            EXPECT_EQ(GetLoggedOnUserByIp(std::array<uint32_t, 4>{kA, kB, kC, kD}[i]), users[i]);
    }
}

// The activity a look-up records reaches the logon that idle logout reads.
TEST(LogonIps, LookUpsKeepALogonAliveAndItsIdleNeighbourEnds) {
    CFakeEnv env;
    AddNewUser(1, 0, 0);
    AddNewUser(2, 0, 0);
    SetIdleTimeout(1, 1000);
    SetIdleTimeout(2, 1000);
    Login(1, kA);
    Login(2, kB);
    for (int i = 0; i < 4; ++i) {
        env.m_Tick += 600;
        EXPECT_EQ(TryToAutoLoginByIp(kA), 1);
        AutoLogoutUsers();
    }
    EXPECT_EQ(LogonOrder(), (std::vector<uint32_t>{kA}));
    EXPECT_EQ(uint32_t(m_LogonIpsList.GetHead()->m_LastActivity), env.m_Tick);
    env.m_Tick += 1001;
    AutoLogoutUsers();
    EXPECT_TRUE(LogonOrder().empty());
    // An address taken over: the new owner's logon starts with its own activity.
    Login(1, kA);
    EXPECT_EQ(TryToAutoLoginByIp(kA), 1);
    env.m_Tick += 500;
    Login(2, kA);
    EXPECT_EQ(uint32_t(m_LogonIpsList.GetHead()->m_LastActivity), env.m_Tick);
}

// A bound MAC whose user is in place at the address, a logged-on address and
// an address of no fixed user are answered while another thread holds the
// global lock; a change waits for it and the next frame is answered again.
TEST(LogonIps, ALogonInPlaceIsAnsweredWithoutTheGlobalLock) {
    CFakeEnv env;
    AddNewUser(4, 0, 0);
    AddNewUser(5, 0, 0);
    const CDrvMac6 mac{{2, 0, 0, 0, 0, 9}};
    AddMacUser(mac, 4);
    ASSERT_TRUE(TryToAutoLoginByMAC(mac, kA));
    bool again = true;
    int32_t atA = -1, atB = 0;
    EXPECT_TRUE(AnsweredWhileTheLockIsHeld([&] {
        again = TryToAutoLoginByMAC(mac, kA);
        atA = TryToAutoLoginByIp(kA);
        atB = TryToAutoLoginByIp(kB);
    })) << "a look-up that changes nothing waited for the global lock";
    EXPECT_FALSE(again);
    EXPECT_EQ(atA, 4);
    EXPECT_EQ(atB, -1);
    // Another user takes the address over at the portal: the MAC's frame logs its user on again.
    Login(5, kA);
    EXPECT_TRUE(TryToAutoLoginByMAC(mac, kA));
    EXPECT_EQ(GetLoggedOnUserByIp(kA), 4);
    EXPECT_TRUE(AnsweredWhileTheLockIsHeld([&] { again = TryToAutoLoginByMAC(mac, kA); }));
    EXPECT_FALSE(again);
    // Logged out at idle: the next frame logs on again.
    LogoutUser(kA);
    EXPECT_TRUE(TryToAutoLoginByMAC(mac, kA));
}

} // namespace
