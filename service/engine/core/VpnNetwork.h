#pragma once
// The VPN address plan: the VPN network (from "vpn.txt" in the program
// folder, a dotted address, "/" and a prefix length; 10.1.0.0/16 without
// the file) and the addresses derived from it: the VPN DHCP server on the
// VPN adapter (broadcast - 1), the gateway as a VPN client (broadcast - 2),
// the clients' range (network + 1 to broadcast - 3) and the virtual MAC
// 00:01 + the DHCP server's address (Arp.h). Also the MTU of frames sent
// through an adapter, which the VPN link's MSS bounds on the VPN adapter.
// Read under the global lock; the VPN client writes g_VpnClientIp,
// g_VpnRouterIp and g_VpnLinkMss.

#include <cstdint>

extern uint32_t g_VpnNetMask;
extern uint32_t g_VpnDefaultClientIp;
extern uint32_t g_VpnClientIp;
extern uint32_t g_VpnFirstIp;
extern uint32_t g_VpnLastIp;
// The router address the VPN client's configuration gives; 0 when unset.
extern uint32_t g_VpnRouterIp;
// The MSS of the connection to the VPN server (1460 until the VPN learns it).
extern int32_t g_VpnLinkMss;

// Reads "vpn.txt" from the folder (the program folder when null); without
// the file nothing changes.
void LoadVpnNetwork(const char* folder = nullptr);
// Sets the plan from a network address and prefix length (outside 8..24: 24).
void ZeSetVpnNetwork(uint32_t address, int32_t prefix);

// The MTU for frames put to the driver adapter: its maximum frame size (1500
// when 0), at most g_VpnLinkMss - 13 on the VPN adapter; false when the
// adapter is not known (global lock held).
bool ZeAdapterMtu(uint32_t adapter, int32_t* mtu);
