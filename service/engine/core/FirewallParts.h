#pragma once
// The places where later subsystems plug their long-lived parts into the
// firewall object: the journals, the configuration store, the default HTTP
// disk cache, the web server, the dial-up keeper, the two TCP filter servers
// and the relay accept server. Each subsystem registers a maker for its kind
// at start-up (before Main); the firewall object makes and starts the
// registered ones in its order and logs the others as not built.

#include <cstdint>
#include <memory>

enum EZeFirewallPart : int32_t {
    eZeJournals,
    eZeConfigStore,
    eZeDefaultCache,
    eZeWebServer, // TCP 10000
    eZeAutoDial,
    eZeRecvFilter,  // TCP 10001
    eZeSendFilter,  // TCP 10002
    eZeRelayAccept, // TCP 10007
    eZeFirewallPartCount
};

// One part: started after it is made, stopped before it is destroyed.
class IZeFirewallPart {
public:
    virtual ~IZeFirewallPart() = default;
    // False when it could not start (a port in use, for one).
    virtual bool Start() = 0;
    virtual void Stop() = 0;
};

using ZeFirewallPartMaker = std::unique_ptr<IZeFirewallPart> (*)();

// Registers (or with null removes) the maker of a kind.
void ZeRegisterFirewallPart(EZeFirewallPart kind, ZeFirewallPartMaker maker);
ZeFirewallPartMaker ZeFirewallPartMakerOf(EZeFirewallPart kind);
const char* ZeFirewallPartName(EZeFirewallPart kind);
