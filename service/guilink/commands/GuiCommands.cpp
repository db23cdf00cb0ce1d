// The GUI's command interpreter: one command document (the body of a
// type-102 block) is parsed and every child element of its root runs as one
// command, in document order, on the connection's socket thread:
//   1. parse the text (a text that does not parse is dropped without a word);
//   2. look each child's name up in kCommands (exact, case-sensitive; an
//      unknown name or a node that is no element is skipped);
//   3. the command reads its attributes (numbers as GuiCommands.h says,
//      defaults where they do not parse), takes the global lock where it
//      touches shared tables and lets it go before the next command;
//   4. the journal selections and the traffic reports answer with type 52,
//      the key export with type 53, the VPN network file with type 54; every
//      other command answers nothing (its effect shows in the next state
//      document or in the logs).

#include "service/guilink/commands/GuiCommands.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <vector>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelIp.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/net/ZTNotify.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "service/accounts/Journals.h"
#include "service/accounts/LogonIps.h"
#include "service/accounts/UserAccounts.h"
#include "service/config/Config.h"
#include "service/config/ConfigValues.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/PktThread.h"
#include "service/guilink/commands/GuiCommandHooks.h"
#include "service/guilink/commands/TrafficReports.h"
#include "service/httpcache/ConfigHttpCaches.h"

namespace {

const CQelString kLockName("CGuiConn::OnGuiCommands()");

struct Ctx {
    IZtGuiCommandLink& m_Link;
    const CQelXmlNode& m_Cmd;
    CQelString Attr(const char* name) const { return m_Cmd.GetAttribute(name); }
    int32_t Int(const char* name, int32_t fallback) const {
        int32_t v = fallback;
        ZtGuiParseInt(Attr(name), v);
        return v;
    }
    int64_t Time(const char* name, int64_t fallback) const {
        int64_t v = fallback;
        ZtGuiParseTime(Attr(name), v);
        return v;
    }
    void Send(uint32_t type, const CQelString& text) const {
        m_Link.SendBlock(type, std::string(text.View()));
    }
};

IZtGuiCommandHost* Host() {
    return ZtGuiCommandHooks().m_pHost;
}

CQelString D(int64_t v) {
    return CQelString::Format("%D", v);
}

// A reply without an XML declaration: its root element, one blank of
// indentation per level.
CQelString WriteReply(const CQelXmlDocument& doc) {
    return doc.GetRootElement().Write(CQelString(""), CQelString(" "), CQelString("\n"), 0) + "\n";
}

int64_t Int64Or0(const CQelString& text) {
    int64_t v = 0;
    ZtGuiParseInt64(text, v);
    return v;
}

void KillConn(const Ctx& c) {
    if (Host())
        Host()->KillConnection(Int64Or0(c.Attr("p")), c.Int("s", 0));
}

void SetConnSpeedLimit(const Ctx& c) {
    CQelString hard = c.Attr("bHard");
    int32_t h = hard == "true" ? 1 : hard == "false" ? 0 : -1;
    if (Host())
        Host()->SetConnectionSpeed(Int64Or0(c.Attr("p")), c.Int("s", 0), c.Int("SendSpeedLimit", -2),
                                   c.Int("ReceiveSpeedLimit", -2), h);
}

template <bool (*Apply)(int32_t, double)> void BalanceCommand(const Ctx& c) {
    int32_t user = -1;
    double value = 0;
    if (!ZtGuiParseInt(c.Attr("UserId"), user) || !ZtGuiParseDouble(c.Attr("Value"), value))
        return;
    CZtGlobalHold hold(kLockName);
    Apply(user, value);
    // the changed balance reaches the balances file at once, as a balance
    // set by the configuration does, so that a kill does not take it back
    if (g_pJournals)
        g_pJournals->SaveBalances();
}

void LogoutByIp(const Ctx& c) {
    uint32_t ip = 0;
    if (QelParseIp(c.Attr("Ip"), ip) == 0)
        LogoutUser(ip);
}

void LogoutAllUsers(const Ctx&) {
    CZtGlobalHold hold(kLockName);
    while (CLogonIp* first = m_LogonIpsList.IsEmpty() ? nullptr : m_LogonIpsList.GetHead()) {
        // a logout that leaves the record would repeat for ever
        if (!LogoutUser(first->m_Ip) && !m_LogonIpsList.IsEmpty() && m_LogonIpsList.GetHead() == first)
            break;
    }
}

void LogoutUserByIdCommand(const Ctx& c) {
    int32_t id = -1;
    if (!ZtGuiParseInt(c.Attr("Id"), id))
        return;
    CZtGlobalHold hold(kLockName);
    LogoutUserById(id);
}

// The batch-balance task, as the schedule starts it: every user with a
// "BatchSetBalanceValue" gets that balance, and the new balances are saved
// into the configuration (notification 34, as after the scheduled task).
void BatchSetBalances(const Ctx&) {
    QelLogKindPrintf(5, "Starting task %s...\n", "BatchSetBalances");
    int32_t count = -1;
    {
        CZtGlobalHold hold(kLockName);
        if (g_pConfig)
            count = g_pConfig->SetBatchBalances();
    }
    if (count < 0) {
        QelLogKindPrintf(1, "Error - config object is null\n");
        return;
    }
    QelLogKindPrintf(4, "Batch set for %d user balances is performed by the GUI's command\n", count);
    PostZTNotify(34, CQelString());
}

void CheckForUpdates(const Ctx&) {
    PostZTNotify(33, CQelString());
}

void JournalsSelectUsers(const Ctx& c) {
    CQelString journal = c.Attr("Journal");
    const int64_t now = PlatformTimeNow();
    const int64_t start = c.Time("StartTime", now), end = c.Time("EndTime", now);
    // the journals' records hold 32-bit times: nothing lies before their
    // first, and the month walk starts there at the earliest
    const int64_t from = std::max<int64_t>(start, std::numeric_limits<int32_t>::min());
    CQelUnivHash_New<int32_t, CJournals::UserRec> table;
    {
        CZtGlobalHold hold(kLockName);
        if (g_pJournals)
            g_pJournals->GetReportUsers(journal, table, from, end);
    }
    CQelXmlDocument doc;
    CQelXmlElement root = doc.CreateElement("JournalsSelectUsersReply");
    doc.AppendChild(root);
    root.SetAttribute("Journal", journal);
    root.SetAttribute("StartTime", D(start));
    root.SetAttribute("EndTime", D(end));
    root.SetAttribute("ReqId", c.Attr("ReqId"));
    for (auto it = table.Begin(); it.IsValid(); ++it) {
        CQelXmlElement rec = doc.CreateElement("rec");
        rec.SetAttribute("Id", D(it.Key()));
        rec.SetAttribute("In", D(it.Value().m_Counter1));
        rec.SetAttribute("Out", D(it.Value().m_Counter2));
        root.AppendChild(rec);
    }
    c.Send(eGuiBlockCommandReply, WriteReply(doc));
}

void JournalsSelectYMDH(const Ctx& c) {
    CQelString journal = c.Attr("Journal"), mode = c.Attr("Mode");
    const int64_t now = PlatformTimeNow();
    const int64_t start = c.Time("StartTime", now), end = c.Time("EndTime", now);
    // the journals' records hold 32-bit times: nothing lies before their
    // first, and the month walk starts there at the earliest
    const int64_t from = std::max<int64_t>(start, std::numeric_limits<int32_t>::min());
    CQelUnivHash_New<int32_t, int32_t> users;
    for (CQelXmlNode u = c.m_Cmd.FindChild("user"); !u.IsNull(); u = u.NextWithSameName()) {
        int32_t id = 0;
        if (ZtGuiParseInt(u.GetAttribute("Id"), id))
            users.Add(id, id);
    }
    CQelUnivHash_New<CSelectYMDHListData::CKey, CSelectYMDHListData::CData> table;
    {
        CZtGlobalHold hold(kLockName);
        if (g_pJournals)
            g_pJournals->GetReportUsers(journal, mode.CStr()[0], table, users, from, end);
    }
    CQelXmlDocument doc;
    CQelXmlElement root = doc.CreateElement("JournalsSelectYMDHReply");
    doc.AppendChild(root);
    root.SetAttribute("Journal", journal);
    root.SetAttribute("StartTime", D(start));
    root.SetAttribute("EndTime", D(end));
    root.SetAttribute("Mode", mode);
    root.SetAttribute("ReqId", c.Attr("ReqId"));
    for (auto it = table.Begin(); it.IsValid(); ++it) {
        CQelXmlElement rec = doc.CreateElement("rec");
        rec.SetAttribute("t", D(it.Key().m_Time));
        rec.SetAttribute("Id", D(it.Key().m_UserId));
        rec.SetAttribute("Ip", CQelString(QelIpToStaticString(it.Value().m_Ip)));
        rec.SetAttribute("In", D(it.Value().m_Counter1));
        rec.SetAttribute("Out", D(it.Value().m_Counter2));
        root.AppendChild(rec);
    }
    c.Send(eGuiBlockCommandReply, WriteReply(doc));
}

void Top30Traffic(const Ctx& c) {
    c.Send(eGuiBlockCommandReply, ZtTop30TrafficReply(c.m_Cmd));
}

void Top50HttpTraffic(const Ctx& c) {
    c.Send(eGuiBlockCommandReply, ZtTop50HttpTrafficReply(c.m_Cmd));
}

void SetEventNicUpdate(const Ctx&) {
    CZtGlobalHold hold(kLockName);
    if (g_hAdapterReReadEvent)
        g_hAdapterReReadEvent->Set();
}

template <bool prune> void HttpCacheCommand(const Ctx& c) {
    CHttpDiskCacheBase* cache = ZtTakeHttpCache(c.Attr("Name"));
    if (!cache)
        return;
    if (prune)
        cache->Prune();
    else
        cache->Cleanup();
    cache->Release();
}

void RemoveArpRecord(const Ctx& c) {
    uint32_t ip = 0;
    if (QelParseIp(c.Attr("Ip"), ip) != 0)
        return;
    CZtGlobalHold hold(kLockName);
    g_ArpTable.erase(ip);
    g_ArpTimeAndTypeTable.erase(ip);
}

void CleanupArpTable(const Ctx&) {
    CZtGlobalHold hold(kLockName);
    g_ArpTable.clear();
    g_ArpTimeAndTypeTable.clear();
}

void GenerateRsaVpnKeys(const Ctx&) {
    if (IZtGuiVpn* vpn = ZtGuiCommandHooks().m_pVpn)
        vpn->EnsureVpnAndGenerateKeys();
}

void ExportServerPublicKey(const Ctx& c) {
    IZtGuiVpn* vpn = ZtGuiCommandHooks().m_pVpn;
    CQelString n, e;
    if (!vpn || !vpn->GetServerPublicKey(n, e))
        return;
    CQelXmlDocument doc;
    CQelXmlProcessingInstruction pi = doc.CreateProcessingInstruction("xml");
    pi.SetParam(1, "1.0");
    pi.SetParam(2, "utf-8");
    doc.AppendChild(pi);
    CQelXmlElement root = doc.CreateElement("Export");
    doc.AppendChild(root);
    CQelXmlElement key = doc.CreateElement("RsaPublicKey");
    key.SetAttribute("n", n);
    key.SetAttribute("e", e);
    root.AppendChild(key);
    c.Send(eGuiBlockExport, doc.Write(-1, CQelString(""), CQelString(" "), CQelString("\n")));
}

void ImportPublicKey(const Ctx& c) {
    if (IZtGuiVpn* vpn = ZtGuiCommandHooks().m_pVpn)
        vpn->ImportPublicKey(c.m_Cmd);
}

void SendMessageToUser(const Ctx& c) {
    int32_t user = c.Int("UserId", -1);
    CQelString message = c.Attr("Message");
    CZtGlobalHold hold(kLockName);
    if (IZtGuiWebServer* web = ZtGuiCommandHooks().m_pWebServer)
        web->PassCommand(user, message);
}

void DialogResult(const Ctx& c) {
    int32_t idx = c.Int("Idx", -1), result = c.Int("Result", 1);
    int64_t id = Int64Or0(c.Attr("Id"));
    if (idx < 0 || idx > 255 || result > 0 || !Host())
        return;
    CQelString texts[7];
    for (int32_t k = 0; k < 7; k++)
        texts[k] = c.Attr(CQelString::Format("Result%d", k).CStr());
    Host()->StoreDialogResult(idx, id, result, texts);
}

void Dhcp(const Ctx& c) {
    CQelString command = c.Attr("Command"), adapter = c.Attr("Adapter");
    IZtGuiDhcpHelper* helper = ZtGuiCommandHooks().m_pDhcpHelper;
    if (adapter.Length() == 0 || !helper)
        return;
    if (command == "Renew")
        helper->Start("/renew2", adapter);
    else if (command == "Release")
        helper->Start("/release", adapter);
}

uint32_t Switch(uint32_t mask, uint32_t bit, const CQelString& value) {
    if (value == "on")
        return mask | bit;
    if (value == "off")
        return mask & ~bit;
    return mask;
}

void RetriveConnectionsInfo(const Ctx& c) {
    uint32_t before = c.m_Link.GetStateMask();
    uint32_t mask = Switch(before, kZtGuiStateTcpConnections, c.Attr("TCP"));
    mask = Switch(mask, kZtGuiStateLocalTcp, c.Attr("LocalTCP"));
    if (mask == before)
        return;
    c.m_Link.SetStateMask(mask);
    c.m_Link.PushStateNow();
}

// The link's options a GUI asks for once its link runs: StateBlocks="deflate"
// for the state documents compressed (a GUI whose link library inflates
// them); any other value for them plain.
void LinkOptions(const Ctx& c) {
    c.m_Link.SetStateBlocksDeflated(c.Attr("StateBlocks") == "deflate");
}

void DeveloperTest() {
    IZtGuiCommandHost* host = Host();
    CZtGlobalHold hold("Developer_s_Test()");
    LogPrintf(nullptr, "\nDeveloper's test 1\n");
    std::vector<ZtGuiTableCount> counts;
    if (host)
        host->TableCounts(counts);
    const char* heading = nullptr;
    for (const ZtGuiTableCount& t : counts) {
        if (!heading || std::strcmp(heading, t.m_Heading) != 0) {
            heading = t.m_Heading;
            LogPrintf(nullptr, "\n%s:\n", heading);
        }
        LogPrintf(nullptr, "%s.GetItemCount() = %d\n", t.m_Name, int32_t(t.m_Count));
    }
    if (host)
        host->DumpShapers();
    LogPrintf(nullptr, "\nDeveloper's test 1 - done\n");
}

void DeveloperTests(const Ctx& c) {
    for (CQelXmlNode t = c.m_Cmd.FindChild("Test"); !t.IsNull(); t = t.NextWithSameName())
        DeveloperTest();
}

void SetCustomVpnNetworkAndMask(const Ctx& c) {
    CQelString text = c.Attr("FileText");
    CQelXmlDocument doc;
    CQelXmlElement root = doc.CreateElement("SetCustomVPNNetworkAndMaskReply");
    doc.AppendChild(root);
    root.SetAttribute("ReqId", c.Attr("ReqId"));
    // written whole over the old file, so a failure leaves the old network
    try {
        CQelFile::SaveWhole(ZtGuiVpnNetworkFile(), text.CStr(), text.Length(), false, true);
        root.SetAttribute("Status", "OK");
    } catch (const XVRKLastError& e) {
        root.SetAttribute("ErrorText", CQelString(e.GetMsg() ? e.GetMsg() : "error"));
        root.SetAttribute("Status", "FAIL");
    } catch (...) {
        root.SetAttribute("Status", "FAIL");
    }
    c.Send(eGuiBlockCommandReply2, WriteReply(doc));
}

struct Command {
    const char* m_Name;
    void (*m_Run)(const Ctx&);
};

const Command kCommands[] = {
    {"KillConn", KillConn},
    {"SetConnSpeedLimit", SetConnSpeedLimit},
    {"AddBalance", BalanceCommand<AddBalance>},
    {"SetMinimumBalance", BalanceCommand<SetMinimumBalance>},
    {"LogoutByIp", LogoutByIp},
    {"LogoutAllUsers", LogoutAllUsers},
    {"LogoutUserById", LogoutUserByIdCommand},
    {"BatchSetBalances", BatchSetBalances},
    {"CheckForUpdates", CheckForUpdates},
    {"JournalsSelectUsers", JournalsSelectUsers},
    {"JournalsSelectYMDH", JournalsSelectYMDH},
    {"Top30Traffic", Top30Traffic},
    {"Top50HttpTraffic", Top50HttpTraffic},
    {"SetEvent_hNicUpdate", SetEventNicUpdate},
    {"PruneHttpCache", HttpCacheCommand<true>},
    {"CleanupHttpCache", HttpCacheCommand<false>},
    {"RemoveArpRecord", RemoveArpRecord},
    {"CleanupArpTable", CleanupArpTable},
    {"GenerateRsaVpnKeys", GenerateRsaVpnKeys},
    {"ExportServerPublicKey", ExportServerPublicKey},
    {"ImportPublicKey", ImportPublicKey},
    {"SendMessageToUser", SendMessageToUser},
    {"DialogResult", DialogResult},
    {"DHCP", Dhcp},
    {"RetriveConnectionsInfo", RetriveConnectionsInfo},
    {"LinkOptions", LinkOptions},
    {"Developer_s_tests", DeveloperTests},
    {"SetCustomVPNNetworkAndMask", SetCustomVpnNetworkAndMask},
};

} // namespace

bool ZtGuiParseDouble(const CQelString& text, double& value) {
    const char* s = text.CStr();
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s)
        return false;
    // an amount of money is a finite number: NaN or infinity would poison
    // every later comparison of the balance
    if (!std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool ZtGuiParseInt64(const CQelString& text, int64_t& value) {
    const char* s = text.CStr();
    const char* digits = s + ((*s == '-' || *s == '+') ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (errno == ERANGE || *end != 0 || end - s != text.Length())
        return false;
    value = v;
    return true;
}

CQelString ZtGuiVpnNetworkFile() {
    return CQelFile::GetExeDirectory() + "vpn.txt";
}

void ZtGuiRunCommands(IZtGuiCommandLink& link, const std::string& text) {
    CQelXmlDocument doc;
    if (!doc.Parse(CQelString(text.data(), int32_t(text.size()))))
        return;
    CQelXmlElement root = doc.GetRootElement();
    if (root.IsNull())
        return;
    for (CQelXmlNode n = root.GetFirstChild(); !n.IsNull(); n = n.GetNextSibling()) {
        if (n.GetKind() != CQelXmlNode::eKindElement)
            continue;
        const CQelString name = n.GetName();
        for (const Command& command : kCommands) {
            if (name == command.m_Name) {
                command.m_Run(Ctx{link, n});
                break;
            }
        }
    }
}
