// The main object's timed work: the scheduled tasks of the CronTab with the
// update check, the daily log files and the process statistics.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelSysInfo.h"
#include "foundation/crypto/CryptRandom.h"
#include "foundation/net/QelHttpGetThread.h"
#include "platform/Clock.h"
#include "platform/ProcessStats.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ConfigValues.h"
#include "service/config/EngineSwitches.h"
#include "service/config/ResolvConf.h"
#include "service/config/TrString.h"
#include "service/engine/tcp/TcpHandOver.h"
#include "service/loglists/HttpProtocolListData.h"
#include "service/loglists/LogLists.h"
#include "service/cron/CronTab.h"
#include "service/host/DailyLogs.h"
#include "service/host/HostLinks.h"
#include "service/host/HostLog.h"
#include "service/host/HttpsGetThread.h"
#include "service/host/LogListLinks.h"
#include "service/host/ZTSheetEmulator.h"
#include "service/tcpfilter/FilterHost.h"

namespace {

const char* const kVersion = "1.9.6";

CQelXmlNode CronTabOf(const CQelXmlDocument& doc) {
    CQelXmlElement root = doc.GetRootElement();
    return root.IsNull() ? CQelXmlNode() : root.FindChild("CronTab");
}

bool IsDisabled(const CQelXmlNode& item) {
    return item.GetAttribute("Disable") == "true";
}

// A decimal 64-bit value; false when the text is not one.
bool ReadTime(const CQelString& text, int64_t& out) {
    long long v = 0;
    char extra = 0;
    if (std::sscanf(text.CStr(), "%lld%c", &v, &extra) != 1)
        return false;
    out = v;
    return true;
}

CQelString TimeText(int64_t t) {
    return CQelString::Format("%D", t);
}

// Splits "name[:port]" of an https:// server; false for an empty name, a
// name with characters no host name or address has, or a bad port.
bool SplitHttpsHost(CQelString& host, int32_t& port) {
    int32_t colon = host.FindChar(':');
    if (colon >= 0) {
        CQelString digits = host.Mid(colon + 1);
        port = 0;
        for (int32_t i = 0; i < digits.Length(); i++) {
            if (digits[i] < '0' || digits[i] > '9' || port > 65535)
                return false;
            port = port * 10 + (digits[i] - '0');
        }
        host = host.Left(colon);
    }
    for (int32_t i = 0; i < host.Length(); i++) {
        char c = host[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    }
    return host.Length() > 0 && port > 0 && port <= 65535;
}

} // namespace

CQelString ZtUpdateServer() {
    CZtGlobalHold hold("ZtUpdateServer()");
    if (!g_pConfig && !g_pZTSheetEmulator)
        return CQelString();
    CQelXmlElement root = (g_pConfig ? g_pConfig->GetDocument() : g_pZTSheetEmulator->m_Doc).GetRootElement();
    CQelXmlNode settings = root.IsNull() ? CQelXmlNode() : root.FindChild("Settings");
    return settings.IsNull() ? CQelString() : settings.GetAttribute("UpdateCheckServer");
}

CQelXmlDocument CZTSheetEmulator::CronDocument() {
    // The store's document when there is a store (it shares the tree), else
    // the main object's own.
    if (g_pConfig)
        return g_pConfig->GetDocument();
    return m_Doc;
}

void CZTSheetEmulator::OnCronTabTimer() {
    static const CQelString holderName("CZTSheetEmulator::OnCronTabTimer()");
    CZtGlobalHold hold(holderName, false);
    // the relay links from the configuration (at most once a minute unless forced)
    if (IZtRelayLinks* links = ZtConfigHooks().m_pRelayLinks)
        links->StartCCConnections(false);
    uint32_t tick = PlatformTickCount();
    int64_t now = PlatformTimeNow();
    if (m_StartTick1 && tick - m_StartTick1 >= 120000) {
        hold.Lock();
        if (g_pConfig)
            ZtSetServicePriority(*g_pConfig);
        m_StartTick1 = 0;
        hold.UnLock();
    }
    if (m_StartTick2) {
        if (tick - m_StartTick2 < 60000)
            return; // nothing is checked or started in the first minute
        m_StartTick2 = 0;
        hold.Lock();
        CQelXmlNode cron = CronTabOf(CronDocument());
        if (!cron.IsNull()) {
            int64_t last = now;
            if (!ReadTime(cron.GetAttribute("LastTime"), last))
                last = now;
            cron.SetAttribute("LastTime", TimeText(now));
            struct STmp {
                CQelXmlNode m_Item;
                int64_t m_Time;
            };
            std::vector<STmp> due;
            due.reserve(100);
            for (CQelXmlNode i = cron.FindChild("Item"); !i.IsNull(); i = i.NextWithSameName()) {
                i.RemoveAttribute("nPool");
                if (i.GetAttribute("AtStartupIfInactive") != "true" || IsDisabled(i))
                    continue;
                int64_t t = CronLastMatchTime(i, now, last);
                if (t > 0)
                    due.push_back({i, t});
            }
            std::stable_sort(due.begin(), due.end(),
                             [](const STmp& a, const STmp& b) { return a.m_Time < b.m_Time; });
            for (STmp& d : due)
                d.m_Item.SetAttribute("nPool", CQelString::Format("%u", m_QueueCounter++));
        }
        hold.UnLock();
    }
    if (now != m_LastMinuteCheck && (now % 60 == 0 || now - m_LastMinuteCheck >= 60)) {
        m_LastMinuteCheck = now;
        hold.Lock();
        CQelXmlNode cron = CronTabOf(CronDocument());
        for (CQelXmlNode i = cron.IsNull() ? CQelXmlNode() : cron.FindChild("Item"); !i.IsNull();
             i = i.NextWithSameName()) {
            bool queued = false;
            i.GetAttribute("nPool", &queued);
            if (!queued && !IsDisabled(i) && CronItemMatches(i, now))
                i.SetAttribute("nPool", CQelString::Format("%u", m_QueueCounter++));
        }
        hold.UnLock();
    }
    int32_t balances = 0;
    for (;;) {
        hold.Lock();
        CQelXmlNode cron = CronTabOf(CronDocument());
        CQelXmlNode best;
        int32_t bestRank = 0;
        for (CQelXmlNode i = cron.IsNull() ? CQelXmlNode() : cron.FindChild("Item"); !i.IsNull();
             i = i.NextWithSameName()) {
            bool queued = false;
            CQelString pool = i.GetAttribute("nPool", &queued);
            if (!queued)
                continue;
            uint32_t n = uint32_t(std::strtoul(pool.CStr(), nullptr, 10));
            int32_t rank = int32_t(n - m_QueueCounter);
            if (best.IsNull() || rank < bestRank) {
                best = i;
                bestRank = rank;
            }
        }
        if (best.IsNull()) {
            hold.UnLock();
            break;
        }
        cron.SetAttribute("LastTime", TimeText(now));
        best.RemoveAttribute("nPool");
        CQelString task = best.GetAttribute("Task");
        hold.UnLock();
        StartTask(task, true, best);
        if (task == "InsertBalancesIntoConfigFile")
            balances++;
    }
    if (balances > 0)
        OnZTNotify2(34, CQelString());
}

void CZTSheetEmulator::StartTask(const CQelString& taskName, bool fromCronTab, const CQelXmlNode& item) {
    CQelString start = fromCronTab
                           ? CQelString::Format("%S, from crontab id=%S", taskName, item.GetAttribute("id"))
                           : CQelString::Format("Starting task %S", taskName);
    HostLog(5, "%s...\n", start.CStr());
    CZtGlobalHold hold("CZTSheetEmulator::StartTask()", false);
    if (taskName == "BatchSetBalances") {
        hold.Lock();
        if (g_pConfig) {
            int32_t n = g_pConfig->SetBatchBalances();
            hold.UnLock();
            HostLog(4, "Batch set for %d user balances is performed by cron tab\n", n);
            OnZTNotify2(34, CQelString());
        } else {
            hold.UnLock();
            HostLog(1, "Error - config object is null\n");
        }
    } else if (taskName == "InsertBalancesIntoConfigFile") {
        HostLog(4, "Insertion of user balances into disk config file performed by cron tab\n");
        OnZTNotify2(34, CQelString());
    } else if (taskName == "CheckForUpdates") {
        if (StartUpdateCheck(fromCronTab))
            OnZTNotify2(34, CQelString());
    }
}

bool CZTSheetEmulator::StartUpdateCheck(bool fromCronTab) {
    CQelString server = ZtUpdateServer();
    CZtGlobalHold hold("CZTSheetEmulator::StartTask()");
    if (g_pUpdateRequest || m_bUpdateStarting || !ZtHostEngine().IsFirewallUp())
        return false;
    CQelString host = server;
    bool tls = host.View().starts_with("https://");
    if (tls)
        host = host.Mid(8);
    else if (host.View().starts_with("http://"))
        host = host.Mid(7);
    int32_t slash = host.FindChar('/');
    if (slash >= 0)
        host = host.Left(slash);
    if (host.Length() == 0) {
        HostLog(3, "Checking for updates: no update server is set (Settings UpdateCheckServer)\n");
        return false;
    }
    int32_t port = 443;
    if (tls && !SplitHttpsHost(host, port)) {
        HostLog(1, "Checking for updates: the update server %S is not https://host[:port]\n", server);
        return false;
    }
    char platform[256] = "";
    QelGetPlatformId(platform, sizeof platform);
    uint32_t rnd = 0;
    QelGenRandom(&rnd, sizeof rnd);
    CQelString path = "/cgi-bin/updates.cgi?p=" + CQelString("Zeltrane").UrlEncode() +
                      "&v=" + CQelString(kVersion).UrlEncode() +
                      "&l=" + CQelString(TrString("Eng", "ZTSHEET")).UrlEncode() +
                      "&pl=" + CQelString(platform).UrlEncode();
    CQelString driver = ZtHostEngine().DriverVersion();
    if (driver.Length())
        path += "&drv=" + driver.UrlEncode();
    if (Settings.m_DisableFirewall || ZtHostEngine().IsPassThrough())
        path += "&disabled=true";
    path += "&rnd=" + CQelString::Format("%08X", rnd);
    m_bUpdateFromCronTab = fromCronTab;
    CQelXmlElement root = m_Doc.GetRootElement();
    CQelXmlNode settings = root.IsNull() ? CQelXmlNode() : root.FindChild("Settings");
    CQelString proxy = settings.IsNull() ? CQelString() : settings.GetAttribute("Proxy");
    CQelString caFile = settings.IsNull() ? CQelString() : settings.GetAttribute("UpdateCheckCaFile");
    // The slot is taken before the lock is let go: a second check started
    // meanwhile finds it busy instead of starting a request of its own.
    m_bUpdateStarting = true;
    hold.UnLock();
    // HTTPS goes straight to the server, whose certificate is checked; the
    // proxy carries only plain HTTP
    CQelHttpGetThread* request =
        tls ? ZtStartHttpsGet(host, port, path, caFile) : StartHttpGet(host, path, proxy);
    hold.Lock();
    g_pUpdateRequest = request;
    m_bUpdateStarting = false;
    return request != nullptr;
}

void CZTSheetEmulator::OnUpdateCheckDone() {
    CQelHttpGetThread* request;
    {
        CZtGlobalHold hold("CZTSheetEmulator::OnZTNotify()");
        request = g_pUpdateRequest;
        g_pUpdateRequest = nullptr;
    }
    if (!request)
        return;
    int32_t status = request->m_ResultStatus;
    CQelString body = request->m_ResultBody;
    CQelString error = request->m_ResultError;
    delete request;
    if (error.Length())
        HostLog(1, "Checking for updates: %S\n", error);
    HostLog(0, "Checking for updates: got %d status code\n", status);
    if (status == 200) {
        if (CheckUpdateReply(body) < 0 && !m_bUpdateFromCronTab)
            RequestDialog(12, 1);
    } else if (!m_bUpdateFromCronTab) {
        RequestDialog(12, 2);
    }
}

int32_t CZTSheetEmulator::CheckUpdateReply(const CQelString& reply) {
    CQelXmlDocument doc;
    if (!doc.Parse(reply))
        return -1;
    CQelXmlElement root = doc.GetRootElement();
    if (root.IsNull())
        return -2;
    CQelXmlNode z = root.FindChild("Zeltrane");
    if (z.IsNull())
        return -3;
    CQelString version = z.GetAttribute("version");
    {
        CZtGlobalHold hold("CZTSheetEmulator::CheckUpdateReply()");
        m_Dialogs[15].m_Param[0] = version;
        m_Dialogs[15].m_Param[1] = reply;
        m_Dialogs[15].m_Param[3] = TimeText(PlatformTimeNow());
    }
    if (version == kVersion) {
        HostLog(4, "Current version of Zeltrane is up to date.\n");
        RequestDialog(15, m_bUpdateFromCronTab ? 257 : 1);
        return 0;
    }
    HostLog(0, "New version %S of Zeltrane is available for downloading.\n", version);
    RequestDialog(15, m_bUpdateFromCronTab ? 258 : 2);
    return 1;
}

void CZTSheetEmulator::WriteDailyLogs() {
    int64_t now = PlatformTimeNow();
    CQelString texts[eZtDailyLogCount];
    {
        CZtGlobalHold hold("CZTSheetEmulator::OnTimer(3)");
        for (int32_t k = 0; k < eZtDailyLogCount; k++)
            texts[k] = ZtTakeDailyLog(EZtDailyLog(k));
        texts[eZtFtpLog] += ZtTakeFtpLogFileText();
        // the HTTP log's lines and the filters' connection lines, which the
        // traffic reports read back from these files
        texts[eZtHttpLog] += g_HttpLog.TakeFileText();
        if (CZtFilterHost* filters = ZeFilterHost())
            texts[eZtTcpLog] += filters->TakeTcpLog();
    }
    for (int32_t k = 0; k < eZtDailyLogCount; k++) {
        if (texts[k].Length() == 0)
            continue;
        try {
            CQelFile file(CQelFile::GetExeDirectory() + ZtDailyLogPath(EZtDailyLog(k), now), "ACD|Sr|private",
                          true);
            file.WriteString(texts[k]);
            file.Close();
        } catch (...) {
            // the text taken for this file is lost
        }
    }
    g_ZTLogsWritten.Set();
}

void CZTSheetEmulator::UpdateProcessStats() {
    int64_t elapsed = (PlatformMicroseconds() - m_ClockStart) * 10;
    int64_t kernel = 0, user = 0;
    if (!PlatformProcessTimes(kernel, user))
        return;
    m_dElapsed = elapsed - m_Elapsed;
    m_dKernel = kernel - m_Kernel;
    m_dUser = user - m_User;
    m_Elapsed = elapsed;
    m_Kernel = kernel;
    m_User = user;
    int32_t processors = QelGetProcessorCount(1, true);
    int64_t usage = 0, peak = 0;
    PlatformProcessMemory(usage, peak);
    CZtGlobalHold hold("CZTSheetEmulator::OnTimer(20)");
    m_Processors = processors;
    m_PageFileUsage = usage;
    m_PeakPageFileUsage = peak;
    double f = 100.0 / (processors > 0 ? processors : 1);
    if (m_Elapsed) {
        m_AvgTotal = double(m_Kernel + m_User) / double(m_Elapsed) * f;
        m_AvgKernel = double(m_Kernel) / double(m_Elapsed) * f;
        m_AvgUser = double(m_User) / double(m_Elapsed) * f;
    }
    if (m_dElapsed) {
        m_CurTotal = double(m_dKernel + m_dUser) / double(m_dElapsed) * f;
        m_CurKernel = double(m_dKernel) / double(m_dElapsed) * f;
        m_CurUser = double(m_dUser) / double(m_dElapsed) * f;
    }
}
