#pragma once
// The results of a wait on a kernel object, with the values of the Windows
// wait functions, which the library passes on to its callers unchanged.

#include <cstdint>

constexpr int32_t kPlatformWaitObject0 = 0;      // the object was signalled (the first one of a set)
constexpr int32_t kPlatformWaitAbandoned = 128;  // a mutex whose owner thread ended while holding it
constexpr int32_t kPlatformWaitTimeout = 258;    // the time-out passed first
constexpr int32_t kPlatformWaitFailed = -1;      // the wait itself failed
constexpr int32_t kPlatformInfinite = -1;        // a time-out that never passes
constexpr uint32_t kPlatformMaxWaitObjects = 64; // the most objects one wait takes
