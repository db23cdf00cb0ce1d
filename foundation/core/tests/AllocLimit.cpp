#include "foundation/core/tests/AllocLimit.h"

#include <cstdlib>
#include <new>

size_t g_TestAllocLimit = SIZE_MAX;

static void* LimitedAlloc(size_t size) {
    if (size > g_TestAllocLimit)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new(size_t size) {
    return LimitedAlloc(size);
}
void* operator new[](size_t size) {
    return LimitedAlloc(size);
}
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
