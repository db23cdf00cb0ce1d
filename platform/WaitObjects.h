#pragma once
// Stands for WaitForMultipleObjects over the handles a program's own loops
// wait on (sockets, devices, events) and for a manual-reset event that stops
// such a loop. Waiting only tells which descriptors are readable (or closed);
// it never consumes an event. Descriptors are closed with PlatformWaitClose.

#include <cstdint>

// A non-blocking eventfd used as a manual-reset event; -1 on failure.
int PlatformWaitEventCreate();
void PlatformWaitEventSet(int event);
void PlatformWaitEventReset(int event);

// Waits up to timeoutMs (-1: no limit) until one of the descriptors is
// readable or hung up; ready[i] tells which. Answers how many are ready,
// 0 on time-out, -1 on error (an interrupted wait answers 0).
int PlatformWaitReadable(const int* fds, int count, int timeoutMs, bool* ready);

void PlatformWaitClose(int fd);
