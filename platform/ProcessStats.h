#pragma once
// Stands for GetProcessTimes and GetProcessMemoryInfo: the process's kernel
// and user times (getrusage, in 100-ns units) and its memory (from
// /proc/self/status: the resident set as the page-file usage, its peak as
// the peak usage, in bytes); and for emptying the working set
// (SetProcessWorkingSetSize with -1): the allocator gives its free pages
// back to the system (malloc_trim), so that memory freed after a burst of
// work leaves the resident set.

#include <cstdint>

bool PlatformProcessTimes(int64_t& kernel100ns, int64_t& user100ns);
bool PlatformProcessMemory(int64_t& usage, int64_t& peak);
void PlatformTrimWorkingSet();
// Bounds the heap's arenas (the allocator makes one per thread up to eight
// per processor): freed memory stays in the arena that had it, so with
// hundreds of threads that each had connections, much of it would stay in
// the process after they end. Called first thing, before any thread.
void PlatformLimitHeapArenas(int arenas);
// Raises the process's soft limit of open descriptors to its hard limit
// (the service holds two for each connection it intercepts, and the soft
// default of 1024 would refuse connections long before its own bounds do);
// the hard limit stays as the system or the administrator set it. Answers
// the soft limit in force afterwards, and the one before in *before; -1
// when it could not be read.
int64_t PlatformRaiseDescriptorLimit(int64_t* before = nullptr);
