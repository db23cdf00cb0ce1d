#pragma once
// The memory of the shaper conditions that the configuration hands to the
// shaper nodes: one process-wide node pool per condition size, created on the
// first allocation, without a lock of its own (conditions are made and
// deleted only under the global lock), filling a taken node with 0xDD and a
// returned one with 0xEE, and deleting itself (clearing its slot) when its
// last node comes back. The condition class routes its operator new and
// delete here:
//     static void* operator new(size_t) { return CZtShaperConditionPool<sizeof(C)>::Alloc(); }
//     static void operator delete(void* p) { CZtShaperConditionPool<sizeof(C)>::Free(p); }

#include <cstddef>
#include <new>

#include "foundation/core/QelNodePool.h"

template <size_t NodeSize> class CZtShaperConditionPool {
public:
    using Pool = CQelNodePool<NodeSize>;
    // A node, or null when no memory is had.
    static void* Alloc() {
        if (!s_pPool)
            s_pPool = new (std::nothrow) Pool(-1);
        if (!s_pPool)
            return nullptr;
        try {
            return Pool::AllocNode(s_pPool, &s_pPool);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    static void Free(void* node) {
        if (node && s_pPool)
            Pool::FreeNode(s_pPool, node, &s_pPool);
    }
    // The pool while nodes are out; null otherwise.
    static Pool* Slot() { return s_pPool; }

private:
    static inline Pool* s_pPool = nullptr;
};
