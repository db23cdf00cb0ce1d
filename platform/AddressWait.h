#pragma once
// Stands for WaitOnAddress / WakeByAddressAll: a thread sleeps while a 32-bit
// word holds a value, and a thread that changed the word wakes the sleepers.
// A futex underneath: the kernel compares the word before it sleeps, so a
// change made between the caller's look and its sleep is never missed. The
// waits make no spins or yields of their own (the standard library's atomic
// wait yields the processor a dozen times before it sleeps, a system call
// and a context switch each on a busy host); a caller spins first itself
// if the wait is usually short.

#include <atomic>
#include <cstdint>

// Sleeps until the word no longer holds expected, or a wake-up (which may be
// spurious: the caller looks again).
void PlatformWaitOnAddress(const std::atomic<uint32_t>& word, uint32_t expected);
// Wakes every thread sleeping on the word.
void PlatformWakeByAddressAll(const std::atomic<uint32_t>& word);
