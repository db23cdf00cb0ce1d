#include "foundation/core/QelKeyedHash.h"

#include <chrono>

#include "platform/Random.h"

namespace {

// A key from what differs between processes and runs when the kernel's
// generator cannot deliver: the clocks and where the stack and this code lie.
CQelHashKey FallbackKey() {
    int onStack = 0;
    const uint64_t a = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t b = uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    const uint64_t c = uint64_t(reinterpret_cast<uintptr_t>(&onStack));
    const uint64_t d = uint64_t(reinterpret_cast<uintptr_t>(&FallbackKey));
    const uint64_t seed[4] = {a, b, c, d};
    const CQelHashKey mix{0x0123456789ABCDEFULL ^ c, 0xFEDCBA9876543210ULL ^ d};
    return CQelHashKey{QelSipHash13(mix, seed, sizeof(seed)),
                       QelSipHash13(mix, seed + 1, 3 * sizeof(uint64_t))};
}

CQelHashKey DrawKey() {
    CQelHashKey key;
    if (!PlatformRandomBytes(&key, sizeof(key)))
        key = FallbackKey();
    return key;
}

} // namespace

const CQelHashKey& QelHashKey() {
    static const CQelHashKey s_Key = DrawKey();
    return s_Key;
}
