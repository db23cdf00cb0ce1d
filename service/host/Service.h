#pragma once
// ZTSvc, the installer and controller of its own service and the service
// itself. The switches "/install" ("-opt:reinstall"), "/uninstall",
// "/start", "/stop", "/test" and "/noservice" act on the installed service
// (a systemd unit, or the pid file and signals where systemd does not run);
// "/noservice" runs the service body in the foreground. Also the event-log
// texts of the service (syslog under the ident "ZTSvc"), the message box of
// the switches (a line on stderr), the firewall exception (logged only) and
// the helper service starts.

#include <cstdint>
#include <string>

#include "foundation/core/QelString.h"

// The service identity: empty until a switch or the service entry fills it.
extern CQelString g_ServiceName, g_ServiceDisplayName, g_EventMessageFile, g_ServiceDescription;
void FillServiceIdentity();

// The program's entry: the exit code (0 success, 1 a failed switch).
int ZtServiceMain(int argc, char** argv);

// Each throws XVRKLastError naming the failed step and the service.
void InstallService(int32_t startType);
void UninstallService();
void StopInstalledService();
void StartInstalledService();

void ReportEventText(int32_t type, int32_t category, uint32_t eventId, const CQelString& text);
void LogInfoEvent(const CQelString& text);
void LogErrorEvent(const CQelString& text);
// Writes "caption: text" to stderr; answers 1 (IDOK).
int32_t ServiceMessageBox(void* owner, const CQelString& text, const CQelString& caption, uint32_t style);
// 1 when the program is (or was just made) an allowed program of the host
// firewall. This system's own packet engine is the firewall, so nothing is
// registered: the step logs what it would have done and answers 1.
int32_t AddWindowsFirewallException(const CQelString& imagePath, const CQelString& name);
// Starts the helper service with a command ("/renew2", "/release") and a
// connection name; false when the helper cannot be reached.
bool StartHelperService(const CQelString& command, const CQelString& connectionName);
bool StartHelperServiceRenew(const CQelString& connectionName);

// The program the unit starts (default: this program); tests name another.
void ZtSetServiceBinary(const std::string& path);

// The waits of the reinstall and uninstall steps (5000 and 10000 ms);
// tests shorten them.
void ZtSetServiceWaitScale(int32_t percent);
