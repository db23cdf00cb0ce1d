#pragma once
// The renewal of the VPN adapter's IPv4 address after the gateway's VPN
// address changed. StartIpconfig_renew(n) renews at once for n >= 0 and
// keeps n attempts; the housekeeping thread calls it with -1 on each pass,
// which, at least 10 s after the last attempt, ends the attempts when the
// adapter shows its expected address and renews again otherwise. The
// renewal itself runs outside the global lock, through the renewer.
//
// The address the VPN adapter should carry is the one the gateway's own VPN
// DHCP responder gives it. On Linux no DHCP client runs on the TAP by
// itself, so the standard renewer gives the adapter that address (with the
// VPN network's mask) directly, the one pass of a DHCP client reduced to its
// result; the helper service may install a renewer of its own.

#include <cstdint>

#include "foundation/core/QelString.h"

// What the renewal reads of the service; every call is made with the global
// lock held.
class IZtVpnRenewSource {
public:
    virtual ~IZtVpnRenewSource() = default;
    // The VPN adapter kept by the configuration (false: none configured, or
    // none had that name when the configuration was applied).
    virtual bool VpnAdapter(CQelString& name) = 0;
    // True while the main object is being destroyed.
    virtual bool ShuttingDown() = 0;
    // The adapter's IPv4 address now (false: missing, or no IPv4 address).
    virtual bool AdapterAddress(const CQelString& name, uint32_t& address) = 0;
    // The address the adapter should show, and the VPN network's mask.
    virtual uint32_t ExpectedAddress() = 0;
    virtual uint32_t VpnMask() = 0;
};

// Renews one adapter's address; called without the global lock. False when
// it could not be started.
class IZtVpnRenewer {
public:
    virtual ~IZtVpnRenewer() = default;
    virtual bool Renew(const CQelString& adapter, uint32_t address, uint32_t mask) = 0;
};

// The standard renewer: the adapter's IPv4 addresses are replaced by the
// expected one, through the platform's address control.
class CVpnAddressRenewer : public IZtVpnRenewer {
public:
    bool Renew(const CQelString& adapter, uint32_t address, uint32_t mask) override;
};

// Installed at start (null: none, so nothing is renewed; null renewer: the standard one).
void ZtSetVpnRenewSource(IZtVpnRenewSource* source);
void ZtSetVpnRenewer(IZtVpnRenewer* renewer);

// The clock of the attempts (milliseconds); tests install their own.
using VpnRenewClock = uint32_t (*)();
void ZtSetVpnRenewClock(VpnRenewClock clock);

void StartIpconfig_renew(int32_t attempts);

// The attempts left (read under the global lock).
int32_t VpnRenewAttemptsLeft();
// Forgets the attempts (tests).
void VpnRenewReset();
