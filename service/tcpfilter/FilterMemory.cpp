#include "service/tcpfilter/FilterMemory.h"

#include <algorithm>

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
