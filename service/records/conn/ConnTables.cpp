#include "service/records/conn/ConnTables.h"

#include "service/records/base/EngineLog.h"
#include "service/records/conn/TcpLimits.h"

namespace {
// Client address -> its records in their set-up (ZeTcpSetupsOf); made before
// the tables and lists, so that it outlives every record.
CQelUnivHash_Keyed<uint32_t, uint32_t> g_TcpSetupsPerAddress{1024};
} // namespace

// One pool for the nodes of every connection table; the first table owns it.
CConnHash g_hTcpSRedirs(16);
CConnHash g_hTcpRRedirs(16, &g_hTcpSRedirs);
CConnHash g_hUdpSRedirs(16, &g_hTcpSRedirs);
CConnHash g_hUdpRRedirs(16, &g_hTcpSRedirs);
CConnHash g_hIcmpSRedirs(16, &g_hTcpSRedirs);
CConnHash g_hIcmpRRedirs(16, &g_hTcpSRedirs);
CConnHash g_hPingSRedirs(16, &g_hTcpSRedirs);
CConnHash g_hPingRRedirs(16, &g_hTcpSRedirs);

CZeConnList<CTcpConnInfo2> g_TcpConnInfo2SynList;
CZeConnList<CTcpConnInfo2> g_TcpConnInfo2WaitForAcceptList;
CZeConnList<CTcpConnInfo2> g_TcpConnInfo2RemoveListFast1;
CZeConnList<CTcpConnInfo2> g_TcpConnInfo2RemoveListFast2;
CZeConnList<CTcpConnInfo2> g_TcpConnInfo2RemoveList;
CZeConnList<CUdpConnInfo1> g_UdpConnInfo1RemoveList;
CZeConnList<CIcmpConnInfo1> g_IcmpConnInfo1RemoveList;
CZeAllConnectionsList gAllConnectionsList;
CZeEndedPortList g_TcpEndedPortHolders;

namespace {
IZeConnRecordHooks* g_pConnRecordHooks = nullptr;
}

void ZeSetConnRecordHooks(IZeConnRecordHooks* hooks) {
    g_pConnRecordHooks = hooks;
}

IZeConnRecordHooks* ZeConnRecordHooks() {
    return g_pConnRecordHooks;
}

// A linked node's next is never null: the last one points at itself.
void CZeAllConnectionsList::LinkAfter(CTcpConnInfo2Link* prev, CTcpConnInfo2Link* l) {
    CTcpConnInfo2Link* next = prev ? (prev->m_pNext == prev ? nullptr : prev->m_pNext) : m_pHead;
    l->m_pPrev = prev;
    l->m_pNext = next ? next : l;
    if (prev)
        prev->m_pNext = l;
    else
        m_pHead = l;
    if (next)
        next->m_pPrev = l;
    else
        m_pTail = l;
}

void CZeAllConnectionsList::UnlinkNode(CTcpConnInfo2Link* l) {
    CTcpConnInfo2Link* next = l->m_pNext == l ? nullptr : l->m_pNext;
    if (l->m_pPrev)
        l->m_pPrev->m_pNext = next ? next : l->m_pPrev;
    else
        m_pHead = next;
    if (next)
        next->m_pPrev = l->m_pPrev;
    else
        m_pTail = l->m_pPrev;
    l->m_pNext = l->m_pPrev = nullptr;
}

void CZeAllConnectionsList::AddTail(CTcpConnInfo2* r) {
    CTcpConnInfo2Link* l = &r->m_AllNode;
    if (l->IsLinked())
        return;
    l->m_pOwner = r;
    LinkAfter(m_pTail, l);
    ++m_nCount;
}

void CZeAllConnectionsList::Unlink(CTcpConnInfo2* r) {
    CTcpConnInfo2Link* l = &r->m_AllNode;
    if (!l->IsLinked() || (!l->m_pPrev && m_pHead != l))
        return;
    UnlinkNode(l);
    --m_nCount;
}

// The first record from l on, stepping over cursors.
CTcpConnInfo2* CZeAllConnectionsList::OwnerFrom(const CTcpConnInfo2Link* l) {
    while (l && !l->m_pOwner)
        l = l->m_pNext == l ? nullptr : l->m_pNext;
    return l ? l->m_pOwner : nullptr;
}

CTcpConnInfo2* CZeAllConnectionsList::GetHead() const {
    return OwnerFrom(m_pHead);
}

CTcpConnInfo2* CZeAllConnectionsList::GetNext(const CTcpConnInfo2* r) {
    const CTcpConnInfo2Link* l = &r->m_AllNode;
    return l->m_pNext && l->m_pNext != l ? OwnerFrom(l->m_pNext) : nullptr;
}

CTcpConnInfo2* CZeAllConnectionsList::Advance(CTcpConnInfo2Link& cursor) {
    cursor.m_pOwner = nullptr;
    CTcpConnInfo2* next;
    if (cursor.IsLinked()) {
        next = cursor.m_pNext == &cursor ? nullptr : OwnerFrom(cursor.m_pNext);
        UnlinkNode(&cursor);
    } else {
        next = GetHead();
    }
    if (next)
        LinkAfter(&next->m_AllNode, &cursor);
    return next;
}

void CZeAllConnectionsList::Remove(CTcpConnInfo2Link& cursor) {
    if (cursor.IsLinked() && !cursor.m_pOwner)
        UnlinkNode(&cursor);
}

bool ZeVisitConnections(CTcpConnInfo2Link& cursor, int32_t count,
                        const std::function<void(CTcpConnInfo2*)>& visit) {
    for (int32_t i = 0; i < count; ++i) {
        CTcpConnInfo2* r = gAllConnectionsList.Advance(cursor);
        if (!r)
            return false;
        visit(r);
    }
    return true;
}

CZeConnList<CTcpConnInfo2>* TcpListOf(int32_t nList) {
    switch (nList) {
    case CTcpConnInfo2::eListSyn:
        return &g_TcpConnInfo2SynList;
    case CTcpConnInfo2::eListWaitForAccept:
        return &g_TcpConnInfo2WaitForAcceptList;
    case CTcpConnInfo2::eListRemove:
        return &g_TcpConnInfo2RemoveList;
    case CTcpConnInfo2::eListRemoveFast:
        return &g_TcpConnInfo2RemoveListFast1;
    case CTcpConnInfo2::eListRemoveFast2:
        return &g_TcpConnInfo2RemoveListFast2;
    default:
        return nullptr;
    }
}

namespace {
bool IsRemovalList(int32_t nList) {
    return nList == CTcpConnInfo2::eListRemove || nList == CTcpConnInfo2::eListRemoveFast ||
           nList == CTcpConnInfo2::eListRemoveFast2;
}
} // namespace

namespace {

bool IsSetupList(int32_t nList) {
    return nList == CTcpConnInfo2::eListSyn || nList == CTcpConnInfo2::eListWaitForAccept;
}

// The record's share of its address's set-ups follows the list it is in.
void CountSetup(CTcpConnInfo2* r) {
    const bool setup = IsSetupList(r->m_nList);
    if (setup == (r->m_bSetupCounted != 0))
        return;
    if (setup) {
        const uint32_t address = r->m_Side1.k0.ip_a;
        if (uint32_t* n = g_TcpSetupsPerAddress.Lookup(address))
            ++*n;
        else if (g_TcpSetupsPerAddress.Add(address, 1) != 0)
            return; // no room to count it: the total bound still holds it
        r->m_SetupAddress = address;
        r->m_bSetupCounted = 1;
        return;
    }
    r->m_bSetupCounted = 0;
    uint32_t* n = g_TcpSetupsPerAddress.Lookup(r->m_SetupAddress);
    if (!n)
        return;
    if (*n <= 1)
        g_TcpSetupsPerAddress.Remove(r->m_SetupAddress);
    else
        --*n;
}

} // namespace

uint32_t ZeTcpSetupsOf(uint32_t address) {
    uint32_t n = 0;
    g_TcpSetupsPerAddress.Find(address, &n);
    return n;
}

void MoveTcpRecord(CTcpConnInfo2* r, int32_t nList) {
    if (CZeConnList<CTcpConnInfo2>* from = TcpListOf(r->m_nList))
        from->Unlink(r);
    r->m_nList = CTcpConnInfo2::eListNone;
    if (CZeConnList<CTcpConnInfo2>* to = TcpListOf(nList)) {
        to->AddTail(r);
        r->m_nList = nList;
    }
    CountSetup(r);
    // An ended connection no longer counts against its client's address:
    // the client may open a new one at once, as many as it has live. The
    // record still counts in the TCP total, where a new connection may
    // reclaim it (ZeReclaimEndedTcpRecord).
    if (IsRemovalList(r->m_nList))
        g_ZeConnBudget.ReleaseAddress(r->m_Charge);
    if (IsRemovalList(r->m_nList) && r->m_ProxyPort != -1) {
        if (!g_TcpEndedPortHolders.Contains(r))
            g_TcpEndedPortHolders.AddTail(r);
    } else {
        g_TcpEndedPortHolders.Unlink(r);
    }
}

bool ZeReclaimEndedTcpRecord() {
    CTcpConnInfo2* oldest = nullptr;
    for (auto* list :
         {&g_TcpConnInfo2RemoveList, &g_TcpConnInfo2RemoveListFast1, &g_TcpConnInfo2RemoveListFast2}) {
        CTcpConnInfo2* r = list->GetHead();
        if (r && !r->m_pThread && (!oldest || int32_t(r->m_LastUseTick - oldest->m_LastUseTick) < 0))
            oldest = r;
    }
    if (!oldest)
        return false;
    MoveTcpRecord(oldest, CTcpConnInfo2::eListNone);
    delete oldest;
    return true;
}

int32_t ZeTakeEndedTcpPort() {
    CTcpConnInfo2* r = g_TcpEndedPortHolders.GetHead();
    return r ? r->GiveUpClientSide() : -1;
}

namespace {

// Destroys the records of a list whose last use is at least age ms before now.
template <class T> uint64_t AgeList(CZeConnList<T>& list, uint32_t now, uint32_t age) {
    uint64_t destroyed = 0;
    while (T* r = list.GetHead()) {
        if (now - r->m_LastUseTick < age)
            return destroyed;
        list.Unlink(r);
        if constexpr (std::is_same_v<T, CTcpConnInfo2>)
            r->m_nList = CTcpConnInfo2::eListNone;
        delete r;
        ++destroyed;
    }
    return destroyed;
}

void AgeWaitForAccept(uint32_t now) {
    while (CTcpConnInfo2* r = g_TcpConnInfo2WaitForAcceptList.GetHead()) {
        if (!r->m_pThread) {
            MoveTcpRecord(r, CTcpConnInfo2::eListNone);
            ZeLog(1, "Error: i->m_pThread == NULL\n");
            return;
        }
        if (now - r->m_LastUseTick < kTcpWaitForAcceptAgeMs)
            return;
        MoveTcpRecord(r, CTcpConnInfo2::eListNone);
        r->RemoveFromHashes(3);
        r->Close(0);
    }
}

// The SYN list in the order of the hand-overs: a record whose filter
// connects (its server-facing side exists) for too long is closed; one still
// waiting for its filter is left to it.
void AgeConnecting(uint32_t now) {
    for (CTcpConnInfo2* r = g_TcpConnInfo2SynList.GetHead(); r;) {
        if (now - r->m_LastUseTick < kTcpConnectAgeMs)
            return;
        CTcpConnInfo2* next = CZeConnList<CTcpConnInfo2>::GetNext(r);
        if (r->m_pThread && r->m_pSideB) {
            MoveTcpRecord(r, CTcpConnInfo2::eListNone);
            r->Close(0);
        }
        r = next;
    }
}

// The records of the removal list whose hand-over ended kTcpEndedClientKeysAgeMs
// ago give their client side back: its keys and its translation port (to the
// pool). The record stays, with its
// server-side keys, for the rest of its age. The list is in the order the
// hand-overs ended, so the walk stops at the first younger one; the records
// it passes again are bounded by the TCP record limit.
void GiveBackEndedClientSides(uint32_t now) {
    const uint32_t clientKeys = CTcpConnInfo2::KeyIn(0) | CTcpConnInfo2::KeyIn(1);
    for (CTcpConnInfo2* r = g_TcpConnInfo2RemoveList.GetHead(); r;
         r = CZeConnList<CTcpConnInfo2>::GetNext(r)) {
        if (now - r->m_LastUseTick < kTcpEndedClientKeysAgeMs)
            return;
        if (r->m_pThread || !((r->m_KeyFlags & clientKeys) || r->m_ProxyPort != -1 || r->m_Charge.m_bAddress))
            continue;
        int32_t port = r->GiveUpClientSide();
        if (port != -1)
            if (IZeConnRecordHooks* hooks = ZeConnRecordHooks())
                hooks->FreeTcpPort(port);
    }
}

} // namespace

uint64_t AgeConnectionRecords(uint32_t now) {
    uint64_t destroyed = AgeList(g_TcpConnInfo2RemoveList, now, kTcpRemoveAgeMs);
    GiveBackEndedClientSides(now);
    destroyed += AgeList(g_TcpConnInfo2RemoveListFast1, now, kTcpRemoveFast1AgeMs);
    destroyed += AgeList(g_TcpConnInfo2RemoveListFast2, now, kTcpRemoveFast2AgeMs);
    AgeWaitForAccept(now);
    AgeConnecting(now);
    destroyed += AgeList(g_UdpConnInfo1RemoveList, now, kUdpAgeMs);
    destroyed += AgeList(g_IcmpConnInfo1RemoveList, now, kIcmpAgeMs);
    return destroyed;
}

void ClearConnectionRecords() {
    for (auto* list :
         {&g_TcpConnInfo2RemoveList, &g_TcpConnInfo2RemoveListFast1, &g_TcpConnInfo2RemoveListFast2}) {
        while (CTcpConnInfo2* r = list->GetHead()) {
            MoveTcpRecord(r, CTcpConnInfo2::eListNone);
            delete r;
        }
    }
    g_UdpConnInfo1RemoveList.RemoveAll();
    g_IcmpConnInfo1RemoveList.RemoveAll();
}
