#include "service/host/LogListLinks.h"

#include <algorithm>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "foundation/net/ZTNotify.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/core/Cleaner.h"
#include "service/engine/dnsdhcp/DnsLog.h"
#include "service/engine/tcp/FilterLinks.h"
#include "service/loglists/LogLists.h"
#include "service/host/HostLinks.h"
#include "service/tcpfilter/ftp/FtpCommandLog.h"

namespace {

class CLogListHost : public IZtLogListHost {
public:
    void NotifyAll(int32_t code, int32_t value) override { ZtNotifyGui(uint32_t(code), value); }
    CQelString GetUserName(int32_t userId) override { return ::GetUserName(userId); }
    void PostFileNotice() override { PostZTNotify(8, CQelString()); }
    bool SuppressLog() override { return ::SuppressLog; }
};

class CDnsLogLink : public IZeDnsLog, public IZtDnsLog {
public:
    bool AddRec(const ZeDnsLogRow& r) override {
        CDnsLogRow row;
        row.time = r.m_Time;
        row.UserId = r.m_UserId;
        row.SourceIp = r.m_ClientIp;
        row.DestinIp = r.m_ServerIp;
        row.Id = r.m_Id;
        row.Code = r.m_Flags;
        row.Section = r.m_Section;
        row.n = r.m_Number;
        row.qtype = r.m_Type;
        row.qclass = r.m_Class;
        row.msg = r.m_Kind;
        row.Name = r.m_Name;
        row.Name2 = r.m_Name2;
        row.Name3 = r.m_Name3;
        std::copy(r.m_Ips, r.m_Ips + 4, row.Ips);
        return g_DnsLog.AddRec(row);
    }
    void AddDnsServersRecord(int64_t time, const uint32_t first4[4], const CQelString& all) override {
        CDnsLogRow row;
        row.time = time;
        row.UserId = -2;
        row.msg = 7;
        row.Name = all;
        row.Name2 = all;
        std::copy(first4, first4 + 4, row.Ips);
        g_DnsLog.AddRec(row);
    }
};

class CFtpLogLink : public IZtFtpCommandLog {
public:
    void AddRec(const CFtpCommandRow& r) override {
        CFtpLogRow row;
        row.time = r.m_Time;
        row.Cmd = r.m_Command;
        row.Param = r.m_Parameter;
        row.SourceIp = int32_t(r.m_ClientIp);
        row.Id = r.m_UserId;
        row.DestinIp = int32_t(r.m_ServerIp);
        row.DestinPort = r.m_ServerPort;
        g_FtpLog.AddRec(row);
    }
};

// Every housekeeping round ages the HTTP log's rows in progress.
class CHttpLogDuty : public IZtCleanerDuty {
public:
    void RunDuty() override {
        CQelWin32Locker locker(g_QelGlobalLock, "CHttpLogDuty::RunDuty()");
        locker.Lock(-1);
        g_HttpLog.Age(-1);
        locker.UnLock();
    }
};

CLogListHost g_Host;
CHttpLogDuty g_HttpLogDuty;
CDnsLogLink g_DnsLink;
CFtpLogLink g_FtpLink;

} // namespace

// The lines the log level keeps from standard error still reach the common
// log, which shows every line of the service.
static int32_t CommonLogOnly(CProtocolListData* list, const CQelString& line) {
    return (list ? *list : g_ProtocolLog).AddStringEx(line);
}

void ZtInstallLogListLinks() {
    CQelWin32Locker locker(g_QelGlobalLock, "ZtInstallLogListLinks()");
    locker.Lock(-1);
    QelSetLogListSink(&CommonLogOnly);
    ZtSetLogListHost(&g_Host);
    ZeSetDnsLog(&g_DnsLink);
    ZtConfigHooks().m_pDnsLog = &g_DnsLink;
    ZeSetFtpCommandLog(&g_FtpLink);
    ZtAddCleanerDuty(eZtCleanerAfterArp, &g_HttpLogDuty);
    locker.UnLock();
}

CQelString ZtTakeFtpLogFileText() {
    return g_FtpLog.TakeFileText();
}
