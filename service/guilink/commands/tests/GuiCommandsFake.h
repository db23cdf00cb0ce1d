#pragma once
// The fakes at the edges of the command interpreter: a GUI connection that
// records the blocks sent and the state pushes, a host, VPN, web server and
// DHCP helper that record the calls they get, and a logon environment for the
// accounts. A CGuiCommandScene installs them all and takes them out again.

#include <string>
#include <utility>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelXmlDocument.h"
#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"
#include "service/guilink/GuiLinkParts.h"
#include "service/guilink/commands/GuiCommandHooks.h"
#include "service/guilink/commands/GuiCommands.h"

class CFakeGuiLink : public IZtGuiCommandLink {
public:
    bool SendBlock(uint32_t type, const std::string& body) override {
        m_Blocks.emplace_back(type, body);
        return true;
    }
    uint32_t GetStateMask() const override { return m_Mask; }
    void SetStateMask(uint32_t mask) override { m_Mask = mask; }
    void PushStateNow() override { m_Pushes++; }

    // The root element of the n-th block sent.
    CQelXmlElement Reply(size_t n, CQelXmlDocument& doc) const {
        if (n >= m_Blocks.size() || !doc.Parse(CQelString(m_Blocks[n].second.c_str())))
            return CQelXmlElement();
        return doc.GetRootElement();
    }

    std::vector<std::pair<uint32_t, std::string>> m_Blocks;
    uint32_t m_Mask = 0x1;
    int m_Pushes = 0;
};

class CFakeGuiHost : public IZtGuiCommandHost {
public:
    bool KillConnection(int64_t p, int32_t s) override {
        m_Calls.push_back("kill " + std::to_string(p) + " " + std::to_string(s));
        return true;
    }
    bool SetConnectionSpeed(int64_t p, int32_t s, int32_t send, int32_t receive, int32_t hard) override {
        m_Calls.push_back("speed " + std::to_string(p) + " " + std::to_string(s) + " " +
                          std::to_string(send) + " " + std::to_string(receive) + " " + std::to_string(hard));
        return true;
    }
    bool StoreDialogResult(int32_t slot, int64_t id, int32_t result, const CQelString* texts) override {
        std::string call =
            "dialog " + std::to_string(slot) + " " + std::to_string(id) + " " + std::to_string(result);
        for (int k = 0; k < 7; k++)
            call += std::string(" [") + texts[k].CStr() + "]";
        m_Calls.push_back(call);
        return true;
    }
    bool FlushDailyLogs(int32_t timeoutMs) override {
        m_Calls.push_back("flush " + std::to_string(timeoutMs));
        return true;
    }
    void TableCounts(std::vector<ZtGuiTableCount>& counts) override {
        counts.push_back({"Global Tables", "g_ArpTable", 3});
        counts.push_back({"Global Tables", "m_LogonIps", 2});
        counts.push_back({"Global Lists", "gAllConnectionsList", 7});
    }
    void DumpShapers() override { LogPrintf(nullptr, "shaper tree\n"); }

    std::vector<std::string> m_Calls;
};

class CFakeGuiVpn : public IZtGuiVpn {
public:
    void EnsureVpnAndGenerateKeys() override { m_Calls.push_back("generate"); }
    bool GetServerPublicKey(CQelString& n, CQelString& e) override {
        if (!m_bHasKey)
            return false;
        n = "C0FFEE";
        e = "010001";
        return true;
    }
    bool ImportPublicKey(const CQelXmlNode& command) override {
        m_Calls.push_back(std::string("import ") + command.GetAttribute("n").CStr() + " " +
                          command.GetAttribute("e").CStr());
        return true;
    }
    bool m_bHasKey = true;
    std::vector<std::string> m_Calls;
};

class CFakeGuiWeb : public IZtGuiWebServer {
public:
    void PassCommand(int32_t userId, const CQelString& message) override {
        m_Calls.push_back(std::to_string(userId) + " " + message.CStr());
    }
    std::vector<std::string> m_Calls;
};

class CFakeGuiDhcp : public IZtGuiDhcpHelper {
public:
    void Start(const CQelString& argument, const CQelString& adapter) override {
        m_Calls.push_back(std::string(argument.CStr()) + " " + adapter.CStr());
    }
    std::vector<std::string> m_Calls;
};

class CFakeLogonEnv : public IZtLogonEnv {
public:
    CFakeLogonEnv() { ZtSetLogonEnv(this); }
    ~CFakeLogonEnv() override {
        while (!m_LogonIpsList.IsEmpty())
            LogoutUser(m_LogonIpsList.GetHead()->m_Ip);
        RemoveAllUsers();
        ZtSetLogonEnv(nullptr);
    }
    void LoginLogout(uint32_t, int32_t) override {}
    int32_t FindUserByFixedIp(uint32_t) override { return -1; }
    void UncacheFixedIp(uint32_t, bool) override {}
    std::vector<uint32_t> AdapterAddresses() override { return {}; }
    uint32_t TickCount() override { return 1000; }
    int64_t TimeNow() override { return 1700000000; }
};

class CGuiCommandScene {
public:
    CGuiCommandScene() { ZtGuiCommandHooks() = {&m_Host, &m_Vpn, &m_Web, &m_Dhcp}; }
    ~CGuiCommandScene() { ZtGuiCommandHooks() = {}; }
    void Run(const std::string& text) { ZtGuiRunCommands(m_Link, text); }

    CFakeGuiLink m_Link;
    CFakeGuiHost m_Host;
    CFakeGuiVpn m_Vpn;
    CFakeGuiWeb m_Web;
    CFakeGuiDhcp m_Dhcp;
    CFakeLogonEnv m_Logons;
};
