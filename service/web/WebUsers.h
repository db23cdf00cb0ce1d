#pragma once
// What the web server asks of the user accounts: the user at an address, the
// portal's logon and logout, the statistics page's figures. The service
// installs the accounts subsystem behind it (ZwAccountsUsers, which takes the
// global lock around each call); tests install their own.

#include <cstdint>
#include <string>

class IZwWebUsers {
public:
    virtual ~IZwWebUsers() = default;
    // The user logged on at the address (logging a fixed-address user on first), or -1.
    virtual int32_t AutoLoginByIp(uint32_t ip) = 0;
    virtual std::string UserName(int32_t id) = 0;
    // The user id when the login is accepted and recorded for the address, else -1 (*reason says why).
    virtual int32_t TryToLogin(const std::string& login, const std::string& password, uint32_t ip,
                               bool secure, std::string* reason) = 0;
    virtual bool TryToLogoutUser(uint32_t ip) = 0;
    virtual int32_t LoggedOnUserByIp(uint32_t ip) = 0;
    virtual void ServerStatistics(uint32_t* logons, uint32_t* active, double* bandwidth) = 0;
    virtual bool Balance(int32_t id, double* balance, double* minimum) = 0;
};

// The accounts subsystem's logon table and balances, under the global lock.
IZwWebUsers& ZwAccountsUsers();
