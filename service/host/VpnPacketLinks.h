#pragma once
// The packet engine's ends of the VPN's packet path: frames the computer
// sends on the VPN adapter go to the VPN client's data, packets that come
// out of the VPN go to the engine's VPN entry, and the engine looks members'
// addresses and LAN ranges up in the peer directory.

// Installs the three links (at the service's start-up).
void ZtInstallVpnPacketLinks();
