#pragma once
// What the web server asks of the user accounts: the user at an address, the
// portal's logon and logout, the statistics page's figures. The service
// installs the accounts subsystem behind it (ZwAccountsUsers, which takes the
// global lock around each call); tests install their own.

#include <cstdint>
#include <string>
#include <vector>

// The web connection that carries a logon or logout, as the client sees it.
struct SZwConnKey {
    uint32_t m_ClientIp = 0;
    uint16_t m_ClientPort = 0;
    uint32_t m_ServerIp = 0;
    uint16_t m_ServerPort = 0;
};

// One logon of the statistics page's list.
struct SZwLogonRow {
    std::string m_Name;
    uint32_t m_Ip = 0;
    int32_t m_Id = -1;
    int64_t m_IdleSeconds = 0;
};

class IZwWebUsers {
public:
    virtual ~IZwWebUsers() = default;
    // The user logged on at the address (logging a fixed-address user on first), or -1.
    virtual int32_t AutoLoginByIp(uint32_t ip) = 0;
    virtual std::string UserName(int32_t id) = 0;
    // The user id when the login is accepted and recorded for the address, else -1 (*reason says why).
    // conn is the web connection that carries the request: it must outlive
    // the change of its address's user.
    virtual int32_t TryToLogin(const std::string& login, const std::string& password, uint32_t ip,
                               bool secure, std::string* reason, const SZwConnKey& conn) = 0;
    virtual bool TryToLogoutUser(uint32_t ip, const SZwConnKey& conn) = 0;
    virtual int32_t LoggedOnUserByIp(uint32_t ip) = 0;
    virtual void ServerStatistics(uint32_t* logons, uint32_t* active, double* bandwidth) = 0;
    virtual bool Balance(int32_t id, double* balance, double* minimum) = 0;
    virtual std::vector<SZwLogonRow> LogonRows() { return {}; }
    // The VPN members this gateway's client knows (name, VPN address, id);
    // none without a VPN.
    virtual std::vector<SZwLogonRow> VpnMemberRows() { return {}; }
    // Logs the address out only while the user id is the one logged on there.
    virtual bool TryToLogoutUserIf(uint32_t ip, int32_t id, const SZwConnKey& conn) {
        return LoggedOnUserByIp(ip) == id && TryToLogoutUser(ip, conn);
    }
    // Adds the amount to the user's balance (a CGI program's control
    // channel); false without an account or below the minimum.
    virtual bool AddBalance(int32_t /*id*/, double /*amount*/) { return false; }
};

// The accounts subsystem's logon table and balances, under the global lock.
// A logon or logout that changes the address's user calls KeepConnection
// under the same hold, for the firewall to keep the portal's own connection
// (which the change would otherwise close); the service installs a class
// that does so, the base does nothing.
class CZwAccountsUsers : public IZwWebUsers {
public:
    int32_t AutoLoginByIp(uint32_t ip) override;
    std::string UserName(int32_t id) override;
    int32_t TryToLogin(const std::string& login, const std::string& password, uint32_t ip, bool secure,
                       std::string* reason, const SZwConnKey& conn) override;
    bool TryToLogoutUser(uint32_t ip, const SZwConnKey& conn) override;
    int32_t LoggedOnUserByIp(uint32_t ip) override;
    void ServerStatistics(uint32_t* logons, uint32_t* active, double* bandwidth) override;
    bool Balance(int32_t id, double* balance, double* minimum) override;
    std::vector<SZwLogonRow> LogonRows() override;
    bool TryToLogoutUserIf(uint32_t ip, int32_t id, const SZwConnKey& conn) override;
    virtual void KeepConnection(const SZwConnKey&) {}
    // Posts notification 32 after every attempt.
    bool AddBalance(int32_t id, double amount) override;
};
