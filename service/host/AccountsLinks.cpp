#include "service/host/AccountsLinks.h"

#include <cstring>
#include <memory>
#include <utility>

#include "foundation/core/QelAfterUnlockCalls.h"
#include "foundation/core/QelWin32Locker.h"
#include "service/accounts/Journals.h"
#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/engine/core/Cleaner.h"
#include "service/engine/dnsdhcp/DhcpServer.h"
#include "service/engine/core/FirewallParts.h"
#include "service/engine/core/Journals.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PassThrough.h"
#include "service/engine/driver/ZeltraneApi.h"
#include "service/host/HostLinks.h"
#include "service/host/ZTSheetEmulator.h"

namespace {

CDrvMac6 Mac(const uint8_t mac[6]) {
    CDrvMac6 m;
    std::memcpy(m.m_Mac, mac, 6);
    return m;
}

class CAccountsHook : public IZtAccounts {
public:
    int32_t TryToAutoLoginByIp(uint32_t ip) override { return ::TryToAutoLoginByIp(ip); }
    void AddNewUser(int32_t userId, double balance, double minimumBalance) override {
        ::AddNewUser(userId, balance, minimumBalance);
    }
    bool SetIdleTimeout(int32_t userId, int32_t milliseconds) override {
        return ::SetIdleTimeout(userId, milliseconds);
    }
    bool GetBalance(int32_t userId, double* balance, double* minimumBalance) override {
        return ::GetBalance(userId, balance, minimumBalance);
    }
    // A balance set by hand (the scheduled balances) reaches the balances
    // file at once, so that a kill does not take it back.
    bool AddBalance(int32_t userId, double amount) override {
        const bool above = ::AddBalance(userId, amount);
        if (g_pJournals)
            g_pJournals->SaveBalances();
        return above;
    }
    void ClearMacUsers() override { ::ClearMacUsers(); }
    void AddMacUser(const uint8_t mac[6], int32_t userId) override { ::AddMacUser(Mac(mac), userId); }
};

class CJournalsHook : public IZtJournals {
public:
    void Create(const CQelString& name, int32_t periodSeconds) override {
        if (g_pJournals)
            g_pJournals->Create(name, periodSeconds);
    }
    void SetParams(const CQelString& name, int32_t periodSeconds, const CQelString& billingScheme) override {
        if (g_pJournals)
            g_pJournals->SetParams(name, periodSeconds, billingScheme);
    }
};

// The engine's direction flag is the journals' "straight": 1 puts the first
// count into counter 1.
class CEngineJournals : public IZeJournals {
public:
    int32_t GetId(const CQelString& name) override { return g_pJournals ? g_pJournals->GetId(name) : -1; }
    void Add(const CQelString& name, int32_t userId, uint32_t address, uint32_t first, uint32_t second,
             uint8_t direction) override {
        if (g_pJournals)
            g_pJournals->Add(name, userId, address, int32_t(first), int32_t(second), direction != 0);
    }
    void AddById(int32_t journalId, int32_t userId, uint32_t address, uint32_t first, uint32_t second,
                 uint8_t direction, const char*, int32_t) override {
        if (g_pJournals)
            g_pJournals->Add(journalId, userId, address, int32_t(first), int32_t(second), direction != 0);
    }
    void UserIdActivity(int32_t userId) override { ::UserIdActivity(userId); }
};

class CFrameHooks : public IZeFrameHooks {
public:
    bool OnArpReply(uint32_t sender, const uint8_t mac[6]) override { return ZeDhcpOnArpReply(sender, mac); }
    void TryToAutoLoginByMAC(uint32_t address, const uint8_t mac[6]) override {
        ::TryToAutoLoginByMAC(Mac(mac), address);
    }
};

// The driver's address table follows the logons in their order, but the
// driver is never called with the global lock held: the changes are queued
// under it and sent once the thread lets it go, one sender at a time.
CQelAfterUnlockCalls<std::pair<uint32_t, int32_t>> g_LogonCalls([](const std::pair<uint32_t, int32_t>& c) {
    if (g_pZeltraneApi)
        g_pZeltraneApi->LoginLogout(c.first, uint32_t(c.second));
});

class CLogonEnv : public IZtLogonEnv {
public:
    void LoginLogout(uint32_t ip, int32_t userId) override {
        if (g_pZeltraneApi)
            g_LogonCalls.Queue({ip, userId});
    }
    int32_t CheckUserLogin(const CQelString& login, const CQelString& password, uint32_t ip, int32_t* userId,
                           bool secure, char* error) override {
        CQelString text;
        const int32_t id = ::CheckUserLogin(login, password, ip, userId, secure, &text);
        if (id == -1 && error)
            std::snprintf(error, kZtLogonErrorSize, "%s", text.CStr());
        return id;
    }
    int32_t FindUserByFixedIp(uint32_t ip) override {
        return g_pConfig ? g_pConfig->FindUserByFixedIp(ip) : -1;
    }
    bool MayBeFixedIp(uint32_t ip) override { return g_pConfig && g_pConfig->MayBeFixedIp(ip); }
    void UncacheFixedIp(uint32_t ip, bool all) override {
        if (g_pConfig)
            g_pConfig->UncacheFixedIp(ip, all);
    }
    std::vector<uint32_t> AdapterAddresses() override {
        std::vector<uint32_t> out;
        for (const auto& nic : g_MibII.m_NicList)
            out.push_back(nic ? nic->m_Ip : 0);
        return out;
    }
};

class CJournalEnv : public IZtJournalEnv {
public:
    void GetTrafficCost(const CQelString& scheme, int64_t now, int64_t* end, double* in,
                        double* out) override {
        *in = *out = 0;
        if (g_pConfig)
            g_pConfig->GetTrafficCost(scheme, now, *end, in, out);
    }
    // The journals' stop comes after the main object's: a packet charged
    // since its save at the stop reaches ZT.xml here.
    bool SaveFinalBalances() override { return ZtSaveFinalBalances(); }
};

// The main object saves the logons with the configuration and restores them.
class CLogons : public IZtLogons {
public:
    std::vector<SZtLogon> CurrentLogons() override {
        CQelWin32Locker locker(g_QelGlobalLock, "CLogons::CurrentLogons()");
        locker.Lock(-1);
        std::vector<SZtLogon> out;
        for (CLogonIp* l = m_LogonIpsList.GetHead(); l; l = m_LogonIpsList.GetNext(l))
            out.push_back(SZtLogon{l->m_UserId, l->m_Ip, l->m_LogonTime, l->m_LastActivity});
        locker.UnLock();
        return out;
    }
    void LoginUser(int32_t userId, uint32_t ip, int64_t loginTime, uint32_t lastActivityTick) override {
        ::LoginUser(userId, ip, loginTime, lastActivityTick, nullptr);
    }
};

// The end of every housekeeping round: ended periods written, idle logons ended.
class CJournalDuty : public IZtCleanerDuty {
public:
    void RunDuty() override {
        if (g_pJournals)
            g_pJournals->FlushAll(true);
        AutoLogoutUsers();
    }
};

CAccountsHook g_Accounts;
CJournalsHook g_JournalsHook;
CEngineJournals g_EngineJournals;
CFrameHooks g_FrameHooks;
CLogonEnv g_LogonEnv;
CJournalEnv g_JournalEnv;
CLogons g_Logons;
CJournalDuty g_JournalDuty;

// The firewall object's journals part: the store lives from before the
// configuration is read (it takes the balances file's balances when the
// last run was killed) until the stop, which writes every open period, puts
// the final balances into ZT.xml and then logs every user out.
class CJournalsPart : public IZeFirewallPart {
public:
    CJournalsPart() {
        CQelWin32Locker locker(g_QelGlobalLock, "CJournalsPart::CJournalsPart()");
        locker.Lock(-1);
        g_pJournals = new CJournals;
        // before the configuration makes the accounts: a kill's balances and records
        g_pJournals->RestoreBalances();
        ZtAddCleanerDuty(eZtCleanerEndOfRound, &g_JournalDuty);
        locker.UnLock();
    }
    ~CJournalsPart() override {
        CQelWin32Locker locker(g_QelGlobalLock, "CJournalsPart::~CJournalsPart()");
        locker.Lock(-1);
        ZtRemoveCleanerDuty(&g_JournalDuty);
        delete g_pJournals;
        g_pJournals = nullptr;
        RemoveAllUsers();
        locker.UnLock();
    }
    bool Start() override { return true; }
    void Stop() override {}
};

} // namespace

void ZtInstallAccountsLinks() {
    CQelWin32Locker locker(g_QelGlobalLock, "ZtInstallAccountsLinks()");
    locker.Lock(-1);
    ZtConfigHooks().m_pAccounts = &g_Accounts;
    ZtConfigHooks().m_pJournals = &g_JournalsHook;
    ZeSetJournals(&g_EngineJournals);
    ZeSetFrameHooks(&g_FrameHooks);
    ZtSetLogonEnv(&g_LogonEnv);
    ZtSetJournalEnv(&g_JournalEnv);
    ZtSetLogons(&g_Logons);
    locker.UnLock();
    ZeRegisterFirewallPart(eZeJournals, [] { return std::unique_ptr<IZeFirewallPart>(new CJournalsPart); });
}
