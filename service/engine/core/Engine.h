#pragma once
// The packet engine's start and stop. Main opens the driver, clears its
// fast-path table, makes the four packet threads, the firewall object, the
// adapter and route tables and the housekeeping thread, starts the firewall's
// servers, releases the packet threads and reports the driver and its
// adapters. MainCleanup undoes it in the fixed order. The service body calls
// both; a test host may too.

#include <cstdint>

// 0 when the engine runs, -1 when start-up failed (the created objects are
// left for MainCleanup).
int Main();
int MainCleanup();

// The device Main opens (default "Zeltrane"); for hosts that test against a
// device of another name.
void ZeSetDriverDeviceName(const char* name);
