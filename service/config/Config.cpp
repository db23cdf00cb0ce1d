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
#include "service/config/VpnPassword.h"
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

// Logs the error being handled; called in a catch block.
void LogApplyFailure() {
    try {
        throw;
    } catch (const XVRKError& e) {
        LogError(
            CQelString::Format("Applying the configuration failed: %s\n", e.GetMsg() ? e.GetMsg() : "error"));
    } catch (...) {
        LogError(CQelString("Applying the configuration failed\n"));
    }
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

CConfig::CConfig() : m_CreationTick(PlatformTickCount()), m_pTables(std::make_unique<CConfigTables>()) {
    m_pTables->m_Document = m_Cfg;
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

// The scheduled tasks' state that a new document takes over from the current
// one: read under a short hold before the new tables are built, so that the
// text can be written without the global lock, and read again under the
// apply's hold; when the scheduler moved on in between, the carry and the
// text are made again there.
struct CConfig::SCronCarry {
    struct SItem {
        CQelString m_Id;
        bool m_HasPool = false;
        CQelString m_Pool;
        bool operator==(const SItem&) const = default;
    };
    struct SState {
        bool m_Exists = false;
        bool m_HasLastTime = false;
        CQelString m_LastTime;
        std::vector<SItem> m_Items; // the items with an "id", in order
        bool operator==(const SState&) const = default;
    };
    using Attributes = std::vector<std::pair<CQelString, CQelString>>;
    static Attributes AttributesOf(const CQelXmlNode& node);
    static void SetAttributes(CQelXmlNode node, const Attributes& attributes);

    SState m_From;
    CQelXmlNode m_Cron;               // the new document's "CronTab"
    std::vector<Attributes> m_Before; // its attributes and its items', as they came

    static SState StateOf(const CQelXmlDocument& document);
    void Read(const CQelXmlDocument& current) { m_From = StateOf(current); }
    void Carry(const CQelXmlDocument& fresh);
    void Restore();
};

namespace {

CQelXmlNode CronTabOf(const CQelXmlDocument& document) {
    CQelXmlNode root = document.GetRootElement();
    return root.IsNull() ? CQelXmlNode() : root.FindChild(CQelString(kCronTab));
}

CQelString WriteText(const CQelXmlDocument& document) {
    return document.Write(-1, CQelString(""), CQelString(" "), CQelString("\n"));
}

} // namespace

CConfig::SCronCarry::Attributes CConfig::SCronCarry::AttributesOf(const CQelXmlNode& node) {
    Attributes out;
    node.ForEachAttribute(
        [&](const CQelString& name, const CQelString& value) { out.emplace_back(name, value); });
    return out;
}

void CConfig::SCronCarry::SetAttributes(CQelXmlNode node, const Attributes& attributes) {
    for (const auto& a : AttributesOf(node))
        node.RemoveAttribute(a.first);
    for (const auto& a : attributes)
        node.SetAttribute(a.first, a.second);
}

CConfig::SCronCarry::SState CConfig::SCronCarry::StateOf(const CQelXmlDocument& document) {
    const CQelString item(kCronItem), id(kCronId), lastTime(kCronLastTime), pool(kCronPool);
    SState s;
    CQelXmlNode o = CronTabOf(document);
    if (o.IsNull())
        return s;
    s.m_Exists = true;
    s.m_LastTime = o.GetAttribute(lastTime, &s.m_HasLastTime);
    for (CQelXmlNode i = o.FindChild(item); !i.IsNull(); i = i.NextWithSameName()) {
        SItem entry;
        bool found = false;
        entry.m_Id = i.GetAttribute(id, &found);
        if (!found)
            continue;
        entry.m_Pool = i.GetAttribute(pool, &entry.m_HasPool);
        s.m_Items.push_back(entry);
    }
    return s;
}

// A first "CronTab" numbers its items; a later one takes "LastTime" and each
// item's "nPool" (by "id") over.
void CConfig::SCronCarry::Carry(const CQelXmlDocument& fresh) {
    const CQelString item(kCronItem), id(kCronId), lastTime(kCronLastTime), pool(kCronPool);
    m_Cron = CronTabOf(fresh);
    if (m_Cron.IsNull())
        return;
    m_Before.clear();
    m_Before.push_back(AttributesOf(m_Cron));
    for (CQelXmlNode i = m_Cron.FindChild(item); !i.IsNull(); i = i.NextWithSameName())
        m_Before.push_back(AttributesOf(i));
    if (!m_From.m_Exists) {
        int32_t number = 1;
        for (CQelXmlNode i = m_Cron.FindChild(item); !i.IsNull(); i = i.NextWithSameName())
            i.SetAttribute(id, CQelString::Format("%d", number++));
        return;
    }
    if (m_From.m_HasLastTime)
        m_Cron.SetAttribute(lastTime, m_From.m_LastTime);
    else
        m_Cron.RemoveAttribute(lastTime);
    for (CQelXmlNode i = m_Cron.FindChild(item); !i.IsNull(); i = i.NextWithSameName()) {
        CQelString wanted = i.GetAttribute(id);
        const SItem* old = nullptr;
        for (const SItem& o : m_From.m_Items)
            if (o.m_Id == wanted) {
                old = &o;
                break;
            }
        if (old && old->m_HasPool)
            i.SetAttribute(pool, old->m_Pool);
        else
            i.RemoveAttribute(pool);
    }
}

void CConfig::SCronCarry::Restore() {
    if (m_Cron.IsNull() || m_Before.empty())
        return;
    SetAttributes(m_Cron, m_Before[0]);
    size_t k = 1;
    for (CQelXmlNode i = m_Cron.FindChild(CQelString(kCronItem)); !i.IsNull() && k < m_Before.size();
         i = i.NextWithSameName())
        SetAttributes(i, m_Before[k++]);
}

bool CConfig::SetConfigPrivate(const CQelString& text, CQelXmlDocument* document) {
    static const CQelString name("CConfig::SetConfig()");
    CQelXmlDocument fresh;
    if (!ParseAndVerify(text, document, fresh))
        return false;
    StagedLists lists;
    StageListFiles(fresh.GetRootElement(), lists);
    std::shared_ptr<CRuleTable> table = CRuleTable::Compile(fresh);
    SCronCarry cron;
    {
        CZtGlobalHold hold(name);
        cron.Read(m_Cfg);
    }
    std::unique_ptr<CConfigTables> tables = BuildTables(fresh, cron);
    if (!tables)
        return false;
    GetDnsServers(true);
    std::shared_ptr<const CRuleTable> retired;
    bool result;
    {
        CZtGlobalHold hold(name);
        result = SwapIn(tables, cron, lists, table, retired);
    }
    // The tables, the rule table and the list files that were replaced (or
    // the new ones, when the apply failed) are freed without the global lock.
    tables.reset();
    retired.reset();
    lists.clear();
    if (PlatformTickCount() - m_CreationTick >= kPriorityDelayMs)
        ZtSetServicePriority(*this);
    return result;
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
    } catch (...) {
        LogApplyFailure();
    }
    return false;
}

// What needs nothing but the new document, without the global lock (step 2
// of the apply): the scheduled tasks' state carried over, the name indexes, the time
// tables, the logins and password digests, what the subsystems will be given,
// and the text (written after the digests: the text that goes to the
// administration program holds no password). Null when it failed (logged);
// nothing current has changed then.
std::unique_ptr<CConfigTables> CConfig::BuildTables(const CQelXmlDocument& fresh, SCronCarry& cron) {
    try {
        auto t = std::make_unique<CConfigTables>();
        cron.Carry(fresh);
        t->m_Document = fresh;
        t->Index();
        CQelXmlNode root = fresh.GetRootElement();
        t->m_TimeTablesSecond = PlatformTimeNow();
        EvaluateTimeTables(root.FindChild(m_Names.TimeTable), t->m_TimeTablesSecond);
        CQelXmlNode journals = root.FindChild(m_Names.Journals);
        for (CQelXmlNode j = journals.FindChild(m_Names.Journal); !j.IsNull(); j = j.NextWithSameName())
            t->m_Journals.push_back({j.GetAttribute(m_Names.Journal_Name),
                                     ZtReadInt(j.GetAttribute(m_Names.Journal_Period), 300),
                                     j.GetAttribute(m_Names.Journal_BillingScheme)});
        CollectUsers(*t);
        // a VPN password typed in the GUI becomes its stored form
        ZtTakeNewVpnPassword(t->m_Document.GetRootElement().FindChild(m_Names.VpnRole));
        CollectRuleLimits(*t);
        CollectShapers(*t);
        // Only an apply writes the switches, and applies run one at a time.
        *t->m_Settings = Settings;
        t->m_StrictLimits = StrictLimits;
        t->m_SuppressLog = SuppressLog;
        CQelXmlNode settings = root.FindChild(m_Names.Settings);
        if (!settings.IsNull())
            ApplySettings(settings, *t);
        t->m_Text = WriteText(fresh);
        return t;
    } catch (...) {
        LogApplyFailure();
    }
    return nullptr;
}

// Under the global lock: what must see the current and the new state at
// once (the scheduler's state when it moved on, the splitter positions, the
// connection limits that keep their counts), the swap, and the subsystems.
// On a failure the current tables come back and are handed to the
// subsystems again, so that the old state holds.
bool CConfig::SwapIn(std::unique_ptr<CConfigTables>& tables, SCronCarry& cron, StagedLists& lists,
                     std::shared_ptr<CRuleTable>& table, std::shared_ptr<const CRuleTable>& retired) {
    const ZtSettings oldSettings = Settings;
    const int32_t oldStrictLimits = StrictLimits;
    const bool oldSuppressLog = SuppressLog;
    bool swapped = false;
    try {
        if (SCronCarry::StateOf(m_Cfg) != cron.m_From) {
            cron.Restore();
            cron.Read(m_Cfg);
            cron.Carry(tables->m_Document);
            tables->m_Text = WriteText(tables->m_Document);
        }
        // The splitter positions the current table moved on go to its
        // document's rules, from which the new document takes them over.
        if (std::shared_ptr<const CRuleTable> current = RuleTable())
            current->StoreSplitterPositions();
        CarrySplitterPositions(*tables);
        Exchange(tables);
        swapped = true;
        InstallListFiles(lists);
        m_LastTimeTableSecond = m_pTables->m_TimeTablesSecond;
        ApplyTables(m_pTables->m_ChangedRuleLimits);
        table->LoadSplitterPositions();
        retired = std::move(table);
        std::lock_guard<std::mutex> swap(m_RuleTableMutex);
        m_RuleTable.swap(retired);
        return true;
    } catch (...) {
        LogApplyFailure();
    }
    if (swapped) {
        Exchange(tables);
        try {
            ApplyConfig();
        } catch (...) {
            LogError(CQelString("Applying the configuration failed\n"));
        }
    }
    Settings = oldSettings;
    StrictLimits = oldStrictLimits;
    SuppressLog = oldSuppressLog;
    ZtPublishPacketSwitches();
    return false;
}

// The tables given become current with their document and text; the ones
// that were current take their place.
void CConfig::Exchange(std::unique_ptr<CConfigTables>& tables) {
    m_Cfg = tables->m_Document;
    m_CfgText = tables->m_Text;
    m_pTables.swap(tables);
}

// Each rule of the current document that has a splitter position gives it to
// the first rule of its name in the new document.
void CConfig::CarrySplitterPositions(const CConfigTables& next) {
    const CQelString position(kSplitterPosition);
    CQelXmlNode rules = Section(m_Names.Rules);
    for (CQelXmlNode r = rules.IsNull() ? CQelXmlNode() : rules.FindChild(m_Names.Rule); !r.IsNull();
         r = r.NextWithSameName()) {
        bool found = false;
        int32_t value = r.GetHiddenValue(position, -1, &found);
        CQelXmlNode target;
        if (found && next.m_RulesByName.Find(r.GetAttribute(m_Names.Rule_Name), &target) == 0)
            target.SetHiddenValue(position, value);
    }
}

void CConfig::ApplyConfig() {
    ApplyTables(m_pTables->m_RuleLimits);
}

// The current tables to the subsystems, with those of their rule limits given.
void CConfig::ApplyTables(const std::vector<std::pair<CQelString, int32_t>>& ruleLimits) {
    const CConfigTables& t = *m_pTables;
    CZtConfigHooks& hooks = ZtConfigHooks();
    if (hooks.m_pJournals)
        for (const CConfigTables::SJournal& j : t.m_Journals) {
            hooks.m_pJournals->Create(j.m_Name, j.m_Period);
            hooks.m_pJournals->SetParams(j.m_Name, j.m_Period, j.m_BillingScheme);
        }
    IZtAccounts* accounts = hooks.m_pAccounts;
    if (accounts)
        accounts->ClearMacUsers();
    for (const CConfigTables::SUser& u : t.m_Users) {
        if (accounts) {
            if (u.m_HasMac)
                accounts->AddMacUser(u.m_Mac, u.m_Id);
            accounts->AddNewUser(u.m_Id, u.m_Balance, u.m_MinimumBalance);
            accounts->SetIdleTimeout(u.m_Id, u.m_IdleTimeoutMs);
        }
        SetUserConnLimit(u.m_Id, u.m_ConnLimit);
    }
    for (const auto& r : ruleLimits)
        SetRuleConnLimit(r.first, r.second);
    ApplyShapers(t.m_ShapersLists, t.m_MacroSources.data(), t.m_MacroReplacements.data(),
                 int32_t(t.m_MacroSources.size()));
    m_FixedIpMisses.RemoveAll(2048);
    m_FixedIpMissCount = 0;
    Settings = *t.m_Settings;
    StrictLimits = t.m_StrictLimits;
    SuppressLog = t.m_SuppressLog;
    ResolveVpnAdapter();
    ResolvePPPoEInterface();
    ZtPublishPacketSwitches();
}

// The users of the first "UsersLists": the id and login tables and what the
// accounts and limits take; every user's plain password becomes a digest.
void CConfig::CollectUsers(CConfigTables& t) {
    CQelXmlNode users = t.m_Document.GetRootElement().FindChild(m_Names.UsersLists);
    for (CQelXmlNode u = users.FindChild(m_Names.User); !u.IsNull(); u = u.NextWithSameName()) {
        int32_t id = ZtReadInt(u.GetAttribute(m_Names.User_Id), -1);
        if (id != -1) {
            CQelString login = u.GetAttribute(m_Names.User_Login);
            t.m_IdToLogin.Add(id, login, 1);
            t.m_LoginToId.Add(login, id, 1);
            CConfigTables::SUser user{};
            user.m_Id = id;
            user.m_HasMac = u.GetAttribute(m_Names.User_Disabled) != m_Names.True &&
                            ZtParseUserMac(u.GetAttribute(m_Names.User_Mac), user.m_Mac);
            user.m_Balance = ZtReadDouble(u.GetAttribute(m_Names.User_Balance), 0);
            user.m_MinimumBalance = ZtReadDouble(u.GetAttribute(m_Names.User_MinimumBalance), 0);
            bool ok = false;
            int32_t minutes = ZtReadInt(u.GetAttribute(m_Names.User_IdleTimeout), -1, &ok);
            user.m_IdleTimeoutMs = ok ? minutes * 60000 : -1;
            user.m_ConnLimit = ZtReadInt(u.GetAttribute(m_Names.User_ConnLimit), 2147483647);
            t.m_Users.push_back(user);
        }
        HashUserPassword(u);
    }
}

// The rules' connection limits. A limit the current tables gave a rule of
// that name is in its counter already (only an apply sets limits, and a
// failed one sets the current ones again), so only the others are set.
void CConfig::CollectRuleLimits(CConfigTables& t) {
    CQelXmlNode rules = t.m_Document.GetRootElement().FindChild(m_Names.Rules);
    for (CQelXmlNode r = rules.FindChild(m_Names.Rule); !r.IsNull(); r = r.NextWithSameName()) {
        CQelString name = r.GetAttribute(m_Names.Rule_Name);
        int32_t limit = ZtReadInt(r.GetAttribute(m_Names.Rule_ConnLimit), 2147483647);
        t.m_RuleLimits.emplace_back(name, limit);
        t.m_RuleLimitOf.Add(name, limit, 1);
    }
    for (auto it = t.m_RuleLimitOf.Begin(); it.IsValid(); ++it) {
        int32_t given = 0;
        if (m_pTables->m_RuleLimitOf.Find(it.Key(), &given) != 0 || given != it.Value())
            t.m_ChangedRuleLimits.emplace_back(it.Key(), it.Value());
    }
}

// The shaper macros, the first pair of each source text.
void CConfig::CollectShapers(CConfigTables& t) {
    CQelXmlNode root = t.m_Document.GetRootElement();
    t.m_ShapersLists = root.FindChild(m_Names.ShapersLists);
    try {
        CQelXmlNode macros = root.FindChild(m_Names.ShapersMacros);
        for (CQelXmlNode m = macros.FindChild(m_Names.Macro); !m.IsNull(); m = m.NextWithSameName()) {
            CQelString source = m.GetAttribute(m_Names.Macro_Source);
            bool seen = false;
            for (const CQelString& s : t.m_MacroSources)
                seen = seen || s == source;
            if (!seen) {
                t.m_MacroSources.push_back(source);
                t.m_MacroReplacements.push_back(m.GetAttribute(m_Names.Macro_ReplaceBy));
            }
        }
    } catch (...) {
        t.m_MacroSources.clear();
        t.m_MacroReplacements.clear();
    }
}

void CConfig::ApplySettings(const CQelXmlNode& s, CConfigTables& t) {
    ZtSettings& to = *t.m_Settings;
    const CXmlNames& n = m_Names;
    to.m_KernelModeTcpOptimization = IsTrue(s.GetAttribute(n.Settings_KernelModeTcpOptimization));
    t.m_StrictLimits = IsTrue(s.GetAttribute(n.Settings_StrictLimits)) ? 1 : -1;
    to.m_TcpNullScanBlock = IsTrue(s.GetAttribute(n.Settings_TcpNullScanBlock));
    to.m_TcpAckScanBlock = IsTrue(s.GetAttribute(n.Settings_TcpAckScanBlock));
    to.m_TcpFinScanBlock = IsTrue(s.GetAttribute(n.Settings_TcpFinScanBlock));
    to.m_TcpXmasScanBlock = IsTrue(s.GetAttribute(n.Settings_TcpXmasScanBlock));
    to.m_TcpOtherScanBlock = IsTrue(s.GetAttribute(n.Settings_TcpOtherScanBlock));
    // A number that does not parse leaves the switch as it was.
    auto number = [&](const CQelString& attr, int32_t& into, int32_t scale) {
        bool ok = false;
        int32_t v = ZtReadInt(s.GetAttribute(attr), 0, &ok);
        if (ok)
            into = v * scale;
    };
    number(n.Settings_MaxSynPerIp, to.m_MaxSynPerIp, 1);
    number(n.Settings_MaxSynIps, to.m_MaxSynIps, 1);
    number(n.Settings_MaxSyns, to.m_MaxSyns, 1);
    number(n.Settings_SynBlockTime, to.m_SynBlockTimeMs, 1000);
    to.m_DisableFirewall = IsYesOrTrue(s.GetAttribute(n.Settings_DisableFirewall));
    t.m_SuppressLog = IsYesOrTrue(s.GetAttribute(n.Settings_SuppressLog));
    to.m_EnablePPPoE = IsTrue(s.GetAttribute(n.Settings_EnablePPPoE));
    to.m_EnableIPv6 = IsTrue(s.GetAttribute(n.Settings_EnableIPv6));
    to.m_EnableOtherEthernetFrames = IsTrue(s.GetAttribute(n.Settings_EnableOtherEthernetFrames));
    to.m_HttpWebServerAdminAdminContacts = s.GetAttribute(n.Settings_HttpWebServerAdminAdminContacts);
    number(n.Settings_HttpWebServerRequestWaitTo, to.m_HttpWebServerRequestWaitToMs, 1000);
    number(n.Settings_HttpWebServerZeroDataSentTo, to.m_HttpWebServerZeroDataSentToMs, 1000);
    number(n.Settings_HttpWebServerCgiTimeOut, to.m_HttpWebServerCgiTimeOutMs, 1000);
    // the CGI programs' account, control password and limits (a missing or
    // bad value keeps the current one)
    bool found = false;
    CQelString user = s.GetAttribute(CQelString("CgiLogonUser"), &found);
    if (found && user.Length() > 0)
        to.m_CgiLogonUser = user;
    to.m_HttpWebServerCgiControlPassword = s.GetAttribute(CQelString("HttpWebServerCgiControlPassword"));
    auto limit = [&](const char* attr, int32_t& into) {
        bool ok = false;
        int32_t v = ZtReadInt(s.GetAttribute(CQelString(attr)), 0, &ok);
        if (ok && v > 0)
            into = v;
    };
    limit("CgiCpuLimit", to.m_CgiCpuLimit);
    limit("CgiMemoryLimit", to.m_CgiMemoryLimitMb);
    limit("CgiOpenFilesLimit", to.m_CgiOpenFilesLimit);
    limit("CgiRunTimeLimit", to.m_CgiRunTimeLimit);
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
        text = WriteText(m_Cfg);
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
