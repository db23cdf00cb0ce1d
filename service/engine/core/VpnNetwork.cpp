#include "service/engine/core/VpnNetwork.h"

#include <algorithm>
#include <string>

#include "service/config/EngineSwitches.h"
#include "service/config/VpnNetworkFile.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/PktThread.h"

uint32_t g_VpnNetMask = 0xFFFF0000;
uint32_t g_VpnDefaultClientIp = 0x0A01FFFD;
uint32_t g_VpnClientIp = 0x0A01FFFD;
uint32_t g_VpnFirstIp = 0x0A010001;
uint32_t g_VpnLastIp = 0x0A01FFFC;
uint32_t g_VpnRouterIp = 0;
int32_t g_VpnLinkMss = 1460;

void ZeSetVpnNetwork(uint32_t address, int32_t prefix) {
    if (prefix < 8 || prefix > 24)
        prefix = 24;
    uint32_t mask = 0xFFFFFFFFu << (32 - prefix);
    uint32_t network = address & mask, broadcast = network | ~mask;
    g_VpnNetMask = mask;
    g_VpnDhcpServerIp = broadcast - 1;
    g_VpnDefaultClientIp = g_VpnClientIp = broadcast - 2;
    g_VpnFirstIp = network + 1;
    g_VpnLastIp = broadcast - 3;
    g_VpnMac[2] = uint8_t(g_VpnDhcpServerIp >> 24);
    g_VpnMac[3] = uint8_t(g_VpnDhcpServerIp >> 16);
    g_VpnMac[4] = uint8_t(g_VpnDhcpServerIp >> 8);
    g_VpnMac[5] = uint8_t(g_VpnDhcpServerIp);
}

void LoadVpnNetwork(const char* folder) {
    uint32_t address = 0;
    int32_t prefix = 0;
    if (ZtReadVpnNetworkFile(folder, &address, &prefix))
        ZeSetVpnNetwork(address, prefix);
}

bool ZeAdapterMtu(uint32_t adapter, int32_t* mtu) {
    auto it = g_hAdapters.find(adapter);
    if (it == g_hAdapters.end() || !it->second)
        return false;
    int32_t m = int32_t(it->second->m_Info.m_MaxFrameSize);
    if (m == 0)
        m = 1500;
    if (g_VpnAdapterNumber >= 0 && adapter == uint32_t(g_VpnAdapterNumber))
        m = std::min(m, g_VpnLinkMss - 13);
    *mtu = m;
    return true;
}
