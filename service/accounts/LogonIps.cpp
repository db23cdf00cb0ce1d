#include "service/accounts/LogonIps.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <unordered_set>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "service/accounts/UserAccounts.h"

CQelUnivHash_New<uint32_t, CLogonIp*> m_LogonIps{16};
CQelDList<CLogonIp> m_LogonIpsList;
CQelUnivHash_New_KeyIsClass<CDrvMac6, int32_t> m_MacUserIds{16};
CQelUnivHash_New_KeyIsClass<CDrvMac6, uint32_t> m_MacLogonIps{16};

namespace {
constexpr uint32_t kActiveMs = 300000;
constexpr uint32_t kBroadcast = 0xFFFFFFFF;

IZtLogonEnv g_DefaultEnv;
std::atomic<IZtLogonEnv*> g_pEnv{&g_DefaultEnv};

void SetError(char* error, const CQelString& text) {
    if (error)
        std::snprintf(error, kZtLogonErrorSize, "%s", text.CStr());
}

// The bound MACs as the packet threads read them without the global lock:
// a copy of the binding table's keys, made again on the first look-up
// after the table changed (every change bumps the table's version under
// the lock). A MAC bound to no user makes no log-on, so its frames need
// neither the lock nor the tables.
struct CMacSnapshot {
    uint64_t m_Version = 0;
    std::unordered_set<uint64_t> m_Macs;
};
std::atomic<uint64_t> g_MacTableVersion{1};
std::atomic<std::shared_ptr<const CMacSnapshot>> g_pMacSnapshot;

uint64_t MacKey(const CDrvMac6& mac) {
    uint64_t key = 0;
    for (uint8_t b : mac.m_Mac)
        key = key << 8 | b;
    return key;
}

// With the global lock held: the snapshot of the table as it is now.
void RefreshMacSnapshot() {
    const uint64_t version = g_MacTableVersion.load(std::memory_order_acquire);
    std::shared_ptr<const CMacSnapshot> now = g_pMacSnapshot.load(std::memory_order_acquire);
    if (now && now->m_Version == version)
        return;
    try {
        auto fresh = std::make_shared<CMacSnapshot>();
        fresh->m_Version = version;
        for (auto it = m_MacUserIds.Begin(); it.IsValid(); ++it)
            fresh->m_Macs.insert(MacKey(it.Key()));
        g_pMacSnapshot.store(std::move(fresh), std::memory_order_release);
    } catch (...) {
        // without a snapshot every look-up takes the locked way
    }
}

// Whether the MAC is surely bound to no user, read without the lock.
bool SurelyUnbound(const CDrvMac6& mac) {
    std::shared_ptr<const CMacSnapshot> snap = g_pMacSnapshot.load(std::memory_order_acquire);
    return snap && snap->m_Version == g_MacTableVersion.load(std::memory_order_acquire) &&
           !snap->m_Macs.count(MacKey(mac));
}

CLogonIp* Logon(uint32_t ip) {
    CLogonIp* logon = nullptr;
    return m_LogonIps.Find(ip, &logon) == 0 ? logon : nullptr;
}
} // namespace

void IZtLogonEnv::LoginLogout(uint32_t, int32_t) {}
int32_t IZtLogonEnv::CheckUserLogin(const CQelString&, const CQelString&, uint32_t, int32_t*, bool,
                                    char* error) {
    SetError(error, "no configuration");
    return -1;
}
int32_t IZtLogonEnv::FindUserByFixedIp(uint32_t) {
    return -1;
}
void IZtLogonEnv::UncacheFixedIp(uint32_t, bool) {}
std::vector<uint32_t> IZtLogonEnv::AdapterAddresses() {
    return {};
}
uint32_t IZtLogonEnv::TickCount() {
    return PlatformTickCount();
}
int64_t IZtLogonEnv::TimeNow() {
    return PlatformTimeNow();
}

void ZtSetLogonEnv(IZtLogonEnv* env) {
    g_pEnv.store(env ? env : &g_DefaultEnv);
}

IZtLogonEnv& ZtLogonEnv() {
    return *g_pEnv.load();
}

bool LoginUser(int32_t userId, uint32_t ip, int64_t logonTime, uint32_t lastActivity, char* error) {
    if (ip == 0) {
        SetError(error, CQelString::Format("error: IP=%I", ip));
        return false;
    }
    CQelWin32Locker locker(g_QelGlobalLock, "LoginUser()");
    locker.Lock(-1);
    IZtLogonEnv& env = ZtLogonEnv();
    bool result = false;
    const CUserAccount* account = FindUserAccount(userId);
    if (!account) {
        SetError(error, "account is not found in the memory");
    } else if (account->m_MinimumBalance > account->m_Balance) {
        SetError(error, CQelString::Format("Balance = %.2lf  <  MinBalance = %.2lf", account->m_Balance,
                                           account->m_MinimumBalance));
    } else {
        CLogonIp* logon = nullptr;
        if (m_LogonIps.Remove(ip, &logon) == 0 && logon) {
            // the address changes owner: the record is reused
            env.LoginLogout(ip, -1);
            CQelDList<CLogonIp>::Unlink(logon);
        } else {
            logon = new (std::nothrow) CLogonIp;
        }
        if (!logon) {
            SetError(error, "allocation error");
        } else {
            logon->m_UserId = userId;
            logon->m_Ip = ip;
            logon->m_LogonTime = logonTime;
            logon->m_LastActivity = lastActivity;
            const int32_t added = m_LogonIps.Add(ip, logon);
            if (added != 0) {
                SetError(error,
                         CQelString::Format("Ip(%I) --> logon ip data  map add failed, error number = %d", ip,
                                            added));
                delete logon;
            } else {
                env.LoginLogout(ip, userId);
                m_LogonIpsList.AddTail(logon);
                result = true;
            }
        }
    }
    locker.UnLock();
    return result;
}

bool LogoutUser(uint32_t ip) {
    CQelWin32Locker locker(g_QelGlobalLock, "LogoutUser()");
    locker.Lock(-1);
    CLogonIp* logon = nullptr;
    const bool found = m_LogonIps.Remove(ip, &logon) == 0;
    if (found) {
        ZtLogonEnv().LoginLogout(ip, -1);
        if (logon) {
            CQelDList<CLogonIp>::Unlink(logon);
            delete logon;
        }
    }
    locker.UnLock();
    return found;
}

void LogoutUserById(int32_t userId) {
    CQelWin32Locker locker(g_QelGlobalLock, "LogoutUserById()");
    locker.Lock(-1);
    for (CLogonIp* logon = m_LogonIpsList.GetHead(); logon;) {
        CLogonIp* next = m_LogonIpsList.GetNext(logon);
        if (logon->m_UserId == userId)
            LogoutUser(logon->m_Ip);
        logon = next;
    }
    locker.UnLock();
}

bool TryToLogoutUser(uint32_t ip) {
    CQelWin32Locker locker(g_QelGlobalLock, "TryToLogoutUser()");
    locker.Lock(-1);
    const bool result = LogoutUser(ip);
    if (result && ip == kZtGatewayItself)
        for (uint32_t own : ZtLogonEnv().AdapterAddresses())
            LogoutUser(own);
    locker.UnLock();
    return result;
}

int32_t TryToLogin(const CQelString& login, const CQelString& password, uint32_t ip, int32_t* userIdOut,
                   bool secure, char* error) {
    CQelWin32Locker locker(g_QelGlobalLock, "TryToLogin()");
    locker.Lock(-1);
    IZtLogonEnv& env = ZtLogonEnv();
    int32_t userId = env.CheckUserLogin(login, password, ip, userIdOut, secure, error);
    if (userId != -1) {
        if (!LoginUser(userId, ip, env.TimeNow(), env.TickCount(), error)) {
            userId = -1;
        } else {
            env.UncacheFixedIp(ip, false);
            if (ip == kZtGatewayItself)
                for (uint32_t own : env.AdapterAddresses()) {
                    if (own == 0 ||
                        env.CheckUserLogin(login, password, own, nullptr, secure, nullptr) != userId)
                        continue;
                    if (LoginUser(userId, own, env.TimeNow(), env.TickCount(), nullptr))
                        env.UncacheFixedIp(own, false);
                }
        }
    }
    locker.UnLock();
    return userId;
}

int32_t TryToAutoLoginByIp(uint32_t ip) {
    IZtLogonEnv& env = ZtLogonEnv();
    if (CLogonIp* logon = Logon(ip)) {
        logon->m_LastActivity = env.TickCount();
        return logon->m_UserId;
    }
    const int32_t userId = env.FindUserByFixedIp(ip);
    if (userId == -1 || !LoginUser(userId, ip, env.TimeNow(), env.TickCount(), nullptr))
        return -1;
    LogPrintf(nullptr, "Autologon user(Id=%d), Ip=%I\n", userId, ip);
    return userId;
}

bool TryToAutoLoginByMAC(const CDrvMac6& mac, uint32_t ip) {
    if (SurelyUnbound(mac))
        return false;
    CQelWin32Locker locker(g_QelGlobalLock, "TryToAutoLoginByMAC()");
    locker.Lock(-1);
    RefreshMacSnapshot();
    IZtLogonEnv& env = ZtLogonEnv();
    bool result = false;
    uint32_t previous = 0;
    m_MacLogonIps.Find(mac, &previous);
    int32_t userId = -1;
    if (m_MacUserIds.Find(mac, &userId) == 0) {
        const CLogonIp* there = previous ? Logon(previous) : nullptr;
        if (!(previous == ip && there && there->m_UserId == userId)) {
            if (previous != 0) {
                if (there && there->m_UserId == userId) {
                    LogPrintf(nullptr, "TryToAutoLoginByMAC(): logout IP=%I, Id=%d\n", previous, userId);
                    LogoutUser(previous);
                }
                if (uint32_t* entry = m_MacLogonIps.Lookup(mac))
                    *entry = 0;
            }
            if (userId != -1 && ip != 0 && ip != kBroadcast &&
                LoginUser(userId, ip, env.TimeNow(), env.TickCount(), nullptr)) {
                // logged only once it succeeded: a refused user's datagrams make no line each
                LogPrintf(nullptr, "TryToAutoLoginByMAC(): login IP=%I, Id=%d\n", ip, userId);
                if (uint32_t* entry = m_MacLogonIps.Lookup(mac))
                    *entry = ip;
                else
                    m_MacLogonIps.Add(mac, ip);
                if (CLogonIp* logon = Logon(ip))
                    logon->m_LastActivity = env.TickCount();
                result = true;
            }
        }
    }
    locker.UnLock();
    return result;
}

void AutoLogoutUsers() {
    CQelWin32Locker locker(g_QelGlobalLock, "AutoLogoutUsers()");
    locker.Lock(-1);
    IZtLogonEnv& env = ZtLogonEnv();
    const uint32_t now = env.TickCount();
    for (CLogonIp* logon = m_LogonIpsList.GetHead(); logon;) {
        CLogonIp* next = m_LogonIpsList.GetNext(logon);
        const CUserAccount* account = FindUserAccount(logon->m_UserId);
        const uint32_t timeout = account ? uint32_t(account->m_IdleTimeout) : 0;
        if (account && now - logon->m_LastActivity > timeout) {
            bool idle = true;
            if (logon->m_Ip == kZtGatewayItself) {
                // the gateway's own addresses lend their activity to its logon
                for (uint32_t own : env.AdapterAddresses()) {
                    const CLogonIp* mine = own ? Logon(own) : nullptr;
                    if (mine && mine->m_UserId == logon->m_UserId &&
                        now - mine->m_LastActivity < now - logon->m_LastActivity)
                        logon->m_LastActivity = mine->m_LastActivity;
                }
                idle = now - logon->m_LastActivity > timeout;
            }
            if (idle)
                LogoutUser(logon->m_Ip);
        }
        logon = next;
    }
    locker.UnLock();
}

int32_t UserIdActivity(int32_t userId) {
    CQelWin32Locker locker(g_QelGlobalLock, "UserIdActivity()");
    locker.Lock(-1);
    const uint32_t now = ZtLogonEnv().TickCount();
    int32_t count = 0;
    for (CLogonIp* logon = m_LogonIpsList.GetHead(); logon; logon = m_LogonIpsList.GetNext(logon))
        if (logon->m_UserId == userId) {
            logon->m_LastActivity = now;
            count++;
        }
    locker.UnLock();
    return count;
}

int32_t GetLoggedOnUserByIp(uint32_t ip) {
    CQelWin32Locker locker(g_QelGlobalLock, "GetLoggedOnUserByIp()");
    locker.Lock(-1);
    const CLogonIp* logon = Logon(ip);
    const int32_t userId = logon ? logon->m_UserId : -1;
    locker.UnLock();
    return userId;
}

void GetServerStatistics(uint32_t* logons, uint32_t* activeLogons, double* bandwidth) {
    CQelWin32Locker locker(g_QelGlobalLock, "GetServerStatistics()");
    locker.Lock(-1);
    const uint32_t now = ZtLogonEnv().TickCount();
    uint32_t all = 0, active = 0;
    for (CLogonIp* logon = m_LogonIpsList.GetHead(); logon; logon = m_LogonIpsList.GetNext(logon)) {
        all++;
        if (now - logon->m_LastActivity < kActiveMs)
            active++;
    }
    locker.UnLock();
    if (logons)
        *logons = all;
    if (activeLogons)
        *activeLogons = active;
    if (bandwidth)
        *bandwidth = 32.0;
}

void ClearMacUsers() {
    m_MacUserIds.RemoveAll();
    g_MacTableVersion.fetch_add(1, std::memory_order_acq_rel);
}

void AddMacUser(const CDrvMac6& mac, int32_t userId) {
    if (int32_t* entry = m_MacUserIds.Lookup(mac))
        *entry = userId;
    else
        m_MacUserIds.Add(mac, userId);
    g_MacTableVersion.fetch_add(1, std::memory_order_acq_rel);
}
