#pragma once
// What the service host asks of subsystems around it, each behind a small
// interface that the subsystem installs at start-up: the packet engine's
// start and stop and what the main object reads of it, and the GUI link
// server's broadcast. A link that is not installed makes its step do
// nothing (the engine link defaults to the packet engine itself).

#include <cstdint>
#include <vector>

#include "foundation/core/QelString.h"

// The packet engine as the service body and the main object see it.
class IZtHostEngine {
public:
    virtual ~IZtHostEngine() = default;
    // 0 when the engine runs, non-zero when start-up failed.
    virtual int Start() = 0;
    virtual void Cleanup() = 0;
    // The firewall object exists (the update check needs it).
    virtual bool IsFirewallUp() = 0;
    // The driver's version text; empty without a driver.
    virtual CQelString DriverVersion() = 0;
    // Every frame passes unchanged ("/PassThrough" or "DisableFirewall").
    virtual bool IsPassThrough() = 0;
    // What the driver's fast path counted since the last housekeeping round,
    // into the journals (and so the balances) now: the stop's last save.
    virtual void MoveFastPathTraffic() {}
};

// The GUI link server: tells every connected GUI what changed.
class IZtGuiLink {
public:
    virtual ~IZtGuiLink() = default;
    virtual void NotifyAll(uint32_t what) = 0;
    // Makes its timer due so that it ends on its socket thread (service stop).
    virtual void EndSoon() {}
    // A notice that names a row (the changed HTTP log row of code 8).
    virtual void NotifyRow(uint32_t what, int32_t /*value*/) { NotifyAll(what); }
};

class CQelSockThread;
// Makes the GUI link server (TCP port 10010) on the main socket thread; the
// server installs itself as the GUI link. Null when it cannot be made.
using ZtGuiServerMaker = IZtGuiLink* (*)(CQelSockThread* thread, int32_t port);
ZtGuiServerMaker ZtSetGuiServerMaker(ZtGuiServerMaker maker);
ZtGuiServerMaker ZtGuiServerMakerOf();

// The current logons of the user accounts (filled by the accounts
// subsystem): what the main object saves into the configuration for users
// with automatic relogon, and restores at start-up.
struct SZtLogon {
    int32_t m_UserId = 0;
    uint32_t m_Ip = 0;
    int64_t m_LoginTime = 0;         // calendar seconds
    uint32_t m_LastActivityTick = 0; // tick count of the last activity
};
class IZtLogons {
public:
    virtual ~IZtLogons() = default;
    // Oldest first.
    virtual std::vector<SZtLogon> CurrentLogons() = 0;
    virtual void LoginUser(int32_t userId, uint32_t ip, int64_t loginTime, uint32_t lastActivityTick) = 0;
};

// Installs the links (null: the default engine, no GUI link); answer the previous.
IZtHostEngine* ZtSetHostEngine(IZtHostEngine* engine);
IZtHostEngine& ZtHostEngine();
IZtGuiLink* ZtSetGuiLink(IZtGuiLink* link);
IZtLogons* ZtSetLogons(IZtLogons* logons);
IZtLogons* ZtLogons();
// NotifyAll on the GUI link when one is installed.
void ZtNotifyGui(uint32_t what);
void ZtNotifyGui(uint32_t what, int32_t value);

// Registers the host's part of the firewall object (the dial-up keeper)
// with the engine; the service body calls it before the engine starts.
void ZtRegisterHostParts();
