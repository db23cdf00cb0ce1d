#include "service/accounts/LogonIps.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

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

// A snapshot published for the readers without the global lock. The
// writer (global lock held) stores a new one; each reader thread keeps the
// last one it took and takes the published one again, under a small lock
// of its own, only once the table's version moved on, so that the look-ups
// of a quiet table write nothing shared. The thread's copy keeps what it
// reads alive.
template <class T> class CPublished {
public:
    // With the global lock held: publishes the table as fill(T&) makes it,
    // unless the published one is of the current version already. Without
    // memory for it the look-ups take the locked way until the next try.
    template <class Fill> void Refresh(const std::atomic<uint64_t>& version, Fill fill) {
        const uint64_t now = version.load(std::memory_order_acquire);
        std::shared_ptr<const T> published = Load();
        if (published && published->m_Version == now)
            return;
        try {
            auto fresh = std::make_shared<T>();
            fresh->m_Version = now;
            fill(*fresh);
            std::lock_guard<std::mutex> hold(m_Mutex);
            m_pSnapshot = std::move(fresh);
        } catch (...) {
        }
    }
    std::shared_ptr<const T> Load() const {
        std::lock_guard<std::mutex> hold(m_Mutex);
        return m_pSnapshot;
    }
    // The snapshot of the version now current, through the thread's copy;
    // null when none is published for it yet.
    const T* Current(const std::atomic<uint64_t>& version, std::shared_ptr<const T>& copy) const {
        const uint64_t now = version.load(std::memory_order_acquire);
        if (!copy || copy->m_Version != now) {
            copy = Load();
            if (!copy || copy->m_Version != now)
                return nullptr;
        }
        return copy.get();
    }

private:
    mutable std::mutex m_Mutex;
    std::shared_ptr<const T> m_pSnapshot;
};

// The bound MACs as the packet threads read them without the global lock:
// the binding table with, for each bound MAC, the address its user was
// logged on at through it (m_MacLogonIps), made again on the first locked
// look-up after either table changed (every change bumps the version
// under the lock). A MAC bound to no user makes no log-on, and one whose
// user is in place at the frame's address changes nothing, so neither
// needs the lock.
struct CMacSnapshot {
    struct SBinding {
        int32_t m_UserId = -1;
        uint32_t m_LogonIp = 0; // 0: none
    };
    uint64_t m_Version = 0;
    std::unordered_map<uint64_t, SBinding> m_Macs;
};
std::atomic<uint64_t> g_MacTableVersion{1};
CPublished<CMacSnapshot> g_MacSnapshot;
thread_local std::shared_ptr<const CMacSnapshot> t_pMacs;

// The logons by address as the look-ups read them without the global lock:
// sorted by address, each with the logon's activity cell.
struct CLogonSnapshot {
    struct SEntry {
        uint32_t m_Ip = 0;
        int32_t m_UserId = -1;
        std::shared_ptr<CZtLogonActivity::Cell> m_pActivity;
    };
    uint64_t m_Version = 0;
    std::vector<SEntry> m_ByIp;

    const SEntry* Find(uint32_t ip) const {
        auto it = std::lower_bound(m_ByIp.begin(), m_ByIp.end(), ip,
                                   [](const SEntry& e, uint32_t v) { return e.m_Ip < v; });
        return it != m_ByIp.end() && it->m_Ip == ip ? &*it : nullptr;
    }
};
std::atomic<uint64_t> g_LogonsVersion{1};
CPublished<CLogonSnapshot> g_LogonSnapshot;
thread_local std::shared_ptr<const CLogonSnapshot> t_pLogons;

uint64_t MacKey(const CDrvMac6& mac) {
    uint64_t key = 0;
    for (uint8_t b : mac.m_Mac)
        key = key << 8 | b;
    return key;
}

// With the global lock held, after a change of the tables.
void MacTablesChanged() {
    g_MacTableVersion.fetch_add(1, std::memory_order_acq_rel);
}
void LogonsChanged() {
    g_LogonsVersion.fetch_add(1, std::memory_order_acq_rel);
}

// With the global lock held: the snapshots of the tables as they are now.
void RefreshMacSnapshot() {
    g_MacSnapshot.Refresh(g_MacTableVersion, [](CMacSnapshot& fresh) {
        for (auto it = m_MacUserIds.Begin(); it.IsValid(); ++it) {
            CMacSnapshot::SBinding binding;
            binding.m_UserId = it.Value();
            m_MacLogonIps.Find(it.Key(), &binding.m_LogonIp);
            fresh.m_Macs.emplace(MacKey(it.Key()), binding);
        }
    });
}

void RefreshLogonSnapshot() {
    g_LogonSnapshot.Refresh(g_LogonsVersion, [](CLogonSnapshot& fresh) {
        fresh.m_ByIp.reserve(size_t(m_LogonIps.GetCount()));
        for (CLogonIp* l = m_LogonIpsList.GetHead(); l; l = m_LogonIpsList.GetNext(l))
            fresh.m_ByIp.push_back({l->m_Ip, l->m_UserId, l->m_LastActivity.Shared()});
        std::sort(
            fresh.m_ByIp.begin(), fresh.m_ByIp.end(),
            [](const CLogonSnapshot::SEntry& a, const CLogonSnapshot::SEntry& b) { return a.m_Ip < b.m_Ip; });
    });
}

// The published snapshots while they are current (null otherwise), read
// without the global lock; valid until the thread's next call.
const CMacSnapshot* CurrentMacs() {
    return g_MacSnapshot.Current(g_MacTableVersion, t_pMacs);
}
const CLogonSnapshot* CurrentLogons() {
    return g_LogonSnapshot.Current(g_LogonsVersion, t_pLogons);
}

// Whether the snapshots answer the MAC's frame at that address without a
// change: the MAC is bound to nobody, or its user is logged on at the
// address through it (the locked way's "nothing to do").
bool NothingToDoForMac(const CDrvMac6& mac, uint32_t ip) {
    const CMacSnapshot* macs = CurrentMacs();
    if (!macs)
        return false;
    auto it = macs->m_Macs.find(MacKey(mac));
    if (it == macs->m_Macs.end())
        return true;
    const CMacSnapshot::SBinding& b = it->second;
    if (b.m_LogonIp == 0 || b.m_LogonIp != ip)
        return false;
    const CLogonSnapshot* logons = CurrentLogons();
    if (!logons)
        return false;
    const CLogonSnapshot::SEntry* there = logons->Find(ip);
    // The bindings still current once the logons were: both held at once.
    return there && there->m_UserId == b.m_UserId &&
           g_MacTableVersion.load(std::memory_order_acquire) == macs->m_Version;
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
bool IZtLogonEnv::MayBeFixedIp(uint32_t) {
    return true;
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
            // the address changes owner: the record is reused, its activity
            // cell is not (an older snapshot's look-ups keep the old one)
            env.LoginLogout(ip, -1);
            CQelDList<CLogonIp>::Unlink(logon);
            LogonsChanged();
            try {
                logon->m_LastActivity.Renew(lastActivity);
            } catch (...) {
                delete logon;
                logon = nullptr;
            }
        } else {
            try {
                logon = new CLogonIp;
            } catch (...) {
                logon = nullptr;
            }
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
                LogonsChanged();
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
        LogonsChanged();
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
    if (const CLogonSnapshot* logons = CurrentLogons()) {
        if (const CLogonSnapshot::SEntry* there = logons->Find(ip)) {
            there->m_pActivity->store(env.TickCount(), std::memory_order_relaxed);
            return there->m_UserId;
        }
        if (!env.MayBeFixedIp(ip))
            return -1;
    }
    CQelWin32Locker locker(g_QelGlobalLock, "TryToAutoLoginByIp()");
    locker.Lock(-1);
    int32_t userId = -1;
    if (CLogonIp* logon = Logon(ip)) {
        logon->m_LastActivity = env.TickCount();
        userId = logon->m_UserId;
    } else {
        userId = env.MayBeFixedIp(ip) ? env.FindUserByFixedIp(ip) : -1;
        if (userId != -1 && LoginUser(userId, ip, env.TimeNow(), env.TickCount(), nullptr))
            LogPrintf(nullptr, "Autologon user(Id=%d), Ip=%I\n", userId, ip);
        else
            userId = -1;
    }
    RefreshLogonSnapshot();
    locker.UnLock();
    return userId;
}

bool TryToAutoLoginByMAC(const CDrvMac6& mac, uint32_t ip) {
    if (NothingToDoForMac(mac, ip))
        return false;
    CQelWin32Locker locker(g_QelGlobalLock, "TryToAutoLoginByMAC()");
    locker.Lock(-1);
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
                MacTablesChanged();
            }
            if (userId != -1 && ip != 0 && ip != kBroadcast &&
                LoginUser(userId, ip, env.TimeNow(), env.TickCount(), nullptr)) {
                // logged only once it succeeded: a refused user's datagrams make no line each
                LogPrintf(nullptr, "TryToAutoLoginByMAC(): login IP=%I, Id=%d\n", ip, userId);
                if (uint32_t* entry = m_MacLogonIps.Lookup(mac))
                    *entry = ip;
                else
                    m_MacLogonIps.Add(mac, ip);
                MacTablesChanged();
                if (CLogonIp* logon = Logon(ip))
                    logon->m_LastActivity = env.TickCount();
                result = true;
            }
        }
    }
    RefreshMacSnapshot();
    RefreshLogonSnapshot();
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
    MacTablesChanged();
}

void AddMacUser(const CDrvMac6& mac, int32_t userId) {
    if (int32_t* entry = m_MacUserIds.Lookup(mac))
        *entry = userId;
    else
        m_MacUserIds.Add(mac, userId);
    MacTablesChanged();
}
