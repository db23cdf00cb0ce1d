#include "service/records/conn/UdpConnInfo1.h"

#include "service/records/conn/ConnTables.h"
#include "service/records/base/EngineLog.h"

namespace {

CQelString KeyText(const CTcpHashKey& k) {
    return CQelString::Format("%I:%d --> %I:%d", k.ip_a, int32_t(k.port_a), k.ip_b, int32_t(k.port_b));
}

} // namespace

// The shared steps of the UDP and ICMP records over their pair of tables.
template <class T>
int32_t ConnInfo1AddToHashes(T& r, CConnHash& s, CConnHash& rt, const char* what, bool k1Texts) {
    using B = CConnInfo1T<T>;
    if (r.m_KeyFlags & (B::eK0In | B::eK1In))
        return -1;
    const char* t0 = r.m_bK0InS ? "S" : "R";
    int32_t e = (r.m_bK0InS ? s : rt).Add(r.k0, {0, &r});
    if (e != 0) {
        if (k1Texts)
            ZeLog(1, "Can't add %s %s hash k0 (err=%d) %s\n", what, t0, e, KeyText(r.k0).CStr());
        else
            ZeLog(1, "Can't add udp %s hash k0 (err=%d) %s\n", t0, e, KeyText(r.k0).CStr());
        return e;
    }
    uint32_t flags = B::eK0In | (r.m_bK0InS ? uint32_t(B::eK0InS) : 0u);
    if (r.m_Match.Bidirectional) {
        e = (r.m_bK1InS ? s : rt).Add(r.k1, {1, &r});
        if (e != 0) {
            int32_t removed = (r.m_bK0InS ? s : rt).Remove(r.k0);
            const char* t1 = r.m_bK1InS ? "S" : "R";
            if (k1Texts)
                ZeLog(1, "Can't add %s %s k1 hash (err=%d) %s\n", what, t1, e, KeyText(r.k0).CStr());
            else
                ZeLog(1, "Can't add udp %s k1 hash (err=%d) %s\n", t1, e, KeyText(r.k0).CStr());
            ZeLog(1, "But %s k0 hash was ok, remove is %d %s\n", t0, removed, KeyText(r.k0).CStr());
            return e;
        }
        flags |= B::eK1In | (r.m_bK1InS ? uint32_t(B::eK1InS) : 0u);
    }
    r.m_KeyFlags |= flags;
    return 0;
}

template <class T> int32_t ConnInfo1RemoveFromHashes(T& r, CConnHash& s, CConnHash& rt) {
    using B = CConnInfo1T<T>;
    int32_t first = 0;
    if (r.m_KeyFlags & B::eK0In)
        first = ((r.m_KeyFlags & B::eK0InS) ? s : rt).Remove(r.k0);
    if (r.m_KeyFlags & B::eK1In) {
        int32_t e = ((r.m_KeyFlags & B::eK1InS) ? s : rt).Remove(r.k1);
        if (first == 0)
            first = e;
    }
    // A second call (the destructor after the path took the keys out) must
    // not take out the keys of a newer record that uses the same addresses.
    r.m_KeyFlags &= ~(B::eK0In | B::eK1In | B::eK0InS | B::eK1InS);
    return first;
}

template int32_t ConnInfo1AddToHashes(CIcmpConnInfo1&, CConnHash&, CConnHash&, const char*, bool);
template int32_t ConnInfo1RemoveFromHashes(CIcmpConnInfo1&, CConnHash&, CConnHash&);

int32_t CUdpConnInfo1::AddToHashes() {
    return ConnInfo1AddToHashes(*this, g_hUdpSRedirs, g_hUdpRRedirs, "udp", false);
}

int32_t CUdpConnInfo1::RemoveFromHashes() {
    return ConnInfo1RemoveFromHashes(*this, g_hUdpSRedirs, g_hUdpRRedirs);
}

CUdpConnInfo1::~CUdpConnInfo1() {
    // A record on the ageing list is unlinked by whoever deletes it; one that
    // is still linked here would leave the list pointing at freed memory.
    g_UdpConnInfo1RemoveList.Unlink(this);
    RemoveFromHashes();
    g_ZeConnBudget.Release(m_Charge);
    if (m_NatPort != -1)
        if (IZeConnRecordHooks* hooks = ZeConnRecordHooks())
            hooks->FreeUdpPort(m_NatPort);
    m_NatPort = -1;
}
