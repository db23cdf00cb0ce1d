#include "service/engine/tcp/TcpPath.h"

#include <cstring>
#include <memory>
#include <new>

#include "service/records/base/EngineLog.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PassThrough.h"
#include "service/engine/tcp/ConnectGate.h"
#include "service/engine/tcp/TcpStages.h"

uint32_t g_VpnServerIp = 0;
uint16_t g_VpnServerPort = 0;

using namespace ZeTcp;

void DoTcp(CZeltraneApi& api, CZTIpPacket& datagram) {
    CZeltrane_Packet* first = datagram.First();
    if (!first)
        return;
    uint8_t* ip = first->Ip();
    int32_t ihl = (ip[0] & 0x0F) * 4;
    uint8_t* tcp = ip + ihl;
    // The whole header inside the first fragment's IP length (not merely
    // inside its frame, which may carry padding): the rules judge it there,
    // and a later fragment cannot supply or change it.
    int32_t inFirst = int32_t(ZtGet16(ip + 2)) - ihl;
    int32_t thl = inFirst >= 20 ? (tcp[12] >> 4) * 4 : 0;
    if (inFirst < 20 || thl < 20 || thl > inFirst) {
        ZeDrop(eZeDropTcpMalformed);
        return;
    }
    CSegment s{api,
               datagram,
               *first,
               ip,
               tcp,
               first->IsUp(),
               first->m_Header.m_Status & ZT_PKT_FROM_TUNNEL,
               CTcpHashKey{ZtGet32(ip + 12), ZtGet32(ip + 16), ZtGet16(tcp), ZtGet16(tcp + 2)},
               {},
               thl,
               datagram.GetIpBytes(),
               datagram.m_PayloadLength};
    memcpy(s.m_Header, tcp, 20);
    // A. no source
    if (s.m_Key.ip_a == 0) {
        ZeLog(1,
              "Deny incoming tcp packet with source Ip=%I(zero), source port=%d, source MAC=%:, DestIp=%I, "
              "DestPort=%d\n",
              s.m_Key.ip_a, int32_t(s.m_Key.port_a), first->m_Frame + 6, s.m_Key.ip_b,
              int32_t(s.m_Key.port_b));
        return ZeDrop(eZeDropTcpZeroSource);
    }
    // The record a SYN may open its connection with, and the room for the
    // kept SYN, are made before the lock is taken: on a busy gateway an
    // allocation alone can take longer than all the rest done for the SYN
    // under the lock. A record left unused is ended with the lock held, as
    // records are: in the hold that found the segment's connection where
    // there is one (the SYN of the gateway's own server-side connect, a
    // repeated SYN), rather than in a hold of its own, which would add a
    // take of the lock to every connection's set-up.
    std::unique_ptr<CTcpConnInfo2> fresh;
    if ((s.Flags() & (kSyn | kRst | kAck)) == kSyn) {
        fresh.reset(new (std::nothrow) CTcpConnInfo2(6));
        if (fresh)
            fresh->m_Syn.reserve(kKeptSynRoom);
        // A SYN of the gateway's own stack may be the first frame of a
        // filter's server-side connect, made without the global lock: it
        // waits here until that side is in the tables.
        if (!s.m_bRecv)
            ZeConnectGatePass();
    }
    CLock lock("DoTcp()");
    lock.Lock();
    // The frame path's checks, in this hold instead of one of their own.
    if (!ZeDatagramChecksDue(datagram)) {
        lock.UnLock();
        return;
    }
    if (s.m_bRecv && IsInterfaceIp(s.m_Key.ip_a)) {
        lock.UnLock();
        ZeLog(1, "Deny incoming tcp packet with source Ip=%I(our local Ip):%d, source MAC=%:, DestIp=%I:%d\n",
              s.m_Key.ip_a, int32_t(s.m_Key.port_a), first->m_Frame + 6, s.m_Key.ip_b,
              int32_t(s.m_Key.port_b));
        ZeLog(1, "tcp: deny\n");
        ZeDrop(eZeDropTcpOwnSource);
    } else {
        CTcpHashData hit;
        int32_t port = -1;
        const bool found = FindRecord(s, &hit);
        if (found && IsSynOnLiveFastPath(s, hit)) {
            fresh.reset();
            lock.UnLock();
            Drop(eZeDropTcpSynOnLive);
        } else if (found && !IsReusedByNewSyn(s, hit, &port)) {
            fresh.reset();
            KnownConnection(s, lock, hit);
        } else if ((s.Flags() & (kSyn | kRst | kAck)) != kSyn) {
            NoConnection(s, lock);
        } else {
            NewConnection(s, lock, port, fresh);
        }
    }
    if (fresh) {
        lock.Lock();
        fresh.reset();
        lock.UnLock();
    }
}
