#pragma once
// DHCP inside the packet engine: every datagram between ports 67 and 68
// comes here from UDP processing. Requests received on an adapter go to the
// DHCP server of that adapter (DhcpServer.h); the gateway's own DHCP client
// on the VPN adapter is answered at once with the address the VPN gave the
// gateway (VpnNetwork.h).

class CZeltraneApi;
class CZTIpPacket;
class IZeFrameHooks;

// True when the datagram was taken (queued for a server, or answered);
// false when it is to be passed on unchanged. Takes the global lock.
bool DoDhcp(CZeltraneApi& api, CZTIpPacket& packet);

// The frame path's hooks that carry ARP replies to the DHCP servers (and
// log nobody on by MAC); installed by Main until the accounts bring theirs,
// which must pass ARP replies on to ZeDhcpOnArpReply.
IZeFrameHooks& ZeDhcpFrameHooks();
