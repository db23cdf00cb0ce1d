#include "service/engine/Firewall.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/engine/AntiSynFlood.h"
#include "service/engine/ConnTables.h"
#include "service/engine/EngineLog.h"
#include "service/engine/FastPath.h"
#include "service/engine/MibII.h"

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

CPortPool::CPortPool(int32_t low, int32_t high, int32_t cursor)
    : m_Cursor(cursor), m_Low(low), m_High(high), m_Used(size_t(high - low) / 64 + 1) {}

bool CPortPool::IsUsed(int32_t value) const {
    uint32_t bit = uint32_t(value - m_Low);
    return (m_Used[bit / 64] >> (bit % 64)) & 1;
}

int32_t CPortPool::NextFree(int32_t value) const {
    uint32_t bit = uint32_t(value - m_Low), last = uint32_t(m_High - m_Low);
    for (uint32_t w = bit / 64; w <= last / 64; ++w) {
        uint64_t free = ~m_Used[w];
        if (w == bit / 64)
            free &= ~uint64_t(0) << (bit % 64);
        if (free) {
            uint32_t found = w * 64 + uint32_t(__builtin_ctzll(free));
            return found <= last ? m_Low + int32_t(found) : -1;
        }
    }
    return -1;
}

int32_t CPortPool::Alloc() {
    if (m_nUsed >= Size())
        return -1;
    // the first free value after the cursor, wrapping to the low end
    int32_t next = m_Cursor >= m_High ? -1 : NextFree(std::max(m_Cursor + 1, m_Low));
    if (next == -1)
        next = NextFree(m_Low);
    if (next == -1)
        return -1;
    uint32_t bit = uint32_t(next - m_Low);
    m_Used[bit / 64] |= uint64_t(1) << (bit % 64);
    ++m_nUsed;
    m_Cursor = next;
    return next;
}

bool CPortPool::Free(int32_t value) {
    if (value < m_Low || value > m_High || !IsUsed(value))
        return false;
    uint32_t bit = uint32_t(value - m_Low);
    m_Used[bit / 64] &= ~(uint64_t(1) << (bit % 64));
    --m_nUsed;
    return true;
}

int32_t ZeAllocTcpPort() {
    if (!g_pFirewall)
        return -1;
    int32_t port = g_pFirewall->m_TcpPortPool.Alloc();
    return port != -1 ? port : ZeTakeEndedTcpPort();
}

namespace {
// The pools start at an unpredictable place, so that the ports and
// identifiers the gateway hands out cannot be guessed from its start.
int32_t RandomBelow(int32_t n) {
    uint32_t r = 0;
    if (!PlatformRandomBytes(&r, sizeof r))
        r = PlatformTickCount();
    return int32_t(r % uint32_t(n));
}
} // namespace

CFirewall::CFirewall()
    : m_TcpPortPool(30000, 60000, 29999 + RandomBelow(30000)),
      m_UdpPortPool(30000, 60000, 29999 + RandomBelow(30000)), m_IcmpIdPool(0, 65535, RandomBelow(65536) - 1),
      m_DataPortPool(15000, 19999, 14999 + RandomBelow(5000)) {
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
    g_MibII.m_NicList.clear();
    g_MibII.m_hIndex2If.clear();
    g_MibII.m_hIp2If.clear();
    g_MibII.m_RoutingTable.clear();
    lock.UnLock();
    DropPart(eZeDefaultCache);
}
