#pragma once
// Stands for GetCurrentThreadId: the kernel's id of the calling thread, as a
// 32-bit number that no other live thread of the process has. Ids of ended
// threads may be reused by the kernel.

#include <cstdint>

uint32_t PlatformCurrentThreadId();
