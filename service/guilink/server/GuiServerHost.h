#pragma once
// What the GUI link server reads of the main object, installed by the
// service host at start (ZtSetGuiServerHost). Every call but WaitMainReady
// is made with the global lock held. Without a host there is no main
// object: the configuration text is empty and a new configuration is
// dropped.

#include <cstdint>

#include "foundation/core/QelString.h"

class IZtGuiServerHost {
public:
    virtual ~IZtGuiServerHost() = default;
    virtual bool HasMainObject() { return false; }
    // The running configuration's text.
    virtual CQelString ConfigText() { return CQelString(); }
    // Hands a new configuration text to the main object, which compares,
    // applies and saves it (its notification 32).
    virtual void SetNewConfig(const CQelString& /*text*/) {}
    // The dialog-request document and the relay servers' status text.
    virtual CQelString DialogsText() { return CQelString(); }
    virtual CQelString RelayStatusText() { return CQelString(); }
    // Waits up to the time for the main object to be ready (no lock held).
    virtual void WaitMainReady(int32_t /*ms*/) {}
};
void ZtSetGuiServerHost(IZtGuiServerHost* host);
IZtGuiServerHost& ZtGuiServerHost();
