#pragma once
// The state document's sources over the running service: the engine's
// adapters, routes and ARP records, the filters' connection rows, the main
// object's usage sample, the configuration store, the accounts, logons and
// HTTP caches, and the VPN address plan (the VPN itself is not built: its
// keys are "<no key>" and it has no members).

// Installs them (once, at the service's start, after the main object).
void ZtInstallGuiStateSources();
