#pragma once
// CFirewallStateInfo: the state document, a snapshot of the service's live
// state as one XML document (root FirewallStateInfo) with the sections a mask
// selects: adapters, routes, the ARP table, the filtered TCP connections
// (with their local owning programs), the process's usage, the HTTP caches,
// the users with their logons and rule limits, and the VPN. The GUI link
// sends it every second.
//
// The route of one document:
//   1. the system queries that need no service state, without the global
//      lock: the phone book (cached 10000 ms) and, for the connections with
//      their owners, the computer's TCP table (LocalTcpInfo.cpp);
//   2. under the global lock, a copy of each selected source
//      (StateSources.h), nothing else: the connection rows in a hold of
//      their own, the other sections in one before it;
//   3. the VPN section's copy, under the VPN's own lock;
//   4. the text, formatted from the copies (StateXmlWriter.cpp).

#include <cstdint>
#include <string>

class IZtStateSources;

class CFirewallStateInfo {
public:
    enum : uint32_t {
        eStateAdapters = 0x1,
        eStateRouteTable = 0x2,
        eStateArpTable = 0x4,
        eStateTcpConnections = 0x8,
        eStateCacheInfo = 0x10,
        eStateUsers = 0x20,
        eStateVpnInfo = 0x40,
        eStateLocalTcp = 0x80,
        eStateUsage = 0x100,
    };
    // The mask of a new GUI connection, of block 51 and of the main object's VPN snapshot.
    static constexpr uint32_t kNewConnectionMask = 0xFFFFFF77, kAdaptersMask = 3, kVpnMask = 64;

    struct CTimeStamp {
        int32_t m_Tick = 0; // milliseconds since start
        int64_t m_Time = 0; // seconds since 1970
        void Now();
    };

    // Builds the document of the mask from the sources (the installed ones
    // when null); overwrites stamp with the document's time. Never throws.
    static std::string GetState(CTimeStamp& stamp, uint32_t mask, IZtStateSources* sources = nullptr);

    // Nanoseconds of the last document's longest hold of the global lock,
    // and of its holds together (for the benchmark).
    static int64_t LastLockHoldNanoseconds();
    static int64_t LastLockTotalNanoseconds();
};
