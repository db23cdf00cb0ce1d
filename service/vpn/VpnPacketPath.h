#pragma once
// The VPN's end of the packet path on a member: a data record addressed to
// this member is checked with the key it was sealed with (the session key
// with the server for what the server sends, the pair key of the sending
// member otherwise) and its IPv4 packet goes to the packet engine as if it
// had arrived on the VPN adapter. Unicast payload is the packet; broadcast
// payload is the originating member's id (4 bytes, big-endian), then the
// packet.

#include <cstdint>
#include <functional>

#include "service/vpn/core/VpnRecord.h"

class CVpnClientData;

// Where delivered packets go: (packet, length, sending member, receiver -
// -1 for a broadcast). The service installs the packet engine's entry;
// tests install a TAP of their own. Called without the VPN lock.
using VpnPacketSink = std::function<bool(const uint8_t* packet, int32_t length, int32_t peer, int32_t kind)>;
void VpnSetPacketSink(VpnPacketSink sink);

// Checks one whole data or broadcast record for the member of data and
// hands its packet to the sink; called without the VPN lock (it takes the
// lock for the key look-up and lets it go for the check and the delivery).
// The result: -1 when the member is not logged in, -2 without a key for the
// record, -3 for a kind that carries no packet, else the check's result
// (below 0: a bad or repeated record, not delivered; else the payload length).
int32_t VpnDeliverData(VpnRecord record, CVpnClientData& data, bool loggedIn, CQelWin32Lock* lock);
