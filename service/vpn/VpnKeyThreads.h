#pragma once
// The VPN's two key threads, at most one of each. CGenVpnRsaKeysThread makes
// a new RSA key set on a worker of its own at the lowest priority, so that a
// login or a portal logon never waits on it and no thread's priority has to
// be put back; a stop request ends the generation at its next progress
// report. CRsaKeysTestThread tests the key set read from the configuration
// (also at the lowest priority) and puts it in force when it passes. Both
// put a set in force only under the VPN lock and tell the main object when
// they are done (notification 1 and 2).

#include <atomic>
#include <cstdint>

#include "foundation/net/QelThread.h"
#include "platform/Event.h"
#include "service/vpn/core/VpnRsaKeys.h"

class CVpn;

// Sets the status text to the translation of a fixed text.
void VpnStatusText(const char* text);
// Lowers the calling thread to the lowest priority for the rest of its life.
void VpnLowerThreadForGood();

class CGenVpnRsaKeysThread : public CQelThread {
public:
    explicit CGenVpnRsaKeysThread(CVpn& vpn);
    ~CGenVpnRsaKeysThread() override;

    int32_t Run() override;
    // Called with 0 by every progress report: throws eExitThread when a stop
    // was requested, else returns at once.
    int32_t Sleep(int32_t timeoutMs) override;

    // Ended generations: made and put in force, failed or cancelled.
    int32_t Generated() const { return m_Generated.load(); }
    int32_t Failed() const { return m_Failed.load(); }
    // Set when the generation's work is over (the thread then waits for its stop).
    CPlatformEvent& DoneEvent() { return m_Done; }
    // The nice value the thread runs at (after it started generating).
    int32_t Nice() const { return m_Nice.load(); }

private:
    void Generate();

    CVpn& m_Vpn;
    CPlatformEvent m_Start{true, false};
    CPlatformEvent m_Done{true, false};
    std::atomic<int32_t> m_Generated{0}, m_Failed{0}, m_Nice{0};
};

class CRsaKeysTestThread : public CQelThread {
public:
    // Takes the key set over (one reference).
    CRsaKeysTestThread(CVpn& vpn, CVpnRsaKeys* keys);
    ~CRsaKeysTestThread() override;

    int32_t Run() override;
    // Set after the test: true when the set passed and was put in force.
    bool Passed() const { return m_Passed.load(); }

private:
    CVpn& m_Vpn;
    CVpnRsaKeys* m_Keys;
    std::atomic<bool> m_Passed{false};
};
