#pragma once
// The relay server's bounds: what its control link and its relayed
// connections may take from a peer. Past a bound the peer's connection is
// closed with a message naming it (control link), or the new connection is
// refused (relayed connections).

#include <cstdint>

// Every control block, header included, is shorter than this; a received
// block of a body of kControlBuffer - 8 bytes or more is refused.
inline constexpr int32_t kControlBuffer = 131072;
// The longest list text the relay offers: the service sends the list back
// with its own attributes added, and that port request must still fit a block.
inline constexpr int32_t kMaxListText = 65536;
// Algorithm elements of one port request that get servers; further elements
// get none. It also bounds the pairs one control connection holds.
inline constexpr int32_t kMaxAlgorithmPairs = 64;
// A block once begun must be whole within this time, and bytes queued for the
// peer must start to leave within it; otherwise the control link closes.
inline constexpr int64_t kControlStallMicros = 30000000;
// The stall bound in force (microseconds); tests shorten it.
int64_t& ZtControlStallMicros();
// Relayed connections open at once from one source address, unless the
// command line says otherwise ("-maxconn").
inline constexpr int32_t kDefaultMaxConnectionsPerSource = 512;
// The relayed-connection buffer of each direction.
inline constexpr int32_t kRelayBuffer = 65536;
