#include "service/engine/tcp/TcpStages.h"

#include "service/engine/frame/MibII.h"
#include "service/engine/tcp/FastPath.h"

// 1. The flow look-up of the TCP path: the datagram's key in the TCP tables
// (from an adapter in R, from the gateway's own stack in S), with the
// wildcard keys of a connection whose server side is not complete yet
// completed on the way; and a SYN that reuses the four numbers of an ended
// hand-over, or of one whose client side closed both ways.

namespace ZeTcp {

namespace {

// A wildcard key 2 completed with the datagram's source: keys 2 and 3 again.
bool CompleteWildcard(CTcpConnInfo2& r, CConnHash& table, const CTcpHashKey& key, CTcpHashData* hit,
                      bool address) {
    r.RemoveFromHashes(0xC);
    if (address)
        r.m_Side2.k0.ip_a = key.ip_a;
    else
        r.m_Side2.k0.port_a = key.port_a;
    r.AddToHashes(false);
    CTcpHashData* again = table.Lookup(key);
    if (!again)
        return false;
    *hit = *again;
    return true;
}

} // namespace

// B. The record of the datagram, when there is one.
bool FindRecord(CSegment& s, CTcpHashData* hit) {
    const CTcpHashKey& key = s.m_Key;
    if (s.m_bRecv) {
        if (CTcpHashData* h = g_hTcpRRedirs.Lookup(key)) {
            *hit = *h;
            return true;
        }
        CTcpHashKey w = key;
        w.port_a = 0;
        CTcpHashData* h = g_hTcpRRedirs.Lookup(w);
        if (!h)
            return false;
        if (h->b != 2 || h->Tcp()->m_Side2.k0.port_a != 0) {
            *hit = *h;
            return true;
        }
        return CompleteWildcard(*h->Tcp(), g_hTcpRRedirs, key, hit, false);
    }
    if (CTcpHashData* h = g_hTcpSRedirs.Lookup(key)) {
        *hit = *h;
        return true;
    }
    if (!IsInterfaceIp(key.ip_a))
        return false;
    CTcpHashKey w = key;
    w.ip_a = 0;
    CTcpHashData* h = g_hTcpSRedirs.Lookup(w);
    if (!h)
        return false;
    if (h->b != 2) {
        *hit = *h;
        return true;
    }
    return CompleteWildcard(*h->Tcp(), g_hTcpSRedirs, key, hit, true);
}

// A SYN that reuses the four numbers of a connection whose hand-over has
// ended opens a new connection, as the client's peer would take it: the old
// record gives up its client side, and its translation port goes to the new
// connection (*port), so that the gateway's own socket of that port sees the
// same client continue. So does one whose client side has closed both ways
// (both FINs passed) while its hand-over still ends: the client may reuse
// its port at once, and the gateway's socket of it, in TIME-WAIT, takes the
// SYN as a new connection, which the filter listener must find as a new
// record; the old record keeps its server side and never enters the fast
// path. A connection registered with the fast path closes past the engine:
// its FINs travel there, and the driver hands up only a pure SYN on its
// four numbers once the connection has carried an acknowledgement, which is
// the client opening anew after its side closed; that SYN opens a new
// connection in the same way, and the old record's registration is
// withdrawn with its client side, once the gateway's socket of the client
// side has ended: while that socket lives, the client's own stack still
// holds the connection, and a SYN on its four numbers is not the client's
// (a flood whose source ports walk the whole range, a spoofed segment); it
// must not take the live connection's client side (IsSynOnLiveFastPath). A
// hand-over that failed before any filter ended answers the client with
// resets until its time is up.
bool IsReusedByNewSyn(CSegment& s, const CTcpHashData& hit, int32_t* port) {
    *port = -1;
    if ((s.Flags() & (kSyn | kRst | kAck)) != kSyn || hit.b != 0)
        return false;
    CTcpConnInfo2& r = *hit.Tcp();
    bool removal = r.m_nList == CTcpConnInfo2::eListRemove || r.m_nList == CTcpConnInfo2::eListRemoveFast ||
                   r.m_nList == CTcpConnInfo2::eListRemoveFast2;
    bool closed = r.m_pThread && r.m_bAccepted &&
                  ((r.m_bClientFinSeen && r.m_bStackFinSeen) ||
                   (r.m_bFastPathRegistered && r.m_bEstablished && r.m_bClientSideEnded));
    if (!(removal && !r.m_pThread) && !closed)
        return false;
    if (r.m_State == CTcpConnInfo2::eStateReset && r.m_CloseTime == -1)
        return false;
    if (closed)
        SetNeverRegister(r);
    *port = r.GiveUpClientSide();
    return true;
}

bool IsSynOnLiveFastPath(const CSegment& s, const CTcpHashData& hit) {
    if ((s.Flags() & (kSyn | kRst | kAck)) != kSyn || hit.b != 0)
        return false;
    const CTcpConnInfo2& r = *hit.Tcp();
    return r.m_bFastPathRegistered && r.m_bEstablished && r.m_pThread && !r.m_bClientSideEnded;
}

} // namespace ZeTcp
