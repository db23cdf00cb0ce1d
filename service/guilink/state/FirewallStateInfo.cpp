#include "service/guilink/state/FirewallStateInfo.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "service/loglists/ArpTablePageListData.h"
#include "service/guilink/GuiLinkParts.h"
#include "service/guilink/state/LocalTcpInfo.h"
#include "service/guilink/state/StateSources.h"
#include "service/guilink/state/StateXmlWriter.h"

namespace {

IZtStateSources* g_pStateSources = nullptr;
std::atomic<int64_t> g_LastLockHoldNs{0}, g_LastLockTotalNs{0};
std::atomic<size_t> g_LastConnCount{0};

constexpr uint32_t kPhonebookRefreshMs = 10000;

// The phone-book names, refreshed at most every 10000 ms.
struct CPhonebookCache {
    std::mutex m_Lock;
    std::vector<CQelString> m_Names;
    bool m_Read = false;
    uint32_t m_ReadAt = 0;
};
CPhonebookCache& Phonebook() {
    static CPhonebookCache* cache = new CPhonebookCache; // lives to the process's end
    return *cache;
}

std::vector<CQelString> PhonebookNames(IZtStateSources* sources) {
    CPhonebookCache& cache = Phonebook();
    std::lock_guard<std::mutex> hold(cache.m_Lock);
    const uint32_t now = PlatformTickCount();
    if (!cache.m_Read || now - cache.m_ReadAt > kPhonebookRefreshMs) {
        cache.m_Names.clear();
        int32_t error = 0;
        try {
            error = sources ? sources->Phonebook(cache.m_Names) : 0;
        } catch (const std::bad_alloc&) {
            error = 8; // ERROR_NOT_ENOUGH_MEMORY
        }
        if (error != 0) {
            cache.m_Names.clear();
            CQelLogColorScope colour(1);
            LogPrintf(nullptr, "RasEnumEntries failed: Error = %d\n", error);
        }
        cache.m_Read = true;
        cache.m_ReadAt = now;
    }
    return cache.m_Names;
}

// Connection row buffers kept from one document to the next, so the rows
// copied under the global lock land in memory that is already mapped rather
// than in fresh pages faulted in one by one while the lock is held. At most
// kKeptRowBuffers are kept, one for each GUI building a document at once.
constexpr size_t kKeptRowBuffers = 4;
struct CRowBuffers {
    std::mutex m_Lock;
    std::vector<std::vector<CEnumConn>> m_Free;
};
CRowBuffers& RowBuffers() {
    static CRowBuffers* buffers = new CRowBuffers; // lives to the process's end
    return *buffers;
}
std::vector<CEnumConn> TakeRowBuffer() {
    CRowBuffers& b = RowBuffers();
    std::lock_guard<std::mutex> hold(b.m_Lock);
    if (b.m_Free.empty())
        return {};
    std::vector<CEnumConn> rows = std::move(b.m_Free.back());
    b.m_Free.pop_back();
    return rows;
}
void GiveRowBuffer(std::vector<CEnumConn>& rows) {
    rows.clear();
    CRowBuffers& b = RowBuffers();
    std::lock_guard<std::mutex> hold(b.m_Lock);
    if (b.m_Free.size() < kKeptRowBuffers)
        b.m_Free.push_back(std::move(rows));
}

// A "%d" reading of a text: leading blanks, a sign and digits; -1 without digits.
int32_t ParseId(const CQelString& text) {
    const char* s = text.CStr();
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s)
        return -1;
    return int32_t(v);
}

// What the document names of the running configuration: the HTTP caches,
// the users' ids and the distinct rule names, in document order. It is read
// from the configuration under the global lock only when the configuration's
// stamp changed, and kept for the documents after it, so the usual document
// only looks up the values of names it already has.
struct CConfigShape {
    std::shared_ptr<const void> m_Stamp; // null: read for one document only
    std::vector<CQelString> m_CacheNames;
    std::vector<int32_t> m_UserIds;
    std::vector<CQelString> m_RuleNames;
};

std::shared_ptr<const CConfigShape> ReadConfigShape(const CQelXmlNode& root,
                                                    std::shared_ptr<const void> stamp) {
    auto shape = std::make_shared<CConfigShape>();
    shape->m_Stamp = std::move(stamp);
    if (root.IsNull())
        return shape;
    const CQelXmlNode section = root.FindChild("HttpCache");
    for (CQelXmlNode c = section.IsNull() ? CQelXmlNode() : section.GetFirstChild(); !c.IsNull();
         c = c.GetNextSibling())
        if (c.GetName() == "Cache")
            shape->m_CacheNames.push_back(c.GetAttribute("Name"));
    const CQelXmlNode users = root.FindChild("UsersLists");
    for (CQelXmlNode u = users.IsNull() ? CQelXmlNode() : users.GetFirstChild(); !u.IsNull();
         u = u.GetNextSibling()) {
        if (u.GetName() != "User")
            continue;
        const CQelString id = u.GetAttribute("Id");
        if (id.Length() != 0)
            shape->m_UserIds.push_back(ParseId(id));
    }
    const CQelXmlNode rules = root.FindChild("Rules");
    std::unordered_set<std::string> seen;
    for (CQelXmlNode r = rules.IsNull() ? CQelXmlNode() : rules.GetFirstChild(); !r.IsNull();
         r = r.GetNextSibling()) {
        if (r.GetName() != "Rule")
            continue;
        CQelString name = r.GetAttribute("Name");
        if (seen.emplace(name.View()).second)
            shape->m_RuleNames.push_back(std::move(name));
    }
    return shape;
}

// The shape of the last stamped configuration. Read and replaced only with
// the global lock held, which orders every document's use of it.
std::shared_ptr<const CConfigShape>& KeptConfigShape() {
    static auto* kept = new std::shared_ptr<const CConfigShape>; // lives to the process's end
    return *kept;
}

// Under the global lock: the kept shape when the running configuration's
// stamp is still the one it was read for, else the configuration read anew
// (and kept when it has a stamp).
std::shared_ptr<const CConfigShape> CurrentConfigShape(IZtStateSources& src) {
    std::shared_ptr<const void> stamp = src.RunningConfigStamp();
    std::shared_ptr<const CConfigShape>& kept = KeptConfigShape();
    if (stamp && kept && kept->m_Stamp == stamp)
        return kept;
    std::shared_ptr<const CConfigShape> shape = ReadConfigShape(src.RunningConfig(), std::move(stamp));
    if (shape->m_Stamp)
        kept = shape;
    return shape;
}

// What the locked step copied: each section's rows, and which sections it
// finished (an exception ends the copying; the sections before it stay).
struct CSnapshot {
    uint32_t m_Done = 0;
    std::vector<ZtStateAdapter> m_Adapters;
    std::vector<ZtStateRoute> m_Routes;
    std::vector<CArpTableRow> m_Arp;
    std::vector<CEnumConn> m_Conns;
    bool m_HaveUsage = false;
    ZtStateUsage m_Usage;
    // The configuration's names; the entries below point into it.
    std::shared_ptr<const CConfigShape> m_Shape;
    struct Cache {
        const CQelString* m_pName = nullptr;
        ZtStateCacheCounters m_Counters;
    };
    std::vector<Cache> m_Caches;
    struct User {
        int32_t m_Id = -1;
        bool m_HasAccount = false, m_HasCounter = false;
        ZtStateAccount m_Account;
        ZtStateConnCounter m_Counter;
    };
    std::vector<User> m_Users;
    std::vector<ZtStateLogon> m_Logons;
    struct Rule {
        const CQelString* m_pName = nullptr;
        ZtStateConnCounter m_Counter;
    };
    std::vector<Rule> m_Rules;
};

void CopyConfigSections(IZtStateSources& src, uint32_t mask, CSnapshot& s) {
    using S = CFirewallStateInfo;
    s.m_Shape = CurrentConfigShape(src);
    const CConfigShape& shape = *s.m_Shape;
    if (mask & S::eStateCacheInfo) {
        for (const CQelString& name : shape.m_CacheNames) {
            CSnapshot::Cache cache;
            cache.m_pName = &name;
            if (src.CacheCounters(name, cache.m_Counters))
                s.m_Caches.push_back(cache);
        }
        s.m_Done |= S::eStateCacheInfo;
    }
    if (!(mask & S::eStateUsers))
        return;
    s.m_Users.resize(shape.m_UserIds.size());
    for (size_t i = 0; i < shape.m_UserIds.size(); i++) {
        CSnapshot::User& user = s.m_Users[i];
        user.m_Id = shape.m_UserIds[i];
        user.m_HasAccount = src.Account(user.m_Id, user.m_Account);
        user.m_HasCounter = src.UserCounter(user.m_Id, user.m_Counter);
    }
    src.Logons(s.m_Logons);
    for (const CQelString& name : shape.m_RuleNames) {
        CSnapshot::Rule rule;
        rule.m_pName = &name;
        if (src.RuleCounter(name, rule.m_Counter))
            s.m_Rules.push_back(rule);
    }
    s.m_Done |= S::eStateUsers;
}

// The service's ARP records, read under the lock, beside the system's
// neighbour table read before it: no system call is made under the lock.
class CPreReadArp : public IZtArpSource {
public:
    explicit CPreReadArp(IZtArpSource& source) : m_Source(source) {
        m_HaveSystem = source.SystemTable(m_System);
    }
    void ServiceRecords(std::vector<Entry>& out) override { m_Source.ServiceRecords(out); }
    bool SystemTable(std::vector<Entry>& out) override {
        out = m_System;
        return m_HaveSystem;
    }

private:
    IZtArpSource& m_Source;
    std::vector<Entry> m_System;
    bool m_HaveSystem = false;
};

// Step 2: the copies, under the global lock, in two holds: every section
// but the connections, then the connections alone, so that whoever waits for
// the lock waits for one of the two copies and never for both. An exception
// (a failed allocation) ends the copying: the sections before it in the
// document's order stay, those after it are dropped.
constexpr uint32_t kLeadingSections = CFirewallStateInfo::eStateAdapters |
                                      CFirewallStateInfo::eStateRouteTable |
                                      CFirewallStateInfo::eStateArpTable;
constexpr uint32_t kTrailingSections =
    CFirewallStateInfo::eStateUsage | CFirewallStateInfo::eStateCacheInfo | CFirewallStateInfo::eStateUsers;

// The first hold: the sections before the connections and those after them.
void CopySources(IZtStateSources* src, uint32_t mask, CSnapshot& s, CPreReadArp* arp) {
    using S = CFirewallStateInfo;
    try {
        if (mask & S::eStateAdapters) {
            if (src)
                src->Adapters(s.m_Adapters);
            s.m_Done |= S::eStateAdapters;
        }
        if (mask & S::eStateRouteTable) {
            if (src)
                src->Routes(s.m_Routes);
            s.m_Done |= S::eStateRouteTable;
        }
        if (mask & S::eStateArpTable) {
            if (arp) {
                CArpTablePageListData list;
                list.FillList(*arp);
                s.m_Arp = list.Rows();
            }
            s.m_Done |= S::eStateArpTable;
        }
        if (mask & S::eStateUsage) {
            s.m_HaveUsage = src && src->Usage(s.m_Usage);
            s.m_Done |= S::eStateUsage;
        }
        if (mask & (S::eStateCacheInfo | S::eStateUsers)) {
            if (src) {
                CopyConfigSections(*src, mask, s);
            } else {
                s.m_Done |= mask & (S::eStateCacheInfo | S::eStateUsers);
            }
        }
    } catch (...) {
        // the remaining sections are dropped
    }
}

// Whether the connections are still to be copied: every section before them
// was.
bool ConnectionsDue(uint32_t mask, const CSnapshot& s) {
    return (mask & CFirewallStateInfo::eStateTcpConnections) &&
           (s.m_Done & kLeadingSections) == (mask & kLeadingSections);
}

// The second hold (or holds): the connection rows. When they fail, the
// sections after them are dropped as well.
void CopyConnections(IZtStateSources* src, CSnapshot& s, int64_t* longestHoldNs) {
    try {
        if (src) {
            src->ConnectionsInParts(s.m_Conns, longestHoldNs);
            g_LastConnCount.store(s.m_Conns.size(), std::memory_order_relaxed);
        }
        s.m_Done |= CFirewallStateInfo::eStateTcpConnections;
    } catch (...) {
        s.m_Done &= ~kTrailingSections;
    }
}

void WriteAdapters(CStateXmlWriter& w, const CSnapshot& s, const std::vector<CQelString>& phonebook) {
    w.Open("Adapters");
    std::unordered_set<std::string> names;
    for (const ZtStateAdapter& a : s.m_Adapters) {
        w.Open("adapter");
        w.Text("RealName", a.m_RealName);
        w.Text("Name", a.m_Name);
        w.Int("AdapterNumber", a.m_AdapterNumber);
        w.Mac("Mac", a.m_Mac);
        w.Ip("Ip", a.m_Ip);
        w.Ip("Mask", a.m_Mask);
        w.Raw("Status", "0");
        w.Bool("IsWan", a.m_IsWan);
        if (a.m_IsWan) {
            w.Mac("DestMac", a.m_DestMac);
            w.Ip("ServerIp", a.m_ServerIp);
        }
        w.Close();
        names.emplace(a.m_Name.View());
    }
    for (const CQelString& entry : phonebook) {
        if (!names.emplace(entry.View()).second)
            continue;
        w.Open("adapter");
        w.Text("Name", entry);
        w.Raw("Status", "1");
        w.Raw("IsWan", "true");
        w.Close();
    }
    w.Close();
}

void WriteRoutes(CStateXmlWriter& w, const CSnapshot& s) {
    w.Open("RouteTable");
    for (const ZtStateRoute& r : s.m_Routes) {
        w.Open("rec");
        w.Ip("DestIp", r.m_DestIp);
        w.Ip("Mask", r.m_Mask);
        w.Ip("NextHop", r.m_NextHop);
        w.Int("Metric", r.m_Metric);
        w.Text("Nic", r.m_Nic.Length() ? r.m_Nic.View() : std::string_view("null nic"));
        w.Close();
    }
    w.Close();
}

void WriteArp(CStateXmlWriter& w, const CSnapshot& s) {
    w.Open("ArpTable");
    for (const CArpTableRow& r : s.m_Arp) {
        const CArpTableRow row = r; // packed: its fields are read from a copy
        w.Open("rec");
        w.Ip("Ip", row.Ip);
        w.Mac("Mac", row.Mac);
        w.Int("Status", row.Status);
        w.Close();
    }
    w.Close();
}

// The UTF-16 code units of a UTF-8 text, little-endian bytes, as hexadecimal
// text two digits a byte: the form in which the UTF-16 module texts travel,
// since their zero bytes have no place in XML text.
std::string Utf16Hex(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    auto unit = [&](uint32_t u) {
        for (uint32_t b : {u & 0xFF, u >> 8}) {
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = uint8_t(text[i]);
        uint32_t cp = '?';
        size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + n > text.size())
            n = 1;
        if (n == 1) {
            cp = c < 0x80 ? c : '?';
        } else {
            cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; k++)
                cp = cp << 6 | (uint8_t(text[i + k]) & 0x3F);
        }
        i += n;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp > 0xFFFF ? '?' : cp);
        }
    }
    return out;
}

constexpr std::string_view kTimeNames[2][9] = {
    {"CreatedTimeAbs0", "ConnectedTimeAbs0", "LastRecv0", "LastSent0", "ConnectionClosedTimeAbs0",
     "CreatedTimeRel0", "ConnectedTimeRel0", "RcvTo0", "SentTo0"},
    {"CreatedTimeAbs1", "ConnectedTimeAbs1", "LastRecv1", "LastSent1", "ConnectionClosedTimeAbs1",
     "CreatedTimeRel1", "ConnectedTimeRel1", "RcvTo1", "SentTo1"}};
constexpr std::string_view kLevelNames[4][8] = {
    {"v0", "b0", "k0_IPs", "k0_IPd", "k0_PortS", "k0_PortD", "k0_IPs_DnsName", "k0_IPd_DnsName"},
    {"v1", "b1", "k1_IPs", "k1_IPd", "k1_PortS", "k1_PortD", "k1_IPs_DnsName", "k1_IPd_DnsName"},
    {"v2", "b2", "k2_IPs", "k2_IPd", "k2_PortS", "k2_PortD", "k2_IPs_DnsName", "k2_IPd_DnsName"},
    {"v3", "b3", "k3_IPs", "k3_IPd", "k3_PortS", "k3_PortD", "k3_IPs_DnsName", "k3_IPd_DnsName"}};
constexpr std::string_view kShaperNames[4] = {"Shaper0", "Shaper1", "Shaper2", "Shaper3"};
const char* const kFirstDir[3] = {"Send", "Recv", "Route"};

// Where the ends of a row lie, from the engine's marks of where its frames
// go after rewriting: the frames back to the client go up to this computer's
// stack (mark 1) only when the client is a program here, and the frames
// towards the server go up (mark 3) only when the server is one.
bool ClientEndLocal(const CEnumConn& c) {
    return c.m_Directions[1] != 0;
}
bool ServerEndLocal(const CEnumConn& c) {
    return c.m_Directions[3] != 0;
}

bool SameReversed(const CTcpHashKey& a, const CTcpHashKey& b) {
    return a.ip_a == b.ip_b && a.ip_b == b.ip_a && a.port_a == b.port_b && a.port_b == b.port_a;
}

// The rows' texts lie apart from the rows, each behind its string's own
// record, and were last read long before the text is written: a few rows
// ahead, the row is fetched, and then its texts, so that their cache misses
// overlap instead of stalling the writer one after the other.
constexpr size_t kPrefetchRows = 8, kPrefetchTexts = 3;

void PrefetchRow(const CEnumConn& c) {
    const char* p = reinterpret_cast<const char*>(&c);
    for (size_t at = 0; at < sizeof c; at += 64)
        __builtin_prefetch(p + at);
}

void PrefetchText(const CQelString& s) {
    const std::string_view v = s.View();
    if (!v.empty())
        __builtin_prefetch(v.data());
}

void PrefetchTexts(const CEnumConn& c) {
    PrefetchText(c.m_ProtocolName);
    PrefetchText(c.m_RuleName);
    for (const CQelString& n : c.m_ShaperNames)
        PrefetchText(n);
    for (const CQelString& n : c.m_DnsNames)
        PrefetchText(n);
}

void WriteConn(CStateXmlWriter& w, const CEnumConn& c, int64_t now, CLocalTcpInfo* local) {
    // The local rows of levels 0 and 3, found before the attributes are
    // written: OwningPid is one attribute, placed where its first level puts
    // it and holding the last level's process.
    const PlatformTcpRow* rows[4] = {};
    if (local) {
        if (ClientEndLocal(c))
            rows[0] = local->Find(c.m_Blocks[0]);
        if (ServerEndLocal(c) && !(rows[0] && SameReversed(c.m_Blocks[3], c.m_Blocks[0])))
            rows[3] = local->Find(c.m_Blocks[3]);
    }
    const int32_t lastPid = rows[3] ? rows[3]->m_Pid : rows[0] ? rows[0]->m_Pid : 0;

    w.Open("conn");
    w.Int64("id1", int64_t(reinterpret_cast<intptr_t>(c.m_pRecord)));
    w.Int("s", c.m_hServerSocket);
    w.Bool("m_IsVisible", c.m_IsVisible != 0);
    w.Int64("StartTime", c.m_StartTime);
    for (int32_t k = 0; k < 4; k++)
        w.Text(kShaperNames[k], c.m_ShaperNames[k]);
    for (int32_t side = 0; side < 2; side++)
        for (int32_t i = 0; i < 9; i++)
            w.Int64(kTimeNames[side][i], c.m_Stats[10 * side + i]);
    w.Int64("DurationTime", c.m_EndTime > 0 ? c.m_EndTime - c.m_StartTime : now - c.m_StartTime);
    w.Bool("m_IsConnected0", c.m_IsConnected0 != 0);
    w.Bool("m_IsConnected1", c.m_IsConnected1 != 0);
    w.Int64("m_TimeCnt64", c.m_TimeCnt64);
    w.Int("UserId", c.m_UserId);
    w.Int("Proto", c.m_Protocol);
    if (c.m_FirstDirection >= 0 && c.m_FirstDirection <= 2)
        w.Raw("FirstDir", kFirstDir[c.m_FirstDirection]);
    w.Text("Protocol", c.m_ProtocolName);
    w.Text("Rule", c.m_RuleName);
    bool pidWritten = false;
    for (int32_t k = 0; k < 4; k++) {
        const std::string_view* n = kLevelNames[k];
        const CTcpHashKey& key = c.m_Blocks[k];
        w.Int(n[0], c.m_Rates[k]);
        w.Int64(n[1], c.m_Counts[k]);
        w.Ip(n[2], key.ip_a);
        w.Ip(n[3], key.ip_b);
        w.Int(n[4], key.port_a);
        w.Int(n[5], key.port_b);
        if (c.m_DnsNames[2 * k].Length())
            w.Text(n[6], c.m_DnsNames[2 * k]);
        if (c.m_DnsNames[2 * k + 1].Length())
            w.Text(n[7], c.m_DnsNames[2 * k + 1]);
        if (rows[k] && !pidWritten) {
            w.Int("OwningPid", lastPid);
            pidWritten = true;
        }
    }
    for (int32_t k : {0, 3}) {
        if (!rows[k])
            continue;
        w.Open("LocalInfo");
        w.Int("Level", k);
        w.Raw("State", ZtTcpStateText(rows[k]->m_State));
        const CLocalTcpInfo::Module m = local->ModuleOf(*rows[k]);
        if (m.m_Error == 0) {
            w.Raw("wModuleName", Utf16Hex(m.m_Name));
            w.Raw("wModulePath", Utf16Hex(m.m_Path));
            w.Text("ModuleName", m.m_Name);
            w.Text("ModulePath", m.m_Path);
        } else if (m.m_Error == kPlatformTcpAccessDenied) {
            w.Raw("Error", "ERROR_ACCESS_DENIED");
        }
        w.Close();
    }
    w.Close();
}

void WriteUsage(CStateXmlWriter& w, const ZtStateUsage& u) {
    w.Open("Usage");
    w.Int64("PagefileUsage", u.m_PagefileUsage);
    w.Int64("PeakPagefileUsage", u.m_PeakPagefileUsage);
    w.Double("kernel", u.m_Kernel, 1);
    w.Double("user", u.m_User, 1);
    w.Double("summ", u.m_Summ, 1);
    w.Int("cores", u.m_Cores);
    w.Close();
}

void WriteCaches(CStateXmlWriter& w, const CSnapshot& s) {
    w.Open("CacheInfo");
    for (const CSnapshot::Cache& c : s.m_Caches) {
        const ZtStateCacheCounters& n = c.m_Counters;
        w.Open("cache");
        w.Text("Name", *c.m_pName);
        w.Int64("FileSize", n.FileSize);
        w.Int64("CompletedFiles", n.CompletedFiles);
        w.Int64("CompletedSize", n.CompletedSize);
        w.Int64("InCompletedFiles", n.InCompletedFiles);
        w.Int64("InCompletedSize", n.InCompletedSize);
        w.Int64("nSegmentsListsFiles", n.nSegmentsListsFiles);
        w.Int64("SegmentsListsSize", n.SegmentsListsSize);
        w.Int64("nFiles", n.nFiles);
        w.Int64("UsedSize", n.UsedSize);
        w.Int("nRefs", n.nRefs);
        w.Close();
    }
    w.Close();
}

void WriteCounter(CStateXmlWriter& w, const ZtStateConnCounter& c) {
    w.Int("ConnX", c.m_Count);
    w.Int("ConnMax", c.m_Max);
    w.Int("LastAddition", int32_t(c.m_LastAddition));
}

void WriteUsers(CStateXmlWriter& w, const CSnapshot& s, int32_t tick) {
    w.Open("UsersStat");
    w.Int("Time", tick);
    for (const CSnapshot::User& u : s.m_Users) {
        w.Open("UserStat");
        w.Int("Id", u.m_Id);
        w.Double("Balance", u.m_HasAccount ? u.m_Account.m_Balance : 0, 6);
        w.Double("MinBalance", u.m_HasAccount ? u.m_Account.m_MinBalance : 0, 6);
        WriteCounter(w, u.m_HasCounter ? u.m_Counter : ZtStateConnCounter());
        if (u.m_HasAccount)
            w.Int("TimeOut", u.m_Account.m_IdleTimeout);
        w.Close();
    }
    w.Close();
    w.Open("LogonIps");
    w.Int("Time", tick);
    for (const ZtStateLogon& l : s.m_Logons) {
        w.Open("LogonIp");
        w.Int("Id", l.m_UserId);
        w.Ip("Ip", l.m_Ip);
        w.Int("dt", int32_t(uint32_t(uint64_t(l.m_LogonTime))));
        w.UInt("LastActivityTime", l.m_LastActivity);
        w.Close();
    }
    w.Close();
    w.Open("RulesLimits");
    w.Int("Time", tick);
    for (const CSnapshot::Rule& r : s.m_Rules) {
        w.Open("RuleLimit");
        w.Text("Name", *r.m_pName);
        WriteCounter(w, r.m_Counter);
        w.Close();
    }
    w.Close();
}

void WriteVpn(CStateXmlWriter& w, const ZtStateVpn& v) {
    w.Open("VpnInfo");
    w.Ip("VpnRouterIp", v.m_RouterIp);
    w.Ip("VpnClientIp", v.m_ClientIp);
    w.Ip("VpnSubnetMask", v.m_SubnetMask);
    w.Text("VpnConnectStatus", v.m_ConnectStatus);
    w.Text("ServerFingerprint", v.m_ServerFingerprint);
    w.Text("ClientFingerprint", v.m_ClientFingerprint);
    for (const ZtStateVpnUser& u : v.m_Users) {
        w.Open("VpnUser");
        w.Int("Id", u.m_Id);
        w.Ip("Ip", u.m_Ip);
        w.Text("Name", u.m_Name);
        std::string ranges;
        for (const auto& [first, last] : u.m_LanRanges) {
            char text[40];
            if (!ranges.empty())
                ranges.push_back(',');
            size_t n = ZtDottedIp(text, first);
            if (last != first) {
                text[n++] = '-';
                n += ZtDottedIp(text + n, last);
            }
            ranges.append(text, n);
        }
        w.Raw("IpLanRanges", ranges);
        w.Close();
    }
    w.Close();
}

} // namespace

void ZtSetStateSources(IZtStateSources* sources) {
    g_pStateSources = sources;
}
IZtStateSources* ZtStateSources() {
    return g_pStateSources;
}

void CFirewallStateInfo::CTimeStamp::Now() {
    m_Tick = int32_t(PlatformTickCount());
    m_Time = PlatformTimeNow();
}

void IZtStateSources::ConnectionsInParts(std::vector<CEnumConn>& out, int64_t* longestHoldNs) {
    CQelWin32Locker locker(g_QelGlobalLock, "CFirewallStateInfo::GetState() - connections");
    locker.Lock(-1);
    const int64_t start = PlatformMeasureNanoseconds();
    try {
        Connections(out);
    } catch (...) {
        locker.UnLock();
        throw;
    }
    *longestHoldNs = PlatformMeasureNanoseconds() - start;
    locker.UnLock();
}

int64_t CFirewallStateInfo::LastLockHoldNanoseconds() {
    return g_LastLockHoldNs.load();
}

int64_t CFirewallStateInfo::LastLockTotalNanoseconds() {
    return g_LastLockTotalNs.load();
}

std::string CFirewallStateInfo::GetState(CTimeStamp& stamp, uint32_t mask, IZtStateSources* src) {
    if (!src)
        src = g_pStateSources;
    std::string out;
    try {
        // 1. the system queries, without the global lock
        std::vector<CQelString> phonebook;
        if (mask & eStateAdapters)
            phonebook = PhonebookNames(src);
        std::unique_ptr<CPreReadArp> arp;
        if (IZtArpSource* source = (mask & eStateArpTable) && src ? src->ArpSource() : nullptr)
            arp = std::make_unique<CPreReadArp>(*source);
        // the computer's TCP table is read after the rows are copied (below),
        // and only when a row has an end on this computer
        std::unique_ptr<CLocalTcpInfo> local;
        if ((mask & eStateTcpConnections) && (mask & eStateLocalTcp))
            local = std::make_unique<CLocalTcpInfo>();
        // 2. the copies, under the global lock
        CSnapshot snap;
        // Room for the last count of rows and some, taken before the lock: no
        // row is moved while it is held.
        if (mask & eStateTcpConnections) {
            snap.m_Conns = TakeRowBuffer();
            snap.m_Conns.reserve(g_LastConnCount.load(std::memory_order_relaxed) * 5 / 4 + 16);
        }
        int64_t microseconds = 0, longest = 0, total = 0;
        {
            CQelWin32Locker locker(g_QelGlobalLock, "CFirewallStateInfo::GetState()");
            locker.Lock(-1);
            const int64_t start = PlatformMeasureNanoseconds();
            stamp.Now();
            microseconds = QelGetTimeOfDay();
            CopySources(src, mask, snap, arp.get());
            longest = total = PlatformMeasureNanoseconds() - start;
            locker.UnLock();
        }
        if (ConnectionsDue(mask, snap)) {
            // the source takes the lock for its rows, in parts where it can
            int64_t held = 0;
            const int64_t start = PlatformMeasureNanoseconds();
            CopyConnections(src, snap, &held);
            longest = std::max(longest, held);
            total += PlatformMeasureNanoseconds() - start;
        }
        g_LastLockHoldNs.store(longest);
        g_LastLockTotalNs.store(total);
        // the connections' names, after the lock is let go
        if ((snap.m_Done & eStateTcpConnections) && src)
            src->FinishConnections(snap.m_Conns);
        // A gateway's connections pass through it with neither end here: then
        // the table (a dump of every socket, some milliseconds a thousand) is
        // not read at all.
        if (local && std::any_of(snap.m_Conns.begin(), snap.m_Conns.end(),
                                 [](const CEnumConn& c) { return ClientEndLocal(c) || ServerEndLocal(c); }))
            local->Read();
        // 3. the VPN, under its own lock
        ZtStateVpn vpn;
        if ((mask & eStateVpnInfo) && src) {
            try {
                src->Vpn(vpn);
            } catch (...) {
                vpn = ZtStateVpn();
            }
        }
        // 4. the text
        const int32_t dt = int32_t(uint32_t(uint64_t(stamp.m_Time)));
        CStateXmlWriter w(out, 8192 + snap.m_Conns.size() * 1400 + snap.m_Users.size() * 200);
        w.Prolog("FirewallStateInfo");
        w.Open("FirewallStateInfo");
        w.Int("Time", stamp.m_Tick);
        w.Int("dt", dt);
        w.Int64("ut", microseconds);
        w.Raw("Version", "1.9.6");
        w.Raw("Version2", "Zeltrane 1.9.6 (64 bit)");
        if (snap.m_Done & eStateAdapters)
            WriteAdapters(w, snap, phonebook);
        if (snap.m_Done & eStateRouteTable)
            WriteRoutes(w, snap);
        if (snap.m_Done & eStateArpTable)
            WriteArp(w, snap);
        if (snap.m_Done & eStateTcpConnections) {
            w.Open("TcpConnections");
            const std::vector<CEnumConn>& rows = snap.m_Conns;
            for (size_t i = 0; i < rows.size(); i++) {
                if (i + kPrefetchRows < rows.size())
                    PrefetchRow(rows[i + kPrefetchRows]);
                if (i + kPrefetchTexts < rows.size())
                    PrefetchTexts(rows[i + kPrefetchTexts]);
                WriteConn(w, rows[i], int64_t(dt), local.get());
            }
            w.Close();
            GiveRowBuffer(snap.m_Conns);
        }
        if ((snap.m_Done & eStateUsage) && snap.m_HaveUsage)
            WriteUsage(w, snap.m_Usage);
        if (snap.m_Done & eStateCacheInfo)
            WriteCaches(w, snap);
        if (snap.m_Done & eStateUsers)
            WriteUsers(w, snap, stamp.m_Tick);
        if (mask & eStateVpnInfo)
            WriteVpn(w, vpn);
        w.Finish();
    } catch (...) {
        // only a failed allocation of the text gets here: an empty answer
        out.clear();
    }
    return out;
}

std::string ZtGuiStateDocument(uint32_t sections) {
    CFirewallStateInfo::CTimeStamp stamp;
    return CFirewallStateInfo::GetState(stamp, sections);
}
