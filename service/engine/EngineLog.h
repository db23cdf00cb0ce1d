#pragma once
// The engine's log lines: a line of kind 1 to 7 is written under that kind's
// colour (1 errors and drops, 2 successes, 3 address resolution, 5 details);
// kind 0 keeps the colour in force. Lines go to the library's log sink,
// which the service (or a test host) installs.

#include "foundation/core/QelLogging.h"

template <typename... A>
void ZeLog(unsigned kind, CQelFormatString<std::type_identity_t<A>...> format, const A&... args) {
    if (kind == 0) {
        LogPrintf<A...>(nullptr, format, args...);
        return;
    }
    CQelLogColorScope scope(kind);
    LogPrintf<A...>(nullptr, format, args...);
}
