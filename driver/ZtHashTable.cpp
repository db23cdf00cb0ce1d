#include "driver/ZtHashTable.h"

uint32_t ZtRotateXorHash(const void* bytes, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i)
        h = ((h << 7) | (h >> 25)) ^ p[i];
    return h;
}

uint32_t CZtNameTraits::Hash(const std::u16string& name) {
    uint32_t h = 0;
    auto step = [&h](uint8_t b) { h = ((h << 7) | (h >> 25)) ^ b; };
    for (char16_t c : name) {
        step(uint8_t(c & 0xFF));
        step(uint8_t(c >> 8));
    }
    step(0);
    step(0);
    return h;
}
