#pragma once
// The engine's frame path: what happens to a frame the driver queued.
//
//   1. The frame thread of the hosted driver that queued the frames runs
//      PassThrough itself for a few batches, beside the packet threads; what it
//      leaves wakes the leading packet thread on the driver's frames event,
//      which makes an idle one the next leader and runs PassThrough until the
//      queue is empty (frame/PktThread.cpp).
//   2. frame/PassThrough.cpp takes a buffer from the pool (frame/PacketPool.cpp) and the
//      oldest frame of any adapter (driver/ZeltraneApi.cpp GetPacket). In the
//      pass-through mode the frame goes straight back (8); with the driver
//      hosted in the process whole batches are taken and given back in place
//      (driver/FrameBatches.h, driver/HostedDriver.cpp), and the filtering
//      path takes a batch too, copies each frame into a buffer and sends what
//      it decides for it in the batch's records as soon as it is decided; the
//      threads that drain at once decide each frame in its flow's turn, so
//      each flow keeps the driver's order (frame/FlowOrder.cpp).
//   3. Sorting by EtherType (frame/PassThrough.cpp): ARP to 4, IPv4 to 5 (another
//      IP version drops), IPv6, PPPoE and other frames drop unless the
//      configuration's switches let them pass; IPv6 and PPPoE then pass only
//      the host's own link traffic (frame/LinkFrames.h).
//   4. ARP (frame/PassThrough.cpp, tables in frame/Arp.cpp): requests the gateway sends
//      are noted; requests for addresses behind the VPN are answered on the
//      VPN adapter; replies and announcements are learnt when the guard
//      allows (static records from the system's neighbour table, pending
//      requests); a learnt answer sends the frames that waited for it
//      (frame/ArpQueue.h); the frame always passes on.
//   5. IPv4 reassembly (frame/PacketPool.cpp ReassembleIpFragment, under its own
//      lock, not the global one): fragments wait for their datagram; bad
//      headers drop.
//   6. Checks that need no rules (frame/PassThrough.cpp): a source whose static MAC
//      differs, broadcast source and destination, open-text VPN addresses
//      (for TCP in the first hold of its path, tcp/TcpPath.cpp).
//   7. Dispatch by protocol to the handler registered for it (TCP, UDP:
//      ip/Udp.h, ICMP: ip/Icmp.h, other: ZeSetProtocolHandler); without one the
//      datagram passes unchanged. The connection records and their tables:
//      conn/ConnTables.h; the route and next hop of a new flow: ip/NextHop.h;
//      its rules' judgement, made without the global lock: ip/RuleJudge.h.
//      Other IP protocols: ip/OtherIp.h; UDP hands DHCP to dnsdhcp/Dhcp.h and DNS to
//      dnsdhcp/DnsIdna.h, dnsdhcp/DnsResponder.h and dnsdhcp/DnsLog.h. Datagrams out of the VPN
//      tunnel enter at 5 through ip/VpnEntry.h.
//   8. Back to the driver (driver/ZeltraneApi.cpp PutPacket, CZTIpPacket::PutAll).
//
// Every frame lost on the way is counted by reason (base/DropCounters.h).
//
// The engine's rooms, one folder each under service/engine/: frame/ (the
// frame loop, buffers and reassembly, ARP, checksums, the adapter and route
// tables: steps 1-6 and 8), ip/ (the UDP, ICMP and other-protocol paths, the
// next hop, the VPN entry: 7), tcp/ (the TCP path, its map in
// tcp/TcpPath.h), dnsdhcp/ (DNS and DHCP), driver/ (the driver's interface
// object and the hosted driver) and core/
// (start and stop, the firewall object, housekeeping, the journals). Below
// the engine and the filters both, in service/records/: base/ (the frame
// buffer, the drop counters and the log lines every room uses) and conn/
// (the connection records and tables, which the TCP interception shares).

#include <cstdint>

#include "platform/Event.h"

class CZeltraneApi;
class CZTIpPacket;

// The configuration's frame switches: the defaults before a configuration
// store exists, then the store's applied settings. IPv6 and PPPoE stay off
// until a configuration turns them on, and then pass only the host's own
// link traffic (frame/LinkFrames.h).
struct ZeFrameSwitches {
    bool m_DisableFirewall = false;
    bool m_EnableIPv6 = false;
    bool m_EnablePPPoE = false;
    int32_t m_TheOnlyPPPoEInterface = -1; // adapter number, -1 none
    bool m_EnableOtherEthernetFrames = false;
};
ZeFrameSwitches ZeCurrentFrameSwitches();

// The service's command line, for the pass-through switch ("/PassThrough"),
// which PassThrough reads once, on its first call.
void ZeSetCommandLine(int argc, const char* const* argv);
bool ZeIsPassThroughMode();

// A handler of complete datagrams of one protocol (6 TCP, 17 UDP, 1 ICMP,
// -1 every other); called without the global lock. The datagram is freed
// after it returns, whatever it did. The checks of step 6 are made in a
// hold of their own before the handler is called, unless checksInHold: they
// are then left due on the datagram (m_bChecksPending), and the handler
// makes them in its first hold (ZeDatagramChecksDue), one take of the
// global lock fewer a datagram.
using ZeProtocolHandler = void (*)(CZeltraneApi& api, CZTIpPacket& datagram);
void ZeSetProtocolHandler(int32_t protocol, ZeProtocolHandler handler, bool checksInHold = false);
// With the global lock held: the checks of step 6; false when the datagram
// is dropped (logged and counted).
bool ZeDatagramChecks(CZTIpPacket& datagram);
// With the global lock held: the checks left due on the datagram, once;
// false when it is dropped. A datagram with none due passes.
bool ZeDatagramChecksDue(CZTIpPacket& datagram);
// The handler of the protocol (any other than 6, 17 and 1: the slot -1); null when none.
ZeProtocolHandler ZeProtocolHandlerOf(int32_t protocol);

// What the frame path tells later subsystems, installed by them (called with
// the global lock held): the DHCP servers hear of ARP replies, the accounts
// log users on by their MAC.
class IZeFrameHooks {
public:
    virtual ~IZeFrameHooks() = default;
    // True when a DHCP server took the reply (the others are not asked).
    virtual bool OnArpReply(uint32_t sender, const uint8_t mac[6]) = 0;
    virtual void TryToAutoLoginByMAC(uint32_t address, const uint8_t mac[6]) = 0;
};
void ZeSetFrameHooks(IZeFrameHooks* hooks);
IZeFrameHooks* ZeFrameHooks();

// Frames the engine took from the driver's queues so far (any thread).
uint64_t ZeFramesTaken();

// Drains the driver's queue until it is empty or one of handles[0..2] is set.
// With batchesMost, the filtering path with the batch form ends after that
// many batches instead of looking at the handles between them (a frame
// thread's bounded drain of what it read: frame/PktThread.h).
int32_t PassThrough(CZeltraneApi& api, CPlatformEvent* const* handles, uint32_t batchesMost = 0);
// Frames per batch of the filtering path with the batch form.
inline constexpr uint32_t kZeFilterBatch = 32;
