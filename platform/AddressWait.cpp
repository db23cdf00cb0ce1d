#include "platform/AddressWait.h"

#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

namespace {

long Futex(const std::atomic<uint32_t>& word, int op, uint32_t value) {
    return syscall(SYS_futex, const_cast<std::atomic<uint32_t>*>(&word), op, value, nullptr, nullptr, 0);
}

} // namespace

void PlatformWaitOnAddress(const std::atomic<uint32_t>& word, uint32_t expected) {
    Futex(word, FUTEX_WAIT_PRIVATE, expected);
}

void PlatformWakeByAddressAll(const std::atomic<uint32_t>& word) {
    Futex(word, FUTEX_WAKE_PRIVATE, uint32_t(INT_MAX));
}
