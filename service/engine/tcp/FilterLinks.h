#pragma once
// The packet engine's links to the protocol filters beyond the TCP
// hand-over: the TCP path's filters (tcp/FilterHostLink.h), the PPTP
// filter's rewrite of the GRE packets of its calls (for the other-protocol
// path), the HTTP caches' question whether the gateway's DNS gave a host
// name for a server address, and, while the filter host runs, the relay
// links and the SMTP filter's language.

class CZtFilterHost;

// Installs the TCP path's filters, the GRE rewrite and the caches' name
// check (before the engine starts).
void ZeInstallFilterLinks();
// The filter host started (non-null) or is about to stop (null).
void ZeFilterHostChanged(CZtFilterHost* host);

// The FTP command log the filter host is given when it starts (the service's
// log list; null: the rows are dropped).
class IZtFtpCommandLog;
void ZeSetFtpCommandLog(IZtFtpCommandLog* log);
