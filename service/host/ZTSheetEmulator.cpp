#include "service/host/ZTSheetEmulator.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelIp.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "foundation/net/QelHttpGetThread.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/ZTNotify.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ConfigValues.h"
#include "service/config/TrString.h"
#include "service/host/HostLinks.h"
#include "service/host/HostLog.h"
#include "service/host/ServiceBody.h"
#include "service/host/VpnLinks.h"
#include "service/tcpfilter/relay/CCControlConnection.h"
#include "service/vpn/Vpn.h"

CZTSheetEmulator* g_pZTSheetEmulator = nullptr;
CQelEvent g_ZTNotifyDrained{true, false};
CQelEvent g_ZTLogsWritten{true, false};
CQelHttpGetThread* g_pUpdateRequest = nullptr;

namespace {

// The queue of posted notifications, with its own lock (held only to link or
// unlink one node).
CQelWin32Lock g_NotifyQueueLock;
CQelDList<SZTNotifyLink> g_NotifyQueue;
bool g_bRestorePending = true;
bool g_bShuttingDown = false;

// The text the configuration's save at the stop gave the file (global lock);
// the journals' last flush puts the final balances into it.
CQelString g_StopSaveText;

CQelString WriteDocument(const CQelXmlDocument& doc) {
    return doc.Write(-1, CQelString(""), CQelString(" "), CQelString("\n"));
}

// The accounts' balances into the "User" elements of a "UsersLists" node
// (global lock held); users without an account keep what they have.
void PutBalances(const CQelXmlNode& lists) {
    IZtAccounts* accounts = ZtConfigHooks().m_pAccounts;
    if (!accounts || lists.IsNull())
        return;
    for (CQelXmlNode u = lists.FindChild("User"); !u.IsNull(); u = u.NextWithSameName()) {
        int32_t id = ZtReadInt(u.GetAttribute("Id"), -1);
        double balance = 0, minimum = 0;
        if (accounts->GetBalance(id, &balance, &minimum)) {
            u.SetAttribute("Balance", CQelString::Format("%.6lf", balance));
            u.SetAttribute("MinimumBalance", CQelString::Format("%.6lf", minimum));
        }
    }
}

CQelString ConfigFilePath() {
    return CQelFile::GetExeDirectory() + ConfigNames.ConfigFileName;
}

// Replaces the configuration file with the text when it holds another one:
// -1 when it held the text already, else the bytes written (0 when the file
// may not be written, fewer than the text's length on failure).
int32_t WriteConfigFile(const CQelString& out, bool mayWrite) {
    const CQelString fileName = ConfigFilePath();
    CQelString old;
    {
        CQelFile in(fileName, "R|Sr");
        if (in.IsOpen()) {
            int64_t size = in.Length();
            if (size > 0 && size <= 0x1E00000) {
                std::string bytes(size_t(size), '\0');
                int32_t n = in.Read(bytes.data(), int32_t(size));
                if (n > 0)
                    old = CQelString(bytes.data(), n);
            }
        }
    }
    if (old == out)
        return -1;
    if (mayWrite && CQelFile::SaveWhole(fileName, out.CStr(), out.Length(), true, false))
        return out.Length();
    return 0;
}

void LogConfigWrite(int32_t written, const CQelString& out, int32_t code) {
    if (written < 0)
        HostLog(0, "Config was not modified\n");
    else if (written < out.Length())
        HostLog(1, "%S\n",
                CQelString::FormatPositional(
                    "%S%d%d",
                    CQelString(TrString("Error writing config file \"%1\"\n%2 of %3 bytes are written",
                                        "ZTSHEETEMULATOR")),
                    ConfigFilePath(), written, out.Length()));
    else if (code == 34)
        HostLog(0, "User balances are inserted into config and saved\n");
    else
        HostLog(0, "New config is applyed and saved\n");
}

} // namespace

bool ZtMainObjectShuttingDown() {
    return g_bShuttingDown;
}

void ZtQueueNotify(int32_t code, const CQelString& text) {
    auto* node = new SZTNotifyLink;
    node->m_Code = code;
    node->m_Text = text;
    {
        CQelWin32Locker lock(&g_NotifyQueueLock, "PostZTNotify()");
        lock.Lock(-1);
        g_NotifyQueue.AddTail(node);
        lock.UnLock();
    }
    // Wake the drain at once when the global lock comes free soon; else the
    // node waits for the drain's next 100 ms period.
    CQelWin32Locker lock(g_QelGlobalLock, "PostZTNotify()");
    if (lock.Lock(100) != 0)
        return;
    if (g_pZTSheetEmulator)
        g_pZTSheetEmulator->m_Timer11.SetTimer(1, 2);
    lock.UnLock();
}

void ZtSetRestorePending(bool pending) {
    g_bRestorePending = pending;
}

void ZtClearNotifyQueue() {
    CQelWin32Locker lock(&g_NotifyQueueLock, "ZtClearNotifyQueue()");
    lock.Lock(-1);
    g_NotifyQueue.RemoveAll();
    lock.UnLock();
}

CZTSheetEmulator::CZTSheetEmulator(CQelSockThread* thread) : CQelUdpClient(thread->GetSockets()) {
    m_ClockStart = PlatformMicroseconds();
    const int32_t ids[5] = {0, 1, 2, 3, 4};
    for (int i = 0; i < 5; i++) {
        m_Timer[i].m_pOwner = this;
        m_Timer[i].m_nNumber = ids[i];
    }
    CQelSockTimerT<CZTSheetEmulator>* others[] = {&m_Timer10, &m_Timer11, &m_Timer12, &m_Timer100,
                                                  &m_Timer20};
    const int32_t otherIds[] = {10, 11, 12, 100, 20};
    for (int i = 0; i < 5; i++) {
        others[i]->m_pOwner = this;
        others[i]->m_nNumber = otherIds[i];
    }
    m_StartTick1 = PlatformTickCount();
    if (!m_StartTick1)
        m_StartTick1 = uint32_t(-1);
    m_StartTick2 = m_StartTick1;
    m_LastMinuteCheck = PlatformTimeNow();
    Register();
    {
        CZtGlobalHold hold("CZTSheetEmulator::CZTSheetEmulator()");
        if (g_pConfig) {
            m_ConfigText = WriteDocument(g_pConfig->GetDocument());
            m_OwnConfigText = m_ConfigText;
            m_Doc.Parse(m_ConfigText);
        }
        g_StopSaveText = CQelString();
        g_pZTSheetEmulator = this;
    }
    for (auto& t : m_Timer)
        t.Attach(thread->GetSockets());
    for (auto* t : others)
        t->Attach(thread->GetSockets());
    m_Timer11.SetTimer(100000, 1);
    m_Timer100.SetTimer(500000, 1);
    m_Timer20.SetTimer(2000000, 1);
    m_Timer[3].SetTimer(60000000, 1);
    // the VPN starts once the first configuration is in and the saved logons
    // are restored (timer 11's first round)
    m_Timer[2].SetTimer(300000, 1);
}

CZTSheetEmulator::~CZTSheetEmulator() {
    g_bShuttingDown = true;
    // What the fast path counted since the last housekeeping round reaches
    // the journals and the balances first; then balances and logons reach
    // the file once more; the VPN is not restarted. The VPN stops after it.
    ZtHostEngine().MoveFastPathTraffic();
    try {
        OnZTNotify2(32, CQelString());
    } catch (...) {
    }
    ZtDeleteVpn();
    CQelHttpGetThread* update;
    {
        CZtGlobalHold hold("CZTSheetEmulator::~CZTSheetEmulator()");
        if (g_pZTSheetEmulator == this)
            g_pZTSheetEmulator = nullptr;
        update = g_pUpdateRequest;
        g_pUpdateRequest = nullptr;
    }
    // a check still under way ends on its thread, which takes the global lock
    // to do so: it is deleted outside the lock
    delete update;
    ZtSignalServiceStop();
    for (auto& t : m_Timer)
        t.Detach();
    for (auto* t : {&m_Timer10, &m_Timer11, &m_Timer12, &m_Timer100, &m_Timer20})
        t->Detach();
    g_bShuttingDown = false;
}

CQelSockTimerT<CZTSheetEmulator>* CZTSheetEmulator::TimerOf(int32_t id) {
    switch (id) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
        return &m_Timer[id];
    case 10:
        return &m_Timer10;
    case 11:
        return &m_Timer11;
    case 12:
        return &m_Timer12;
    case 100:
        return &m_Timer100;
    case 20:
        return &m_Timer20;
    default:
        return nullptr;
    }
}

void CZTSheetEmulator::OnTimer(int32_t id) {
    m_bInTimer = true;
    try {
        switch (id) {
        case 0:
            HostLog(0, "Main object: stop requested\n");
            m_bEnding = true;
            break;
        case 2:
            m_Timer[2].Stop();
            EnsureVpnAndRestart();
            break;
        case 3:
            WriteDailyLogs();
            break;
        case 11:
            DrainQueue();
            break;
        case 20:
            UpdateProcessStats();
            break;
        case 100:
            OnCronTabTimer();
            break;
        default:
            break;
        }
    } catch (...) {
    }
    m_bInTimer = false;
    if (m_bEnding) {
        // Nothing of this object is touched after the timer returns, so the
        // object can go here; its socket thread then has nothing to serve.
        delete this;
    }
}

void CZTSheetEmulator::DrainQueue() {
    RestoreLogons();
    for (;;) {
        SZTNotifyLink* node;
        {
            CQelWin32Locker lock(&g_NotifyQueueLock, "CZTSheetEmulator::OnTimer(11)");
            lock.Lock(-1);
            node = g_NotifyQueue.GetHead();
            if (node)
                CQelDList<SZTNotifyLink>::Unlink(node);
            lock.UnLock();
        }
        if (!node)
            break;
        int32_t code = node->m_Code;
        CQelString text = node->m_Text;
        delete node;
        OnZTNotify2(code, text);
        if (m_bEnding)
            break;
    }
    m_Timer11.SetTimer(100000, 1);
    g_ZTNotifyDrained.Set();
}

void CZTSheetEmulator::RestoreLogons() {
    CZtGlobalHold hold("CZTSheetEmulator::OnTimer(11)");
    if (!g_bRestorePending)
        return;
    g_bRestorePending = false;
    IZtLogons* logons = ZtLogons();
    if (!logons)
        return; // the saved records stay in the document for a later start
    CQelXmlElement root = (g_pConfig ? g_pConfig->GetDocument() : m_Doc).GetRootElement();
    CQelXmlNode lists = root.IsNull() ? CQelXmlNode() : root.FindChild("UsersLists");
    uint32_t nowTick = PlatformTickCount();
    int64_t now = PlatformTimeNow();
    for (CQelXmlNode u = lists.IsNull() ? CQelXmlNode() : lists.FindChild("User"); !u.IsNull();
         u = u.NextWithSameName()) {
        if (u.GetAttribute("AutomaticRelogon") != "true")
            continue;
        int32_t id = ZtReadInt(u.GetAttribute("Id"), -1);
        for (CQelXmlNode r = u.FindChild("AutomaticRelogon"); !r.IsNull(); r = r.NextWithSameName()) {
            uint32_t ip = 0;
            QelParseIp(r.GetAttribute("Ip"), ip);
            int64_t loginTime = std::strtoll(r.GetAttribute("LoginTime").CStr(), nullptr, 10);
            int64_t lastActivity = std::strtoll(r.GetAttribute("LastActivity").CStr(), nullptr, 10);
            if (ip)
                logons->LoginUser(id, ip, loginTime, uint32_t(nowTick + (lastActivity - now) * 1000));
        }
    }
}

void CZTSheetEmulator::OnZTNotify2(int32_t code, const CQelString& text) {
    try {
        OnZTNotify(code, text);
    } catch (const XVRKError& e) {
        HostLog(1, "CZTSheetEmulator::OnZTNotify2(): %s\n", e.GetMsg() ? e.GetMsg() : "");
    } catch (const std::exception& e) {
        HostLog(1, "CZTSheetEmulator::OnZTNotify2(): %s\n", e.what());
    } catch (...) {
        HostLog(1, "CZTSheetEmulator::OnZTNotify2(): unknown exception\n");
    }
}

void CZTSheetEmulator::OnZTNotify(int32_t code, const CQelString& text) {
    if (code & eZTAdapterListChanged)
        ZtNotifyGui(0x100);
    if (code & eZTRouteChanged)
        ZtNotifyGui(0x200);
    switch (code & 0xFF) {
    case 5:
    case 7:
    case 13:
        if (code == 7 && m_Dialogs[7].m_Type > 0)
            break;
        RequestDialog(code & 0xFF, 1);
        break;
    case 6: {
        // A dialog of the VPN client that waits for the administrator's
        // answer (a new server key, slot 3; the credentials, slot 4) holds
        // the reconnection back; no other dialog does: the VPN state panel
        // (slot 5), the client's last message (slot 7) and the dialogs of
        // other parts (update checks, dynamic DNS) ask nothing of the VPN,
        // and must not stop it for good while no GUI closes them.
        if (m_Dialogs[3].m_Type > 0 || m_Dialogs[4].m_Type > 0)
            return;
        // The wait grows with the client's failures, up to the longest,
        // which every later attempt keeps.
        m_Timer[2].Stop();
        int32_t seconds = ZtVpnReconnectSeconds();
        m_LastVpnReconnectSeconds = seconds;
        if (seconds <= 0)
            break;
        const int64_t micros = ZtVpnReconnectMicroseconds();
        if (micros % 1000000 == 0)
            HostLog(0, "Reconnect to vpn server will be at %d seconds\n", int32_t(micros / 1000000));
        else
            HostLog(0, "Reconnect to vpn server will be at %d milliseconds\n", int32_t(micros / 1000));
        m_Timer[2].SetTimer(micros, 1);
        break;
    }
    case 1:
        // a generated key set is in force: into the configuration with it
        ZtVpnWriteKeysIntoMainObject(false);
        ApplyAndSave(32);
        break;
    case 2:
        // the key test has ended: the VPN starts with its result
        if (g_Vpn)
            g_Vpn->WaitRsaKeysTest(-1);
        EnsureVpnAndRestart();
        break;
    case 8:
        OnTimer(3);
        break;
    case 10:
    case 255:
        m_bEnding = true;
        break;
    case 12:
        OnUpdateCheckDone();
        break;
    case 32:
    case 34:
        ApplyAndSave(code & 0xFF);
        break;
    case 33:
        StartTask("CheckForUpdates", false, CQelXmlNode());
        break;
    case 35:
        PublishCongestionServers();
        break;
    case 37:
    case 38:
        m_Dialogs[code].m_Param[0] = text;
        RequestDialog(code, 1);
        break;
    case 39: {
        m_Dialogs[39].m_Param[0] = text;
        int32_t type = 256;
        if (text.View().starts_with("good "))
            type = 1;
        else if (text.View().starts_with("nochg "))
            type = 2;
        else if (text.View().starts_with("abuse"))
            type = 3;
        RequestDialog(39, type);
        break;
    }
    case 131:
        OnKeyDialogResult();
        break;
    case 132:
        OnCredentialsDialogResult();
        break;
    case 254:
        OnDialogResults();
        break;
    default:
        // 3, 4, 40: the VPN client's key and credential dialogs come with the client.
        break;
    }
}

void CZTSheetEmulator::RequestDialog(int32_t slot, int32_t type) {
    CZtGlobalHold hold("CZTSheetEmulator::RequestDialog()");
    if (uint32_t(slot) < uint32_t(kDialogs)) {
        m_Dialogs[slot].m_Id = ++m_LastDialogId;
        m_Dialogs[slot].m_Type = type;
        HostLog(0, "Opening new dialog (Index=%d, Type=%d, Id=%D)\n", slot, type, m_LastDialogId);
    }
    CQelXmlDocument doc(CQelString("Dialogs"));
    CQelXmlElement root = doc.CreateElement("Dialogs");
    doc.AppendChild(root);
    for (int32_t i = 0; i < kDialogs; i++) {
        const SDialog& d = m_Dialogs[i];
        if (d.m_Type <= 0)
            continue;
        CQelXmlElement e = doc.CreateElement("dialog");
        e.SetAttribute("Idx", CQelString::Format("%d", i));
        e.SetAttribute("Type", CQelString::Format("%d", d.m_Type));
        e.SetAttribute("Id", CQelString::Format("%D", d.m_Id));
        for (int32_t j = 0; j < kParams; j++)
            if (d.m_Param[j].Length() > 0)
                e.SetAttribute(CQelString::Format("Param%d", j), d.m_Param[j]);
        root.AppendChild(e);
    }
    m_DialogsText = WriteDocument(doc);
    hold.UnLock();
    ZtNotifyGui(0x4000000);
}

bool CZTSheetEmulator::StoreDialogResult(int32_t slot, int64_t id, int32_t result, const CQelString* texts) {
    {
        CZtGlobalHold hold("CZTSheetEmulator::StoreDialogResult()");
        if (uint32_t(slot) >= uint32_t(kDialogs))
            return false;
        SDialog& d = m_Dialogs[slot];
        if (d.m_Type <= 0 || d.m_Id != id || d.m_Result != kNoResult || result > 0)
            return false;
        d.m_Result = result;
        for (int32_t j = 0; j < kParams; j++)
            d.m_ResultText[j] = texts ? texts[j] : CQelString();
    }
    PostZTNotify(254, CQelString());
    return true;
}

void CZTSheetEmulator::OnDialogResults() {
    std::vector<int32_t> closed;
    {
        CZtGlobalHold hold("CZTSheetEmulator::OnZTNotify()");
        for (int32_t i = 0; i < kDialogs; i++) {
            SDialog& d = m_Dialogs[i];
            if (d.m_Result == kNoResult)
                continue;
            if (d.m_Type > 0 && d.m_Result <= 0) {
                d.m_Type = d.m_Result;
                closed.push_back(i);
            }
            d.m_Result = kNoResult;
        }
    }
    for (int32_t slot : closed) {
        RequestDialog(-1, 0);
        if (slot == 3)
            PostZTNotify(131, CQelString());
        else if (slot == 4)
            PostZTNotify(132, CQelString());
    }
}

void CZTSheetEmulator::OnKeyDialogResult() {
    int32_t r = m_Dialogs[3].m_Type;
    if (r > 0)
        return;
    m_Dialogs[3].m_Type = 0;
    if (r == 0)
        ApplyConfigNow(); // the accepted key is written by the VPN when it is built in
}

void CZTSheetEmulator::OnCredentialsDialogResult() {
    int32_t r = m_Dialogs[4].m_Type;
    if (r >= 0) {
        RequestDialog(5, 1);
        return;
    }
    m_Dialogs[4].m_Type = 0;
    // -1, -2, -3 need a VPN client; without one the handling ends here.
}

CQelString ZtCongestionListText(const std::vector<SZtRelayReport>& reports) {
    CQelXmlDocument doc(CQelString("FlowPacingServers"));
    CQelXmlElement root = doc.CreateElement("FlowPacingServers");
    doc.AppendChild(root);
    for (const SZtRelayReport& r : reports) {
        CQelXmlElement server = doc.CreateElement("CCTcpServer");
        server.SetAttribute("Name", r.m_Name);
        server.SetAttribute("ServerBridgedIpPort", CQelString::Format("%I:%d", r.m_Ip, r.m_Port));
        server.SetAttribute("ServerHostOnlyIp", CQelString::Format("%I", r.m_HostOnlyIp));
        server.SetAttribute("HostOnlyServersPortRange", r.m_PortRange);
        CQelXmlElement list = doc.CreateElement("List");
        list.SetAttribute("System", r.m_System);
        for (const SZtRelayReport::Algorithm& a : r.m_Algorithms) {
            CQelXmlElement f = doc.CreateElement("FlowPacing");
            f.SetAttribute("ccName", a.m_Name);
            f.SetAttribute("ccDescription", a.m_Description);
            f.SetAttribute("ccLongDescription", a.m_LongDescription);
            if (a.m_AcceptPort >= 0)
                f.SetAttribute("AcceptServerPort", CQelString::Format("%d", a.m_AcceptPort));
            if (a.m_ConnectPort >= 0)
                f.SetAttribute("ConnectServerPort", CQelString::Format("%d", a.m_ConnectPort));
            if (a.m_AcceptPort >= 0 && a.m_ConnectPort >= 0)
                f.SetAttribute("bEnabled", "true");
            list.AppendChild(f);
        }
        server.AppendChild(list);
        root.AppendChild(server);
    }
    return WriteDocument(doc);
}

// Code 35, posted when a relay link answers or goes: the list of the links
// that have answered, for the GUI.
void CZTSheetEmulator::PublishCongestionServers() {
    std::vector<SZtRelayReport> reports;
    {
        CZtGlobalHold hold("CZTSheetEmulator::PublishCongestionServers() - links");
        auto& links = CCControlConnections();
        for (CCControlConnectionEntry* e = links.GetHead(); e; e = links.GetNext(e)) {
            const CCControlConnection* link = e->m_pLink;
            if (link == nullptr || !link->m_bReady)
                continue;
            SZtRelayReport r;
            r.m_Name = link->m_ServerName;
            r.m_Ip = link->m_Ip;
            r.m_Port = link->m_Port;
            r.m_HostOnlyIp = link->m_HostOnlyIp;
            r.m_PortRange = link->m_PortRange.Length() > 0 ? link->m_PortRange : CQelString("2000-2999");
            const CQelXmlNode answer = link->m_Algorithms.GetRootElement();
            r.m_System = answer.IsNull() ? CQelString("") : answer.GetAttribute("System");
            for (const CCAlgorithm& a : link->GetAlgorithms())
                r.m_Algorithms.push_back(
                    {a.m_Name, a.m_Description, a.m_LongDescription, a.m_AcceptPort, a.m_ConnectPort});
            reports.push_back(std::move(r));
        }
    }
    const CQelString text = ZtCongestionListText(reports);
    CZtGlobalHold hold("CZTSheetEmulator::PublishCongestionServers()");
    m_RelayStatusText = text;
    ZtNotifyGui(0x2000);
}

// The current logons as "AutomaticRelogon" children of the users that ask
// for it, in logon order; stale children go. Without the accounts'
// logons the children stay as they are.
void CZTSheetEmulator::WriteLogons(const CQelXmlNode& lists) {
    IZtLogons* logons = ZtLogons();
    if (!logons || lists.IsNull())
        return;
    std::vector<SZtLogon> all = logons->CurrentLogons();
    uint32_t nowTick = PlatformTickCount();
    int64_t now = PlatformTimeNow();
    for (CQelXmlNode u = lists.FindChild("User"); !u.IsNull(); u = u.NextWithSameName()) {
        for (CQelXmlNode r = u.FindChild("AutomaticRelogon"); !r.IsNull();
             r = u.FindChild("AutomaticRelogon"))
            r.Remove();
        if (u.GetAttribute("AutomaticRelogon") != "true")
            continue;
        int32_t id = ZtReadInt(u.GetAttribute("Id"), -1);
        for (const SZtLogon& l : all) {
            if (l.m_UserId != id)
                continue;
            CQelXmlElement r = m_Doc.CreateElement("AutomaticRelogon");
            r.SetAttribute("Ip", CQelString::Format("%I", l.m_Ip));
            r.SetAttribute("LoginTime", CQelString::Format("%D", l.m_LoginTime));
            r.SetAttribute("LastActivity",
                           CQelString::Format("%D", now - int64_t((nowTick - l.m_LastActivityTick) / 1000)));
            u.AppendChild(r);
        }
    }
}

void CZTSheetEmulator::ApplyAndSave(int32_t code) {
    static const CQelString holderName("CZTSheetEmulator::OnZTNotify()");
    CZtGlobalHold hold(holderName, false);
    hold.Lock();
    CQelString text = m_ConfigText;
    bool arrived = text != m_OwnConfigText;
    hold.UnLock();
    CQelXmlDocument parsed(CQelString("Config"));
    CQelString message;
    int32_t line = 0, column = 0;
    if (!parsed.Parse(text, &message, &line, &column)) {
        HostLog(1, "%S\n",
                CQelString::FormatPositional(
                    "%d%d%S",
                    CQelString(TrString("Error in config to be applied\nLine: %1, Column: %2, Error: %3",
                                        "ZTSHEETEMULATOR")),
                    line, column, message));
        return;
    }
    hold.Lock();
    m_Doc = parsed;
    CQelXmlElement root = m_Doc.GetRootElement();
    // Balances as the accounts keep them now.
    CQelXmlNode lists = root.IsNull() ? CQelXmlNode() : root.FindChild("UsersLists");
    PutBalances(lists);
    WriteLogons(lists);
    CQelXmlDocument copy(m_Doc, true);
    hold.UnLock();
    if (g_pConfig) {
        g_pConfig->SetConfig(text, &copy, code == 32, arrived);
        hold.Lock();
        CQelXmlDocument current(g_pConfig->GetDocument(), true);
        m_Doc = current;
        hold.UnLock();
    }
    hold.Lock();
    CQelXmlDocument result(m_Doc, true);
    hold.UnLock();
    // A VPN password that is not to be saved stays in the running document
    // but not in the file.
    CQelXmlElement resultRoot = result.GetRootElement();
    CQelXmlNode role = resultRoot.IsNull() ? CQelXmlNode() : resultRoot.FindChild("VpnRole");
    if (!role.IsNull() && role.GetAttribute("SavePassword") != "true")
        role.RemoveAttribute("Password");
    CQelString out = WriteDocument(result);
    const bool mayWrite = !(g_pConfig && g_pConfig->HasLoadFailed());
    hold.Lock();
    m_ConfigText = WriteDocument(m_Doc);
    m_OwnConfigText = m_ConfigText;
    // the stop's save: charges that still come go into this text once the
    // journals have written their last records (ZtSaveFinalBalances)
    if (g_bShuttingDown)
        g_StopSaveText = mayWrite ? out : CQelString();
    hold.UnLock();
    LogConfigWrite(WriteConfigFile(out, mayWrite), out, code);
    if (!g_bShuttingDown && g_pConfig) {
        // the VPN follows the configuration, its failure count started anew
        {
            CQelWin32Locker lock(&g_VpnLock, CQelString("CZTSheetEmulator::ApplyAndSave()"));
            lock.Lock(-1);
            if (g_Vpn)
                g_Vpn->m_ClientFailures = 0;
            lock.UnLock();
        }
        EnsureVpnAndRestart();
    }
}

bool ZtSaveFinalBalances() {
    CZtGlobalHold hold("ZtSaveFinalBalances()");
    const CQelString text = g_StopSaveText;
    g_StopSaveText = CQelString();
    CQelXmlDocument doc(CQelString("Config"));
    if (text.Length() == 0 || !doc.Parse(text)) {
        HostLog(1, "User balances are not inserted into config: it was not saved at the stop\n");
        return false;
    }
    CQelXmlElement root = doc.GetRootElement();
    PutBalances(root.IsNull() ? CQelXmlNode() : root.FindChild("UsersLists"));
    hold.UnLock();
    const CQelString out = WriteDocument(doc);
    const int32_t written = WriteConfigFile(out, true);
    if (written >= 0)
        LogConfigWrite(written, out, 34);
    return written < 0 || written == out.Length();
}
