#pragma once
// The engine's one place for lost frames: every frame or datagram that the
// engine drops goes through ZtDrop with a reason from this table, which
// counts it. ZtDropReport writes the non-zero counters to the log.

#include <cstdint>

enum EZtDropReason : uint32_t {
    eDropIpHeaderTooShort,    // IPv4 header length of 4 words or less
    eDropIpBadChecksum,       // IPv4 header checksum does not verify
    eDropIpBadLength,         // total length beyond the frame or the data range
    eDropNoFreeContext,       // no datagram context for a new datagram
    eDropFragmentAddsNothing, // a fragment covered by one already held
    eDropFragmentReplaced,    // a held fragment covered by a newer one
    eDropFragmentLimit,       // a datagram of more than 50 fragments
    eDropReassemblyTimeout,   // fragments that waited 60 s for the rest
    eDropReassemblyReclaimed, // an unfinished datagram freed for a new frame
    eDropNoFreeBuffer,        // the pool had no buffer: the driver queue drained
    eDropIpv6Disabled,
    eDropPppoeDisabled,
    eDropOtherEthernet,       // other EtherTypes while they are not allowed
    eDropStaticMacMismatch,   // source address with another MAC than its static record
    eDropBroadcastSource,     // source and destination both broadcasts
    eDropVpnOpenText,         // open-text datagram of a VPN address
    eDropFragmentationNeeded, // DF set and too big: answered with ICMP 3/4
    eDropTooBigIcmp,          // ICMP with DF set and too big: no answer
    eDropPutRefused,          // the driver refused the frame
    eDropCount
};

// Counts one lost frame or datagram (safe from any thread, no lock).
void ZtDrop(EZtDropReason reason, uint64_t frames = 1);
uint64_t ZtDropCounter(EZtDropReason reason);
const char* ZtDropText(EZtDropReason reason);
void ZtDropReport();
// For tests: every counter back to 0.
void ZtDropResetAll();
