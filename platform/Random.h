#pragma once
// Stands for the CryptoAPI random number generator (a verify-only provider
// context): fills buffers from the kernel's generator (getrandom). It keeps
// no state, needs no context and has no fallback: when the kernel cannot
// deliver, the call reports failure and the caller decides.

#include <cstddef>

// Fills len bytes at buf; false when the kernel's generator failed (the
// buffer may then be partly written).
bool PlatformRandomBytes(void* buf, size_t len);
