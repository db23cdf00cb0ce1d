#pragma once
// The TCP path of the packet engine: every IPv4 datagram carrying TCP that
// the frame path dispatches (frame/PassThrough.cpp) comes to DoTcp.
//
//   0. The segment's headers are checked and a zero or own source address
//      refused (tcp/TcpPath.cpp, DoTcp); the stages share the segment and
//      the lock through tcp/TcpStages.h, and reach the TCP interception
//      only through tcp/TcpFilters.h, which its glue installs
//      (tcp/FilterHostLink.cpp, with tcp/TcpHandOver.cpp and
//      tcp/FilterLinks.cpp, the library that links service/tcpfilter).
//      A SYN of the gateway's own stack first passes the gate of the
//      filters' server-side connects (tcp/ConnectGate.h), so that it finds
//      the record of a connect made without the global lock.
//   1. The datagram's key is looked up in the TCP tables (tcp/TcpLookup.cpp,
//      tables in conn/ConnTables.h): from an adapter in R, from the
//      gateway's own stack in S; the wildcard keys of a connection whose
//      server side is not complete yet are completed on the way, and a SYN
//      that reuses the four numbers of an ended hand-over, or of one whose
//      client side closed both ways, opens anew.
//   2. No connection, not a SYN (tcp/TcpNoConnection.cpp): charged to
//      "Unknown", then dropped (RST, the scan switches) or answered with a
//      reset (tcp/TcpReset.cpp).
//   3. No connection, a SYN (tcp/TcpJudge.cpp): a record is made
//      (conn/TcpConnInfo2.h) with the client side pointed at a filter
//      listener (ip/NextHop.cpp), a filter that announced the connection
//      gives its rule, else the rules decide with the global lock let
//      go (ip/RuleJudge.h; a copy of the SYN that opened the connection
//      meanwhile goes to step 4), the rule's relays are
//      taken (tcp/TcpRelays.cpp); an allowed SYN gets its server side
//      (tcp/TcpSetup.cpp, with the anti-SYN-flood table), is counted, kept
//      and its client side put in the tables (tcp/TcpAdmit.cpp); a refused
//      one is dropped or reset. Its journal: tcp/TcpCharge.cpp.
//   4. A known connection, by state (tcp/TcpKnown.cpp): the first frame
//      after admission hands it to a filter thread (tcp/TcpHandOver.cpp,
//      service/tcpfilter); the client side's journal (tcp/TcpCharge.cpp); a
//      closing connection answers with resets; a bare ACK of the gateway's
//      own stack to the SYN given to the filter listener (an earlier
//      connection of the translation port in TIME-WAIT) is answered with a
//      reset and the SYN sent again (tcp/TcpKnown.cpp, tcp/KeptSyn.cpp).
//      Then the frames of both legs are forwarded (tcp/TcpForward.cpp): rewritten to their partner keys,
//      given their adapter and hardware addresses (ARP: tcp/TcpResolve.cpp),
//      charged to the server side's journal (tcp/TcpCharge.cpp), their MSS
//      clamped and fragmented to the adapter's MTU (tcp/TcpMtu.cpp), and sent
//      on.
//   5. Once all four keys of an established connection have been forwarded
//      in state 3, the connection is registered with the driver's kernel
//      fast path (tcp/TcpFastLearn.cpp, tcp/FastPath.h), whose frames then
//      no longer come here.
// Frames go to the driver only with the global lock released (the reset of
// a rejected SYN excepted).

#include <cstdint>

class CZeltraneApi;
class CZTIpPacket;

// The handler of protocol 6 (ZeSetProtocolHandler).
void DoTcp(CZeltraneApi& api, CZTIpPacket& datagram);

// The VPN client's server endpoint (0 when none): its SYN and SYN-ACK set
// the MSS of the VPN link (g_VpnLinkMss, core/VpnNetwork.h), and SYNs through the
// VPN adapter keep their MSS options at g_VpnLinkMss - 53 at most. Set by
// the VPN; read under the global lock.
extern uint32_t g_VpnServerIp;
extern uint16_t g_VpnServerPort;
