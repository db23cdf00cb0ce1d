#include "service/web/WebUsers.h"

#include "foundation/core/QelGlobalNamedLock.h"
#include "foundation/net/QelSocket.h"
#include "foundation/net/ZTNotify.h"
#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"
#include "service/config/Config.h"

int32_t CZwAccountsUsers::AutoLoginByIp(uint32_t ip) {
    CQelGlobalHold lock("CMyHttpConn::ParseRequest()");
    return TryToAutoLoginByIp(ip);
}

std::string CZwAccountsUsers::UserName(int32_t id) {
    CQelGlobalHold lock("CMyHttpConn::ParseRequest() - 2");
    return std::string(GetUserName(id).View());
}

int32_t CZwAccountsUsers::TryToLogin(const std::string& login, const std::string& password, uint32_t ip,
                                     bool secure, std::string* reason, const SZwConnKey& conn) {
    CQelGlobalHold lock("CMyHttpConn::ParseRequest()");
    char error[kZtLogonErrorSize] = {};
    int32_t id = -1;
    id = ::TryToLogin(CQelString(login.c_str(), int32_t(login.size())),
                      CQelString(password.c_str(), int32_t(password.size())), ip, &id, secure, error);
    if (reason)
        *reason = error;
    if (id != -1)
        KeepConnection(conn);
    return id;
}

bool CZwAccountsUsers::TryToLogoutUser(uint32_t ip, const SZwConnKey& conn) {
    CQelGlobalHold lock("CMyHttpConn::ParseRequest()");
    bool done = ::TryToLogoutUser(ip);
    if (done)
        KeepConnection(conn);
    return done;
}

int32_t CZwAccountsUsers::LoggedOnUserByIp(uint32_t ip) {
    CQelGlobalHold lock("CMyHttpConn::ParseRequest()");
    return GetLoggedOnUserByIp(ip);
}

void CZwAccountsUsers::ServerStatistics(uint32_t* logons, uint32_t* active, double* bandwidth) {
    CQelGlobalHold lock("CMyHttpConn::ParseRequest()");
    GetServerStatistics(logons, active, bandwidth);
}

bool CZwAccountsUsers::Balance(int32_t id, double* balance, double* minimum) {
    CQelGlobalHold lock("CMyHttpConn::ParseRequest()");
    return GetBalance(id, balance, minimum);
}

std::vector<SZwLogonRow> CZwAccountsUsers::LogonRows() {
    CQelGlobalHold lock("CMyHttpConn::ParseRequest()");
    std::vector<SZwLogonRow> rows;
    const uint32_t now = ZtLogonEnv().TickCount();
    for (CLogonIp* logon = m_LogonIpsList.GetHead(); logon; logon = m_LogonIpsList.GetNext(logon)) {
        SZwLogonRow r;
        r.m_Name = std::string(GetUserName(logon->m_UserId).View());
        r.m_Ip = logon->m_Ip;
        r.m_Id = logon->m_UserId;
        r.m_IdleSeconds = int64_t(uint32_t(now - logon->m_LastActivity) / 1000);
        rows.push_back(r);
    }
    return rows;
}

IZwWebUsers& ZwAccountsUsers() {
    static CZwAccountsUsers users;
    return users;
}

bool CZwAccountsUsers::TryToLogoutUserIf(uint32_t ip, int32_t id, const SZwConnKey& conn) {
    // one hold: the user cannot change between the test and the logout
    CQelGlobalHold lock("CMyHttpConn::~CMyHttpConn()");
    return GetLoggedOnUserByIp(ip) == id && TryToLogoutUser(ip, conn);
}

bool CZwAccountsUsers::AddBalance(int32_t id, double amount) {
    CQelGlobalHold lock("CCtrlPipeReader::ProcessLine()");
    bool added = ::AddBalance(id, amount);
    PostZTNotify(32, CQelString());
    return added;
}
