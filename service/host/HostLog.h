#pragma once
// The service host's log lines: a line of kind 1 to 7 is written under that
// kind's colour (1 errors, 2 successes, 3 notices, 4 tasks, 5 details); kind
// 0 keeps the colour in force. Lines go to the library's log sink, which the
// service installs (the foreground log on stderr, or a test's sink).

#include "foundation/core/QelLogging.h"

template <typename... A>
void HostLog(unsigned kind, CQelFormatString<std::type_identity_t<A>...> format, const A&... args) {
    if (kind == 0) {
        LogPrintf<A...>(nullptr, format, args...);
        return;
    }
    CQelLogColorScope scope(kind);
    LogPrintf<A...>(nullptr, format, args...);
}

// Installs the service's log sink: every line to stderr with the local time
// before it (lines of the same call keep together).
void ZtInstallStderrLog();
// Sets how much of the log reaches stderr: "/loglevel:errors|decisions|details"
// on the command line, else ZELTRANE_LOG_LEVEL, else decisions; writes the
// level chosen. False, with a message on stderr, for an unknown level.
bool ZtChooseLogLevel(int argc, char** argv);
