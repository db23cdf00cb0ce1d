#include "gui/shell/GuiSharedData.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/core/QelEncoding.h"
#include "foundation/core/QelIp.h"
#include "foundation/core/QelStringEdit.h"
#include "gui/shell/GuiLinkCommands.h"
#include "service/guilink/wire/GuiLinkBlocks.h"

CQelXmlDocument GuiStateDocument("noname");
std::list<CMibIINicInfo> GuiAdapterList;
std::list<CMibIIRouteRec> GuiRouteList;
CQelXmlDocument GuiDialogsText("noname");
CQelString GuiCongestionListText, GuiCommandReply, GuiExportedKeyText, GuiReply2Text;
bool GuiApplyAccepted = false;
CQelString GuiApplyAnswerText;
int64_t GuiApplyAnswerTime = 0;
CQelEvent GuiReplyEvent(true, false), GuiReply2Event(true, false);
std::vector<CLogonIp> GuiLogonIps;
std::unordered_map<uint32_t, size_t> GuiLogonIpIndex;
std::unordered_map<int32_t, CUserAccount> GuiUserAccounts;
CSomeFirewallInfo GuiFirewallInfo;
uint32_t GuiVpnNetwork = 0x0A010000;
int32_t GuiVpnPrefix = 16;
uint32_t g_VpnMask = 0xFFFF0000, g_VpnFirstIp = 0x0A010001, g_VpnLastIp = 0x0A01FFFC, g_VpnRouterIp = 0,
         g_VpnClientIp = 0x0A01FFFD;
CQelString g_VpnConnectStatus;
CQelString GuiUsageLine;

namespace {

GuiNotifyReceiver g_NotifyReceiver = nullptr;
std::vector<uint32_t> g_PendingNotify; // words posted before a receiver was set
IGuiLogRowsReceiver* g_LogRows = nullptr;
std::atomic<GuiLinkStepHook> g_StepHook{nullptr};

CQelString Attr(const CQelXmlNode& e, const char* name, bool* found) {
    return e.GetAttribute(CQelString(name), found);
}

} // namespace

void SetMainSheetNotifyReceiver(GuiNotifyReceiver receiver) {
    std::vector<uint32_t> pending;
    {
        CGuiDataLock hold("SetMainSheetNotifyReceiver()");
        g_NotifyReceiver = receiver;
        if (receiver)
            pending.swap(g_PendingNotify);
        for (uint32_t code : pending)
            receiver(code);
    }
}

void NotifyMainSheet(uint32_t code) {
    CGuiDataLock hold("NotifyMainSheet()");
    if (g_NotifyReceiver)
        g_NotifyReceiver(code);
    else
        g_PendingNotify.push_back(code);
}

void SetGuiLinkStepHook(GuiLinkStepHook hook) {
    g_StepHook.store(hook);
}

void GuiLinkStep(const char* step, uint32_t type) {
    if (GuiLinkStepHook hook = g_StepHook.load())
        hook(step, type);
}

void SetGuiLogRowsReceiver(IGuiLogRowsReceiver* receiver) {
    CGuiDataLock hold("SetGuiLogRowsReceiver()");
    g_LogRows = receiver;
}

uint32_t GuiTickCount() {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool XmlGetAttrInt(const CQelXmlNode& e, const char* name, int32_t* out) {
    bool found = false;
    CQelString v = Attr(e, name, &found);
    if (!found)
        return false;
    const CQelString t = v.Terminated();
    int32_t value;
    if (std::sscanf(t.CStr() ? t.CStr() : "", "%d", &value) != 1)
        return false;
    *out = value;
    return true;
}

bool XmlGetAttrInt64(const CQelXmlNode& e, const char* name, int64_t* out) {
    bool found = false;
    CQelString v = Attr(e, name, &found);
    if (!found || v.Length() == 0)
        return false;
    return QelParseInt64(v.CStr(), out, v.Length());
}

bool XmlGetAttrIp(const CQelXmlNode& e, const char* name, uint32_t* out) {
    bool found = false;
    CQelString v = Attr(e, name, &found);
    if (!found)
        return false;
    uint32_t ip;
    if (QelParseIp(v.Terminated(), ip) != 0)
        return false;
    *out = ip;
    return true;
}

bool XmlGetAttrMac(const CQelXmlNode& e, const char* name, uint8_t out[6]) {
    bool found = false;
    CQelString v = Attr(e, name, &found);
    // The pairs stand at fixed places: a shorter text has not all of them.
    if (!found || v.Length() < 17)
        return false;
    const std::string_view s = v.View();
    for (int i = 0; i < 6; i++) {
        const int hi = QelHexDigitValue(uint8_t(s[size_t(i) * 3]));
        const int lo = QelHexDigitValue(uint8_t(s[size_t(i) * 3 + 1]));
        // "%x" of a pair: a first digit alone still converts
        if (hi < 0)
            out[i] = 0;
        else
            out[i] = uint8_t(lo < 0 ? hi : hi * 16 + lo);
    }
    return true;
}

bool XmlGetAttrBool(const CQelXmlNode& e, const char* name, bool* out) {
    bool found = false;
    CQelString v = Attr(e, name, &found);
    if (!found)
        return false;
    if (v == "true")
        *out = true;
    else if (v == "false")
        *out = false;
    else
        return false;
    return true;
}

bool CSomeFirewallInfo::GetRuleLimit(const CQelString& rule, int32_t* count, int32_t* limit,
                                     int32_t* lastAddition) const {
    auto it = m_Rules.find(std::string(rule.View()));
    if (it == m_Rules.end())
        return false;
    if (count)
        *count = it->second.m_nCount;
    if (limit)
        *limit = it->second.m_nLimit;
    if (lastAddition)
        *lastAddition = it->second.m_nLastAddition;
    return true;
}

void GuiRemoveAllUsers() {
    CGuiDataLock hold("GuiRemoveAllUsers()");
    GuiUserAccounts.clear();
    GuiLogonIps.clear();
    GuiLogonIpIndex.clear();
}

void GuiAddNewUser(int32_t id, double balance, double minBalance) {
    CGuiDataLock hold("GuiAddNewUser()");
    // an account that is there already keeps its values
    auto [it, added] = GuiUserAccounts.try_emplace(id);
    if (!added)
        return;
    CUserAccount& a = it->second;
    a.m_nId = id;
    a.m_Balance = balance;
    a.m_MinBalance = minBalance;
}

bool GuiGetBalance(int32_t id, double* balance) {
    CGuiDataLock hold("GuiGetBalance()");
    auto it = GuiUserAccounts.find(id);
    if (it == GuiUserAccounts.end())
        return false;
    *balance = it->second.m_Balance;
    return true;
}

bool GuiGetConnLimit(int32_t id, int32_t* count, int32_t* limit) {
    CGuiDataLock hold("CConfig::GuiGetConnLimit()");
    auto it = GuiFirewallInfo.m_Users.find(id);
    if (it == GuiFirewallInfo.m_Users.end())
        return false;
    if (count)
        *count = it->second.m_nCount;
    if (limit)
        *limit = it->second.m_nLimit;
    return true;
}

int32_t GetLogonIpsById(int32_t id, uint32_t* firstIp) {
    CGuiDataLock hold("GetLogonIpsById()");
    int32_t n = 0;
    for (const CLogonIp& l : GuiLogonIps) {
        if (l.m_nUserId != id)
            continue;
        if (n == 0 && firstIp)
            *firstIp = l.m_nIp;
        n++;
    }
    return n;
}

namespace {

// The user tables of a full state, read without GuiDataLock.
struct SGuiUserTables {
    std::vector<CLogonIp> logonIps;
    std::unordered_map<uint32_t, size_t> logonIpIndex;
    std::unordered_map<int32_t, CUserAccount> accounts;
    std::unordered_map<int32_t, ConnValMax> users;
    std::map<std::string, ConnValMax> rules;
};

void ReadUserTables(const CQelXmlNode& root, uint32_t shift, SGuiUserTables& t) {
    for (CQelXmlNode e = root.FindChild("LogonIps").FindChild("LogonIp"); !e.IsNull();
         e.GetNextWithSameName()) {
        CLogonIp l;
        XmlGetAttrInt(e, "Id", &l.m_nUserId);
        XmlGetAttrIp(e, "Ip", &l.m_nIp);
        XmlGetAttrInt(e, "dt", &l.m_nDt);
        int32_t last = 0;
        XmlGetAttrInt(e, "LastActivityTime", &last);
        l.m_nLastActivity = uint32_t(last) + shift;
        if (t.logonIpIndex.emplace(l.m_nIp, t.logonIps.size()).second)
            t.logonIps.push_back(l);
    }
    for (CQelXmlNode e = root.FindChild("UsersStat").FindChild("UserStat"); !e.IsNull();
         e.GetNextWithSameName()) {
        const CQelString idText = e.GetAttribute("Id").Terminated();
        int32_t id;
        if (idText.Length() == 0 || std::sscanf(idText.CStr(), "%d", &id) != 1)
            continue;
        auto real = [&](const char* name) {
            const CQelString v = e.GetAttribute(name).Terminated();
            double d = 0.0;
            if (v.Length() == 0 || std::sscanf(v.CStr(), "%lf", &d) != 1)
                d = 0.0;
            return d;
        };
        CUserAccount& a = t.accounts[id];
        a.m_nId = id;
        a.m_Balance = real("Balance");
        a.m_MinBalance = real("MinBalance");
        int32_t timeOut = 0;
        a.m_nTimeOut = XmlGetAttrInt(e, "TimeOut", &timeOut) ? int32_t(uint32_t(timeOut) + shift) : -1;
        ConnValMax c;
        XmlGetAttrInt(e, "ConnX", &c.m_nCount);
        XmlGetAttrInt(e, "ConnMax", &c.m_nLimit);
        t.users[id] = c;
    }
    for (CQelXmlNode e = root.FindChild("RulesLimits").FindChild("RuleLimit"); !e.IsNull();
         e.GetNextWithSameName()) {
        ConnValMax c;
        XmlGetAttrInt(e, "ConnX", &c.m_nCount);
        XmlGetAttrInt(e, "ConnMax", &c.m_nLimit);
        int32_t last = 0;
        XmlGetAttrInt(e, "LastAddition", &last);
        c.m_nLastAddition = int32_t(uint32_t(last) + shift);
        t.rules[std::string(e.GetAttribute("Name").View())] = c;
    }
}

// Under GuiDataLock: the logon and limit tables swapped in (the old ones
// go back in t, to be freed after the hold).
void SwapLogonAndLimitTables(SGuiUserTables& t) {
    GuiLogonIps.swap(t.logonIps);
    GuiLogonIpIndex.swap(t.logonIpIndex);
    GuiFirewallInfo.m_Users.swap(t.users);
    GuiFirewallInfo.m_Rules.swap(t.rules);
}

// The state's "VpnInfo" as read without GuiDataLock; an attribute that is
// missing or does not read leaves its value when applied.
struct SGuiVpnInfo {
    bool present = false, hasRouter = false, hasClient = false, hasMask = false;
    uint32_t router = 0, client = 0, mask = 0;
    CQelString status;
};

SGuiVpnInfo ReadVpnInfo(const CQelXmlNode& stateRoot) {
    SGuiVpnInfo v;
    const CQelXmlNode info = stateRoot.FindChild(CQelString("VpnInfo"));
    if (info.IsNull())
        return v;
    v.present = true;
    v.hasRouter = XmlGetAttrIp(info, "VpnRouterIp", &v.router);
    v.hasClient = XmlGetAttrIp(info, "VpnClientIp", &v.client);
    v.hasMask = XmlGetAttrIp(info, "VpnSubnetMask", &v.mask);
    v.status = info.GetAttribute(CQelString("VpnConnectStatus"));
    return v;
}

// Under GuiDataLock.
void ApplyVpnInfo(const SGuiVpnInfo& v) {
    if (!v.present)
        return;
    if (v.hasRouter)
        g_VpnRouterIp = v.router;
    if (v.hasClient)
        g_VpnClientIp = v.client;
    if (v.hasMask)
        g_VpnMask = v.mask;
    g_VpnConnectStatus = v.status;
}

} // namespace

void GuiRefillUserTables(const CQelXmlNode& root, uint32_t shift) {
    SGuiUserTables t;
    ReadUserTables(root, shift, t);
    CGuiDataLock hold("GuiRefillUserTables()");
    SwapLogonAndLimitTables(t);
    for (auto& [id, account] : t.accounts)
        GuiUserAccounts[id] = account;
}

namespace {

// Copies at most 511 bytes, cut before a UTF-8 character that would not fit whole.
void CopyRealName(const CQelString& text, char out[CMibIINicInfo::kRealNameSize]) {
    const std::string_view s = text.View();
    size_t n = std::min(s.size(), CMibIINicInfo::kRealNameSize - 1);
    if (n < s.size())
        while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80)
            n--;
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

void ReadAdapters(const CQelXmlNode& root, std::list<CMibIINicInfo>& adapters) {
    for (CQelXmlNode e = root.FindChild("Adapters").FindChild("adapter"); !e.IsNull();
         e.GetNextWithSameName()) {
        CMibIINicInfo n;
        n.m_Name = e.GetAttribute("Name");
        XmlGetAttrInt(e, "AdapterNumber", &n.m_nAdapterNumber);
        CopyRealName(e.GetAttribute("RealName"), n.m_RealName);
        XmlGetAttrMac(e, "Mac", n.m_Mac);
        XmlGetAttrIp(e, "Ip", &n.m_nIp);
        XmlGetAttrIp(e, "Mask", &n.m_nMask);
        XmlGetAttrInt(e, "Status", &n.m_nStatus);
        bool wan = false;
        XmlGetAttrBool(e, "IsWan", &wan);
        n.m_bWan = wan ? 1 : 0;
        if (wan) {
            XmlGetAttrMac(e, "DestMac", n.m_DestMac);
            XmlGetAttrIp(e, "ServerIp", &n.m_nServerIp);
        }
        adapters.push_back(n);
    }
}

void ReadRoutes(const CQelXmlNode& root, std::list<CMibIIRouteRec>& routes) {
    for (CQelXmlNode e = root.FindChild("RouteTable").FindChild("rec"); !e.IsNull();
         e.GetNextWithSameName()) {
        CMibIIRouteRec r;
        XmlGetAttrIp(e, "DestIp", &r.m_nDest);
        XmlGetAttrIp(e, "Mask", &r.m_nMask);
        XmlGetAttrIp(e, "NextHop", &r.m_nNextHop);
        XmlGetAttrInt(e, "Metric", &r.m_nMetric);
        r.m_Nic = e.GetAttribute("Nic");
        routes.push_back(r);
    }
}

void OnStateGot(uint32_t type, const std::string& body) {
    const uint32_t before = GuiTickCount();
    CQelXmlDocument doc;
    if (!doc.Parse(CQelString(body.data(), int32_t(body.size()))))
        return;
    GuiLinkStep("parsed", type);
    const bool full = type == eGuiBlockState;
    const CQelXmlNode root = doc.GetRootElement();
    int32_t time = int32_t(before);
    XmlGetAttrInt(root, "Time", &time);
    const uint32_t shift = GuiTickCount() - uint32_t(time);
    std::list<CMibIINicInfo> adapters;
    std::list<CMibIIRouteRec> routes;
    ReadAdapters(root, adapters);
    ReadRoutes(root, routes);
    SGuiUserTables users;
    SGuiVpnInfo vpn;
    if (full) {
        ReadUserTables(root, shift, users);
        vpn = ReadVpnInfo(root);
    }
    GuiLinkStep("prepared", type);
    // what the swaps take out is freed after the hold
    CQelXmlDocument old;
    {
        CGuiDataLock hold("CGuiClient::OnStateGot()");
        GuiAdapterList.swap(adapters);
        GuiRouteList.swap(routes);
        if (!full)
            return;
        old = GuiStateDocument;
        GuiStateDocument = doc;
        SwapLogonAndLimitTables(users);
        GuiUserAccounts.swap(users.accounts);
        NotifyMainSheet(eGuiNotifyState);
        const uint32_t router = g_VpnRouterIp, client = g_VpnClientIp, mask = g_VpnMask;
        ApplyVpnInfo(vpn);
        if (router != g_VpnRouterIp || client != g_VpnClientIp || mask != g_VpnMask)
            NotifyMainSheet(eGuiNotifyVpnNetwork);
    }
}

void OnDlgsGot(const std::string& body) {
    CQelXmlDocument doc("empty");
    if (!body.empty() && !doc.Parse(CQelString(body.data(), int32_t(body.size()))))
        return;
    GuiLinkStep("parsed", eGuiBlockDialogs);
    CQelXmlDocument old; // freed after the hold
    CGuiDataLock hold("CGuiClient::OnDlgsGot()");
    old = GuiDialogsText;
    GuiDialogsText = doc;
    NotifyMainSheet(eGuiNotifyDialogs);
}

// A common log row with what it says of the last configuration sent.
struct SPreparedCommonRow {
    SGuiCommonLogRow row;
    bool applyAnswer = false, accepted = false;
};

void OnLogGot(uint32_t type, const std::string& body) {
    CQelXmlDocument doc;
    if (!doc.Parse(CQelString(body.data(), int32_t(body.size()))))
        return;
    GuiLinkStep("parsed", type);
    const uint32_t tick = GuiTickCount();
    const bool common = type == eGuiBlockCommonLog;
    std::vector<SPreparedCommonRow> commonRows;
    std::vector<CQelXmlNode> rows;
    for (CQelXmlNode e = doc.GetRootElement().FindChild("row"); !e.IsNull(); e.GetNextWithSameName()) {
        if (!common) {
            rows.push_back(e);
            continue;
        }
        SPreparedCommonRow p;
        SGuiCommonLogRow& r = p.row;
        // seconds since 1970 in 64 bits: the times after 2038 stay right
        XmlGetAttrInt64(e, "time", &r.m_nTime);
        XmlGetAttrInt64(e, "hrt", &r.m_nHrt);
        r.m_Text = e.GetAttribute("text");
        // how the service took a configuration the GUI sent
        p.accepted = r.m_Text.Find("New config is applyed and saved") >= 0;
        p.applyAnswer = p.accepted || r.m_Text.Find("GUI link: the new configuration is refused") >= 0;
        XmlGetAttrInt(e, "bc", &r.m_nBack);
        XmlGetAttrInt(e, "tc", &r.m_nTextColor);
        commonRows.push_back(std::move(p));
    }
    if (!common) {
        IGuiLogRowsReceiver* receiver = nullptr;
        {
            CGuiDataLock hold("CGuiClient::OnLogGot() receiver");
            receiver = g_LogRows;
        }
        // the receiver lives as long as the program; one replaced meanwhile
        // reads the rows in LogRow itself
        if (receiver)
            receiver->PrepareLogRows(type, rows);
    }
    GuiLinkStep("prepared", type);
    // the rows go to the log pages in order, a bounded batch per hold, so
    // that a large block never keeps the lock from the pages' painting
    const size_t count = common ? commonRows.size() : rows.size();
    size_t next = 0;
    for (bool ended = false; !ended;) {
        {
            CGuiDataLock hold("CGuiClient::OnLogGot()");
            const auto started = std::chrono::steady_clock::now();
            const size_t first = next, end = std::min(count, next + size_t(kGuiLogRowsPerHold));
            for (; next < end; ++next) {
                // a row at least per hold, then none once the hold has lasted its time
                if (next > first &&
                    std::chrono::steady_clock::now() - started > std::chrono::microseconds(kGuiLogHoldMicros))
                    break;
                if (!common) {
                    if (g_LogRows)
                        g_LogRows->LogRow(type, rows[next], tick);
                    continue;
                }
                const SPreparedCommonRow& p = commonRows[next];
                if (p.applyAnswer) {
                    GuiApplyAccepted = p.accepted;
                    GuiApplyAnswerText = p.row.m_Text;
                    GuiApplyAnswerTime = p.row.m_nTime;
                    NotifyMainSheet(eGuiNotifyApplyAnswer);
                }
                if (g_LogRows)
                    g_LogRows->CommonLogRow(p.row);
            }
            ended = next == count;
        }
        if (ended) {
            // in a hold of its own: the pages' end-of-block work does not
            // lengthen the last batch's hold
            CGuiDataLock hold("CGuiClient::OnLogGot() end of block");
            if (g_LogRows)
                g_LogRows->EndOfLogBlock(type, tick);
        }
        if (!ended)
            GuiLinkStep("batch", type);
    }
}

void OnGuiEventGot(const std::string& body) {
    CQelXmlDocument doc;
    if (!doc.Parse(CQelString(body.data(), int32_t(body.size()))))
        return;
    for (CQelXmlNode e = doc.GetRootElement().FindChild("Notify"); !e.IsNull(); e.GetNextWithSameName()) {
        bool on = false;
        if (XmlGetAttrBool(e, "eZTAdapterListChanged", &on) && on)
            NotifyMainSheet(eGuiNotifyAdapters);
        on = false;
        if (XmlGetAttrBool(e, "eZTRouteChanged", &on) && on)
            NotifyMainSheet(eGuiNotifyRoutes);
    }
}

} // namespace

bool GuiDispatchBlock(uint32_t type, const std::string& body) {
    const CQelString text(body.data(), int32_t(body.size()));
    switch (type) {
    case eGuiBlockState:
    case eGuiBlockStateUpdate:
        OnStateGot(type, body);
        return true;
    case eGuiBlockDialogs:
        OnDlgsGot(body);
        return true;
    case eGuiBlockCommonLog:
    case eGuiBlockDnsLog:
    case eGuiBlockFtpLog:
    case eGuiBlockHttpLog:
    case eGuiBlockHttpUpdateLog:
        OnLogGot(type, body);
        return true;
    case eGuiBlockEvent:
        OnGuiEventGot(body);
        return true;
    case eGuiBlockWindowData: {
        CGuiDataLock hold("CGuiClient::OnBlockReceived() - 10");
        GuiCongestionListText = text;
        NotifyMainSheet(eGuiNotifyCongestionList);
        return true;
    }
    case eGuiBlockCommandReply: {
        {
            CGuiDataLock hold("CGuiClient::OnBlockReceived() - 52");
            GuiCommandReply = text;
            GuiReplyEvent.Set();
        }
        GuiDeliverReply(false, text);
        return true;
    }
    case eGuiBlockExport: {
        CGuiDataLock hold("CGuiClient::OnBlockReceived() - 53");
        GuiExportedKeyText = text;
        NotifyMainSheet(eGuiNotifyExportedKey);
        return true;
    }
    case eGuiBlockCommandReply2: {
        {
            CGuiDataLock hold("CGuiClient::OnBlockReceived() - 54");
            GuiReply2Text = text;
            GuiReply2Event.Set();
        }
        GuiDeliverReply(true, text);
        return true;
    }
    default:
        return false;
    }
}

void GuiClearSharedData() {
    CGuiDataLock hold("GuiClearSharedData()");
    GuiRemoveAllUsers();
    GuiFirewallInfo.m_Users.clear();
    GuiFirewallInfo.m_Rules.clear();
    GuiAdapterList.clear();
    GuiRouteList.clear();
    GuiStateDocument = CQelXmlDocument("noname");
    GuiDialogsText = CQelXmlDocument("noname");
    GuiCongestionListText.Empty();
    GuiApplyAccepted = false;
    GuiApplyAnswerText.Empty();
    GuiApplyAnswerTime = 0;
    GuiCommandReply.Empty();
    GuiExportedKeyText.Empty();
    GuiReply2Text.Empty();
    GuiReplyEvent.Reset();
    GuiReply2Event.Reset();
    g_PendingNotify.clear();
}

bool GuiGetBalances(int32_t id, double* balance, double* minBalance) {
    CGuiDataLock hold("GuiGetBalances()");
    auto it = GuiUserAccounts.find(id);
    if (it == GuiUserAccounts.end())
        return false;
    if (balance)
        *balance = it->second.m_Balance;
    if (minBalance)
        *minBalance = it->second.m_MinBalance;
    return true;
}

bool GuiRemoveUser(int32_t id) {
    CGuiDataLock hold("GuiRemoveUser()");
    const bool had = GuiUserAccounts.erase(id) != 0;
    size_t kept = 0;
    for (size_t i = 0; i < GuiLogonIps.size(); ++i)
        if (GuiLogonIps[i].m_nUserId != id)
            GuiLogonIps[kept++] = GuiLogonIps[i];
    if (kept != GuiLogonIps.size()) {
        GuiLogonIps.resize(kept);
        // the index holds positions in the table: renumber what is left
        GuiLogonIpIndex.clear();
        for (size_t i = 0; i < GuiLogonIps.size(); ++i)
            GuiLogonIpIndex.emplace(GuiLogonIps[i].m_nIp, i);
    }
    return had;
}

namespace {

// The VPN network's mask, first and last client address and this gateway's
// address within it (host order), under GuiDataLock.
struct SVpnRange {
    uint32_t mask, first, last, client;
};
SVpnRange VpnRangeOf(uint32_t network, int32_t prefix) {
    if (prefix < 8 || prefix > 24)
        prefix = 24;
    const uint32_t mask = ~uint32_t(0) << (32 - prefix);
    const uint32_t broadcast = (network & mask) | ~mask;
    return {mask, (network & mask) + 1, broadcast - 3, broadcast - 2};
}

} // namespace

void GuiVpnClientRange(uint32_t& first, uint32_t& last) {
    CGuiDataLock hold("GuiVpnClientRange()");
    const SVpnRange r = VpnRangeOf(GuiVpnNetwork, GuiVpnPrefix);
    first = r.first;
    last = r.last;
}

void GuiDeriveVpnValues() {
    CGuiDataLock hold("GuiDeriveVpnValues()");
    static bool derived = false;
    if (derived)
        return;
    derived = true;
    const SVpnRange r = VpnRangeOf(GuiVpnNetwork, GuiVpnPrefix);
    g_VpnMask = r.mask;
    g_VpnFirstIp = r.first;
    g_VpnLastIp = r.last;
    g_VpnClientIp = r.client;
}

void GuiRefreshVpnValues(const CQelXmlNode& stateRoot) {
    const SGuiVpnInfo v = ReadVpnInfo(stateRoot);
    CGuiDataLock hold("GuiRefreshVpnValues()");
    ApplyVpnInfo(v);
}
