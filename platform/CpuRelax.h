#pragma once
// Tells the processor that the thread is spinning on a lock or a flag, so
// that it eases off the memory bus and lets the other hardware thread of the
// core run (PlatformCpuRelax); or tells the scheduler that a thread looking
// for work found none, so that any other thread ready on its processor runs
// first (PlatformYieldProcessor, a system call that returns at once on an
// otherwise idle processor).

#include <sched.h>

inline void PlatformCpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

inline void PlatformYieldProcessor() {
    sched_yield();
}
