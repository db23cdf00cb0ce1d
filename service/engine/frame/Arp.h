#pragma once
// The engine's ARP tables and the rules that guard them: learnt bindings are
// accepted only for addresses the gateway asked for (or that announce
// themselves), static records (the system's permanent neighbour entries)
// cannot be changed by the wire, and learnt records age out. Also the
// hardware-address resolution of rewritten frames from these tables and the
// route table. Everything here runs with the global lock held unless said.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/core/QelKeyedHash.h"
#include "service/engine/frame/MibII.h"

using ZeMac = std::array<uint8_t, 6>;

// The addresses come from the wire (requests the gateway makes for senders'
// destinations, answers): the tables hash them keyed.
using ZeArpMap = std::unordered_map<uint32_t, ZeMac, QelKeyedHasher<uint32_t>>;
using ZeArpTickMap = std::unordered_map<uint32_t, uint32_t, QelKeyedHasher<uint32_t>>;
extern ZeArpMap g_ArpTable;                // address -> MAC
extern ZeArpTickMap g_ArpTimeAndTypeTable; // 0 static, else the tick it was learnt
extern ZeArpTickMap g_ArpRequestTime;      // pending requests -> round time
// The housekeeping round's time stamp, set at the start of each round.
extern uint32_t g_ArpRoundTime;

inline constexpr uint32_t kArpLearntLifetimeMs = 155001;
inline constexpr uint8_t kUnknownMac[6] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11};

void NoteArpRequest(uint32_t address);
// Stores a learnt binding when the static records and the pending requests allow it.
bool CheckArpUpdate(uint32_t address, const uint8_t mac[6]);

// Housekeeping duties. A round starts: requests of earlier rounds go.
void ArpStartRound(uint32_t now);
// The system's static entries, in table order: adds and changes records;
// removes the static records no longer there when the set changed.
void ArpSyncStatic(const std::vector<struct PlatformNeighbour>& rows);
// Ages learnt records once the oldest is due.
void ArpAgeLearnt(uint32_t now);
// Empties every table and the ageing state (start-up and tests).
void ArpResetTables(uint32_t now);

// 0 found (out filled when given), 1 not found.
int32_t ArpLookup(uint32_t address, uint8_t* out);
bool ResolveRouteMac(uint8_t out[6], uint32_t address, CMibII::NicInfo* adapter);
bool ResolveNextHopMac(uint8_t out[6], uint32_t address, const uint8_t frameSourceMac[6],
                       uint32_t frameSourceAddress, CMibII::NicInfo* adapter);

// The VPN's address knowledge, installed by the VPN (called with the global
// lock held; the client checks with the VPN's own lock taken before it).
class IZeVpnAddresses {
public:
    virtual ~IZeVpnAddresses() = default;
    // The peer address whose virtual MAC stands for the address, when it is
    // a peer's or lies in a peer's LAN range; false otherwise.
    virtual bool PeerFor(uint32_t address, uint32_t* peer) = 0;
    virtual uint32_t OwnAddress() = 0;
    // The server side: its own address, its clients' addresses, and the peer
    // address of a bridged LAN range (other than the server's own) holding it.
    virtual bool IsServerAddress(uint32_t address) = 0;
    virtual bool IsPeerAddress(uint32_t address) = 0;
    virtual bool BridgedLanPeer(uint32_t address, uint32_t* peer) = 0;
    // The client side: whether a client data link exists, its own VPN
    // address, its known peers, and whether an address lies in one of its
    // bridged LAN ranges (own: the link's own range).
    virtual bool ClientLinkExists() = 0;
    virtual uint32_t ClientAddress() = 0;
    virtual bool ClientKnowsAddress(uint32_t address) = 0;
    virtual bool ClientLanRange(uint32_t address, bool* own) = 0;
};
extern IZeVpnAddresses* g_pZeVpnAddresses;
// The VPN address plan (VpnNetwork.h): the VPN DHCP server's address and
// the MAC of the VPN's virtual stations, 00:01 and that address; the first
// two bytes begin every VPN virtual MAC.
extern uint32_t g_VpnDhcpServerIp;
extern uint8_t g_VpnMac[6];
