#include "foundation/net/QelSocketTimer.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "foundation/net/SocketsClock.h"

namespace {
constexpr int64_t kMaxWait = 0x3fffffff;
constexpr int64_t kWaitSlack = 998;
} // namespace

// ---- due-time queue

void CQelSockTimerQueue::Place(Node* node, int32_t level, int64_t index) {
    node->m_Level = level;
    node->m_Index = index;
    At(level, index) = node;
}

CQelSockTimerQueue::Node* CQelSockTimerQueue::Insert(int64_t key, CQelSocketTimer* timer) {
    if (!m_Levels[m_nTopLevel]) {
        m_Levels[m_nTopLevel] = new (std::nothrow) Node*[size_t(1) << m_nTopLevel]();
        if (!m_Levels[m_nTopLevel])
            throw "new [] error";
    }
    Node* node = m_pSpare;
    if (node)
        m_pSpare = node->m_pNextSpare;
    else if (!(node = new (std::nothrow) Node))
        throw "new [] error";
    node->m_Key = key;
    node->m_Timer = timer;
    Place(node, m_nTopLevel, m_nInTopLevel);
    m_nCount++;
    if (++m_nInTopLevel == (int64_t(1) << m_nTopLevel)) {
        m_nTopLevel++;
        m_nInTopLevel = 0;
    }
    SiftUp(node);
    PublishTop();
    return node;
}

void CQelSockTimerQueue::PublishTop() {
    m_nTopKey.store(m_nCount > 0 ? At(0, 0)->m_Key : INT64_MAX, std::memory_order_release);
}

void CQelSockTimerQueue::LastPosition(int32_t* level, int64_t* index) const {
    if (m_nInTopLevel > 0) {
        *level = m_nTopLevel;
        *index = m_nInTopLevel - 1;
    } else {
        *level = m_nTopLevel - 1;
        *index = (int64_t(1) << (m_nTopLevel - 1)) - 1;
    }
}

void CQelSockTimerQueue::Remove(Node* node) {
    if (!node || m_nCount <= 0)
        return;
    int32_t lastLevel;
    int64_t lastIndex;
    LastPosition(&lastLevel, &lastIndex);
    Node* last = At(lastLevel, lastIndex);
    At(lastLevel, lastIndex) = nullptr;
    if (m_nInTopLevel == 0) {
        m_nTopLevel--;
        m_nInTopLevel = int64_t(1) << m_nTopLevel;
    }
    m_nInTopLevel--;
    m_nCount--;
    if (last != node) {
        Place(last, node->m_Level, node->m_Index);
        SiftUp(last);
        SiftDown(last);
    }
    PublishTop();
    node->m_pNextSpare = m_pSpare;
    m_pSpare = node;
}

bool CQelSockTimerQueue::PopMin(int64_t* key, CQelSocketTimer** timer) {
    if (m_nCount <= 0)
        return false;
    Node* top = At(0, 0);
    *key = top->m_Key;
    *timer = top->m_Timer;
    Remove(top);
    return true;
}

void CQelSockTimerQueue::SiftUp(Node* node) {
    while (node->m_Level > 0) {
        Node* parent = At(node->m_Level - 1, node->m_Index / 2);
        if (!(node->m_Key < parent->m_Key))
            return;
        int32_t level = node->m_Level;
        int64_t index = node->m_Index;
        Place(node, parent->m_Level, parent->m_Index);
        Place(parent, level, index);
    }
}

void CQelSockTimerQueue::SiftDown(Node* node) {
    for (;;) {
        int32_t childLevel = node->m_Level + 1;
        if (childLevel > m_nTopLevel || !m_Levels[childLevel])
            return;
        Node* left = At(childLevel, node->m_Index * 2);
        Node* right = At(childLevel, node->m_Index * 2 + 1);
        Node* smaller = left;
        if (!left)
            return;
        if (right && !(left->m_Key < right->m_Key))
            smaller = right; // the right child when both are equal
        if (!(smaller->m_Key < node->m_Key))
            return;
        int32_t level = node->m_Level;
        int64_t index = node->m_Index;
        Place(node, smaller->m_Level, smaller->m_Index);
        Place(smaller, level, index);
    }
}

bool CQelSockTimerQueue::CheckOrder() const {
    for (int32_t k = 1; k <= m_nTopLevel && m_Levels[k]; k++) {
        int64_t n = k == m_nTopLevel ? m_nInTopLevel : int64_t(1) << k;
        for (int64_t i = 0; i < n; i++) {
            if (At(k, i)->m_Key < At(k - 1, i / 2)->m_Key) {
                std::printf("Checked error: [%d][%lld]\n", k, (long long)i);
                return false;
            }
        }
    }
    return true;
}

void CQelSockTimerQueue::Clear() {
    for (int32_t k = 0; k < 64 && m_Levels[k]; k++) {
        for (int64_t i = 0; i < (int64_t(1) << k); i++)
            delete m_Levels[k][i];
        delete[] m_Levels[k];
        m_Levels[k] = nullptr;
    }
    while (Node* spare = m_pSpare) {
        m_pSpare = spare->m_pNextSpare;
        delete spare;
    }
    m_nCount = 0;
    m_nTopLevel = 0;
    m_nInTopLevel = 0;
    PublishTop();
}

// ---- the set's side

CQelSocketTimers::~CQelSocketTimers() {
    CQelSocketsLibLocker lock;
    while (CQelSocketTimer* t = m_Timers.GetHead())
        t->DetachLocked();
    m_Queue.Clear();
}

int64_t CQelSocketTimers::TimeoutMicros(int64_t defaultMicros) {
    CQelSocketsLibLocker lock;
    int64_t key;
    CQelSocketTimer* timer;
    while (const CQelSockTimerQueue::Node* top = m_Queue.Top()) {
        if (top->m_Timer->IsEnabled()) {
            int64_t wait = std::min(std::max<int64_t>(top->m_Key - QelSocketsLibNow(), 0), kMaxWait);
            return std::min(defaultMicros, wait + kWaitSlack);
        }
        m_Queue.PopMin(&key, &timer);
        timer->m_pNode = nullptr;
    }
    return defaultMicros;
}

void CQelSocketTimers::RunDue() {
    int64_t now = QelSocketsLibNow();
    if (!AnyDue(now))
        return; // nothing due: no need for the lock
    for (;;) {
        CQelSocketTimer* timer = nullptr;
        {
            CQelSocketsLibLocker lock;
            const CQelSockTimerQueue::Node* top = m_Queue.Top();
            if (!top || top->m_Key > now + 1)
                return;
            int64_t key;
            m_Queue.PopMin(&key, &timer);
            timer->m_pNode = nullptr;
            if (!timer->IsEnabled())
                continue;
            bool fire = timer->Advance(now + 1);
            timer->Requeue();
            if (!fire)
                continue;
        }
        try {
            timer->OnTimer();
        } catch (...) {
            // a failing handler does not stop the pass; the timer stays armed
        }
    }
}

// ---- the timer

bool CQelSocketTimer::Advance(int64_t t) {
    if (t < m_nDue)
        return false;
    m_nDue += m_nPeriod;
    if (t >= m_nDue)
        m_nDue = t + 1; // fell behind by more than a period: fire once, take a new phase
    return true;
}

void CQelSocketTimer::Requeue() {
    if (m_pSet && m_nDue != -1)
        m_pNode = m_pSet->m_Queue.Insert(m_nDue, this);
}

void CQelSocketTimer::Attach(CQelSocketTimers* set) {
    CQelSocketsLibLocker lock;
    DetachLocked();
    if (!set)
        return;
    m_pSet = set;
    set->m_Timers.AddTail(this);
}

void CQelSocketTimer::DetachLocked() {
    if (m_pSet) {
        CQelDList<CQelSocketTimer>::Unlink(this);
        m_pSet->m_Queue.Remove(m_pNode);
        m_pNode = nullptr;
        m_pSet = nullptr;
    }
    SetArmed(false);
}

void CQelSocketTimer::Detach() {
    CQelSocketsLibLocker lock;
    DetachLocked();
}

void CQelSocketTimer::Stop() {
    CQelSocketsLibLocker lock;
    SetArmed(false);
}

CQelSocketTimers* CQelSocketTimer::GetSet() const {
    CQelSocketsLibLocker lock;
    return m_pSet;
}

int64_t CQelSocketTimer::GetDueTime() const {
    CQelSocketsLibLocker lock;
    return m_nDue;
}

void CQelSocketTimer::SetTimer(int64_t period, int32_t wakeMode) {
    CQelSocketTimers* wake = nullptr;
    {
        CQelSocketsLibLocker lock;
        bool keptOrLonger = IsEnabled() && (period == 0 || period >= m_nPeriod);
        if (period != 0)
            m_nPeriod = period;
        if (m_nPeriod <= 0) {
            SetArmed(false);
            return;
        }
        int64_t now = QelSocketsLibNow();
        m_nDue = now == -1 ? -1 : now + m_nPeriod;
        if (m_pSet) {
            m_pSet->m_Queue.Remove(m_pNode);
            m_pNode = nullptr;
            Requeue();
        }
        SetArmed(true);
        if (wakeMode >= 2 || (wakeMode == 1 && !keptOrLonger))
            wake = m_pSet;
    }
    if (wake)
        wake->WakeOwner();
}

int64_t CQelSocketTimer::GetPeriod() const {
    CQelSocketsLibLocker lock;
    return m_nPeriod;
}
