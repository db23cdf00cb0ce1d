#pragma once
// What the configuration store asks of subsystems that live above it: the
// user accounts and journals, the HTTP disk caches, the engine's DHCP servers
// and adapter table, the relay links of the TCP filters, the shaper
// conditions and the GUI link's DNS log. Each subsystem installs its
// implementation at start-up (ZtConfigHooks().m_pAccounts = ...); a hook that
// is not installed makes the step it serves do nothing.

#include <cstdint>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"
#include "foundation/net/QelTcpShaper.h"

// User accounts and logons (filled by the accounts subsystem).
class IZtAccounts {
public:
    virtual ~IZtAccounts() = default;
    // The logged-on user of the address, or a fixed-address user logged on
    // now; -1 when there is none. Needs no lock (callers may hold it).
    virtual int32_t TryToAutoLoginByIp(uint32_t ip) = 0;
    virtual void AddNewUser(int32_t userId, double balance, double minimumBalance) = 0;
    // Milliseconds, or -1 for none; false when the account does not exist.
    virtual bool SetIdleTimeout(int32_t userId, int32_t milliseconds) = 0;
    virtual bool GetBalance(int32_t userId, double* balance, double* minimumBalance) = 0;
    virtual bool AddBalance(int32_t userId, double amount) = 0;
    // The MAC-to-user table, emptied and refilled by every apply.
    virtual void ClearMacUsers() = 0;
    virtual void AddMacUser(const uint8_t mac[6], int32_t userId) = 0;
};

// The journals (filled by the accounts subsystem).
class IZtJournals {
public:
    virtual ~IZtJournals() = default;
    virtual void Create(const CQelString& name, int32_t periodSeconds) = 0;
    virtual void SetParams(const CQelString& name, int32_t periodSeconds,
                           const CQelString& billingScheme) = 0;
};

// One HTTP disk cache, reference counted (filled by the HTTP cache).
class IZtHttpCache {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // Takes the "Cache" element as the cache's new configuration.
    virtual void SetConfig(const CQelXmlNode& cache) = 0;

protected:
    virtual ~IZtHttpCache() = default;
};
class IZtHttpCaches {
public:
    virtual ~IZtHttpCaches() = default;
    // A new cache from its "Cache" element, holding one reference; may throw.
    virtual IZtHttpCache* Create(const CQelXmlNode& cache) = 0;
};

// The settings of one DHCP server as the configuration gives them.
struct ZtDhcpServerSettings {
    CQelString m_AdapterName;
    uint32_t m_FirstIp = 0, m_LastIp = 0;
    uint32_t m_SubnetMask = 0;
    uint32_t m_RouterIp = 0; // 0xFFFFFFFF: the gateway's own address on the adapter
    uint32_t m_WinsIp = 0;
    uint32_t m_DnsIp[4] = {}; // all 0 for "System DNS IPs"; [0] 0xFFFFFFFF for "Firewall IP"
    CQelString m_DomainName;
    int32_t m_LeaseSeconds = 48 * 3600, m_RenewalSeconds = 24 * 3600, m_RebindingSeconds = 42 * 3600;
    struct Binding {
        uint8_t m_Mac[6];
        uint32_t m_Ip;
    };
    std::vector<Binding> m_FixedBindings;
};

// The engine's DHCP servers (filled by the engine).
class IZtDhcpServers {
public:
    virtual ~IZtDhcpServers() = default;
    // The servers the configuration names, in order: keep the server of each
    // adapter name (or make one) with these settings; stop (300 ms) and
    // delete every other. Called without the global lock held.
    virtual void SetServers(const std::vector<ZtDhcpServerSettings>& servers) = 0;
};

// An adapter of the engine as a configuration name finds it.
struct ZtNamedAdapter {
    int32_t m_AdapterNumber = -4; // the driver adapter number
    int32_t m_IfIndex = -1;       // the system interface index
};

// The engine's adapter and interface table (filled by the engine; until then
// the binding list of the program folder answers, see BindingListAdapters.h).
class IZtAdapterTable {
public:
    virtual ~IZtAdapterTable() = default;
    // The interface of that name when it exists, is not gone and has a bound
    // driver adapter.
    virtual bool FindAdapter(const CQelString& name, ZtNamedAdapter& out) = 0;
    // The address is one of the gateway's own adapter addresses.
    virtual bool IsOwnAddress(uint32_t ip) = 0;
};

// The congestion-control relay links of the TCP filters.
class IZtRelayLinks {
public:
    virtual ~IZtRelayLinks() = default;
    virtual void StartCCConnections(bool force) = 0;
};

// The shaper conditions of the expression language.
class IZtShaperConditions {
public:
    virtual ~IZtShaperConditions() = default;
    // One condition from a "Shaper" element of type "Condition", with the
    // macros substituted; null when it cannot be made.
    virtual CQelTcpShaper::Condition* Create(const CQelXmlNode& element, const CQelString* sources,
                                             const CQelString* replacements, int32_t count) = 0;
};

// The GUI link's DNS log list.
class IZtDnsLog {
public:
    virtual ~IZtDnsLog() = default;
    // A row of kind 7: the system DNS servers now known (the first four as
    // addresses, all of them as one text joined by ", ").
    virtual void AddDnsServersRecord(int64_t time, const uint32_t first4[4], const CQelString& all) = 0;
};

// The VPN network's address range (kept by the engine's VPN address plan).
class IZtVpnNetwork {
public:
    virtual ~IZtVpnNetwork() = default;
    virtual void GetRange(uint32_t& lowest, uint32_t& highest) = 0;
};

struct CZtConfigHooks {
    IZtAccounts* m_pAccounts = nullptr;
    IZtJournals* m_pJournals = nullptr;
    IZtHttpCaches* m_pHttpCaches = nullptr;
    IZtDhcpServers* m_pDhcpServers = nullptr;
    IZtAdapterTable* m_pAdapters = nullptr;
    IZtRelayLinks* m_pRelayLinks = nullptr;
    IZtShaperConditions* m_pShaperConditions = nullptr;
    IZtDnsLog* m_pDnsLog = nullptr;
    IZtVpnNetwork* m_pVpnNetwork = nullptr;
};

// The installed hooks; set them before the store is built, under the global
// lock afterwards.
CZtConfigHooks& ZtConfigHooks();
