#pragma once
// Test fixture: replaces the global allocation operators of the test program
// so that any single request above a set size fails with std::bad_alloc,
// which lets tests reach the containers' out-of-memory paths on purpose.

#include <cstddef>
#include <cstdint>

extern size_t g_TestAllocLimit;

// Sets the limit for its lifetime and restores "no limit" afterwards.
class CTestAllocLimit {
public:
    explicit CTestAllocLimit(size_t limit) { g_TestAllocLimit = limit; }
    ~CTestAllocLimit() { g_TestAllocLimit = SIZE_MAX; }
};
