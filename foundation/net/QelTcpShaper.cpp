#include "foundation/net/QelTcpShaper.h"

#include <algorithm>
#include <new>

#include "foundation/core/QelFormat.h"
#include "foundation/net/QelConnectionInTimeCharacteristics.h"
#include "foundation/net/SocketsOutput.h"

namespace {
// Scales a share by num / den, truncated and at least 1.
int32_t Scaled(int64_t value, int64_t num, int64_t den) {
    return int32_t(std::max<int64_t>(value * num / den, 1));
}
} // namespace

// ---- per-connection record

CQelTcpLLShaper::~CQelTcpLLShaper() {
    if (m_Shaper)
        m_Shaper->RemoveConnection(this);
}

void CQelTcpLLShaper::Signal() {
    bool wasUp = m_bSignalled;
    m_bSignalled = true;
    if (!wasUp && m_pClient)
        m_pClient->OnShaperSignal();
}

int32_t CQelTcpLLShaper::GetAllowed(int32_t wanted) {
    int32_t x = wanted;
    if (m_MaxSpeedLimit >= 0)
        x = std::min(x, m_MaxSpeedLimit - m_nUsed);
    x = std::min(x, std::max(m_nQuota, 1) - m_nUsed);
    int32_t b = x;
    if (m_Shaper) {
        b = std::max(std::min(m_Shaper->m_Bank, x), 0);
        for (CQelTcpShaper* a = m_Shaper->m_Shaper; a; a = a->m_Shaper)
            b = std::max(std::min(a->m_Bank, b), 0);
    }
    int32_t a = std::min(std::max(b, m_nGuaranteed - m_nUsed), x);
    int32_t result = std::max(a, 0);
    if (wanted > 0)
        m_bSignalled = result > 0;
    return result;
}

void CQelTcpLLShaper::OnTransferred(int32_t bytes) {
    m_nUsed += bytes;
    for (CQelTcpShaper* n = m_Shaper; n; n = n->m_Shaper) {
        n->m_Bank -= bytes;
        n->m_nTickBytes += bytes;
        for (auto* h : n->m_History) {
            if (h)
                h->m_nRunningTotal += bytes;
        }
    }
}

void CQelTcpLLShaper::SetMaxSpeedLimit(int32_t limit, int32_t fixed) {
    if (limit == -2 || (m_bFixed && fixed < 0))
        return;
    m_MaxSpeedLimit = limit < 0 ? -1 : CQelTcpShaper::PerTick(limit);
    if (fixed >= 0)
        m_bFixed = fixed > 0;
}

// ---- node

int32_t CQelTcpShaper::PerTick(int32_t bytesPerSecond) {
    if (bytesPerSecond < 0)
        bytesPerSecond = kQelShaperUnlimited;
    return std::max(bytesPerSecond / 5, 1);
}

CQelTcpShaper::CQelTcpShaper(const CQelString& name, double weight, int32_t maximum) {
    m_ChildLink.m_pNode = this;
    Init(0, name, weight, maximum, -3);
}

CQelTcpShaper::CQelTcpShaper(const CQelString& name, int32_t userId, double weight, int32_t maximum) {
    m_ChildLink.m_pNode = this;
    Init(1, name, weight, maximum, userId);
}

CQelTcpShaper::CQelTcpShaper(int32_t type, const CQelString& name, double weight, int32_t maximum,
                             int32_t userId) {
    m_ChildLink.m_pNode = this;
    Init(type, name, weight, maximum, userId);
}

CQelTcpShaper::~CQelTcpShaper() {
    if (m_Shaper)
        m_Shaper->RemoveChild(this);
    CQelDList<CQelDLink>::UnlinkLink(this); // out of a root list
    DeleteHistory();
    while (L* l = m_Children.GetHead()) {
        CQelDList<L>::Unlink(l);
        l->m_pNode->m_Shaper = nullptr;
    }
    while (CQelTcpLLShaper* c = m_Connections.GetHead()) {
        CQelDList<CQelTcpLLShaper>::Unlink(c);
        c->m_Shaper = nullptr;
    }
}

void CQelTcpShaper::DeleteHistory() {
    for (auto*& h : m_History) {
        delete h;
        h = nullptr;
    }
}

void CQelTcpShaper::Init(int32_t type, const CQelString& name, double weight, int32_t maximum,
                         int32_t userId) {
    m_nTickBytes = m_nSecondBytes = m_nLastSecond = 0;
    m_dAvailable = m_dGiven = 0;
    m_Type = type;
    m_Name = name;
    m_Weight = weight;
    m_UserId = userId;
    m_MaxSpeed = PerTick(maximum);
    m_Bank = m_nSetup1 = m_nSetup2 = m_MaxSpeed;
    m_dSetup = m_MaxSpeed;
    DeleteHistory();
    if (type == 0) {
        static const int64_t kUnits[4] = {1, 60, 3600, 86400};
        for (int k = 0; k < 4; k++)
            m_History[k] =
                new (std::nothrow) CQelConnectionInTimeCharacteristics(kQelRateLadderSizes[k], 0, kUnits[k]);
    }
}

void CQelTcpShaper::SetSpeed(int32_t maximum, double weight) {
    m_MaxSpeed = PerTick(maximum);
    if (weight > 0)
        m_Weight = weight;
}

void CQelTcpShaper::SetLimits(double weight, int32_t maximum) {
    m_Weight = weight;
    m_MaxSpeed = PerTick(maximum);
    if (m_Type == 2)
        m_Type = 1;
    if (m_Type != 1 || m_UserId != -2 || !m_Shaper)
        return;
    for (CQelTcpShaper* s = m_Shaper->FirstChild(); s; s = m_Shaper->NextChild(s)) {
        if (s != this && (s->m_Type == 1 || s->m_Type == 2))
            SyncFromTemplate(this, s);
    }
}

void CQelTcpShaper::SetConditions(CQelDListAD<Condition>& other, bool move) {
    m_Conditions.RemoveAll();
    if (move) {
        while (Condition* c = other.GetHead()) {
            CQelDList<Condition>::Unlink(c);
            m_Conditions.AddTail(c);
        }
        return;
    }
    for (Condition* c = other.GetHead(); c; c = other.GetNext(c)) {
        Condition* copy = c->Clone();
        if (!copy)
            return;
        m_Conditions.AddTail(copy);
    }
}

void CQelTcpShaper::CloneConditionsFrom(const CQelTcpShaper* other) {
    SetConditions(const_cast<CQelDListAD<Condition>&>(other->m_Conditions), false);
}

void CQelTcpShaper::Dump() const {
    if (!QelHasMessageOutput())
        return;
    int32_t children = 0;
    for (CQelTcpShaper* c = FirstChild(); c; c = NextChild(c))
        children++;
    QelMessageOutput(
        CQelString::Format("%S type=%d, userid=%d, weight=%d, maxspeed=%d, conditions count = %d, "
                           "%d childs, %d connections, (instant): bank=%d, m_V=%d\n",
                           GetFullName(), m_Type, m_UserId, int32_t(m_Weight), m_MaxSpeed * 5,
                           ConditionCount(), children, m_nDirectConn, m_Bank * 5, m_nTickBytes * 5));
    for (CQelTcpShaper* c = FirstChild(); c; c = NextChild(c))
        c->Dump();
}

int32_t CQelTcpShaper::ConditionCount() const {
    int32_t n = 0;
    for (Condition* c = m_Conditions.GetHead(); c; c = m_Conditions.GetNext(c))
        n++;
    return n;
}

// ---- tree

CQelTcpShaper* CQelTcpShaper::FindChildById(int32_t userId) const {
    CQelTcpShaper* found = nullptr;
    return m_ById.Find(userId, &found) == 0 ? found : nullptr;
}

CQelTcpShaper* CQelTcpShaper::FindChildByName(const CQelString& name) const {
    CQelTcpShaper* found = nullptr;
    return m_ByName.Find(name, &found) == 0 ? found : nullptr;
}

CQelTcpShaper* CQelTcpShaper::FirstChild() const {
    L* l = m_Children.GetHead();
    return l ? l->m_pNode : nullptr;
}

CQelTcpShaper* CQelTcpShaper::NextChild(const CQelTcpShaper* child) const {
    L* l = m_Children.GetNext(&child->m_ChildLink);
    return l ? l->m_pNode : nullptr;
}

bool CQelTcpShaper::AddChild(CQelTcpShaper* child) {
    if (!child || child->m_Shaper)
        return false;
    bool byName = child->m_Type == 0;
    if (byName ? FindChildByName(child->m_Name) != nullptr : FindChildById(child->m_UserId) != nullptr)
        return false;
    if ((byName ? m_ByName.Add(child->m_Name, child) : m_ById.Add(child->m_UserId, child)) != 0)
        return false;
    m_Children.AddTail(&child->m_ChildLink);
    child->m_Shaper = this;
    return true;
}

bool CQelTcpShaper::RemoveChild(CQelTcpShaper* child) {
    if (!child || child->m_Shaper != this)
        return false;
    CQelDList<L>::Unlink(&child->m_ChildLink);
    if (child->m_Type == 0)
        m_ByName.Remove(child->m_Name);
    else
        m_ById.Remove(child->m_UserId);
    child->m_Shaper = nullptr;
    return true;
}

CQelString CQelTcpShaper::GetFullName() const {
    CQelString own = m_Name;
    if (m_Type == 1)
        own = CQelString::Format("user(%d)", m_UserId);
    else if (m_Type == 2)
        own = CQelString::Format("auto(%d)", m_UserId);
    if (!m_Shaper)
        return own;
    CQelString parent = m_Shaper->GetFullName();
    if (parent.Length() == 0)
        return own;
    return CQelString::Format("%S.%S", parent, own);
}

// ---- connections

void CQelTcpShaper::CountConnection(int32_t delta) {
    m_nDirectConn += delta;
    for (CQelTcpShaper* n = this; n; n = n->m_Shaper) {
        int32_t before = n->m_nSubtreeConn;
        n->m_nSubtreeConn += delta;
        if (!n->m_Shaper)
            continue;
        if (before == 0 && n->m_nSubtreeConn > 0)
            n->m_Shaper->m_nActiveChildren++;
        else if (before > 0 && n->m_nSubtreeConn == 0)
            n->m_Shaper->m_nActiveChildren--;
    }
}

bool CQelTcpShaper::AddConnection(CQelTcpLLShaper* c) {
    if (!c || c->m_Shaper)
        return false;
    int64_t n = m_nDirectConn;
    int64_t reserved = 0, guaranteed = 0, quota = 0;
    for (CQelTcpLLShaper* o = m_Connections.GetHead(); o; o = m_Connections.GetNext(o)) {
        reserved += o->m_nReserved;
        guaranteed += o->m_nGuaranteed;
        quota += o->m_nQuota;
        o->m_nReserved = Scaled(o->m_nReserved, n, n + 1);
        o->m_nGuaranteed = Scaled(o->m_nGuaranteed, n, n + 1);
        o->m_nQuota = Scaled(o->m_nQuota, n, n + 1);
    }
    c->m_nReserved = Scaled(reserved, 1, n + 1);
    c->m_nGuaranteed = Scaled(guaranteed, 1, n + 1);
    c->m_nQuota = Scaled(quota, 1, n + 1);
    m_Connections.AddTail(c);
    c->m_Shaper = this;
    c->m_bEverAttached.store(true, std::memory_order_release);
    CountConnection(1);
    return true;
}

bool CQelTcpShaper::RemoveConnection(CQelTcpLLShaper* c) {
    if (!c || c->m_Shaper != this)
        return false;
    CQelDList<CQelTcpLLShaper>::Unlink(c);
    c->m_Shaper = nullptr;
    CountConnection(-1);
    return true;
}

void CQelTcpShaper::SetConnectionSpeedLimit(int32_t limit, bool recursive) {
    if (limit == -2)
        return;
    for (CQelTcpLLShaper* c = m_Connections.GetHead(); c; c = m_Connections.GetNext(c)) {
        if (!c->m_bFixed)
            c->m_MaxSpeedLimit = limit < 0 ? -1 : PerTick(limit);
    }
    if (!recursive)
        return;
    for (CQelTcpShaper* s = FirstChild(); s; s = NextChild(s))
        s->SetConnectionSpeedLimit(limit, true);
}

// ---- user templates

CQelTcpShaper* CQelTcpShaper::CreateUserShaper(CQelTcpShaper* parent, int32_t userId, CQelTcpShaper* tmpl) {
    auto* node =
        new (std::nothrow) CQelTcpShaper(2, CQelString(), tmpl->m_Weight, tmpl->m_MaxSpeed * 5, userId);
    if (!node)
        return nullptr;
    if (!parent->AddChild(node)) {
        delete node;
        return nullptr;
    }
    CopyTemplate(node, tmpl);
    return node;
}

void CQelTcpShaper::CopyTemplate(CQelTcpShaper* node, CQelTcpShaper* tmpl) {
    node->CloneConditionsFrom(tmpl);
    for (CQelTcpShaper* t = tmpl->FirstChild(); t; t = tmpl->NextChild(t)) {
        auto* copy = new (std::nothrow)
            CQelTcpShaper(t->m_Type, t->m_Name, t->m_Weight, t->m_MaxSpeed * 5, t->m_UserId);
        if (!copy)
            continue;
        if (!node->AddChild(copy)) {
            delete copy;
            continue;
        }
        CopyTemplate(copy, t);
    }
}

void CQelTcpShaper::SyncFromTemplate(CQelTcpShaper* tmpl, CQelTcpShaper* node) {
    if (node->m_Type == 2) {
        node->m_MaxSpeed = tmpl->m_MaxSpeed;
        node->m_Weight = tmpl->m_Weight;
    }
    node->CloneConditionsFrom(tmpl);
    for (CQelTcpShaper* t = tmpl->FirstChild(); t; t = tmpl->NextChild(t)) {
        CQelTcpShaper* mine =
            t->m_Type == 0 ? node->FindChildByName(t->m_Name) : node->FindChildById(t->m_UserId);
        if (mine) {
            SyncFromTemplate(t, mine);
            continue;
        }
        auto* copy = new (std::nothrow)
            CQelTcpShaper(t->m_Type, t->m_Name, t->m_Weight, t->m_MaxSpeed * 5, t->m_UserId);
        if (copy && !node->AddChild(copy)) {
            delete copy;
            continue;
        }
        if (copy)
            CopyTemplate(copy, t);
    }
}
