#pragma once
// The logons by address: which user is logged on at which IPv4 address (host
// order), made by the portal's password check, by a user's fixed address or
// MAC address, and ended by logout, by the user's balance, by idle time or
// when an adapter address goes. Every change is mirrored into the driver's
// address table for its fast path (IZtLogonEnv::LoginLogout, -1 removes).
// 127.0.0.1 stands for the gateway itself: a logon there extends to the
// gateway's own adapter addresses. Everything is guarded by the global lock.
//
// What the logons need of the rest of the service comes through
// IZtLogonEnv (the driver, the configuration's user checks, the adapter
// addresses, the clocks), installed at start; tests install their own.

#include <cstdint>
#include <vector>

#include "foundation/core/QelDList.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "service/config/DrvMac6.h"

struct CLogonIp : CQelDLink {
    int32_t m_UserId = 0;
    uint32_t m_Ip = 0;
    int64_t m_LogonTime = 0;     // seconds since 1970
    uint32_t m_LastActivity = 0; // tick count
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
// The caller holds the global lock.
int32_t TryToAutoLoginByIp(uint32_t ip);
bool TryToAutoLoginByMAC(const CDrvMac6& mac, uint32_t ip);
void AutoLogoutUsers();
int32_t UserIdActivity(int32_t userId);
int32_t GetLoggedOnUserByIp(uint32_t ip);
void GetServerStatistics(uint32_t* logons, uint32_t* activeLogons, double* bandwidth);
// The MAC binding table, emptied and refilled by every apply (global lock held).
void ClearMacUsers();
void AddMacUser(const CDrvMac6& mac, int32_t userId);
