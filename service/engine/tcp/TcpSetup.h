#pragma once
// The set-up of the server side of an allowed new TCP connection: frees
// resources when the port pool of intercepted connections is half used,
// applies the anti-SYN-flood table, chooses the route, the adapter, the
// hardware addresses and the translated source of the server side, and
// fills keys 2 and 3 of the record. Runs inside DoTcp with the global lock
// held; sends nothing and deletes nothing. Before it, the bound of
// connections in their set-up (TcpLimits.h) refuses a SYN once it is reached.

#include "foundation/core/QelString.h"
#include "service/engine/frame/MibII.h"

class CTcpConnInfo2;
class CZTIpPacket;
struct CTcpHashKey;

// Connections in their set-up at most (kZtMaxTcpSetups; tests lower it).
extern int32_t g_ZeMaxTcpSetups;
// Connections of one client address in their set-up at most
// (kZtMaxTcpSetupsPerAddress; tests lower it).
extern int32_t g_ZeMaxTcpSetupsPerAddress;
// Global lock held: true when the allowed SYN of the key must be refused
// because g_ZeMaxTcpSetups connections are in their set-up (handed to a
// filter, client not yet accepted), or g_ZeMaxTcpSetupsPerAddress of its
// source address are; each refusal is counted by the caller's drop and
// logged at most once a period per bound.
bool TcpSetupsFull(const CTcpHashKey& key);

// False when the connection cannot be set up: the explanation says why, or
// the verdict became 3 when the anti-SYN-flood table refused.
bool ProcessTcpPacket(CTcpConnInfo2& record, CZTIpPacket& datagram, CQelString& explanation);

// The longest-prefix route to ip whose interface has an engine adapter
// record; on equal prefixes the lower metric, the first found on a tie.
CMibII::RouteRec* RouteWithAdapter(uint32_t ip);
