// Shaper-wide limits applied once per pass and repaired for the links changed since.

#include "service/shaper/ShaperLimitMemo.h"

#include "foundation/net/QelShaperTrees.h"
#include "foundation/net/QelTcpShaper.h"

namespace {

bool IsAncestor(const CQelTcpShaper* ancestor, const CQelTcpShaper* node) {
    for (const CQelTcpShaper* s = node; s; s = s->m_Shaper)
        if (s == ancestor)
            return true;
    return false;
}

} // namespace

bool CZtShaperLimitMemo::InDomain(const SEntry& e, const CQelTcpShaper* shaper) {
    return shaper && (shaper == e.m_Shaper || (e.m_Recursive && IsAncestor(e.m_Shaper, shaper)));
}

bool CZtShaperLimitMemo::Overlaps(const SEntry& e, CQelTcpShaper* shaper, bool recursive) {
    return InDomain(e, shaper) || (recursive && IsAncestor(shaper, e.m_Shaper));
}

void CZtShaperLimitMemo::Clear() {
    for (SEntry& e : m_Entries)
        e.m_Shaper = nullptr;
}

void CZtShaperLimitMemo::BeginPass(const CQelShaperTrees* trees) {
    m_Active = m_Enabled && trees;
    if (!m_Active)
        return;
    if (trees != m_pTrees || trees->m_nSecond != m_Second || trees->m_nTick != m_Tick) {
        Clear();
        m_pTrees = trees;
        m_Second = trees->m_nSecond;
        m_Tick = trees->m_nTick;
    }
}

void CZtShaperLimitMemo::Touched(CQelTcpLLShaper* link) {
    if (!m_Active)
        return;
    for (SEntry& e : m_Entries) {
        if (!e.m_Shaper || !InDomain(e, link->m_Shaper))
            continue;
        if (e.m_DirtyCount == kDirty)
            e.m_Shaper = nullptr; // too many to repair: apply in full next time
        else
            e.m_Dirty[e.m_DirtyCount++] = link;
    }
}

void CZtShaperLimitMemo::SetConnectionSpeedLimit(CQelTcpShaper* shaper, int32_t limit, bool recursive) {
    if (!m_Active || limit == -2) {
        shaper->SetConnectionSpeedLimit(limit, recursive);
        return;
    }
    for (SEntry& e : m_Entries) {
        if (e.m_Shaper != shaper || e.m_Limit != limit || e.m_Recursive != recursive)
            continue;
        if (e.m_Direct != shaper->m_nDirectConn || e.m_Subtree != shaper->m_nSubtreeConn)
            break;
        // the same application again: only the links changed since differ
        for (int i = 0; i < e.m_DirtyCount; ++i)
            if (InDomain(e, e.m_Dirty[i]->m_Shaper))
                e.m_Dirty[i]->SetMaxSpeedLimit(limit, -1);
        e.m_DirtyCount = 0;
        ++m_nRepaired;
        return;
    }
    for (SEntry& e : m_Entries)
        if (e.m_Shaper && Overlaps(e, shaper, recursive))
            e.m_Shaper = nullptr;
    shaper->SetConnectionSpeedLimit(limit, recursive);
    ++m_nFull;
    SEntry& n = m_Entries[m_NextEntry];
    m_NextEntry = (m_NextEntry + 1) % kEntries;
    n.m_Shaper = shaper;
    n.m_Limit = limit;
    n.m_Recursive = recursive;
    n.m_Direct = shaper->m_nDirectConn;
    n.m_Subtree = shaper->m_nSubtreeConn;
    n.m_DirtyCount = 0;
}
