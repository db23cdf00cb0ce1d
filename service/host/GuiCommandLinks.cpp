// The host's side of the GUI's commands: the filters' connection commands,
// the main object's dialog slots and daily-log flush, and the table dump,
// installed in the command interpreter's hooks at start.
//
// A connection row of the state document is named by id1, the address of
// its connection record as a number, and s, the server-facing socket
// handle; a command finds the live row of that pair and acts on it with the
// row's creation stamp, so a record reused since the GUI's last document is
// never hit.

#include "service/host/GuiCommandLinks.h"

#include <cstdint>
#include <vector>

#include "foundation/core/QelEvent.h"
#include "foundation/net/QelShaperThread.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "foundation/net/ZTNotify.h"
#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"
#include "service/config/ConfigValues.h"
#include "service/engine/frame/Arp.h"
#include "service/records/conn/ConnTables.h"
#include "service/engine/dnsdhcp/DhcpServer.h"
#include "service/engine/frame/PktThread.h"
#include "service/engine/tcp/TcpHandOver.h"
#include "service/loglists/LogLists.h"
#include "service/guilink/commands/GuiCommandHooks.h"
#include "service/loglists/DnsLogListData.h"
#include "service/loglists/FtpProtocolListData.h"
#include "service/loglists/HttpProtocolListData.h"
#include "service/loglists/ProtocolListData.h"
#include "service/host/Service.h"
#include "service/host/ZTSheetEmulator.h"
#include "service/tcpfilter/EnumConn.h"

namespace {

// The live row of the pair (global lock held by the caller); false without
// one. Only the row's identity is read: its names are not made.
bool FindRow(CZtFilterHost* host, int64_t p, int32_t s, CEnumConn*& found, std::vector<CEnumConn>& rows) {
    CopyTcpConnections(host, rows);
    for (CEnumConn& row : rows) {
        if (int64_t(reinterpret_cast<intptr_t>(row.m_pRecord)) == p && row.m_hServerSocket == s) {
            found = &row;
            return true;
        }
    }
    return false;
}

class CGuiCommandHost : public IZtGuiCommandHost {
public:
    bool KillConnection(int64_t p, int32_t s) override {
        CZtGlobalHold hold("CGuiConn::OnGuiCommands()");
        CZtFilterHost* host = ZeFilterHost();
        std::vector<CEnumConn> rows;
        CEnumConn* row = nullptr;
        if (!host || !FindRow(host, p, s, row, rows))
            return false;
        return KillTcpConnection(host, row->m_pRecord, row->m_hServerSocket, row->m_TimeCnt64);
    }
    bool SetConnectionSpeed(int64_t p, int32_t s, int32_t sendLimit, int32_t receiveLimit,
                            int32_t hard) override {
        CZtGlobalHold hold("CGuiConn::OnGuiCommands()");
        CZtFilterHost* host = ZeFilterHost();
        std::vector<CEnumConn> rows;
        CEnumConn* row = nullptr;
        if (!host || !FindRow(host, p, s, row, rows))
            return false;
        return SetTcpConnectionSpeed(host, row->m_pRecord, row->m_hServerSocket, row->m_TimeCnt64, sendLimit,
                                     receiveLimit, hard);
    }
    bool StoreDialogResult(int32_t slot, int64_t id, int32_t result, const CQelString* texts) override {
        CZtGlobalHold hold("CGuiConn::OnGuiCommands()");
        return g_pZTSheetEmulator && g_pZTSheetEmulator->StoreDialogResult(slot, id, result, texts);
    }
    bool FlushDailyLogs(int32_t timeoutMs) override {
        {
            CZtGlobalHold hold("CGuiConn::OnGuiCommands()");
            if (!g_pZTSheetEmulator)
                return false; // nobody would write them
        }
        g_ZTLogsWritten.Reset();
        PostZTNotify(8, CQelString());
        return g_ZTLogsWritten.Wait(timeoutMs);
    }
    void TableCounts(std::vector<ZtGuiTableCount>& counts) override {
        auto add = [&counts](const char* heading, const char* name, uint64_t count) {
            counts.push_back({heading, name, int64_t(count)});
        };
        add("CHttpProtocolListData", "m_hTimeRowUpdated", uint64_t(g_HttpLog.InProgressCount()));
        add("CHttpProtocolListData", "m_Rows", uint64_t(g_HttpLog.GetRowCount()));
        add("CProtocolListData", "m_Rows", uint64_t(g_ProtocolLog.GetRowCount()));
        add("CFtpProtocolListData", "m_Rows", uint64_t(g_FtpLog.GetRowCount()));
        add("CDnsLogListData", "m_Rows", uint64_t(g_DnsLog.GetRowCount()));
        const char* tables = "Global Tables";
        add(tables, "g_ArpTable", g_ArpTable.size());
        add(tables, "g_ArpTimeAndTypeTable", g_ArpTimeAndTypeTable.size());
        add(tables, "g_hTcpSRedirs", g_hTcpSRedirs.GetCount());
        add(tables, "g_hTcpRRedirs", g_hTcpRRedirs.GetCount());
        add(tables, "g_hUdpSRedirs", g_hUdpSRedirs.GetCount());
        add(tables, "g_hUdpRRedirs", g_hUdpRRedirs.GetCount());
        add(tables, "g_hIcmpSRedirs", g_hIcmpSRedirs.GetCount());
        add(tables, "g_hIcmpRRedirs", g_hIcmpRRedirs.GetCount());
        add(tables, "g_hPingSRedirs", g_hPingSRedirs.GetCount());
        add(tables, "g_hPingRRedirs", g_hPingRRedirs.GetCount());
        add(tables, "g_hAdapters", g_hAdapters.size());
        add(tables, "m_LogonIps", m_LogonIps.GetCount());
        add(tables, "m_UserAccounts", m_UserAccounts.GetCount());
        const char* lists = "Global Lists";
        add(lists, "gAllConnectionsList", gAllConnectionsList.GetCount());
        add(lists, "g_TcpConnInfo2SynList", g_TcpConnInfo2SynList.GetCount());
        add(lists, "g_TcpConnInfo2RemoveList", g_TcpConnInfo2RemoveList.GetCount());
        add(lists, "g_TcpConnInfo2RemoveListFast1", g_TcpConnInfo2RemoveListFast1.GetCount());
        add(lists, "g_TcpConnInfo2RemoveListFast2", g_TcpConnInfo2RemoveListFast2.GetCount());
        add(lists, "g_TcpConnInfo2WaitForAcceptList", g_TcpConnInfo2WaitForAcceptList.GetCount());
        add(lists, "g_UdpConnInfo1RemoveList", g_UdpConnInfo1RemoveList.GetCount());
        add(lists, "g_IcmpConnInfo1RemoveList", g_IcmpConnInfo1RemoveList.GetCount());
        add(lists, "g_AdapterList", g_AdapterList.size());
        uint64_t logons = 0;
        for (CLogonIp* l = m_LogonIpsList.GetHead(); l; l = m_LogonIpsList.GetNext(l))
            logons++;
        add(lists, "m_LogonIpsList", logons);
        add(lists, "m_DhcpServers", m_DhcpServers.size());
        add("and other", "g_ArpRequestTime", g_ArpRequestTime.size());
    }
    void DumpShapers() override {
        if (!g_pQelSocketsLibrary)
            return;
        CQelShaperTrees& trees = g_pQelSocketsLibrary->ShaperThread();
        for (CQelTcpShaper* root = trees.m_Roots.GetHead(); root; root = trees.m_Roots.GetNext(root))
            root->Dump();
    }
};

// The GUI's Renew and Release commands start the helper service.
class CGuiDhcpHelper : public IZtGuiDhcpHelper {
public:
    void Start(const CQelString& argument, const CQelString& adapter) override {
        StartHelperService(argument, adapter);
    }
};

} // namespace

void ZtInstallGuiCommandLinks() {
    static CGuiCommandHost host;
    static CGuiDhcpHelper helper;
    ZtGuiCommandHooks().m_pHost = &host;
    ZtGuiCommandHooks().m_pDhcpHelper = &helper;
}
