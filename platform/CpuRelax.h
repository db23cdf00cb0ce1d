#pragma once
// Tells the processor that the thread is spinning on a lock or a flag, so
// that it eases off the memory bus and lets the other hardware thread of the
// core run.

inline void PlatformCpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
