#pragma once
// The frames of the link that no rule judges, IPv6 and PPPoE, while the
// configuration lets them through at all: only what the host itself needs on
// the link passes, so that neither is a way across the gateway around its
// rules. Both are off until a configuration turns them on (PassThrough.cpp).
//
// IPv6 (the gateway does not filter it): neighbour solicitations and
// advertisements both ways, router solicitations the host sends and router
// advertisements it hears (each with hop limit 255 and code 0, so never one
// that was routed, also behind hop-by-hop, routing or destination options
// headers), and datagrams whose source is link-local or unspecified
// and whose destination is link-local or a link-scope multicast group (no
// router forwards those). Redirects and everything else drop.
//
// PPPoE (the host as a PPPoE client of its own adapter): discovery that the
// host sends (PADI, PADR, PADT) from the adapter's own address, discovery it
// receives (PADO, PADS, PADT) for that address, and session frames from or to
// that address. Frames of other stations, a PPPoE server on the host and
// anything bridged across drop.

#include <cstdint>

struct CZeltrane_Packet;

// True when the IPv6 frame is the host's own link traffic.
bool ZeIpv6OfTheLink(const CZeltrane_Packet& frame);
// True when the PPPoE frame (0x8863 or 0x8864) is the host's own dial-up on
// the adapter whose address is ownMac.
bool ZePppoeOfTheHost(const CZeltrane_Packet& frame, const uint8_t ownMac[6]);
