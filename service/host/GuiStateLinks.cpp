#include "service/host/GuiStateLinks.h"

#include <climits>
#include <cstring>

#include "foundation/core/QelWin32Locker.h"
#include "platform/DialUp.h"
#include "platform/RouteTable.h"
#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"
#include "service/config/Config.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/tcp/TcpHandOver.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/host/VpnLinks.h"
#include "service/vpn/VpnServices.h"
#include "service/loglists/ArpTablePageListData.h"
#include "service/guilink/state/StateSources.h"
#include "service/httpcache/ConfigHttpCaches.h"
#include "service/host/ZTSheetEmulator.h"
#include "service/tcpfilter/EnumConn.h"

namespace {

class CEngineArpSource : public IZtArpSource {
public:
    void ServiceRecords(std::vector<Entry>& out) override {
        out.reserve(g_ArpTable.size());
        for (const auto& [ip, mac] : g_ArpTable) {
            Entry e;
            e.m_Ip = ip;
            std::memcpy(e.m_Mac, mac.data(), 6);
            const auto kind = g_ArpTimeAndTypeTable.find(ip);
            e.m_Static = kind != g_ArpTimeAndTypeTable.end() && kind->second == 0;
            out.push_back(e);
        }
    }
    bool SystemTable(std::vector<Entry>& out) override {
        std::vector<PlatformNeighbour> rows;
        if (!PlatformReadNeighbours(rows))
            return false;
        for (const PlatformNeighbour& n : rows) {
            Entry e;
            e.m_Ip = n.m_Ip;
            std::memcpy(e.m_Mac, n.m_Mac, 6);
            e.m_Static = n.m_Static;
            out.push_back(e);
        }
        return true;
    }
};

void CopyCounter(int32_t count, int32_t max, uint32_t last, ZtStateConnCounter& out) {
    out.m_Count = count;
    out.m_Max = max < 0 ? INT32_MAX : max; // a negative limit is none
    out.m_LastAddition = last;
}

class CServiceStateSources : public IZtStateSources {
public:
    void Adapters(std::vector<ZtStateAdapter>& out) override {
        for (const auto& nic : g_MibII.m_NicList) {
            ZtStateAdapter a;
            a.m_RealName = nic->m_RealName;
            a.m_Name = nic->GetName();
            a.m_AdapterNumber = nic->m_UserPtr ? int32_t(nic->m_UserPtr->m_Info.m_AdapterIndex) : -1;
            std::memcpy(a.m_Mac, nic->m_Mac, 6);
            a.m_Ip = nic->m_Ip;
            a.m_Mask = nic->m_Mask;
            a.m_IsWan = nic->m_IsWan != 0;
            std::memcpy(a.m_DestMac, nic->m_DestMac, 6);
            a.m_ServerIp = nic->m_ServerIp;
            out.push_back(std::move(a));
        }
    }
    void Routes(std::vector<ZtStateRoute>& out) override {
        for (const auto& r : g_MibII.m_RoutingTable)
            out.push_back({r->m_Dest, r->m_Mask, r->m_NextHop, int32_t(r->m_Metric),
                           r->m_NicInfo ? r->m_NicInfo->GetName() : CQelString()});
    }
    IZtArpSource* ArpSource() override { return &m_Arp; }
    void Connections(std::vector<CEnumConn>& out) override {
        if (CZtFilterHost* host = ZeFilterHost())
            CopyTcpConnections(host, out);
    }
    void ConnectionsInParts(std::vector<CEnumConn>& out, int64_t* longestHoldNs) override {
        *longestHoldNs = 0;
        CZtFilterHost* host;
        {
            CQelGlobalHold hold("CGuiStateLinks::ConnectionsInParts()");
            host = ZeFilterHost();
        }
        if (host)
            CopyTcpConnections(host, out, longestHoldNs);
    }
    void FinishConnections(std::vector<CEnumConn>& rows) override {
        if (CZtFilterHost* host = ZeFilterHost())
            FinishTcpConnections(host, rows);
    }
    bool Usage(ZtStateUsage& out) override {
        const CZTSheetEmulator* main = g_pZTSheetEmulator;
        if (!main)
            return false;
        out.m_PagefileUsage = main->m_PageFileUsage;
        out.m_PeakPagefileUsage = main->m_PeakPageFileUsage;
        out.m_Kernel = main->m_CurKernel;
        out.m_User = main->m_CurUser;
        out.m_Summ = main->m_CurTotal;
        out.m_Cores = main->m_Processors;
        return true;
    }
    CQelXmlNode RunningConfig() override {
        return g_pConfig ? CQelXmlNode(g_pConfig->GetDocument().GetRootElement()) : CQelXmlNode();
    }
    // The compiled rule table: the store makes a new one with each document
    // it puts in force, and swaps it in under the global lock with it.
    std::shared_ptr<const void> RunningConfigStamp() override {
        return g_pConfig ? std::shared_ptr<const void>(g_pConfig->RuleTable()) : nullptr;
    }
    bool CacheCounters(const CQelString& name, ZtStateCacheCounters& out) override {
        CHttpDiskCacheBase* cache = ZtTakeHttpCache(name);
        if (!cache)
            return false;
        HttpCacheStatistics s;
        cache->GetStatistics(s);
        out.FileSize = s.FileSize;
        out.CompletedFiles = s.CompletedFiles;
        out.CompletedSize = s.CompletedSize;
        out.InCompletedFiles = s.InCompletedFiles;
        out.InCompletedSize = s.InCompletedSize;
        out.nSegmentsListsFiles = s.nSegmentsListsFiles;
        out.SegmentsListsSize = s.SegmentsListsSize;
        out.nFiles = s.nFiles;
        out.UsedSize = s.UsedSize;
        out.nRefs = cache->Release();
        return true;
    }
    bool Account(int32_t userId, ZtStateAccount& out) override {
        CUserAccount** found = m_UserAccounts.Lookup(userId);
        if (!found || !*found)
            return false;
        const CUserAccount* account = *found;
        out.m_Balance = account->m_Balance;
        out.m_MinBalance = account->m_MinimumBalance;
        out.m_IdleTimeout = account->m_IdleTimeout;
        return true;
    }
    bool UserCounter(int32_t userId, ZtStateConnCounter& out) override {
        int32_t count = 0, max = 0;
        uint32_t last = 0;
        if (!g_pConfig || !g_pConfig->GetConnLimit(userId, &count, &max, &last))
            return false;
        CopyCounter(count, max, last, out);
        return true;
    }
    bool RuleCounter(const CQelString& rule, ZtStateConnCounter& out) override {
        int32_t count = 0, max = 0;
        uint32_t last = 0;
        if (!g_pConfig || !g_pConfig->GetRuleConnCounters(rule, &count, &max, &last))
            return false;
        CopyCounter(count, max, last, out);
        return true;
    }
    void Logons(std::vector<ZtStateLogon>& out) override {
        for (CLogonIp* l = m_LogonIpsList.GetHead(); l; l = m_LogonIpsList.GetNext(l))
            out.push_back({l->m_UserId, l->m_Ip, l->m_LogonTime, l->m_LastActivity});
    }
    int32_t Phonebook(std::vector<CQelString>& out) override {
        // The dial-up layer keeps no phone book of its own: its live connections' entries.
        std::vector<PlatformDialConnection> connections;
        const int32_t error = PlatformDialEnumConnections(connections);
        for (const PlatformDialConnection& c : connections)
            out.emplace_back(c.m_EntryName.c_str());
        return error;
    }
    void Vpn(ZtStateVpn& out) override {
        ZtVpnStateFingerprints(out.m_ServerFingerprint, out.m_ClientFingerprint);
        out.m_ConnectStatus = GetVpnConnectStatus();
        CQelWin32Locker locker(g_QelGlobalLock, "CServiceStateSources::Vpn()");
        locker.Lock(-1);
        out.m_RouterIp = g_VpnRouterIp;
        out.m_ClientIp = g_VpnClientIp;
        out.m_SubnetMask = g_VpnNetMask;
        locker.UnLock();
    }

private:
    CEngineArpSource m_Arp;
};

} // namespace

void ZtInstallGuiStateSources() {
    static CServiceStateSources sources;
    ZtSetStateSources(&sources);
}
