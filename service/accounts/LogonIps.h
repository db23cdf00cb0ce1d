#pragma once
// The logons by address: which user is logged on at which IPv4 address (host
// order), made by the portal's password check, by a user's fixed address or
// MAC address, and ended by logout, by the user's balance, by idle time or
// when an adapter address goes. Every change is mirrored into the driver's
// address table for its fast path (IZtLogonEnv::LoginLogout, -1 removes).
// 127.0.0.1 stands for the gateway itself: a logon there extends to the
// gateway's own adapter addresses. The tables are guarded by the global lock;
// the packet threads' look-ups (TryToAutoLoginByIp, TryToAutoLoginByMAC) read
// published snapshots of them instead and take the lock only to log a user
// on or to follow a MAC to another address:
//  1. every change of the logons or of the MAC bindings bumps a version
//     under the lock; the first locked look-up after it makes the snapshot
//     again (an immutable table held by shared pointers, so that a reader
//     keeps what it took alive) and publishes it;
//  2. a reader uses a snapshot only while its version is the current one:
//     each thread keeps the last one it took and takes the published one
//     again (under a small lock of its own) only once the version moved
//     on; without a current one it takes the locked way, which makes it;
//  3. a logon's last activity is a cell the logon shares with its snapshot
//     entry: a look-up through the snapshot stores the tick there (relaxed)
//     and idle logout, the state report and the saved logons read it;
//  4. whether an address may be a user's fixed address comes from the
//     configuration's compiled addresses (IZtLogonEnv::MayBeFixedIp), read
//     without the lock.
//
// What the logons need of the rest of the service comes through
// IZtLogonEnv (the driver, the configuration's user checks, the adapter
// addresses, the clocks), installed at start; tests install their own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/core/QelDList.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "service/config/DrvMac6.h"

// A logon's last activity (tick count), in a cell that the logon's entries in
// the snapshots share: read and written like a number, the stores relaxed.
// Assigning another logon's activity copies its value, never its cell.
class CZtLogonActivity {
public:
    using Cell = std::atomic<uint32_t>;
    CZtLogonActivity() : m_pCell(std::make_shared<Cell>(0)) {}
    CZtLogonActivity(const CZtLogonActivity&) = delete;
    CZtLogonActivity& operator=(const CZtLogonActivity& other) { return *this = uint32_t(other); }
    CZtLogonActivity& operator=(uint32_t tick) {
        m_pCell->store(tick, std::memory_order_relaxed);
        return *this;
    }
    operator uint32_t() const { return m_pCell->load(std::memory_order_relaxed); }
    // The cell for the snapshots.
    const std::shared_ptr<Cell>& Shared() const { return m_pCell; }
    // A cell of its own from now on (the address changes owner: look-ups
    // through an older snapshot store into the old cell). Throws bad_alloc.
    void Renew(uint32_t tick) { m_pCell = std::make_shared<Cell>(tick); }

private:
    std::shared_ptr<Cell> m_pCell;
};

struct CLogonIp : CQelDLink {
    int32_t m_UserId = 0;
    uint32_t m_Ip = 0;
    int64_t m_LogonTime = 0;         // seconds since 1970
    CZtLogonActivity m_LastActivity; // tick count
};

class IZtLogonEnv {
public:
    virtual ~IZtLogonEnv() = default;
    // The driver's address table (userId -1 removes the address).
    virtual void LoginLogout(uint32_t ip, int32_t userId);
    // The configuration's password check: the user id or -1 (its reason in error).
    virtual int32_t CheckUserLogin(const CQelString& login, const CQelString& password, uint32_t ip,
                                   int32_t* userId, bool secure, char* error);
    virtual int32_t FindUserByFixedIp(uint32_t ip);
    // False only when surely no enabled user has the address among its fixed
    // addresses (FindUserByFixedIp would answer -1); called without the
    // global lock. True by default: every such look-up then takes the lock.
    virtual bool MayBeFixedIp(uint32_t ip);
    virtual void UncacheFixedIp(uint32_t ip, bool all);
    // The gateway's adapter addresses (0 for an adapter without one).
    virtual std::vector<uint32_t> AdapterAddresses();
    virtual uint32_t TickCount();
    virtual int64_t TimeNow();
};
void ZtSetLogonEnv(IZtLogonEnv* env);
IZtLogonEnv& ZtLogonEnv();

inline constexpr uint32_t kZtGatewayItself = 0x7F000001; // 127.0.0.1
inline constexpr int32_t kZtLogonErrorSize = 256;        // the callers' error buffers

extern CQelUnivHash_New<uint32_t, CLogonIp*> m_LogonIps;
extern CQelDList<CLogonIp> m_LogonIpsList;
extern CQelUnivHash_New_KeyIsClass<CDrvMac6, int32_t> m_MacUserIds;
extern CQelUnivHash_New_KeyIsClass<CDrvMac6, uint32_t> m_MacLogonIps;

// error: a buffer of kZtLogonErrorSize bytes for the reason of a refusal, or null.
bool LoginUser(int32_t userId, uint32_t ip, int64_t logonTime, uint32_t lastActivity, char* error);
bool LogoutUser(uint32_t ip);
void LogoutUserById(int32_t userId);
bool TryToLogoutUser(uint32_t ip);
int32_t TryToLogin(const CQelString& login, const CQelString& password, uint32_t ip, int32_t* userId,
                   bool secure, char* error);
// The user logged on at the address, its activity recorded; else the user
// whose fixed address it is, logged on now; -1 when none. Needs no lock: it
// answers from the snapshots, and takes the global lock only when the
// snapshot is out of date or the address may be a fixed address without a
// logon yet. Callers may hold the lock.
int32_t TryToAutoLoginByIp(uint32_t ip);
// Logs the user bound to the MAC on at the address (following it from the
// address it was at); true when it logged on. Needs no lock: a MAC bound to
// nobody, or one whose user is logged on at that address through it
// already, is answered (false) from the snapshots; every other case takes
// the global lock. Callers may hold the lock.
bool TryToAutoLoginByMAC(const CDrvMac6& mac, uint32_t ip);
void AutoLogoutUsers();
int32_t UserIdActivity(int32_t userId);
int32_t GetLoggedOnUserByIp(uint32_t ip);
void GetServerStatistics(uint32_t* logons, uint32_t* activeLogons, double* bandwidth);
// The MAC binding table, emptied and refilled by every apply (global lock held).
void ClearMacUsers();
void AddMacUser(const CDrvMac6& mac, int32_t userId);
