#include "foundation/net/QelShaperTrees.h"

#include <algorithm>
#include <new>

#include "foundation/net/QelConnectionInTimeCharacteristics.h"

namespace {
constexpr double kEpsilon = 0.0001;
constexpr double kNoCap = 2147483647.0;

template <class F> void ForChildren(CQelTcpShaper* n, F f) {
    for (CQelTcpShaper* c = n->FirstChild(); c; c = n->NextChild(c))
        f(c);
}
// The next connection is taken before f runs: an attach hook may move its
// connection to another node, whose list its links then belong to.
template <class F> void ForConnections(CQelTcpShaper* n, F f) {
    for (CQelTcpLLShaper *c = n->m_Connections.GetHead(), *next; c; c = next) {
        next = n->m_Connections.GetNext(c);
        f(c);
    }
}

void PhaseReset(CQelTcpShaper* n) {
    n->m_dAvailable = n->m_dGiven = 0;
    n->m_dCap = n->m_MaxSpeed > 0 ? double(n->m_MaxSpeed) : kNoCap;
    n->m_bFullFilled = n->m_bFinished = 0;
    ForChildren(n, PhaseReset);
    ForConnections(n, [](CQelTcpLLShaper* c) {
        c->m_dShare = c->m_dShare1 = c->m_dShare2 = c->m_dCleared = 0;
        c->m_dCap = c->m_MaxSpeedLimit < 1 ? kNoCap : double(c->m_MaxSpeedLimit);
        c->m_bSaturated = c->m_bFinished = 0;
    });
}

// Shares the node's available amount by weight; true when anything saturated.
bool PhaseShare(CQelTcpShaper* n) {
    bool saturated = false;
    double a = n->m_dAvailable;
    if (a > kEpsilon) {
        double w = 0;
        ForChildren(n, [&](CQelTcpShaper* c) { w += c->m_bFullFilled ? 0 : c->m_Weight; });
        ForConnections(n, [&](CQelTcpLLShaper* c) { w += c->m_bSaturated ? 0 : c->m_Weight; });
        if (w > 0) {
            ForChildren(n, [&](CQelTcpShaper* c) {
                if (c->m_bFullFilled)
                    return;
                double s = a * c->m_Weight / w;
                if (c->m_dAvailable + c->m_dGiven + s >= c->m_dCap) {
                    c->m_bFullFilled = 1;
                    n->m_dAvailable -= c->m_dCap - (c->m_dGiven + c->m_dAvailable);
                    c->m_dAvailable = c->m_dCap - c->m_dGiven;
                    saturated = true;
                } else {
                    c->m_dAvailable += s;
                    n->m_dAvailable -= s;
                }
            });
            ForConnections(n, [&](CQelTcpLLShaper* c) {
                if (c->m_bSaturated)
                    return;
                double s = a * c->m_Weight / w;
                if (c->m_dShare + s >= c->m_dCap) {
                    double former = c->m_dShare;
                    c->m_bSaturated = 1;
                    c->m_dShare = c->m_dCap;
                    n->m_dAvailable -= c->m_dCap > c->m_nUsed ? c->m_nUsed - former : c->m_dCap - former;
                    saturated = true;
                } else {
                    c->m_dShare += s;
                    n->m_dAvailable -= s;
                }
            });
        }
    }
    ForChildren(n, [&](CQelTcpShaper* c) { saturated |= PhaseShare(c); });
    return saturated;
}

// Passes leftovers of saturated inner nodes up; true when anything moved.
bool PhaseUp(CQelTcpShaper* n) {
    bool moved = false;
    if (n->m_Shaper && n->m_Shaper->m_Shaper && n->m_dAvailable > kEpsilon) {
        n->m_Shaper->m_dAvailable += n->m_dAvailable;
        n->m_dAvailable = 0;
        n->m_bFullFilled = n->m_bFinished = 1;
        moved = true;
    }
    ForChildren(n, [&](CQelTcpShaper* c) { moved |= PhaseUp(c); });
    return moved;
}

void Settle(CQelTcpShaper* top) {
    bool moved, anySaturated;
    do {
        anySaturated = false;
        while (PhaseShare(top))
            anySaturated = true;
        moved = PhaseUp(top);
    } while (moved || (top->m_dAvailable > kEpsilon && anySaturated));
}

// Phases that visit the children first, then the node's connections.
template <class F> void ForConnectionsDeep(CQelTcpShaper* n, F f) {
    ForChildren(n, [&](CQelTcpShaper* c) { ForConnectionsDeep(c, f); });
    ForConnections(n, [&](CQelTcpLLShaper* c) { f(n, c); });
}

int32_t Rounded(double v) {
    return int32_t(std::min(v + 0.5, kNoCap));
}
} // namespace

void CQelShaperTrees::Distribute(CQelTcpShaper* top) {
    CQelTcpShaper* root = top->m_Shaper;
    if (!root)
        return;
    root->m_dAvailable = root->m_dGiven = 0;
    root->m_dCap = kNoCap;
    root->m_bFullFilled = root->m_bFinished = 0;
    PhaseReset(top);
    top->m_dAvailable = top->m_dCap;
    Settle(top);
    ForConnectionsDeep(top, [](CQelTcpShaper*, CQelTcpLLShaper* c) { c->m_dShare1 = c->m_dShare; });
    ForConnectionsDeep(top, [](CQelTcpShaper* n, CQelTcpLLShaper* c) {
        if (!c->m_bSaturated && c->m_nUsed == 0) {
            c->m_bSaturated = 1;
            n->m_dAvailable += c->m_dShare;
        }
    });
    Settle(top);
    ForConnectionsDeep(top, [](CQelTcpShaper*, CQelTcpLLShaper* c) { c->m_dShare2 = c->m_dShare; });
    ForConnectionsDeep(top, [](CQelTcpShaper* n, CQelTcpLLShaper* c) {
        if (!c->m_bSaturated && c->m_dShare > c->m_nUsed) {
            c->m_bSaturated = 1;
            n->m_dAvailable += c->m_dShare - c->m_nUsed;
        }
    });
    Settle(top);
    ForConnectionsDeep(top, [](CQelTcpShaper*, CQelTcpLLShaper* c) {
        c->m_nGuaranteed = Rounded(c->m_dShare2);
        c->m_nQuota = Rounded(c->m_dShare);
    });
}

// ---- the tick

CQelShaperTrees::CQelShaperTrees() {
    m_pSendRoot = new CQelTcpShaper(CQelString("send"), 1.0, -1);
    m_pRecvRoot = new CQelTcpShaper(CQelString("recv"), 1.0, -1);
    AddRoot(m_pSendRoot);
    AddRoot(m_pRecvRoot);
    m_pDefaultSend = new CQelTcpShaper(CQelString("102400"), 10.0, 10);
    m_pDefaultRecv = new CQelTcpShaper(CQelString("102400"), 10.0, 10);
    m_pSendRoot->AddChild(m_pDefaultSend);
    m_pRecvRoot->AddChild(m_pDefaultRecv);
    m_Collected.reserve(1024);
}

CQelShaperTrees::~CQelShaperTrees() {
    PurgeShapers();
    delete m_pUserObject;
}

void CQelShaperTrees::AddRoot(CQelTcpShaper* root) {
    m_Roots.AddTail(root);
    if (root->m_Name == "send")
        m_pSendRoot = root;
    else if (root->m_Name == "recv")
        m_pRecvRoot = root;
}

void CQelShaperTrees::SetUserObject(UserObject* object) {
    if (object != m_pUserObject)
        delete m_pUserObject;
    m_pUserObject = object;
}

uint32_t CQelShaperTrees::GridWait(uint32_t t, uint32_t now) {
    int32_t wait = int32_t(t + 200 - now); // wrap-around difference of tick counts
    return wait > 0 ? uint32_t(wait) : 0;
}

void CQelShaperTrees::Step(CQelTcpShaper* n, int32_t second) {
    if (second != 0 && n->m_History[0])
        QelPushRateLadder(n->m_History, n->m_History[0]->m_nRunningTotal);
    n->m_nSecondBytes += n->m_nTickBytes;
    if (second != 0) {
        n->m_nLastSecond = n->m_nSecondBytes;
        n->m_nSecondBytes = 0;
    }
    n->m_Bank = n->m_Bank >= 0 ? n->m_MaxSpeed : std::max(n->m_MaxSpeed + n->m_Bank, 0);
    n->m_nTickBytes = 0;
    bool hasConditions = n->m_Conditions.GetHead() != nullptr;
    ForConnections(n, [&](CQelTcpLLShaper* c) {
        c->m_nSecondBytes += c->m_nUsed;
        c->m_nUsed = 0;
        if (second == 0)
            return;
        c->m_nLastSecond = c->m_nSecondBytes;
        c->m_nSecondBytes = 0;
        if (hasConditions && c->m_pClient && c->m_pClient->m_nAskedSecond != second) {
            c->m_pClient->m_nAskedSecond = second;
            c->m_pClient->OnShaperAttach(n);
        }
    });
    ForChildren(n, [&](CQelTcpShaper* c) { Step(c, second); });
}

void CQelShaperTrees::Collect(CQelTcpShaper* n, std::vector<CQelTcpLLShaper*>& out) {
    ForConnections(n, [&](CQelTcpLLShaper* c) { out.push_back(c); });
    ForChildren(n, [&](CQelTcpShaper* c) { Collect(c, out); });
}

void CQelShaperTrees::Shuffle(std::vector<CQelTcpLLShaper*>& items) {
    size_t n = items.size();
    if (n < 2)
        return;
    // Every j is drawn uniformly from [0, n): a product of the draw and n
    // would overflow for a generator with a wide range.
    std::uniform_int_distribution<size_t> pick(0, n - 1);
    for (size_t i = 0; i < n; i++)
        std::swap(items[i], items[pick(m_Random)]);
}

void CQelShaperTrees::Tick() {
    for (CQelTcpShaper* r = m_Roots.GetHead(); r; r = m_Roots.GetNext(r))
        ForChildren(r, Distribute);
    m_nTick = (m_nTick + 1) % 5;
    int32_t second = 0;
    if (m_nTick == 0)
        second = ++m_nSecond;
    for (CQelTcpShaper* r = m_Roots.GetHead(); r; r = m_Roots.GetNext(r))
        Step(r, second);
    m_Collected.clear();
    try {
        for (CQelTcpShaper* r = m_Roots.GetHead(); r; r = m_Roots.GetNext(r))
            Collect(r, m_Collected);
    } catch (const std::bad_alloc&) {
        // signal what was collected; the rest waits for the next tick
    }
    Shuffle(m_Collected);
    for (CQelTcpLLShaper* c : m_Collected)
        c->Signal();
}

// ---- lookup and pruning

CQelTcpShaper* CQelShaperTrees::FindShaper(const CQelString& path, int32_t pos, int32_t userId,
                                           CQelTcpShaper* base, bool create) {
    const char* p = path.CStr();
    int32_t len = path.Length();
    while (base && pos < len) {
        int32_t end = pos;
        while (end < len && p[end] != '\x01')
            end++;
        CQelTcpShaper* found = nullptr;
        if (p[pos] == '\x02') {
            CQelTcpShaper* tmpl = base->FindChildById(-2);
            found = base->FindChildById(userId);
            if (!found && create && tmpl) {
                CQelTcpShaper::CreateUserShaper(base, userId, tmpl);
                found = base->FindChildById(userId);
            } else if (found && create && tmpl && !found->FirstChild()) {
                CQelTcpShaper::CopyTemplate(found, tmpl);
            }
        } else {
            found = base->FindChildByName(CQelString(p + pos, end - pos));
        }
        if (!found || end >= len)
            return found;
        base = found;
        pos = end + 1;
    }
    return nullptr;
}

void CQelShaperTrees::GetShaperPair(const CQelString& path, int32_t userId, CQelTcpShaper** send,
                                    CQelTcpShaper** recv) {
    if (send)
        *send = FindShaper(path, 0, userId, m_pSendRoot, true);
    if (recv)
        *recv = FindShaper(path, 0, userId, m_pRecvRoot, true);
}

bool CQelShaperTrees::Purge(CQelTcpShaper* n) {
    for (CQelTcpShaper* c = n->FirstChild(); c;) {
        CQelTcpShaper* next = n->NextChild(c);
        Purge(c);
        c = next;
    }
    if (n->m_nSubtreeConn > 0)
        return false;
    delete n;
    return true;
}

void CQelShaperTrees::PurgeShapers() {
    for (CQelTcpShaper* r = m_Roots.GetHead(); r;) {
        CQelTcpShaper* next = m_Roots.GetNext(r);
        bool isSend = r == m_pSendRoot, isRecv = r == m_pRecvRoot;
        if (Purge(r)) {
            if (isSend)
                m_pSendRoot = nullptr;
            if (isRecv)
                m_pRecvRoot = nullptr;
        }
        r = next;
    }
    // the default children may be gone; nothing reads them after a purge
    m_pDefaultSend = m_pDefaultRecv = nullptr;
}
