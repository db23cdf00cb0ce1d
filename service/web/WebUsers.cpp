#include "service/web/WebUsers.h"

#include "foundation/core/QelGlobalNamedLock.h"
#include "foundation/core/QelWin32Locker.h"
#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"
#include "service/config/Config.h"

namespace {

class CAccountsUsers : public IZwWebUsers {
public:
    int32_t AutoLoginByIp(uint32_t ip) override {
        CQelWin32Locker lock(g_QelGlobalLock, "CMyHttpConn::ParseRequest()");
        lock.Lock(-1);
        return TryToAutoLoginByIp(ip);
    }
    std::string UserName(int32_t id) override {
        CQelWin32Locker lock(g_QelGlobalLock, "CMyHttpConn::ParseRequest() - 2");
        lock.Lock(-1);
        return std::string(GetUserName(id).View());
    }
    int32_t TryToLogin(const std::string& login, const std::string& password, uint32_t ip, bool secure,
                       std::string* reason) override {
        CQelWin32Locker lock(g_QelGlobalLock, "CMyHttpConn::ParseRequest()");
        lock.Lock(-1);
        char error[kZtLogonErrorSize] = {};
        int32_t id = -1;
        ::TryToLogin(CQelString(login.c_str(), int32_t(login.size())),
                     CQelString(password.c_str(), int32_t(password.size())), ip, &id, secure, error);
        if (reason)
            *reason = error;
        return id;
    }
    bool TryToLogoutUser(uint32_t ip) override {
        CQelWin32Locker lock(g_QelGlobalLock, "CMyHttpConn::ParseRequest()");
        lock.Lock(-1);
        return ::TryToLogoutUser(ip);
    }
    int32_t LoggedOnUserByIp(uint32_t ip) override {
        CQelWin32Locker lock(g_QelGlobalLock, "CMyHttpConn::ParseRequest()");
        lock.Lock(-1);
        return GetLoggedOnUserByIp(ip);
    }
    void ServerStatistics(uint32_t* logons, uint32_t* active, double* bandwidth) override {
        CQelWin32Locker lock(g_QelGlobalLock, "CMyHttpConn::ParseRequest()");
        lock.Lock(-1);
        GetServerStatistics(logons, active, bandwidth);
    }
    bool Balance(int32_t id, double* balance, double* minimum) override {
        CQelWin32Locker lock(g_QelGlobalLock, "CMyHttpConn::ParseRequest()");
        lock.Lock(-1);
        return GetBalance(id, balance, minimum);
    }
};

} // namespace

IZwWebUsers& ZwAccountsUsers() {
    static CAccountsUsers users;
    return users;
}
