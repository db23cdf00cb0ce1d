#include "service/engine/core/Firewall.h"

#include <cstdlib>

#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/engine/tcp/AntiSynFlood.h"
#include "service/records/conn/ConnTables.h"
#include "service/records/conn/TcpLimits.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/tcp/FastPath.h"
#include "service/engine/frame/MibII.h"

CFirewall* g_pFirewall = nullptr;
int32_t g_nStartupErrors = 0;

namespace {

ZeFirewallPartMaker g_Makers[eZeFirewallPartCount] = {};

const char* const kNames[eZeFirewallPartCount] = {
    "journals",       "configuration store", "default HTTP cache", "http server on port 10000",
    "dial-up keeper", "RecvFilter Server",   "SendFilter Server",  "CControlFirstReadAcceptServer",
};

// The engine's interfaces as the configuration store finds them by name
// (called with the global lock held).
class CZeAdapterTable : public IZtAdapterTable {
public:
    bool FindAdapter(const CQelString& name, ZtNamedAdapter& out) override {
        CMibII::NicInfo* nic = GetAdapterByName(name);
        if (!nic || !nic->m_UserPtr)
            return false;
        out.m_AdapterNumber = int32_t(nic->m_UserPtr->m_Info.m_AdapterIndex);
        out.m_IfIndex = int32_t(nic->m_Index);
        return true;
    }
    bool IsOwnAddress(uint32_t ip) override { return IsInterfaceIp(ip); }
};
CZeAdapterTable g_AdapterTable;

// The configuration store: made here unless a subsystem registered its own maker.
class CConfigStorePart : public IZeFirewallPart {
public:
    bool Start() override {
        g_pConfig = new CConfig;
        return true;
    }
    void Stop() override {
        delete g_pConfig;
        g_pConfig = nullptr;
    }
};

std::unique_ptr<IZeFirewallPart> MakeConfigStore() {
    return std::make_unique<CConfigStorePart>();
}

} // namespace

void CZeFirewallRecordHooks::FreeTcpPort(int32_t port) {
    if (g_pFirewall)
        g_pFirewall->m_TcpPortPool.Free(port);
}

void CZeFirewallRecordHooks::FreeUdpPort(int32_t port) {
    if (g_pFirewall)
        g_pFirewall->m_UdpPortPool.Free(port);
}

void CZeFirewallRecordHooks::FreeIcmpId(int32_t id) {
    if (g_pFirewall)
        g_pFirewall->m_IcmpIdPool.Free(id);
}

void CZeFirewallRecordHooks::AntiSynRelease(uint32_t ip) {
    g_AntiSynFlood1.Rem(ip);
}

void CZeFirewallRecordHooks::WithdrawFastPath(CTcpConnInfo2& r) {
    UnregisterFastPath(r);
}

namespace {

CZeFirewallRecordHooks g_ConnRecordOwner;

} // namespace

void ZeRegisterFirewallPart(EZeFirewallPart kind, ZeFirewallPartMaker maker) {
    if (kind >= 0 && kind < eZeFirewallPartCount)
        g_Makers[kind] = maker;
}

ZeFirewallPartMaker ZeFirewallPartMakerOf(EZeFirewallPart kind) {
    return kind >= 0 && kind < eZeFirewallPartCount ? g_Makers[kind] : nullptr;
}

const char* ZeFirewallPartName(EZeFirewallPart kind) {
    return kind >= 0 && kind < eZeFirewallPartCount ? kNames[kind] : "";
}

CCryptRandom& ZePortRandom() {
    static CCryptRandom random(CCryptRandom::eUseKeystream | CCryptRandom::eGuardCounter);
    return random;
}

CPortPool::CPortPool(int32_t low, int32_t high, CCryptRandom* random)
    : m_Low(low), m_High(high), m_pRandom(random ? random : &ZePortRandom()) {
    const uint32_t size = uint32_t(high - low) + 1;
    m_Used.assign((size + 63) / 64, 0);
    if (size % 64)
        m_Used.back() = ~uint64_t(0) << (size % 64);
    m_BlockFree.assign((m_Used.size() + kBlockWords - 1) / kBlockWords, 0);
    for (size_t w = 0; w < m_Used.size(); ++w)
        m_BlockFree[w / kBlockWords] += uint32_t(__builtin_popcountll(~m_Used[w]));
}

bool CPortPool::IsUsed(int32_t value) const {
    uint32_t bit = uint32_t(value - m_Low);
    return (m_Used[bit / 64] >> (bit % 64)) & 1;
}

uint32_t CPortPool::Draw() {
    if (m_nDrawn == 0) {
        if (m_pRandom->GetBytes(m_Drawn, int32_t(sizeof m_Drawn))) {
            m_nDrawn = 16;
        } else {
            // No keystream (the system's generator never gave a seed): the
            // pool still works, from a sequence seeded by the clock.
            if (!m_Fallback) {
                m_Fallback = (uint64_t(PlatformTickCount()) << 32) ^ uint64_t(PlatformTimeNow()) ^
                             reinterpret_cast<uintptr_t>(this);
                ZeLog(1, "port pool: no random bytes, picks follow a clock-seeded sequence\n");
            }
            for (uint32_t& w : m_Drawn) {
                uint64_t z = (m_Fallback += 0x9E3779B97F4A7C15ull);
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
                w = uint32_t(z ^ (z >> 31));
            }
            m_nDrawn = 16;
        }
    }
    return m_Drawn[--m_nDrawn];
}

uint32_t CPortPool::Below(uint32_t n) {
    // Draws at or above the last whole multiple of n are drawn again, so
    // that every remainder is equally likely.
    const uint64_t limit = (uint64_t(1) << 32) - ((uint64_t(1) << 32) % n);
    uint32_t r;
    do
        r = Draw();
    while (r >= limit);
    return r % n;
}

int32_t CPortPool::Alloc() {
    const int32_t nFree = Size() - m_nUsed;
    if (nFree <= 0)
        return -1;
    // The r-th free value: through the block counts, then the words'.
    uint32_t r = Below(uint32_t(nFree));
    size_t block = 0;
    while (r >= m_BlockFree[block])
        r -= m_BlockFree[block++];
    size_t w = block * kBlockWords;
    for (;; ++w) {
        uint32_t inWord = uint32_t(__builtin_popcountll(~m_Used[w]));
        if (r < inWord)
            break;
        r -= inWord;
    }
    uint64_t free = ~m_Used[w];
    for (; r; --r)
        free &= free - 1;
    const uint32_t bit = uint32_t(w * 64) + uint32_t(__builtin_ctzll(free));
    m_Used[w] |= uint64_t(1) << (bit % 64);
    --m_BlockFree[block];
    ++m_nUsed;
    return m_Low + int32_t(bit);
}

bool CPortPool::Free(int32_t value) {
    if (value < m_Low || value > m_High || !IsUsed(value))
        return false;
    uint32_t bit = uint32_t(value - m_Low);
    m_Used[bit / 64] &= ~(uint64_t(1) << (bit % 64));
    ++m_BlockFree[bit / 64 / kBlockWords];
    --m_nUsed;
    return true;
}

int32_t ZeAllocTcpPort() {
    if (!g_pFirewall)
        return -1;
    int32_t port = g_pFirewall->m_TcpPortPool.Alloc();
    return port != -1 ? port : ZeTakeEndedTcpPort();
}

CFirewall::CFirewall()
    : m_TcpPortPool(kZtTcpPortLow, kZtTcpPortHigh), m_UdpPortPool(30000, 60000), m_IcmpIdPool(0, 65535),
      m_DataPortPool(15000, 19999) {
    // The keystream is keyed now, from the system's generator, not at the
    // first connection.
    ZePortRandom().GetBytes(nullptr, 0);
    MakePart(eZeDefaultCache);
    MakePart(eZeJournals);
    {
        CQelWin32Locker lock(g_QelGlobalLock, "CFirewall::CFirewall()");
        lock.Lock(-1);
        ZtConfigHooks().m_pAdapters = &g_AdapterTable;
        if (!ZeConnRecordHooks())
            ZeSetConnRecordHooks(&g_ConnRecordOwner);
        lock.UnLock();
    }
    if (!g_Makers[eZeConfigStore])
        g_Makers[eZeConfigStore] = MakeConfigStore;
    MakePart(eZeConfigStore);
    if (!MakePart(eZeWebServer) && ZeFirewallPartMakerOf(eZeWebServer)) {
        ++g_nStartupErrors;
        ZeLog(1, "Error creating http server on port %d\n", 10000);
    }
    MakePart(eZeAutoDial);
}

bool CFirewall::MakePart(EZeFirewallPart kind) {
    ZeFirewallPartMaker maker = g_Makers[kind];
    if (!maker) {
        ZeLog(3, "%s: not built\n", kNames[kind]);
        return false;
    }
    try {
        std::unique_ptr<IZeFirewallPart> part = maker();
        if (!part || !part->Start())
            return false;
        m_Parts[kind] = std::move(part);
        return true;
    } catch (...) {
        return false;
    }
}

void CFirewall::DropPart(EZeFirewallPart kind) {
    if (auto& part = m_Parts[kind]) {
        part->Stop();
        part.reset();
    }
}

bool CFirewall::StartServers() {
    if (m_ServersRunning)
        return false;
    bool failed = false;
    for (EZeFirewallPart kind : {eZeRecvFilter, eZeSendFilter, eZeRelayAccept}) {
        bool registered = ZeFirewallPartMakerOf(kind) != nullptr;
        if (!MakePart(kind) && registered) {
            ZeLog(1, "Error creating %s\n", kNames[kind]);
            if (kind != eZeRelayAccept) // the relay accept server is optional
                failed = true;
        }
    }
    if (failed) {
        DropPart(eZeRecvFilter);
        DropPart(eZeSendFilter);
        DropPart(eZeRelayAccept);
        return false;
    }
    m_ServersRunning = true;
    return true;
}

bool CFirewall::StopServers() {
    if (!m_ServersRunning)
        return false;
    m_ServersRunning = false;
    DropPart(eZeRecvFilter);
    DropPart(eZeSendFilter);
    DropPart(eZeRelayAccept);
    return true;
}

CFirewall::~CFirewall() {
    DropPart(eZeAutoDial);
    DropPart(eZeWebServer);
    DropPart(eZeConfigStore);
    DropPart(eZeJournals);
    CQelWin32Locker lock(g_QelGlobalLock, "CFirewall::~CFirewall()");
    lock.Lock(-1);
    if (ZtConfigHooks().m_pAdapters == &g_AdapterTable)
        ZtConfigHooks().m_pAdapters = nullptr;
    if (ZeConnRecordHooks() == &g_ConnRecordOwner)
        ZeSetConnRecordHooks(nullptr);
    ZeClearMibII();
    lock.UnLock();
    DropPart(eZeDefaultCache);
}
