#pragma once
// Stands for WaitForMultipleObjects over the handles a program's own loops
// wait on (sockets, devices, the descriptor of an event). Waiting only tells
// which descriptors are readable (or closed); it never consumes anything, so
// an automatic-reset event waited on here is not reset. Events themselves
// live in platform/Event.h. Descriptors are closed with PlatformWaitClose.

#include <cstdint>

// Waits up to timeoutMs (-1: no limit) until one of the descriptors is
// readable or hung up; ready[i] tells which. Answers how many are ready,
// 0 on time-out, -1 on error (an interrupted wait answers 0).
int PlatformWaitReadable(const int* fds, int count, int timeoutMs, bool* ready);

void PlatformWaitClose(int fd);
