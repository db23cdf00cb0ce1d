#pragma once
// CAntiSynFlood: for the connections of rules that ask for flood protection,
// the count of connections in their opening phase (SYN seen, handshake not
// completed) per client address. It refuses a new connection when its
// address has too many such connections, and blocks every new counted
// connection gateway-wide for a while once the table holds too many
// addresses or connections in total. The limits are the configuration's
// "Settings" values (MaxSynPerIp, MaxSynIps, MaxSyns, SynBlockTime) kept in
// Settings (service/config/EngineSwitches.h), read at each call so that a
// new configuration applies at once; the tick count comes from
// platform/Clock.h. Every call is made with the global lock held.
//
// The block is one for the whole gateway: the totals count the connections
// of every rule that asks for flood protection, so a flood of spoofed SYNs to
// one such rule blocks the new connections of all of them for the block time
// (the rules without the setting, and connections already open, go on).

#include <cstdint>

#include "foundation/core/QelKeyedHash.h"

// Client IPv4 address (host order) -> number of its counted connections,
// always 1 or more: an address whose count falls to 0 leaves the table. The
// addresses are a sender's choice (spoofed SYNs), so the table is keyed.
class CAntiSynFlood : public CQelUnivHash_Keyed<uint32_t, int32_t> {
public:
    CAntiSynFlood() = default;

    // Counts a new connection of the address: true when it is allowed and
    // counted (or allowed uncounted when the table cannot store it), false
    // when it is refused.
    bool Add(uint32_t ip);
    // Releases one counted connection of the address: false when the address
    // had none.
    bool Rem(uint32_t ip);
    // Whether a gateway-wide block is in force; when it is and the place is
    // given, the milliseconds it still lasts. The block itself ends only at
    // the first Add after its time that finds both totals below their limits.
    bool IsBlocked(int32_t* remainingMs = nullptr) const;
    // The address's count, -1 when it is not in the table.
    int32_t CountOf(uint32_t ip) const;

    int32_t m_nIps = 0;       // addresses in the table
    uint32_t m_BlockTick = 0; // tick at which the block began; 0 = none (0xFFFFFFFF for tick 0)
    int32_t m_nTotal = 0;     // sum of all counts
};

// The process-wide table of the TCP path, the connection records and the
// filter sockets.
extern CAntiSynFlood g_AntiSynFlood1;
