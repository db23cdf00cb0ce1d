#pragma once
// A scratch web site and an in-memory stand-in of the user accounts for the
// web server's tests, a request runner over the request handler, and the
// key set a test program's servers share.

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <utime.h>

#include "service/web/WebRequest.h"
#include "service/web/WebUsers.h"
#include "tests/support/ScratchFolder.h"

class CFakeUsers : public IZwWebUsers {
public:
    struct SUser {
        std::string m_Password;
        int32_t m_Id;
    };
    std::map<std::string, SUser> m_Users{{"alice", {"secret", 7}}, {"<b>eve</b>", {"pw", 9}}};
    std::map<uint32_t, int32_t> m_Logons;
    int m_nLoginCalls = 0;
    // The server's connection threads call in while the test reads: both
    // go through the lock (the handler tests read the fields directly).
    std::recursive_mutex m_Lock;
    int32_t LogonOf(uint32_t ip) {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        auto it = m_Logons.find(ip);
        return it == m_Logons.end() ? -1 : it->second;
    }
    void ClearLogons() {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        m_Logons.clear();
    }

    int32_t AutoLoginByIp(uint32_t ip) override {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        auto it = m_Logons.find(ip);
        return it == m_Logons.end() ? -1 : it->second;
    }
    std::string UserName(int32_t id) override {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        for (auto& [name, u] : m_Users)
            if (u.m_Id == id)
                return name;
        return "Unknown user Id=" + std::to_string(id);
    }
    int32_t TryToLogin(const std::string& login, const std::string& password, uint32_t ip, bool,
                       std::string* reason, const SZwConnKey&) override {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        m_nLoginCalls++;
        auto it = m_Users.find(login);
        if (it == m_Users.end() || it->second.m_Password != password) {
            *reason = "bad password";
            return -1;
        }
        m_Logons[ip] = it->second.m_Id;
        return it->second.m_Id;
    }
    bool TryToLogoutUser(uint32_t ip, const SZwConnKey&) override {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        return m_Logons.erase(ip) > 0;
    }
    int32_t LoggedOnUserByIp(uint32_t ip) override { return LogonOf(ip); }
    void ServerStatistics(uint32_t* logons, uint32_t* active, double* bandwidth) override {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        *logons = uint32_t(m_Logons.size());
        *active = *logons;
        *bandwidth = 0;
    }
    std::vector<SZwLogonRow> LogonRows() override {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        std::vector<SZwLogonRow> rows;
        for (auto& [ip, id] : m_Logons)
            rows.push_back({UserName(id), ip, id, 3725});
        return rows;
    }
    std::vector<SZwLogonRow> VpnMemberRows() override {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        return m_VpnMembers;
    }
    std::vector<SZwLogonRow> m_VpnMembers;
    bool Balance(int32_t, double* balance, double* minimum) override {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        *balance = 12.5;
        *minimum = 1;
        return true;
    }
};

// The site: html/ with pages, a 1000-byte file, a folder, status pages.
class CWebSite {
public:
    CWebSite() : m_Dir(CScratchFolder::eNone, "zt-web") {
        Write("index.html", "<html>start {USER}{SERVERNAME}</html>");
        std::string thousand;
        for (int i = 0; i < 1000; i++)
            thousand += char('0' + i % 10);
        Write("k.bin", thousand);
        Write("404.html", "not here");
        Write("401.html", "who are you");
        Write("301.html", "moved to {LOCATION}");
        Write("501.html", "not done");
        Write("412.html", "precondition");
        Write("Login.html", "login as {DefaultLogin}");
        Write("LoginFailed.html", "failed for {DefaultLogin}");
        Write("LoginSuccess.html",
              "<a href=\"{LoginSuccessGoToUrl}\">{LoginSuccessJumpToSiteName}</a> {USER} "
              "{BALANCE}");
        Write("LogoutSuccess.html", "bye");
        Write("LogoutFailed.html", "not logged on");
        Write("docs/readme.txt", "read me");
    }
    void Write(const std::string& rel, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(m_Dir.File(rel)).parent_path());
        std::ofstream(m_Dir.File(rel), std::ios::binary) << text;
    }
    void SetTime(const std::string& rel, int64_t t) {
        utimbuf b{time_t(t), time_t(t)};
        ::utime(m_Dir.File(rel).c_str(), &b);
    }
    std::string Root() const { return m_Dir.Path(); }
    CScratchFolder m_Dir;
};

struct SReply {
    bool m_Ok = false;
    std::string m_Head, m_Body;
    std::string m_FilePath;
    int64_t m_FileOffset = 0, m_FileCount = 0;
    int m_Status = 0;
    bool Has(const std::string& line) const { return m_Head.find(line) != std::string::npos; }
};

inline SReply RunRequest(CZwRequestHandler& h, std::string request) {
    SReply r;
    SZwWebAnswer a;
    r.m_Ok = h.ParseRequest(request, &a);
    size_t e = a.m_Send.find("\r\n\r\n");
    r.m_Head = a.m_Send.substr(0, e == std::string::npos ? a.m_Send.size() : e + 4);
    r.m_Body = e == std::string::npos ? "" : a.m_Send.substr(e + 4);
    r.m_FilePath = a.m_FilePath;
    r.m_FileOffset = a.m_FileOffset;
    r.m_FileCount = a.m_FileCount;
    if (r.m_Head.size() > 12)
        r.m_Status = std::atoi(r.m_Head.c_str() + 9);
    return r;
}

// One key set for a whole test program: a server started without one would
// generate its own in the background for every test, and a generation is
// slow under the sanitizers.
inline CVpnRsaKeys* ZwTestPortalKeys() {
    static CVpnRsaKeys* keys = [] {
        auto* k = new CVpnRsaKeys;
        if (!GenerateRsaKeyPair(*k, nullptr))
            std::abort();
        return k;
    }();
    return keys;
}
