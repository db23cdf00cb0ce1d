#include "service/records/conn/IcmpConnInfo1.h"

#include "service/records/conn/ConnTables.h"

template <class T>
int32_t ConnInfo1AddToHashes(T& r, CConnHash& s, CConnHash& rt, const char* what, bool k1Texts);
template <class T> int32_t ConnInfo1RemoveFromHashes(T& r, CConnHash& s, CConnHash& rt);

int32_t CIcmpConnInfo1::AddToHashes() {
    return m_bPing ? ConnInfo1AddToHashes(*this, g_hPingSRedirs, g_hPingRRedirs, "ping", true)
                   : ConnInfo1AddToHashes(*this, g_hIcmpSRedirs, g_hIcmpRRedirs, "icmp", true);
}

int32_t CIcmpConnInfo1::RemoveFromHashes() {
    return m_bPing ? ConnInfo1RemoveFromHashes(*this, g_hPingSRedirs, g_hPingRRedirs)
                   : ConnInfo1RemoveFromHashes(*this, g_hIcmpSRedirs, g_hIcmpRRedirs);
}

CQelString CIcmpConnInfo1::KeyText(const CTcpHashKey& key) const {
    CTcpHashKey k = key;
    if (m_bPing && key == k1)
        k = {key.ip_a, key.ip_b, key.port_b, key.port_a};
    return CQelString::Format("%I:%d --> %I:%d", k.ip_a, int32_t(k.port_a), k.ip_b, int32_t(k.port_b));
}

CIcmpConnInfo1::~CIcmpConnInfo1() {
    g_IcmpConnInfo1RemoveList.Unlink(this);
    RemoveFromHashes();
    g_ZeConnBudget.Release(m_Charge);
    if (m_NatPort != -1)
        if (IZeConnRecordHooks* hooks = ZeConnRecordHooks())
            hooks->FreeIcmpId(m_NatPort);
    m_NatPort = -1;
}
