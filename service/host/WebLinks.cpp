#include "service/host/WebLinks.h"

#include <algorithm>
#include <memory>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelGlobalNamedLock.h"
#include "foundation/net/QelSocket.h"
#include "service/config/EngineSwitches.h"
#include "service/guilink/commands/GuiCommandHooks.h"
#include "service/engine/core/FirewallParts.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/ip/PortalMark.h"
#include "service/vpn/VpnClientData.h"
#include "service/web/CgiHost.h"
#include "service/web/HttpServerWrapper.h"
#include "service/web/WebLogonGuard.h"
#include "service/web/WebPages.h"
#include "service/web/WebUsers.h"

namespace {

constexpr int32_t kWebPort = 10000;

bool ServesLocal(uint32_t local) {
    if ((local >> 24) == 127)
        return true;
    CQelGlobalHold lock("CMyHttpConn::Notify_Accepted()");
    const CMibII::NicInfo* nic = OwnNic(local);
    return nic && !nic->m_IsWan;
}

// The portal's connection survives the change of user it carries.
class CPortalUsers : public CZwAccountsUsers {
public:
    void KeepConnection(const SZwConnKey& c) override {
        SetSensitiveId(c.m_ClientIp, c.m_ClientPort, c.m_ServerIp, c.m_ServerPort, 0);
    }
    std::vector<SZwLogonRow> VpnMemberRows() override {
        CQelGlobalHold lock("CMyHttpConn::ParseRequest()");
        std::vector<SZwLogonRow> rows;
        for (const auto& [id, ip] : g_VpnPeers.m_IpById) {
            SZwLogonRow r;
            auto name = g_VpnPeers.m_NameById.find(id);
            if (name != g_VpnPeers.m_NameById.end())
                r.m_Name = std::string(name->second.View());
            r.m_Ip = ip;
            r.m_Id = id;
            rows.push_back(r);
        }
        return rows;
    }
};

class CWebServerPart : public IZeFirewallPart {
public:
    bool Start() override {
        SZwWebLimits limits;
        {
            CQelGlobalHold lock("CQelHttpServerWrapper::Start()");
            // a setting only lengthens its time-out
            limits.m_RequestWaitMs = std::max<int64_t>(Settings.m_HttpWebServerRequestWaitToMs, 45000);
            limits.m_ZeroDataSentMs = std::max<int64_t>(Settings.m_HttpWebServerZeroDataSentToMs, 120000);
            limits.m_CgiTimeOutMs = std::max<int64_t>(Settings.m_HttpWebServerCgiTimeOutMs, 300000);
            limits.m_Cgi.m_Account = std::string(Settings.m_CgiLogonUser.View());
            limits.m_Cgi.m_ControlPassword = std::string(Settings.m_HttpWebServerCgiControlPassword.View());
            limits.m_Cgi.m_CpuSeconds = Settings.m_CgiCpuLimit;
            limits.m_Cgi.m_MemoryBytes = int64_t(Settings.m_CgiMemoryLimitMb) << 20;
            limits.m_Cgi.m_OpenFiles = Settings.m_CgiOpenFilesLimit;
            limits.m_Cgi.m_RunMs = int64_t(Settings.m_CgiRunTimeLimit) * 1000;
            if (Settings.m_HttpWebServerAdminAdminContacts.Length() > 0)
                ZwSetAdminContacts(std::string(Settings.m_HttpWebServerAdminAdminContacts.View()));
        }
        limits.m_ServesLocal = ServesLocal;
        ZwEnsureCgiAccount(limits.m_Cgi.m_Account);
        SZwWebSite site;
        site.m_Root = std::string(CQelFile::GetExeDirectory().View());
        while (!site.m_Root.empty() && site.m_Root.back() == '/')
            site.m_Root.pop_back();
        site.m_Root += "/html";
        site.m_StartPage = "/index.html";
        return m_Wrapper.Start(site, kWebPort, {0}, limits, &m_Users, &CZwLogonGuard::Portal()) == 1 &&
               CQelHttpServerWrapper::IsRunning();
    }
    void Stop() override { m_Wrapper.Shutdown(); }

private:
    CPortalUsers m_Users;
    CQelHttpServerWrapper m_Wrapper;
};

// The GUI command that sends a message to users' clients reaches the web
// server through this hook.
class CGuiWebServer : public IZtGuiWebServer {
public:
    void PassCommand(int32_t userId, const CQelString& message) override {
        CQelHttpServerWrapper::PassCommand(userId, message);
    }
};

} // namespace

void ZtInstallWebLinks() {
    static CGuiWebServer guiWebServer;
    ZtGuiCommandHooks().m_pWebServer = &guiWebServer;
    ZeRegisterFirewallPart(eZeWebServer, [] { return std::unique_ptr<IZeFirewallPart>(new CWebServerPart); });
}
