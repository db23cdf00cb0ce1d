#pragma once
// PostZTNotify hands a notification (a code and a text) to the service's main
// object. The library only forwards it: the service installs the receiver at
// start-up; until then, and in programs without a service, notifications are
// dropped, so the library links and runs on its own.

#include <cstdint>

#include "foundation/core/QelString.h"

using ZTNotifyHook = void (*)(int32_t code, const CQelString& text);

// Installs the receiver (null: drop notifications again); answers the previous one.
ZTNotifyHook QelSetZTNotifyHook(ZTNotifyHook hook);

// Code 12: an HTTP GET has ended, failed, or could not start.
void PostZTNotify(int32_t code, const CQelString& text);
