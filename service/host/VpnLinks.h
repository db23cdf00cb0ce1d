#pragma once
// The host's side of the VPN: the configuration's VPN network range, the GUI
// commands that act on the VPN (key generation, the public key's export and
// import), the VPN adapter's address renewal (what it reads of the engine),
// and the role factory the later VPN servers and client fill. Installed at
// the service's start-up.

#include <cstdint>

#include "foundation/core/QelString.h"

// Installs the hooks (before the configuration is first applied).
void ZtInstallVpnLinks();

// The main object's VPN duties, on its own thread.
// Writes the key set in force (notification 1) or the imported server key
// into the main object's document and text, with the VPN lock taken before
// the global lock; the caller then applies and saves it.
void ZtVpnWriteKeysIntoMainObject(bool serverPublicKey);
// The seconds until the next restart after a failed client (15, 60 or 90;
// 0: no automatic restart).
int32_t ZtVpnReconnectSeconds();
// The same wait in microseconds: the setting VpnReconnectMilliseconds
// ("15000,60000,90000"), when it holds three waits, takes the place of the
// seconds, so that a lab can hold a server down for as many attempts as
// minutes of the seconds' waits give.
int64_t ZtVpnReconnectMicroseconds();
// The VPN's clock (the Time of every sealed record), one step per
// housekeeping round: the wall clock in 4-second steps, or one more than
// before when the wall clock went back. ZtInstallVpnLinks sets it and adds
// the round's duty.
void ZtAdvanceVpnTick();
// The fingerprints of the key set in force and of the imported server key,
// "<no key>" for a missing one (takes the VPN lock; the global lock must not
// be held).
void ZtVpnStateFingerprints(CQelString& server, CQelString& client);
