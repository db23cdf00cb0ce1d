#include "service/tcpfilter/FilterMemory.h"

#include <algorithm>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

std::atomic<int64_t> CZtFilterMemory::s_Used{0};
std::atomic<int64_t> CZtFilterMemory::s_Cap{CZtFilterMemory::DefaultCap()};

int64_t CZtFilterMemory::DefaultCap() {
    constexpr int64_t kMiB = 1 << 20;
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    const int64_t machine = pages > 0 && size > 0 ? int64_t(pages) * size : 1024 * kMiB;
    return std::clamp(machine / 4, 64 * kMiB, 1024 * kMiB);
}

void CZtFilterMemory::SetCap(int64_t bytes) {
    s_Cap.store(bytes > 0 ? bytes : DefaultCap(), std::memory_order_relaxed);
}

bool CZtFilterMemory::TryCharge(int64_t n) {
    int64_t used = s_Used.load(std::memory_order_relaxed);
    const int64_t cap = Cap();
    do {
        if (used + n > cap)
            return false;
    } while (!s_Used.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
}

namespace {

std::mutex g_BlocksLock;
uint8_t* g_Idle[CZtBufferBlocks::kKeep];
int32_t g_nIdle = 0; // g_BlocksLock
std::atomic<uint64_t> g_nRefused{0};

} // namespace

uint8_t* CZtBufferBlocks::Take() {
    if (!CZtFilterMemory::TryCharge(kSize)) {
        g_nRefused.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(g_BlocksLock);
        if (g_nIdle > 0)
            return g_Idle[--g_nIdle];
    }
    void* p = mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        CZtFilterMemory::Release(kSize);
        return nullptr;
    }
    return static_cast<uint8_t*>(p);
}

void CZtBufferBlocks::Give(uint8_t* block) {
    if (!block)
        return;
    CZtFilterMemory::Release(kSize);
    {
        std::lock_guard<std::mutex> lock(g_BlocksLock);
        if (g_nIdle < kKeep) {
            g_Idle[g_nIdle++] = block;
            return;
        }
    }
    munmap(block, kMapped);
}

int32_t CZtBufferBlocks::Idle() {
    std::lock_guard<std::mutex> lock(g_BlocksLock);
    return g_nIdle;
}

uint64_t CZtBufferBlocks::Refused() {
    return g_nRefused.load(std::memory_order_relaxed);
}
