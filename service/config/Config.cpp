// The configuration store: reading "ZT.xml", applying a new document, the
// DHCP and cache rebuild, the engine switches, and saving.
#include "service/config/Config.h"

#include <vector>

#include "foundation/core/QelEncoding.h"
#include "foundation/core/QelFile.h"
#include "foundation/core/QelIp.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "platform/Clock.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ConfigValues.h"
#include "service/config/EngineSwitches.h"
#include "service/config/ResolvConf.h"
#include "service/config/RuleTable.h"
#include "service/config/XmlConfigVerifier.h"

CConfig* g_pConfig = nullptr;

ZtSettings Settings;
int32_t StrictLimits = -1;
bool SuppressLog = false;

CZtConfigHooks& ZtConfigHooks() {
    static CZtConfigHooks hooks;
    return hooks;
}

namespace {

// The scheduled tasks' own names (the scheduler keeps its state in the document).
const char kCronTab[] = "CronTab";
const char kCronItem[] = "Item";
const char kCronId[] = "id";
const char kCronLastTime[] = "LastTime";
const char kCronPool[] = "nPool";
const char kSplitterPosition[] = "LSP#";
const char kBadSuffix[] = ".bad";

// A configuration is far below this; a larger file is refused unread.
constexpr int64_t kMaxConfigBytes = 256 * 1024 * 1024;

// The priority is left alone by the apply at start-up.
constexpr uint32_t kPriorityDelayMs = 120000;

bool IsTrue(const CQelString& v) {
    return v == ConfigNames.True;
}
bool IsYesOrTrue(const CQelString& v) {
    return v == ConfigNames.Yes || v == ConfigNames.True;
}

void LogError(const CQelString& line) {
    CQelLogColorScope color(1);
    LogPrintf(nullptr, "%S", line);
}

// "a.b.c.d" followed by the end or a terminator; the index after it, or -1.
int ParseIpAt(const CQelString& text, int from, uint32_t& ip, const char* terminators) {
    if (from < 0 || from >= text.Length())
        return -1;
    std::string rest(text.View().substr(size_t(from)));
    int r = QelParseIpAt(rest.c_str(), ip, terminators);
    return r < 0 ? -1 : from + r;
}

// The next character from position on that is a digit from 1 to 9, or -1.
int NextNonZeroDigit(const CQelString& text, int position) {
    for (int i = position; i < text.Length(); ++i)
        if (text[i] >= '1' && text[i] <= '9')
            return i;
    return -1;
}

bool ParseMac17(const CQelString& text, uint8_t mac[6], bool allowDash) {
    if (text.Length() != 17)
        return false;
    auto hex = [](char c) { return QelHexDigitValue(static_cast<unsigned char>(c)); };
    for (int i = 0; i < 6; ++i) {
        int hi = hex(text[i * 3]), lo = hex(text[i * 3 + 1]);
        if (hi < 0 || lo < 0)
            return false;
        if (i < 5) {
            char sep = text[i * 3 + 2];
            if (sep != ':' && !(allowDash && sep == '-'))
                return false;
        }
        mac[i] = uint8_t(hi * 16 + lo);
    }
    return true;
}

// One "DhcpServer" element; false when its range or mask is bad.
bool ReadDhcpServer(const CQelXmlNode& e, ZtDhcpServerSettings& s) {
    const CXmlNames& n = ConfigNames;
    s.m_AdapterName = e.GetAttribute(n.Dhcp_AdapterName);
    CQelString range = e.GetAttribute(n.Dhcp_IpAddressRange);
    int at = ParseIpAt(range, 0, s.m_FirstIp, " -");
    int second = at < 0 ? -1 : NextNonZeroDigit(range, at);
    if (second < 0 || QelParseIp(std::string(range.View().substr(size_t(second))).c_str(), s.m_LastIp) != 0)
        return false;
    if (QelParseIp(e.GetAttribute(n.Dhcp_SubnetMask), s.m_SubnetMask) != 0)
        return false;
    auto ipOrFirewall = [&](const CQelString& text) -> uint32_t {
        if (text == "Firewall IP")
            return 0xFFFFFFFF;
        uint32_t ip = 0;
        return QelParseIp(text, ip) == 0 ? ip : 0;
    };
    s.m_RouterIp = ipOrFirewall(e.GetAttribute(n.Dhcp_RouterIp));
    s.m_WinsIp = ipOrFirewall(e.GetAttribute(n.Dhcp_WINSIp));
    CQelString dns = e.GetAttribute(n.Dhcp_DNSIp);
    if (dns == "Firewall IP") {
        s.m_DnsIp[0] = 0xFFFFFFFF;
    } else if (dns != "System DNS IPs") {
        int pos = 0;
        for (int i = 0; i < 4 && pos >= 0; ++i) {
            uint32_t ip;
            int end = ParseIpAt(dns, pos, ip, ", ");
            if (end < 0)
                break;
            s.m_DnsIp[i] = ip;
            pos = NextNonZeroDigit(dns, end);
        }
    }
    s.m_DomainName = e.GetAttribute(n.Dhcp_DomainName);
    s.m_LeaseSeconds = ZtReadInt(e.GetAttribute(n.Dhcp_LeaseTime), 48) * 3600;
    s.m_RenewalSeconds = ZtReadInt(e.GetAttribute(n.Dhcp_RenewalTime), 24) * 3600;
    s.m_RebindingSeconds = ZtReadInt(e.GetAttribute(n.Dhcp_RebindingTime), 42) * 3600;
    for (CQelXmlNode m = e.FindChild(n.Dhcp_AddressMap); !m.IsNull(); m = m.NextWithSameName()) {
        ZtDhcpServerSettings::Binding b;
        if (ParseMac17(m.GetAttribute(n.AddressMap_EthernetAddr), b.m_Mac, false) &&
            QelParseIp(m.GetAttribute(n.AddressMap_Ip), b.m_Ip) == 0)
            s.m_FixedBindings.push_back(b);
    }
    return true;
}

} // namespace

bool ZtParseUserMac(const CQelString& text, uint8_t mac[6]) {
    return ParseMac17(text, mac, true);
}

CConfig::CConfig() : m_CreationTick(PlatformTickCount()) {
    m_FilePath = CQelFile::GetExeDirectory() + m_Names.ConfigFileName;
    ReadConfigFile();
}

// A missing file leaves the empty store. A file that exists but cannot be
// read, parsed or applied is kept as "ZT.xml.bad", logged with the place of
// the fault, and protected from being overwritten by a save.
void CConfig::ReadConfigFile() {
    if (CQelFile::GetFileAttributes(m_FilePath) == CQelFile::eAttrMissing)
        return;
    CQelString fault, bytes;
    try {
        CQelFile file(m_FilePath, "R|Sr", true);
        int64_t length = file.Length();
        if (length < 0)
            length = 0;
        if (length > kMaxConfigBytes)
            throw XVRKErrMsg("the file is too large");
        CQelString text{int32_t(length)};
        int32_t got = length > 0 ? file.Read(text.MakePrivate(), int32_t(length)) : 0;
        if (got != int32_t(length))
            throw XVRKErrMsg("short read");
        bytes = text;
        CQelXmlDocument document;
        CQelString message;
        int32_t line = 0, column = 0;
        if (!document.Parse(text, &message, &line, &column)) {
            fault = CQelString::Format("%S is malformed: %S (line %d, column %d)", m_FilePath, message, line,
                                       column);
        } else if (!SetConfig(text, &document, true)) {
            fault = CQelString::Format("%S could not be applied", m_FilePath);
        }
    } catch (const XVRKError& e) {
        fault =
            CQelString::Format("%S can't be read: %s", m_FilePath, e.GetMsg() ? e.GetMsg() : "unknown error");
    } catch (...) {
        fault = CQelString::Format("%S can't be read", m_FilePath);
    }
    if (!fault.IsNotNull())
        return;
    m_bLoadFailed = true;
    // The kept copy holds what the file holds (passwords among it): mode 0600.
    CQelString kept = m_FilePath + kBadSuffix;
    bool copied = bytes.IsNotNull() && CQelFile::SaveWhole(kept, bytes.CStr(), bytes.Length(), true, false);
    LogError(CQelString::Format("Configuration file %S; kept as %S%s; it will not be overwritten until a new "
                                "configuration is applied\n",
                                fault, kept, copied ? "" : " (copy failed)"));
}

CConfig::~CConfig() {
    CQelUnivHash_New_KeyIsClass<CQelString, IZtHttpCache*> caches(16);
    {
        static const CQelString name("CConfig::~CConfig()");
        CZtGlobalHold hold(name);
        for (auto it = m_FileLists.Begin(); it.IsValid(); ++it)
            delete it.Value();
        m_FileLists.RemoveAll();
        caches.Swap(m_HttpCaches);
    }
    for (auto it = caches.Begin(); it.IsValid(); ++it)
        it.Value()->Release();
}

bool CConfig::SetConfig(const CQelString& text, CQelXmlDocument* document, bool force, bool deliberate) {
    // The store's own lock before the global lock: one apply at a time, so
    // that what an apply prepares without the global lock stays valid.
    m_Lock.Lock(-1);
    bool result = SetConfigPrivate(text, document);
    if (result) {
        if (deliberate) {
            static const CQelString name("CConfig::SetConfig()");
            CZtGlobalHold hold(name);
            m_bLoadFailed = false;
        }
        RebuildDhcpServers();
        RebuildHttpCaches();
    }
    m_Lock.UnLock();
    if (IZtRelayLinks* links = ZtConfigHooks().m_pRelayLinks)
        links->StartCCConnections(force);
    return result;
}

void CConfig::RebuildDhcpServers() {
    static const CQelString name("CConfig::SetConfig()");
    std::vector<ZtDhcpServerSettings> servers;
    IZtDhcpServers* hook;
    {
        CZtGlobalHold hold(name);
        hook = ZtConfigHooks().m_pDhcpServers;
        CQelXmlNode root = m_Cfg.GetRootElement();
        CQelXmlNode section = root.IsNull() ? CQelXmlNode() : root.FindChild(m_Names.DhcpServers);
        for (CQelXmlNode e = section.IsNull() ? CQelXmlNode() : section.FindChild(m_Names.DhcpServer);
             !e.IsNull(); e = e.NextWithSameName()) {
            ZtDhcpServerSettings s;
            if (ReadDhcpServer(e, s))
                servers.push_back(std::move(s));
        }
    }
    if (hook)
        hook->SetServers(servers);
}

void CConfig::RebuildHttpCaches() {
    static const CQelString name("CConfig::SetConfig()");
    IZtHttpCaches* factory = ZtConfigHooks().m_pHttpCaches;
    CQelUnivHash_New_KeyIsClass<CQelString, IZtHttpCache*> fresh(16);
    std::vector<CQelXmlNode> elements;
    {
        CZtGlobalHold hold(name);
        CQelXmlNode root = m_Cfg.GetRootElement();
        CQelXmlNode section = root.IsNull() ? CQelXmlNode() : root.FindChild(m_Names.HttpCache);
        for (CQelXmlNode e = section.IsNull() ? CQelXmlNode() : section.FindChild(m_Names.Cache); !e.IsNull();
             e = e.NextWithSameName())
            elements.push_back(e);
    }
    for (const CQelXmlNode& e : elements) {
        CQelString cacheName = e.GetAttribute(m_Names.Cache_Name);
        IZtHttpCache* cache = nullptr;
        if (fresh.Find(cacheName, &cache) == 0) {
            cache->SetConfig(e);
            continue;
        }
        {
            CZtGlobalHold hold(name);
            if (m_HttpCaches.Find(cacheName, &cache) == 0)
                cache->AddRef();
        }
        if (cache) {
            cache->SetConfig(e);
        } else if (factory) {
            try {
                cache = factory->Create(e);
            } catch (...) {
                cache = nullptr;
            }
        }
        if (cache)
            fresh.Add(cacheName, cache);
    }
    {
        CZtGlobalHold hold(name);
        fresh.Swap(m_HttpCaches);
    }
    for (auto it = fresh.Begin(); it.IsValid(); ++it)
        it.Value()->Release();
}

IZtHttpCache* CConfig::GetHttpCache(const CQelString& name) {
    IZtHttpCache* cache = nullptr;
    if (m_HttpCaches.Find(name, &cache) != 0)
        return nullptr;
    cache->AddRef();
    return cache;
}

bool CConfig::SetConfigPrivate(const CQelString& text, CQelXmlDocument* document) {
    CQelXmlDocument fresh;
    if (!ParseAndVerify(text, document, fresh))
        return false;
    StagedLists lists;
    StageListFiles(fresh.GetRootElement(), lists);
    std::shared_ptr<CRuleTable> table = CRuleTable::Compile(fresh);
    static const CQelString name("CConfig::SetConfig()");
    CZtGlobalHold hold(name);
    return SwapIn(fresh, lists, table);
}

// Step 1 without the global lock: the document is the caller's or a new one.
bool CConfig::ParseAndVerify(const CQelString& text, CQelXmlDocument* document, CQelXmlDocument& fresh) {
    if (document) {
        fresh = *document;
    } else {
        CQelString message;
        int32_t line = 0, column = 0;
        if (!fresh.Parse(text, &message, &line, &column)) {
            LogError(CQelString::Format("The new configuration is malformed: %S (line %d, column %d)\n",
                                        message, line, column));
            return false;
        }
    }
    try {
        XmlConfigVerifier().Verify(fresh);
        return true;
    } catch (const XVRKError& e) {
        LogError(
            CQelString::Format("Applying the configuration failed: %s\n", e.GetMsg() ? e.GetMsg() : "error"));
    } catch (...) {
        LogError(CQelString("Applying the configuration failed\n"));
    }
    return false;
}

// Steps 2 to 7 under the global lock. On a failure the old document becomes
// current again and what derives from it is derived anew, so that no table
// is left half built from the new one.
bool CConfig::SwapIn(CQelXmlDocument& fresh, StagedLists& lists, const std::shared_ptr<CRuleTable>& table) {
    CQelXmlDocument old = m_Cfg;
    const ZtSettings oldSettings = Settings;
    const int32_t oldStrictLimits = StrictLimits;
    const bool oldSuppressLog = SuppressLog;
    try {
        // The splitter positions the current table moved on go to its
        // document's rules, from which the new document takes them over.
        if (std::shared_ptr<const CRuleTable> current = RuleTable())
            current->StoreSplitterPositions();
        CarryOverState(fresh);
        m_Cfg = fresh;
        InstallListFiles(lists);
        ApplyConfig();
        // Written after the apply, which turns plain passwords into digests:
        // the text that goes to the administration program holds no password.
        m_CfgText = m_Cfg.Write(-1, CQelString(""), CQelString(" "), CQelString("\n"));
        table->LoadSplitterPositions();
        std::shared_ptr<const CRuleTable> previous = table;
        {
            std::lock_guard<std::mutex> swap(m_RuleTableMutex);
            m_RuleTable.swap(previous);
        }
        return true;
    } catch (const XVRKError& e) {
        LogError(
            CQelString::Format("Applying the configuration failed: %s\n", e.GetMsg() ? e.GetMsg() : "error"));
    } catch (...) {
        LogError(CQelString("Applying the configuration failed\n"));
    }
    m_Cfg = old;
    Settings = oldSettings;
    StrictLimits = oldStrictLimits;
    SuppressLog = oldSuppressLog;
    try {
        ApplyConfig();
    } catch (...) {
        LogError(CQelString("Applying the configuration failed\n"));
    }
    return false;
}

// The scheduled tasks' bookkeeping and the splitter positions live in the
// current document; a new document takes them over.
void CConfig::CarryOverState(CQelXmlDocument& fresh) {
    CQelXmlNode oldRoot = m_Cfg.GetRootElement();
    CQelXmlNode newRoot = fresh.GetRootElement();
    const CQelString cronTab(kCronTab), item(kCronItem), id(kCronId), lastTime(kCronLastTime),
        pool(kCronPool);
    CQelXmlNode o = oldRoot.IsNull() ? CQelXmlNode() : oldRoot.FindChild(cronTab);
    CQelXmlNode c = newRoot.FindChild(cronTab);
    if (!c.IsNull()) {
        if (o.IsNull()) {
            int32_t number = 1;
            for (CQelXmlNode i = c.FindChild(item); !i.IsNull(); i = i.NextWithSameName())
                i.SetAttribute(id, CQelString::Format("%d", number++));
        } else {
            bool found = false;
            CQelString last = o.GetAttribute(lastTime, &found);
            if (found)
                c.SetAttribute(lastTime, last);
            else
                c.RemoveAttribute(lastTime);
            for (CQelXmlNode i = c.FindChild(item); !i.IsNull(); i = i.NextWithSameName()) {
                CQelXmlNode old = o.FindChildByAttribute(item, id, i.GetAttribute(id));
                bool has = false;
                CQelString value = old.IsNull() ? CQelString() : old.GetAttribute(pool, &has);
                if (has)
                    i.SetAttribute(pool, value);
                else
                    i.RemoveAttribute(pool);
            }
        }
    }

    if (oldRoot.IsNull())
        return;
    const CQelString position(kSplitterPosition);
    CQelUnivHash_New_KeyIsClass<CQelString, CQelXmlNode> byName(16);
    CQelXmlNode newRules = newRoot.FindChild(m_Names.Rules);
    for (CQelXmlNode r = newRules.FindChild(m_Names.Rule); !r.IsNull(); r = r.NextWithSameName())
        byName.Add(r.GetAttribute(m_Names.Rule_Name), r, 0);
    CQelXmlNode oldRules = oldRoot.FindChild(m_Names.Rules);
    for (CQelXmlNode r = oldRules.IsNull() ? CQelXmlNode() : oldRules.FindChild(m_Names.Rule); !r.IsNull();
         r = r.NextWithSameName()) {
        bool found = false;
        int32_t value = r.GetHiddenValue(position, -1, &found);
        CQelXmlNode target;
        if (found && byName.Find(r.GetAttribute(m_Names.Rule_Name), &target) == 0)
            target.SetHiddenValue(position, value);
    }
}

void CConfig::ApplyConfig() {
    CQelXmlNode root = m_Cfg.GetRootElement();
    CZtConfigHooks& hooks = ZtConfigHooks();
    IndexDocument();
    m_IdToLogin.RemoveAll();
    m_LoginToId.RemoveAll();
    GetDnsServers(true);
    UpdateTimeTables(true);

    CQelXmlNode journals = root.FindChild(m_Names.Journals);
    for (CQelXmlNode j = journals.FindChild(m_Names.Journal); !j.IsNull(); j = j.NextWithSameName()) {
        int32_t period = ZtReadInt(j.GetAttribute(m_Names.Journal_Period), 300);
        CQelString name = j.GetAttribute(m_Names.Journal_Name);
        if (hooks.m_pJournals) {
            hooks.m_pJournals->Create(name, period);
            hooks.m_pJournals->SetParams(name, period, j.GetAttribute(m_Names.Journal_BillingScheme));
        }
    }

    ApplyUsers(root);

    CQelXmlNode rules = root.FindChild(m_Names.Rules);
    for (CQelXmlNode r = rules.FindChild(m_Names.Rule); !r.IsNull(); r = r.NextWithSameName())
        SetRuleConnLimit(r.GetAttribute(m_Names.Rule_Name),
                         ZtReadInt(r.GetAttribute(m_Names.Rule_ConnLimit), 2147483647));

    // The shaper macros, the first pair of each source text.
    std::vector<CQelString> sources, replacements;
    try {
        CQelXmlNode macros = root.FindChild(m_Names.ShapersMacros);
        for (CQelXmlNode m = macros.FindChild(m_Names.Macro); !m.IsNull(); m = m.NextWithSameName()) {
            CQelString source = m.GetAttribute(m_Names.Macro_Source);
            bool seen = false;
            for (const CQelString& s : sources)
                seen = seen || s == source;
            if (!seen) {
                sources.push_back(source);
                replacements.push_back(m.GetAttribute(m_Names.Macro_ReplaceBy));
            }
        }
    } catch (...) {
        sources.clear();
        replacements.clear();
    }
    ApplyShapers(root.FindChild(m_Names.ShapersLists), sources.data(), replacements.data(),
                 int32_t(sources.size()));

    m_FixedIpMisses.RemoveAll(2048);
    m_FixedIpMissCount = 0;

    CQelXmlNode settings = root.FindChild(m_Names.Settings);
    if (!settings.IsNull())
        ApplySettings(settings);

    ResolveVpnAdapter();
    ResolvePPPoEInterface();
    ZtPublishPacketSwitches();
    if (PlatformTickCount() - m_CreationTick >= kPriorityDelayMs)
        ZtSetServicePriority(*this);
}

void CConfig::ApplyUsers(const CQelXmlNode& root) {
    IZtAccounts* accounts = ZtConfigHooks().m_pAccounts;
    CQelXmlNode users = root.FindChild(m_Names.UsersLists);
    if (accounts)
        accounts->ClearMacUsers();
    for (CQelXmlNode u = users.FindChild(m_Names.User); !u.IsNull(); u = u.NextWithSameName()) {
        int32_t id = ZtReadInt(u.GetAttribute(m_Names.User_Id), -1);
        if (id != -1) {
            CQelString login = u.GetAttribute(m_Names.User_Login);
            m_IdToLogin.Add(id, login, 1);
            m_LoginToId.Add(login, id, 1);
            uint8_t mac[6];
            if (accounts && u.GetAttribute(m_Names.User_Disabled) != m_Names.True &&
                ZtParseUserMac(u.GetAttribute(m_Names.User_Mac), mac))
                accounts->AddMacUser(mac, id);
            if (accounts) {
                accounts->AddNewUser(id, ZtReadDouble(u.GetAttribute(m_Names.User_Balance), 0),
                                     ZtReadDouble(u.GetAttribute(m_Names.User_MinimumBalance), 0));
                bool ok = false;
                int32_t minutes = ZtReadInt(u.GetAttribute(m_Names.User_IdleTimeout), -1, &ok);
                accounts->SetIdleTimeout(id, ok ? minutes * 60000 : -1);
            }
            SetUserConnLimit(id, ZtReadInt(u.GetAttribute(m_Names.User_ConnLimit), 2147483647));
        }
        HashUserPassword(u);
    }
}

void CConfig::ApplySettings(const CQelXmlNode& s) {
    const CXmlNames& n = m_Names;
    Settings.m_KernelModeTcpOptimization = IsTrue(s.GetAttribute(n.Settings_KernelModeTcpOptimization));
    StrictLimits = IsTrue(s.GetAttribute(n.Settings_StrictLimits)) ? 1 : -1;
    Settings.m_TcpNullScanBlock = IsTrue(s.GetAttribute(n.Settings_TcpNullScanBlock));
    Settings.m_TcpAckScanBlock = IsTrue(s.GetAttribute(n.Settings_TcpAckScanBlock));
    Settings.m_TcpFinScanBlock = IsTrue(s.GetAttribute(n.Settings_TcpFinScanBlock));
    Settings.m_TcpXmasScanBlock = IsTrue(s.GetAttribute(n.Settings_TcpXmasScanBlock));
    Settings.m_TcpOtherScanBlock = IsTrue(s.GetAttribute(n.Settings_TcpOtherScanBlock));
    // A number that does not parse leaves the switch as it was.
    auto number = [&](const CQelString& attr, int32_t& into, int32_t scale) {
        bool ok = false;
        int32_t v = ZtReadInt(s.GetAttribute(attr), 0, &ok);
        if (ok)
            into = v * scale;
    };
    number(n.Settings_MaxSynPerIp, Settings.m_MaxSynPerIp, 1);
    number(n.Settings_MaxSynIps, Settings.m_MaxSynIps, 1);
    number(n.Settings_MaxSyns, Settings.m_MaxSyns, 1);
    number(n.Settings_SynBlockTime, Settings.m_SynBlockTimeMs, 1000);
    Settings.m_DisableFirewall = IsYesOrTrue(s.GetAttribute(n.Settings_DisableFirewall));
    SuppressLog = IsYesOrTrue(s.GetAttribute(n.Settings_SuppressLog));
    Settings.m_EnablePPPoE = IsTrue(s.GetAttribute(n.Settings_EnablePPPoE));
    Settings.m_EnableIPv6 = IsTrue(s.GetAttribute(n.Settings_EnableIPv6));
    Settings.m_EnableOtherEthernetFrames = IsTrue(s.GetAttribute(n.Settings_EnableOtherEthernetFrames));
    Settings.m_HttpWebServerAdminAdminContacts = s.GetAttribute(n.Settings_HttpWebServerAdminAdminContacts);
    number(n.Settings_HttpWebServerRequestWaitTo, Settings.m_HttpWebServerRequestWaitToMs, 1000);
    number(n.Settings_HttpWebServerZeroDataSentTo, Settings.m_HttpWebServerZeroDataSentToMs, 1000);
    number(n.Settings_HttpWebServerCgiTimeOut, Settings.m_HttpWebServerCgiTimeOutMs, 1000);
    // the CGI programs' account, control password and limits (a missing or
    // bad value keeps the current one)
    bool found = false;
    CQelString user = s.GetAttribute(CQelString("CgiLogonUser"), &found);
    if (found && user.Length() > 0)
        Settings.m_CgiLogonUser = user;
    Settings.m_HttpWebServerCgiControlPassword =
        s.GetAttribute(CQelString("HttpWebServerCgiControlPassword"));
    auto limit = [&](const char* attr, int32_t& into) {
        bool ok = false;
        int32_t v = ZtReadInt(s.GetAttribute(CQelString(attr)), 0, &ok);
        if (ok && v > 0)
            into = v;
    };
    limit("CgiCpuLimit", Settings.m_CgiCpuLimit);
    limit("CgiMemoryLimit", Settings.m_CgiMemoryLimitMb);
    limit("CgiOpenFilesLimit", Settings.m_CgiOpenFilesLimit);
    limit("CgiRunTimeLimit", Settings.m_CgiRunTimeLimit);
}

bool CConfig::Save() {
    static const CQelString name("CConfig::Save()");
    CQelString text;
    {
        CZtGlobalHold hold(name);
        if (m_bLoadFailed) {
            LogError(
                CQelString::Format("%S is not written: it failed to load and no configuration was applied "
                                   "since\n",
                                   m_FilePath));
            return false;
        }
        text = m_Cfg.Write(-1, CQelString(""), CQelString(" "), CQelString("\n"));
    }
    if (!CQelFile::SaveWhole(m_FilePath, text.CStr(), text.Length(), true, false)) {
        LogError(CQelString::Format("%S can't be written\n", m_FilePath));
        return false;
    }
    return true;
}

CQelXmlNode CConfig::Section(const CQelString& name) const {
    CQelXmlNode root = m_Cfg.GetRootElement();
    return root.IsNull() ? CQelXmlNode() : root.FindChild(name);
}
