#include "service/engine/core/Engine.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "platform/ThreadId.h"
#include "service/config/TrString.h"
#include "service/engine/frame/Arp.h"
#include "service/config/ConfigHooks.h"
#include "service/engine/core/Cleaner.h"
#include "service/engine/dnsdhcp/Dhcp.h"
#include "service/engine/dnsdhcp/DhcpServer.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/tcp/FastPath.h"
#include "service/engine/core/Firewall.h"
#include "service/engine/ip/Icmp.h"
#include "service/engine/ip/OtherIp.h"
#include "service/engine/frame/PassThrough.h"
#include "service/engine/frame/PktThread.h"
#include "service/engine/ip/Udp.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/driver/ZeltraneApi.h"

namespace {

std::string g_DeviceName = CZeltraneApi::kDeviceName;

int Fail(const CQelString& text) {
    ZeLog(1, "%s\n", text.CStr());
    return -1;
}

void ReportAdapters() {
    uint32_t numbers[512];
    int32_t n = g_pZeltraneApi->GetAdapterList(numbers, 512);
    ZeLog(0, "%d adapters detected:\n", n);
    for (int32_t i = 0; i < n; ++i) {
        ZeLog(0, "%2d: ", i);
        ZTAdapterInfo info{};
        if (!g_pZeltraneApi->GetAdapterInfo(numbers[i], &info)) {
            ZeLog(1, "unknown info for adapter with internal number %p\n",
                  reinterpret_cast<void*>(uintptr_t(numbers[i])));
            continue;
        }
        uint64_t internal = 0;
        memcpy(&internal, &info, 8);
        int32_t mtu = std::clamp<int32_t>(int32_t(info.m_MaxFrameSize), 300, 1500);
        ZeLog(0, "name: %s\n", reinterpret_cast<const char*>(info.m_Name));
        ZeLog(0, "    internal number: 0x%p, MTU = %d\n", reinterpret_cast<void*>(uintptr_t(internal)), mtu);
        ZeLog(0, "    mac addr: %s\n", CQelString::Format("%:", info.m_CurrentMac).CStr());
    }
}

} // namespace

void ZeSetDriverDeviceName(const char* name) {
    g_DeviceName = name ? name : CZeltraneApi::kDeviceName;
}

int Main() {
    CQelWin32Locker lock(g_QelGlobalLock, "Main()");
    LoadVpnNetwork();
    // The protocol paths, unless a host installed its own.
    if (!ZeProtocolHandlerOf(17))
        ZeSetProtocolHandler(17, DoUdp);
    if (!ZeProtocolHandlerOf(1))
        ZeSetProtocolHandler(1, DoIcmp);
    if (!ZeProtocolHandlerOf(-1))
        ZeSetProtocolHandler(-1, DoIp);
    LoadTrStrings();
    g_pZeltraneApi = new CZeltraneApi(g_DeviceName.c_str());
    g_pZeltraneApi->TcpOptimize(ZT_TCPOPT_CLEAR, nullptr);
    lock.Lock(-1);
    ArpResetTables(PlatformTickCount());
    lock.UnLock();
    for (int32_t i = 0; i < 4; ++i)
        g_apPktThreads[i] = new CMyPktThread(i);
    lock.Lock(-1);
    ZtConfigHooks().m_pDhcpServers = &ZeDhcpServersHook();
    if (!ZeFrameHooks()) // the DHCP servers hear of ARP replies, unless a host brought its own hooks
        ZeSetFrameHooks(&ZeDhcpFrameHooks());
    lock.UnLock();
    g_pFirewall = new CFirewall;
    lock.Lock(-1);
    GetNicAndRouteInfo(false);
    lock.UnLock();
    if (g_nStartupErrors)
        return -1;
    ZeLog(2, "Main thread id = %x\n", PlatformCurrentThreadId());
    try {
        g_pCleaner = new CMyCleaner;
    } catch (...) {
        ++g_nStartupErrors;
        ZeLog(1, "Error creating CMyCleaner thread object for some cleanups.\n");
    }
    if (g_pFirewall && !g_pFirewall->StartServers())
        ++g_nStartupErrors;
    if (g_nStartupErrors)
        return -1;
    for (int32_t i = 0; i < 4; ++i) {
        g_apPktThreads[i]->m_Release.Set();
        if (i == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!g_pZeltraneApi->IsOpen()) {
        g_nStartupErrors = -2;
        return Fail(CQelString::Format("Driver %s is not loaded.", "Zeltrane"));
    }
    CQelString version;
    if (!g_pZeltraneApi->GetVersion(nullptr, nullptr, nullptr, &version, nullptr))
        return Fail(CQelString::FormatPositional(
            "%s", TrString("Error getting version number of the driver %1", "ZT_WIN_Test"), "Zeltrane"));
    ZeLog(5, "Driver %s, version %s\n", "Zeltrane", version.CStr());
    if (g_pZeltraneApi->GetAdapterList(nullptr, 0) == 0)
        return Fail(CQelString(TrString("No adapters detected!", "ZT_WIN_Test")));
    ReportAdapters();
    return 0;
}

int MainCleanup() {
    ZeDeleteDhcpServers();
    // Last first; thread 0 may still wake a worker until it has stopped, so
    // the objects go only once every thread was asked to end.
    for (int32_t i = 3; i >= 0; --i)
        if (CMyPktThread* t = g_apPktThreads[i])
            t->Stop(10000);
    for (int32_t i = 3; i >= 0; --i) {
        delete g_apPktThreads[i];
        g_apPktThreads[i] = nullptr;
    }
    ZeSendFastPathCalls(); // none may follow the clear
    if (g_pZeltraneApi) {
        // what the fast path counted since the housekeeping's last round
        // reaches the journals and the balances before the clear drops it
        CMyCleaner::MoveFastPathTraffic();
        g_pZeltraneApi->TcpOptimize(ZT_TCPOPT_CLEAR, nullptr);
    }
    if (g_pFirewall)
        g_pFirewall->StopServers();
    if (g_pCleaner) {
        g_pCleaner->Stop(10000);
        delete g_pCleaner;
        g_pCleaner = nullptr;
    }
    delete g_pFirewall;
    g_pFirewall = nullptr;
    UnLoadTrStrings();
    delete g_pZeltraneApi;
    g_pZeltraneApi = nullptr;
    g_nStartupErrors = 0;
    // The protocol paths that Main installed go with the engine.
    if (ZeProtocolHandlerOf(17) == DoUdp)
        ZeSetProtocolHandler(17, nullptr);
    if (ZeProtocolHandlerOf(1) == DoIcmp)
        ZeSetProtocolHandler(1, nullptr);
    if (ZeProtocolHandlerOf(-1) == DoIp)
        ZeSetProtocolHandler(-1, nullptr);
    if (ZtConfigHooks().m_pDhcpServers == &ZeDhcpServersHook())
        ZtConfigHooks().m_pDhcpServers = nullptr;
    if (ZeFrameHooks() == &ZeDhcpFrameHooks())
        ZeSetFrameHooks(nullptr);
    return 0;
}
