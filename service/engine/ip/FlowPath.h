#pragma once
// Steps that the UDP and ICMP paths share: the named holder of the global
// lock that knows whether it holds it, the journal entries of a refused
// flow, the TTL a forwarded datagram leaves with, and the sending of a built
// datagram outside the lock.

#include <cstdint>

#include "foundation/core/QelWin32Locker.h"
#include "service/config/RuleMatchInfo.h"
#include "service/engine/core/Journals.h"

class CZeltraneApi;
class CZTIpPacket;

class CZeFlowLock {
public:
    explicit CZeFlowLock(const char* name) : m_Locker(g_QelGlobalLock, name) {}
    ~CZeFlowLock() {
        if (m_Held)
            m_Locker.UnLock();
    }
    void Lock() {
        if (!m_Held) {
            m_Locker.Lock(-1);
            m_Held = true;
        }
    }
    void UnLock() {
        if (m_Held) {
            m_Locker.UnLock();
            m_Held = false;
        }
    }
    bool Held() const { return m_Held; }

private:
    CQelWin32Locker m_Locker;
    bool m_Held = false;
};

inline const CQelString& ZeUnknownJournal() {
    static const CQelString name("Unknown");
    return name;
}

// The journal entry of a refused flow: none when the journal counts frames
// as they leave; the rule's journal, else "Unknown".
inline void ZeJournalRefusal(const RuleMatchInfo& m, int32_t userId, uint32_t source, uint32_t bytes,
                             bool swap) {
    if (m.HasJournal && m.JournalIfaceNotPrimary)
        return;
    ZeCharge(m.HasJournal ? m.JournalName : ZeUnknownJournal(), userId, source, 0, bytes, swap ? 1 : 0);
}

// The TTL after the router: lowered by one when the datagram crosses it, or
// set by the rule (NewTtl > 0); 0 keeps it.
inline int32_t ZeForwardTtl(int32_t ttl, bool crosses, int32_t newTtl) {
    if (!crosses && newTtl <= 0)
        return ttl;
    return newTtl < 0 ? ttl - 1 : newTtl > 0 ? newTtl : ttl;
}

// Sends the built datagram with the lock released, takes the lock again and
// frees it.
void ZeSendBuilt(CZeltraneApi& api, CZTIpPacket* built, uint32_t flags, CZeFlowLock& lock);
