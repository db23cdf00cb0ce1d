#pragma once
// The stages of the TCP path (the map in TcpPath.h) as its files share
// them: the segment as DoTcp sees it, the global lock as the path holds it,
// and one entry per stage. Only the files of the TCP path include this.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/core/QelString.h"
#include "service/config/TcpHashKey.h"
#include "service/records/base/DropCounters.h"
#include "service/records/base/ZeltranePacket.h"
#include "service/records/conn/ConnTables.h"
#include "service/records/conn/TcpConnInfo2.h"
#include "service/engine/core/PacketLog.h"
#include "service/engine/driver/ZeltraneApi.h"
#include "service/engine/frame/PacketLock.h"
#include "service/engine/frame/PacketPool.h"

struct CCRedirectEntry;
struct RuleMatchInfo;

namespace ZeTcp {

constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;
// The kept SYN: its packet header, the Ethernet header and IP and TCP headers
// of at most 60 bytes each.
constexpr size_t kKeptSynRoom = sizeof(ZTPacketHeader) + 14 + 60 + 60;

using CLock = CZePacketLock;

// One TCP datagram as DoTcp sees it.
struct CSegment {
    CZeltraneApi& m_Api;
    CZTIpPacket& m_Datagram;
    CZeltrane_Packet& m_First;
    uint8_t* m_Ip;
    uint8_t* m_Tcp;
    bool m_bRecv;         // from an adapter
    uint32_t m_TunnelBit; // carried into every frame sent on
    CTcpHashKey m_Key;
    uint8_t m_Header[60]; // the TCP header copy (options only when read)
    int32_t m_HeaderLength;
    int32_t m_IpSize;    // every fragment's frame less the Ethernet header
    int32_t m_SegLength; // transport bytes of the whole datagram
    uint8_t Flags() const { return m_Header[13]; }
    uint32_t Seq() const { return ZtGet32(m_Header + 4); }
    uint32_t AckNo() const { return ZtGet32(m_Header + 8); }
    uint8_t Dir() const { return m_bRecv ? 1 : 0; }
};

inline CQelString KeyText(const CTcpHashKey& k) {
    return FormatConnText(k, false);
}

inline void Drop(EZeDropReason reason) {
    ZeDrop(reason);
}

// 1. The flow look-up (TcpLookup.cpp): the record of the datagram, when
// there is one; whether a SYN reuses the four numbers of an ended hand-over.
bool FindRecord(CSegment& s, CTcpHashData* hit);
bool IsReusedByNewSyn(CSegment& s, const CTcpHashData& hit, int32_t* port);
// A pure SYN of the client on a live connection of the fast path (the
// driver hands such SYNs up): dropped, as the connection's own socket would
// only answer it, and the live connection keeps its client side.
bool IsSynOnLiveFastPath(const CSegment& s, const CTcpHashData& hit);

// 2. No connection (TcpNoConnection.cpp): resets and the scan switches.
void MakeChargedReset(CSegment& s, const CQelString& journal, int32_t user, uint32_t userIp,
                      uint8_t direction, bool charge, bool second);
void AnswerWithReset(CSegment& s, CLock& lock, const CQelString& journal, int32_t user, uint32_t userIp,
                     uint8_t direction, bool charge, uint32_t flags, bool second = false);
void NoConnection(CSegment& s, CLock& lock);

// 3. A new connection: the rules' judgement (TcpJudge.cpp), the relays of
// the rule (TcpRelays.cpp) and the admission of an allowed SYN
// (TcpAdmit.cpp).
void NewConnection(CSegment& s, CLock& lock, int32_t port, std::unique_ptr<CTcpConnInfo2>& fresh);
bool RelayRedirect(CSegment& s, CLock& lock, CTcpConnInfo2* r);
void RelayKeys(CTcpConnInfo2& r);
void Admit(CSegment& s, CLock& lock, CTcpConnInfo2* r);

// 4. A known connection by state (TcpKnown.cpp), and the forwarding of its
// segments (TcpForward.cpp).
void KnownConnection(CSegment& s, CLock& lock, CTcpHashData hit);
void Forward(CSegment& s, CLock& lock, CTcpConnInfo2& r, int32_t k);

// The journals (TcpCharge.cpp): what a refused SYN is charged, and the
// journal of a segment on the user's side of the connection, the side the
// user's own link carries: the client's (keys 0 and 1), or the server's
// (keys 2 and 3, ZeUserOnServerSide of FastPath.h) for a connection made towards the user (an FTP data
// connection in active mode, a connection the rule redirects to a LAN
// host). What the other side carries is never charged: a relay or filter
// reads the server ahead of the client, and a download the client breaks
// off leaves that reading unreceived.
CQelString JournalOf(const RuleMatchInfo& m);
void ChargeRefused(CSegment& s, CTcpConnInfo2& r);
// Charges key k's segment when it is of the user's side and charge is set
// (false for a segment that goes no further); returns the direction of the
// client side's keys (0 for the server side's).
uint8_t ChargeUserSide(CSegment& s, CTcpConnInfo2& r, int32_t k, bool charge);

// The next hop's hardware address (TcpResolve.cpp): the output adapter and
// Ethernet addresses of a forwarded segment, and the ARP request sent in its
// place while the next hop is not known yet.
void ResolveBySegment(CSegment& s, CLock& lock, uint32_t adapter, const uint8_t* ownMac, uint32_t ownIp,
                      uint32_t nextHop);
bool SetOutputHardware(CSegment& s, CLock& lock, CTcpConnInfo2& r, int32_t k);

// The MSS and the MTU (TcpMtu.cpp): the MSS option through the VPN adapter,
// the output adapter's MTU and the datagram sent in fragments of it.
void ClampMss(CSegment& s);
int32_t AdapterMtu(uint32_t adapter, bool* known);
void SendFragmented(CSegment& s, CLock& lock, int32_t mtu, uint32_t flags);

// 5. The fast path (TcpFastLearn.cpp): the way of each key learnt from its
// forwarded frames, and the registration once all four are known, or once
// the client side's two are when the gateway's own stack sends that side
// bulk data (payload bytes of the frame) and no server side is made.
void LearnFastPathWays(CTcpConnInfo2& r, int32_t k, uint32_t adapter, int32_t mtu, const uint8_t* frame,
                       int32_t payload);

} // namespace ZeTcp
