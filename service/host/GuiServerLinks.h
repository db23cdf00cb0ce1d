#pragma once
// Plugs the GUI link server into the service: the service body's maker of
// the server (port 10010 of 127.0.0.1, on the main socket thread), the
// server's view of the main object (the configuration text, a new
// configuration handed on, the dialog requests, the relay servers' status)
// and the installation's link secret, made at install and at start when
// it is missing.

// Installs the maker; ZTSvc calls it before the service body runs.
void ZtInstallGuiServer();
// Reads the link secret, or makes it when it is missing; false when there
// is none (the reason is logged).
bool ZtEnsureGuiLinkSecret();
