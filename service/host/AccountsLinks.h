#pragma once
// Plugs the user accounts, the logons and the journals into the service:
// the configuration's accounts and journals hooks, the engine's journals
// and MAC logons, the driver's address table, the main object's saved
// logons, and the housekeeping round's journal flush and idle logout. The
// journal store itself is the firewall object's journals part, made before
// the configuration is read and destroyed (its open periods written) before
// every user is logged out at stop.

// Installs everything; the service body calls it before the engine starts.
void ZtInstallAccountsLinks();
