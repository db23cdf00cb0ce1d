#pragma once
// The protocol filters' log lines: a line of kind 1 to 7 is written under
// that kind's colour (1 errors, 2 successes, 3 connection events, 5
// details); kind 0 keeps the colour in force.

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelString.h"

template <typename... A>
void ZtFilterLog(unsigned kind, CQelFormatString<std::type_identity_t<A>...> format, const A&... args) {
    if (kind == 0) {
        LogPrintf<A...>(nullptr, format, args...);
        return;
    }
    CQelLogColorScope scope(kind);
    LogPrintf<A...>(nullptr, format, args...);
}

// An address and port as the log lines show them: "a.b.c.d:port".
inline CQelString ZtEndpointText(uint32_t ip, uint16_t port) {
    return CQelString::Format("%I:%d", ip, int32_t(port));
}
