#pragma once
// Plugs the service's log lists into the service: the common log takes every
// log line beside the standard error stream, the DNS log takes the engine's
// rows and the configuration's notes of the system's DNS servers, the FTP
// log takes the FTP filter's commands, and the lists' host gives them the
// GUI link's notices, the user names, the SuppressLog setting and the main
// object's notice that the daily file texts want writing; every housekeeping
// round ages the HTTP log's rows in progress.

#include "foundation/core/QelString.h"

// Installs everything; the service body calls it before the engine starts.
void ZtInstallLogListLinks();
// The pending daily FTP file text of the FTP log (global lock held).
CQelString ZtTakeFtpLogFileText();
