#include "service/guilink/state/LocalTcpInfo.h"

#include <cstring>

#include "foundation/core/QelLogging.h"
#include "platform/Clock.h"

namespace {

class CSystemTcpTable : public IZtLocalTcpTable {
public:
    // The owners kept from one document to the next: /proc is walked only
    // for sockets not seen before.
    int32_t Read(std::vector<PlatformTcpRow>& out) override { return m_Owners.Read(out); }
    int32_t OwnerModule(int32_t pid, std::string& name, std::string& path) override {
        return PlatformTcpOwnerModule(pid, name, path);
    }

private:
    CPlatformTcpOwners m_Owners;
};

CSystemTcpTable g_SystemTcpTable;
IZtLocalTcpTable* g_pLocalTcpTable = &g_SystemTcpTable;

constexpr uint32_t kModuleCacheMs = 20000;

// The cache of owning programs: a whole row (state, endpoints, process and
// socket) to what was found for it. A row answered "access denied" is not
// kept, so the next document asks again.
struct CModuleKey {
    PlatformTcpRow m_Row;
    bool operator==(const CModuleKey& o) const { return std::memcmp(&m_Row, &o.m_Row, sizeof m_Row) == 0; }
};
struct CModuleKeyHash {
    size_t operator()(const CModuleKey& k) const {
        // Rotates by 7 and mixes in each byte of the row.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&k.m_Row);
        uint32_t h = 0;
        for (size_t i = 0; i < sizeof k.m_Row; i++)
            h = ((h << 7) | (h >> 25)) ^ bytes[i];
        return h;
    }
};
struct CModuleCache {
    std::mutex m_Lock;
    std::unordered_map<CModuleKey, CLocalTcpInfo::Module, CModuleKeyHash> m_Entries;
    bool m_Started = false;
    uint32_t m_EmptiedAt = 0;
};
CModuleCache& ModuleCache() {
    static CModuleCache* cache = new CModuleCache; // lives to the process's end
    return *cache;
}

PlatformTcpRow Normalised(const PlatformTcpRow& row) {
    PlatformTcpRow r; // padding zeroed, so rows compare byte for byte
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.m_State = row.m_State;
    r.m_LocalIp = row.m_LocalIp;
    r.m_RemoteIp = row.m_RemoteIp;
    r.m_LocalPort = row.m_LocalPort;
    r.m_RemotePort = row.m_RemotePort;
    r.m_Inode = row.m_Inode;
    r.m_Pid = row.m_Pid;
    return r;
}

} // namespace

void ZtSetLocalTcpTable(IZtLocalTcpTable* table) {
    g_pLocalTcpTable = table ? table : &g_SystemTcpTable;
}

const char* ZtTcpStateText(uint32_t state) {
    static const char* const kTexts[] = {"CLOSED",      "LISTEN",     "SYN-SENT",   "SYN-RECEIVED",
                                         "ESTABLISHED", "FIN-WAIT-1", "FIN-WAIT-2", "CLOSE-WAIT",
                                         "CLOSING",     "LAST-ACK",   "TIME_WAIT",  "DELETE_TCB"};
    return state >= 1 && state <= 12 ? kTexts[state - 1] : "unknown state";
}

CTcpHashKey ZtOrderedTcpKey(const CTcpHashKey& k) {
    const bool swap = k.ip_a > k.ip_b || (k.ip_a == k.ip_b && k.port_a > k.port_b);
    if (!swap)
        return k;
    CTcpHashKey r = k;
    r.ip_a = k.ip_b;
    r.ip_b = k.ip_a;
    r.port_a = k.port_b;
    r.port_b = k.port_a;
    return r;
}

void CLocalTcpInfo::Read() {
    m_Rows.clear();
    m_ByKey.clear();
    {
        CModuleCache& cache = ModuleCache();
        std::lock_guard<std::mutex> hold(cache.m_Lock);
        const uint32_t now = PlatformTickCount();
        if (!cache.m_Started || now - cache.m_EmptiedAt > kModuleCacheMs) {
            cache.m_Entries.clear();
            cache.m_Started = true;
            cache.m_EmptiedAt = now;
        }
    }
    const int32_t error = g_pLocalTcpTable->Read(m_Rows);
    if (error != 0) {
        LogPrintf(nullptr, "GetExtendedTcpTable() error %d (0x%x)\n", error, uint32_t(error));
        m_Rows.clear();
        return;
    }
    m_ByKey.reserve(m_Rows.size());
    for (size_t i = 0; i < m_Rows.size(); i++) {
        const PlatformTcpRow& r = m_Rows[i];
        CTcpHashKey k;
        k.ip_a = r.m_LocalIp;
        k.ip_b = r.m_RemoteIp;
        k.port_a = r.m_LocalPort;
        k.port_b = r.m_RemotePort;
        m_ByKey.emplace(ZtOrderedTcpKey(k), i); // the first row of a key stays
    }
}

const PlatformTcpRow* CLocalTcpInfo::Find(const CTcpHashKey& key) const {
    const auto found = m_ByKey.find(ZtOrderedTcpKey(key));
    return found == m_ByKey.end() ? nullptr : &m_Rows[found->second];
}

CLocalTcpInfo::Module CLocalTcpInfo::ModuleOf(const PlatformTcpRow& row) {
    CModuleCache& cache = ModuleCache();
    const CModuleKey key{Normalised(row)};
    {
        std::lock_guard<std::mutex> hold(cache.m_Lock);
        const auto found = cache.m_Entries.find(key);
        if (found != cache.m_Entries.end())
            return found->second;
    }
    Module m;
    if (row.m_Pid >= 0)
        m.m_Error = g_pLocalTcpTable->OwnerModule(row.m_Pid, m.m_Name, m.m_Path);
    else // a socket no process holds (TIME_WAIT), or one whose process we may not read
        m.m_Error = row.m_Inode == 0 ? 3 /* ESRCH */ : kPlatformTcpAccessDenied;
    if (m.m_Error == 0) {
        std::lock_guard<std::mutex> hold(cache.m_Lock);
        cache.m_Entries.emplace(key, m);
    }
    return m;
}

void ZtForgetOwnerModules() {
    CModuleCache& cache = ModuleCache();
    std::lock_guard<std::mutex> hold(cache.m_Lock);
    cache.m_Entries.clear();
    cache.m_Started = false;
}
