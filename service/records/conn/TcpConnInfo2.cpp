#include "service/records/conn/TcpConnInfo2.h"

#include "platform/Clock.h"
#include "platform/FileHandle.h"
#include "service/records/conn/ConnTables.h"
#include "service/records/base/EngineLog.h"
#include "service/records/base/ZeltranePacket.h"

CTcpConnInfo2::CTcpConnInfo2(int32_t protocol) : m_Protocol(protocol) {
    for (int i = 0; i < 4; ++i) {
        m_OptRecord.m_Target[i] = uint32_t(-1);
        m_OptRecord.m_MaxIpLength[i] = -1;
    }
    m_OptRecord.m_Ttl2 = -1;
    m_OptRecord.m_UserId = uint32_t(-1);
    m_OptRecord.m_JournalId = -1;
    m_AllNode.m_pOwner = this;
    m_CreateCounter = PlatformMicroseconds();
    m_CreateTime = PlatformTimeNow();
}

CTcpConnInfo2::~CTcpConnInfo2() {
    if (s1 != -1) {
        ZeLog(0, "CTcpConnInfo2::~CTcpConnInfo2(): closing socket s1=%d\n", int32_t(s1));
        PlatformCloseFile(int(s1));
        s1 = -1;
    }
    delete m_pSynPacket;
    m_pSynPacket = nullptr;
    RemoveFromHashes(0xF);
    g_ZeConnBudget.Release(m_Charge);
    IZeConnRecordHooks* hooks = ZeConnRecordHooks();
    if (hooks) {
        if (m_ProxyPort != -1)
            hooks->FreeTcpPort(m_ProxyPort);
        if (m_ProxyPort2 != -1)
            hooks->FreeTcpPort(m_ProxyPort2);
        if (m_bAntiSynCounted)
            hooks->AntiSynRelease(m_Side[0].k0.ip_a);
    }
    m_ProxyPort = m_ProxyPort2 = -1;
    m_bAntiSynCounted = 0;
    gAllConnectionsList.Unlink(this);
    MoveTcpRecord(this, eListNone);
}

namespace {

// Key 1 when the first relay side is not taken: the key and its twin with
// source address 0, both in S.
CTcpHashKey Twin(const CTcpHashKey& k) {
    CTcpHashKey t = k;
    t.ip_a = 0;
    return t;
}

} // namespace

int32_t CTcpConnInfo2::AddToHashes(bool side1) {
    if (side1) {
        if (m_KeyFlags & (KeyIn(0) | KeyIn(1)))
            return -1;
        m_KeyFlags &= ~KeyInS(0);
        CTcpConnSide& s = m_Side[0];
        bool k1InR = m_Match.CCPrimary.Taken != 0;
        int32_t r;
        if (k1InR) {
            r = g_hTcpRRedirs.Add(s.k1, {1, this});
        } else {
            r = g_hTcpSRedirs.Add(s.k1, {1, this});
            if (r == 0) {
                r = g_hTcpSRedirs.Add(Twin(s.k1), {1, this});
                if (r != 0)
                    g_hTcpSRedirs.Remove(s.k1);
            }
        }
        if (r != 0)
            return r;
        bool k0InS = s.m_bK1Up != 0;
        r = (k0InS ? g_hTcpSRedirs : g_hTcpRRedirs).Add(s.k0, {0, this});
        if (r != 0) {
            if (k1InR) {
                g_hTcpRRedirs.Remove(s.k1);
            } else {
                g_hTcpSRedirs.Remove(s.k1);
                g_hTcpSRedirs.Remove(Twin(s.k1));
            }
            return r;
        }
        m_KeyFlags |= KeyIn(0) | KeyIn(1);
        if (k0InS)
            m_KeyFlags |= KeyInS(0);
        if (!k1InR)
            m_KeyFlags |= KeyInS(1);
        return 0;
    }
    if (m_KeyFlags & (KeyIn(2) | KeyIn(3)))
        return -1;
    m_KeyFlags &= ~KeyInS(3);
    CTcpConnSide& s = m_Side[1];
    bool k2InS = m_Match.CCSecondary.Taken == 0;
    CConnHash& t2 = k2InS ? g_hTcpSRedirs : g_hTcpRRedirs;
    int32_t r = t2.Add(s.k0, {2, this});
    if (r != 0)
        return r;
    // Key 3 frames come from where key 2 frames go: from the router's own
    // stack when those are delivered up to it, else from an adapter.
    bool k3InS = s.m_bK0Up != 0;
    r = (k3InS ? g_hTcpSRedirs : g_hTcpRRedirs).Add(s.k1, {3, this});
    if (r != 0) {
        t2.Remove(s.k0);
        return r;
    }
    m_KeyFlags |= KeyIn(2) | KeyIn(3);
    if (k2InS)
        m_KeyFlags |= KeyInS(2);
    if (k3InS)
        m_KeyFlags |= KeyInS(3);
    return 0;
}

int32_t CTcpConnInfo2::RemoveFromHashes(uint32_t mask) {
    if (m_bFastPathRegistered)
        if (IZeConnRecordHooks* hooks = ZeConnRecordHooks())
            hooks->WithdrawFastPath(*this);
    int32_t first = 0;
    auto note = [&first](int32_t r) {
        if (r != 0 && first == 0)
            first = r;
        return r == 0;
    };
    uint32_t m = mask & m_KeyFlags;
    if (m & KeyIn(1)) {
        bool ok;
        if (m_Match.CCPrimary.Taken) {
            ok = note(g_hTcpRRedirs.Remove(m_Side[0].k1));
        } else {
            ok = note(g_hTcpSRedirs.Remove(m_Side[0].k1));
            g_hTcpSRedirs.Remove(Twin(m_Side[0].k1));
        }
        if (ok)
            m_KeyFlags &= ~(KeyIn(1) | KeyInS(1));
    }
    if (m & KeyIn(0)) {
        if (note(((m_KeyFlags & KeyInS(0)) ? g_hTcpSRedirs : g_hTcpRRedirs).Remove(m_Side[0].k0)))
            m_KeyFlags &= ~(KeyIn(0) | KeyInS(0));
    }
    if (m & KeyIn(2)) {
        if (note((m_Match.CCSecondary.Taken ? g_hTcpRRedirs : g_hTcpSRedirs).Remove(m_Side[1].k0)))
            m_KeyFlags &= ~(KeyIn(2) | KeyInS(2));
    }
    if (m & KeyIn(3)) {
        if (note(((m_KeyFlags & KeyInS(3)) ? g_hTcpSRedirs : g_hTcpRRedirs).Remove(m_Side[1].k1)))
            m_KeyFlags &= ~(KeyIn(3) | KeyInS(3));
    }
    return first;
}

int32_t CTcpConnInfo2::GiveUpClientSide() {
    g_TcpEndedPortHolders.Unlink(this);
    RemoveFromHashes(KeyIn(0) | KeyIn(1));
    // The client may open as many new connections as it holds no record for.
    g_ZeConnBudget.ReleaseAddress(m_Charge);
    int32_t port = m_ProxyPort;
    m_ProxyPort = -1;
    return port;
}

bool CTcpConnInfo2::Close(int32_t reason) {
    if (reason == 0)
        m_bCloseReason0 = 1;
    else if (reason == 1)
        m_bClosedForResources = 1;
    else if (reason == 2)
        m_bCloseReason2 = 1;
    IZeConnRecordHooks* hooks = ZeConnRecordHooks();
    if (!hooks)
        return true;
    bool ok = true;
    for (CZTTcpFilterBase* s : {m_pSideB, m_pSideA})
        if (s && !hooks->FireCloseTimer(s))
            ok = false;
    return ok;
}
