#pragma once
// Sources of the state document held in plain fields, for tests and the
// benchmark: each call copies what the test put there.

#include <map>
#include <new>

#include "foundation/core/QelXmlDocument.h"
#include "service/loglists/ArpTablePageListData.h"
#include "service/guilink/state/LocalTcpInfo.h"
#include "service/guilink/state/StateSources.h"

class CFakeArpSource : public IZtArpSource {
public:
    std::vector<Entry> m_Service, m_System;
    void ServiceRecords(std::vector<Entry>& out) override { out = m_Service; }
    bool SystemTable(std::vector<Entry>& out) override {
        out = m_System;
        return true;
    }
};

class CFakeStateSources : public IZtStateSources {
public:
    std::vector<ZtStateAdapter> m_Adapters;
    std::vector<ZtStateRoute> m_Routes;
    CFakeArpSource m_Arp;
    bool m_HaveArp = false;
    std::vector<CEnumConn> m_Conns;
    bool m_ThrowInConnections = false;
    bool m_HaveUsage = false;
    ZtStateUsage m_Usage;
    CQelXmlDocument m_Config;                  // empty: no configuration runs
    std::shared_ptr<const void> m_ConfigStamp; // null: m_Config is read for every document
    std::map<std::string, ZtStateCacheCounters> m_Caches;
    std::map<int32_t, ZtStateAccount> m_Accounts;
    std::map<int32_t, ZtStateConnCounter> m_UserCounters;
    std::map<std::string, ZtStateConnCounter> m_RuleCounters;
    std::vector<ZtStateLogon> m_Logons;
    std::vector<CQelString> m_Phonebook;
    int32_t m_PhonebookError = 0;
    int32_t m_PhonebookCalls = 0;
    ZtStateVpn m_Vpn;

    void Adapters(std::vector<ZtStateAdapter>& out) override { out = m_Adapters; }
    void Routes(std::vector<ZtStateRoute>& out) override { out = m_Routes; }
    IZtArpSource* ArpSource() override { return m_HaveArp ? &m_Arp : nullptr; }
    void Connections(std::vector<CEnumConn>& out) override {
        if (m_ThrowInConnections)
            throw std::bad_alloc();
        out = m_Conns;
    }
    bool Usage(ZtStateUsage& out) override {
        out = m_Usage;
        return m_HaveUsage;
    }
    CQelXmlNode RunningConfig() override { return m_Config.GetRootElement(); }
    std::shared_ptr<const void> RunningConfigStamp() override { return m_ConfigStamp; }
    bool CacheCounters(const CQelString& name, ZtStateCacheCounters& out) override {
        return Find(m_Caches, std::string(name.View()), out);
    }
    bool Account(int32_t id, ZtStateAccount& out) override { return Find(m_Accounts, id, out); }
    bool UserCounter(int32_t id, ZtStateConnCounter& out) override { return Find(m_UserCounters, id, out); }
    bool RuleCounter(const CQelString& rule, ZtStateConnCounter& out) override {
        return Find(m_RuleCounters, std::string(rule.View()), out);
    }
    void Logons(std::vector<ZtStateLogon>& out) override { out = m_Logons; }
    int32_t Phonebook(std::vector<CQelString>& out) override {
        m_PhonebookCalls++;
        out = m_Phonebook;
        return m_PhonebookError;
    }
    void Vpn(ZtStateVpn& out) override { out = m_Vpn; }

private:
    template <class M, class K, class V> static bool Find(const M& map, const K& key, V& out) {
        const auto found = map.find(key);
        if (found == map.end())
            return false;
        out = found->second;
        return true;
    }
};

// A TCP table given by the test, counting its reads and module questions.
class CFakeTcpTable : public IZtLocalTcpTable {
public:
    std::vector<PlatformTcpRow> m_Rows;
    int32_t m_ReadError = 0;
    int32_t m_Reads = 0, m_ModuleCalls = 0;
    std::map<int32_t, std::pair<std::string, std::string>> m_Modules; // pid -> name, path
    std::map<int32_t, int32_t> m_ModuleErrors;                        // pid -> error
    int32_t Read(std::vector<PlatformTcpRow>& out) override {
        m_Reads++;
        out = m_Rows;
        return m_ReadError;
    }
    int32_t OwnerModule(int32_t pid, std::string& name, std::string& path) override {
        m_ModuleCalls++;
        if (m_ModuleErrors.count(pid))
            return m_ModuleErrors[pid];
        name = m_Modules[pid].first;
        path = m_Modules[pid].second;
        return 0;
    }
};

// A connection row with its four keys, as the filters build it for a client
// 10.0.0.5:40000 reaching 93.184.216.34:80 through the gateway.
inline CEnumConn ZtSampleConn(int32_t serial) {
    CEnumConn c(nullptr);
    c.m_pRecord = reinterpret_cast<CTcpConnInfo2*>(intptr_t(0x1000 + serial * 64));
    c.m_hServerSocket = serial;
    c.m_IsVisible = 1;
    c.m_IsConnected0 = c.m_IsConnected1 = 1;
    c.m_TimeCnt64 = 123456789 + serial;
    c.m_UserId = 7;
    c.m_FirstDirection = 0;
    c.m_ProtocolName = "HTTP";
    c.m_RuleName = "Allow web";
    const uint32_t client = 0x0A000005, server = 0x5DB8D822, gw = 0x0A000001;
    c.m_Blocks[0] = {client, server, uint16_t(40000 + serial % 20000), 80};
    c.m_Blocks[1] = {server, client, 80, uint16_t(40000 + serial % 20000)};
    c.m_Blocks[2] = {gw, server, uint16_t(50000 + serial % 10000), 80};
    c.m_Blocks[3] = {server, gw, 80, uint16_t(50000 + serial % 10000)};
    // the engine's marks of a client and a server on the wire: the client's
    // frames go up to the filter, its answers down, and so do the server's
    c.m_Directions[0] = 0;
    c.m_Directions[2] = 0;
    for (int32_t k = 0; k < 4; k++) {
        c.m_Rates[k] = 1000 * k;
        c.m_Counts[k] = 100000 * k + serial;
    }
    c.m_StartTime = 1'700'000'000;
    c.m_EndTime = -1;
    for (int32_t i = 0; i < 20; i++)
        c.m_Stats[i] = 1'700'000'000'000'000 + i;
    c.m_ShaperNames[0] = "web";
    c.m_DnsNames[1] = "example.com";
    return c;
}
