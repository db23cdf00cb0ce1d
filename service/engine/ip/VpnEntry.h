#pragma once
// Where the VPN hands the engine an IP datagram that came out of its
// tunnel: the sending peer must own the source address, the datagram is
// framed as if it had arrived on the VPN adapter (from the peer's virtual
// MAC) and goes through reassembly and the protocol handlers like any
// received frame. The VPN's address and peer tables are reached through
// IZeVpnPeers, which the VPN installs.

#include <cstdint>

// What the entry reads of the VPN client's data link. LockVpn and UnlockVpn
// take the VPN's own lock (before the global lock, never while it is held);
// the other calls run with it held.
class IZeVpnPeers {
public:
    virtual ~IZeVpnPeers() = default;
    virtual void LockVpn() = 0;
    virtual void UnlockVpn() = 0;
    // The gateway runs a VPN client with a data link.
    virtual bool HasClientDataLink() = 0;
    // The peer id the link's address table stores for the address; false
    // when it has none.
    virtual bool AddressOwner(uint32_t address, int32_t* peer) = 0;
    // The link's own VPN address.
    virtual uint32_t OwnVpnAddress() = 0;
    // The id of the link's bridged LAN range that holds the address, -2 when none.
    virtual int32_t LanRangeOwner(uint32_t address) = 0;
    // The address the link's peer table stores for the peer, 0 when none.
    virtual uint32_t PeerAddress(int32_t peer) = 0;
};
void ZeSetVpnPeers(IZeVpnPeers* peers);

// The frame kind -1 asks for an Ethernet broadcast destination. True when
// the datagram was accepted into the engine; then the datagrams the engine
// made meanwhile (ICMP errors) are handled too.
bool OnVpnPacketReceived(const uint8_t* bytes, int32_t length, int32_t peer, int32_t kind);
// The same without handling the engine's own datagrams.
bool OnVpnPacketReceived2(const uint8_t* bytes, int32_t length, int32_t peer, int32_t kind);
