#pragma once
// Stands for the service control manager's stop request for a program that
// runs in the foreground: SIGTERM, SIGINT and SIGHUP. Block them in the main
// thread before any other thread starts (the threads inherit the mask), then
// wait for one with PlatformWaitStopSignal.

void PlatformBlockStopSignals();
// Answers the signal number that arrived.
int PlatformWaitStopSignal();

// Writes the process id into path (the program's pid file); false on failure.
bool PlatformWritePidFile(const char* path);

// Blocks every signal that can be blocked in the calling thread: for a helper
// thread that may start before the main thread blocks the stop signals (the
// log's writer), so that a stop request never lands on it.
void PlatformBlockSignalsOfThisThread();
