#pragma once
// The engine's one place for lost frames: every frame or datagram that the
// engine drops goes through ZeDrop with a reason from this table, which
// counts it. ZeDropReport writes the non-zero counters to the log.

#include <cstdint>

enum EZeDropReason : uint32_t {
    eZeDropIpHeaderTooShort,    // IPv4 header length of 4 words or less
    eZeDropIpBadChecksum,       // IPv4 header checksum does not verify
    eZeDropIpBadLength,         // total length beyond the frame or the data range
    eZeDropNoFreeContext,       // no datagram context for a new datagram
    eZeDropFragmentAddsNothing, // a fragment covered by one already held
    eZeDropFragmentReplaced,    // a held fragment covered by a newer one
    eZeDropFragmentLimit,       // a datagram of more than 50 fragments
    eZeDropReassemblyTimeout,   // fragments that waited 60 s for the rest
    eZeDropReassemblyReclaimed, // an unfinished datagram freed for a new frame
    eZeDropNoFreeBuffer,        // the pool had no buffer: the driver queue drained
    eZeDropIpv6Disabled,
    eZeDropPppoeDisabled,
    eZeDropOtherEthernet,       // other EtherTypes while they are not allowed
    eZeDropStaticMacMismatch,   // source address with another MAC than its static record
    eZeDropBroadcastSource,     // source and destination both broadcasts
    eZeDropVpnOpenText,         // open-text datagram of a VPN address
    eZeDropFragmentationNeeded, // DF set and too big: answered with ICMP 3/4
    eZeDropTooBigIcmp,          // ICMP with DF set and too big: no answer
    eZeDropPutRefused,          // the driver refused the frame
    eZeDropUdpMalformed,        // UDP shorter than its header or than its length field
    eZeDropIcmpShort,           // ICMP message of fewer than 8 bytes
    eZeDropOwnSource,           // received with one of the router's addresses as source
    eZeDropUdpRefused,          // UDP denied, rejected or not routable
    eZeDropIcmpRefused,         // ICMP denied, rejected or not routable
    eZeDropTtlExpired,          // TTL ran out at the router
    eZeDropUserChanged,         // the user of the connection's address changed
    eZeDropNoOutputAdapter,     // the output adapter disappeared
    eZeDropNextHopUnresolved,   // the next hop's MAC is being asked by ARP
    eZeDropAnsweredHere,        // answered or consumed by the router itself (DNS, probe)
    eZeDropIpRefused,           // other IP protocol denied, rejected or not routable
    eZeDropDhcpQueueFull,       // the oldest waiting DHCP request, for a newer one
    eZeDropVpnRefused,          // from the tunnel: not the source's peer, or malformed
    eZeDropTcpMalformed,        // TCP header shorter than 20 bytes or beyond the first fragment
    eZeDropTcpZeroSource,       // TCP from source address 0
    eZeDropTcpOwnSource,        // TCP from an adapter with one of the router's addresses as source
    eZeDropTcpUnknownRst,       // RST of no known connection
    eZeDropTcpScan,             // segment of no connection dropped by a scan switch
    eZeDropTcpSynPayload,       // SYN carrying data
    eZeDropTcpRefused,          // SYN refused by the rules (denied, or rejected with a reset)
    eZeDropTcpAntiSynFlood,     // SYN refused by the anti-SYN-flood table
    eZeDropTcpConnLimit,        // SYN over a user's or rule's connection limit
    eZeDropTcpNoResources,      // no record or no table entry for a new connection
    eZeDropTcpNoAdapter,        // no adapter for the connection or its frame
    eZeDropTcpNotYetForwarded,  // client frames while the filter connects to the server
    eZeDropTcpClosing,          // RST of a closing connection
    eZeDropTcpResolving,        // frame of the server side waiting for its next hop's address
    eZeDropArpQueueFull,        // no room to hold a frame while its next hop is asked by ARP
    eZeDropArpGaveUp,           // a held frame whose next hop did not answer in time
    eZeDropTcpSetupLimit,       // allowed SYN while the most connections are in their set-up
    eZeDropTcpThreadsFull,      // allowed SYN while every filter thread is as loaded as it may be
    eZeDropTcpFilterMemoryFull, // allowed SYN while the filters hold as much memory as they may
    eZeDropIpBadVersion,        // EtherType IPv4 whose header is not version 4 (or missing)
    eZeDropIpv6NotLink,         // IPv6 while it is on: not the host's own link traffic, or malformed
    eZeDropPppoeNotHost,        // PPPoE while it is on: not the host's own session, or malformed
    eZeDropTcpFragmentOffset1,  // TCP fragment at offset 8 bytes, which could rewrite the header
    eZeDropFragmentOverlap,     // fragments of a datagram that partly overlap: the datagram goes
    eZeDropConnTableFull,       // new flow while its kind holds the most records (ConnBudget.h)
    eZeDropConnAddressLimit,    // new flow while its source address holds the most records
    eZeDropVpnBadMac,           // VPN data record whose integrity value does not check
    eZeDropVpnReplayed,         // VPN data record seen before, or too old for its sender
    eZeDropVpnNoKey,            // VPN data record for another member, or of a sender without a key
    eZeDropTcpSynOnLive,        // pure SYN on the four numbers of a live connection of the fast path
    eZeDropCount
};

// Counts one lost frame or datagram (safe from any thread, no lock).
void ZeDrop(EZeDropReason reason, uint64_t frames = 1);
uint64_t ZeDropCounter(EZeDropReason reason);
const char* ZeDropText(EZeDropReason reason);
void ZeDropReport();
// For tests: every counter back to 0.
void ZeDropResetAll();
