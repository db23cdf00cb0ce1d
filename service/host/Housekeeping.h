#pragma once
// The housekeeping duties of the service host: what the housekeeping
// thread of the packet engine does each round for the subsystems above it.
// Built: the quiet refresh of the system DNS server list and the VPN
// adapter's address renewal. The HTTP log trim, the journal flush and the
// idle logout join as their subsystems are built.

// Installs the duties into the housekeeping thread's round (before the
// engine starts) and removes them again (after the engine's clean-up).
void ZtInstallHousekeepingDuties();
void ZtRemoveHousekeepingDuties();
