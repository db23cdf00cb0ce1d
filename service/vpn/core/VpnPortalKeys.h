#pragma once
// What the secure portal logon and the VPN logins share around RSA: the key
// set in force (held process-wide by counted reference; the VPN fills it
// when its key set changes, and until it does the web server generates one
// at its start), the counting semaphore that lets at most one decipherment
// per processor run at a time, and the scoped lowering of a thread's
// priority while it deciphers. Every turn and every lowering is undone by a
// destructor, so a decipherment that throws gives both back.

#include <cstdint>
#include <semaphore.h>

#include "service/vpn/core/VpnRsaKeys.h"

// A counted reference to a key set; empty when none.
class CVpnKeysRef {
public:
    CVpnKeysRef() = default;
    // Takes a new reference to keys (null: empty).
    explicit CVpnKeysRef(CVpnRsaKeys* keys);
    CVpnKeysRef(const CVpnKeysRef& other) : CVpnKeysRef(other.m_p) {}
    CVpnKeysRef& operator=(const CVpnKeysRef& other);
    ~CVpnKeysRef() { Reset(); }
    void Reset();
    CVpnRsaKeys* Get() const { return m_p; }
    CVpnRsaKeys* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    CVpnRsaKeys* m_p = nullptr;
};

// The key set in force for the portal (and the VPN), or an empty reference.
CVpnKeysRef VpnPortalKeys();
// Puts a key set in force (a new reference is taken; null removes it).
void VpnSetPortalKeys(CVpnRsaKeys* keys);
// When no key set is in force and no generation runs, starts one on a
// thread of lowered priority that puts its result in force. Answers whether
// a generation was started. The generation is cancelled and joined at exit.
bool VpnEnsurePortalKeys();
// Waits for a running generation (at most ms); true when a key set is in force.
bool VpnWaitPortalKeys(int32_t ms);

// The counting semaphore of RSA decipherments, one turn per processor the
// process may run on (at least 1).
class CVpnRsaTurns {
public:
    explicit CVpnRsaTurns(int32_t count);
    ~CVpnRsaTurns();
    CVpnRsaTurns(const CVpnRsaTurns&) = delete;
    CVpnRsaTurns& operator=(const CVpnRsaTurns&) = delete;
    // Waits at most ms for a turn.
    bool Take(int32_t ms);
    void Give();
    int32_t Count() const { return m_Count; }
    // Turns free now.
    int32_t Free();
    // The process-wide semaphore, made on first use.
    static CVpnRsaTurns& Shared();

private:
    sem_t m_Sem;
    int32_t m_Count;
};

// One turn of a semaphore, given back when the holder leaves its scope.
class CVpnRsaTurn {
public:
    CVpnRsaTurn(CVpnRsaTurns& turns, int32_t ms) : m_Turns(turns), m_Held(turns.Take(ms)) {}
    ~CVpnRsaTurn() {
        if (m_Held)
            m_Turns.Give();
    }
    CVpnRsaTurn(const CVpnRsaTurn&) = delete;
    CVpnRsaTurn& operator=(const CVpnRsaTurn&) = delete;
    bool Held() const { return m_Held; }

private:
    CVpnRsaTurns& m_Turns;
    bool m_Held;
};

// Lowers the calling thread below normal priority for its scope and puts
// the old priority back on leaving. Linux lets only a privileged thread
// raise its priority again, so a thread that could not restore it is not
// lowered at all.
class CVpnLowPriority {
public:
    CVpnLowPriority();
    ~CVpnLowPriority();
    CVpnLowPriority(const CVpnLowPriority&) = delete;
    CVpnLowPriority& operator=(const CVpnLowPriority&) = delete;
    bool Lowered() const { return m_Lowered; }
    // The calling thread's nice value.
    static int32_t Current();

private:
    int32_t m_Old = 0;
    bool m_Lowered = false;
};
