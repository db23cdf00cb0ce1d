#pragma once
// Counts heap allocations while a check runs: every operator new, and (in
// builds without AddressSanitizer, which owns malloc there) every malloc,
// calloc and realloc. Include in exactly one source file of a program.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

inline std::atomic<bool> g_CountAllocations{false};
inline std::atomic<int64_t> g_Allocations{0};

inline void CountAllocation() {
    if (g_CountAllocations.load(std::memory_order_relaxed))
        g_Allocations.fetch_add(1, std::memory_order_relaxed);
}

#if defined(__SANITIZE_ADDRESS__)
#define ZT_COUNTS_MALLOC 0
inline void* CountedNew(size_t size) {
    CountAllocation();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
#else
#define ZT_COUNTS_MALLOC 1
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* malloc(size_t size) {
    CountAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
    CountAllocation();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size) {
    CountAllocation();
    return __libc_realloc(p, size);
}
extern "C" void free(void* p) {
    __libc_free(p);
}
inline void* CountedNew(size_t size) {
    if (void* p = malloc(size ? size : 1)) // counted by malloc
        return p;
    throw std::bad_alloc();
}
#endif

void* operator new(size_t size) {
    return CountedNew(size);
}
void* operator new[](size_t size) {
    return CountedNew(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedNew(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedNew(size);
    } catch (...) {
        return nullptr;
    }
}
// The replaced operators take their memory from malloc, so free gives it
// back; GCC cannot see through the replacement and warns of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

// Allocations made by f.
template <class F> int64_t AllocationsOf(F f) {
    g_Allocations = 0;
    g_CountAllocations = true;
    f();
    g_CountAllocations = false;
    return g_Allocations.load();
}
