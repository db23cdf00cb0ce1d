#pragma once
// Little-endian 32-bit words in byte buffers, as the digests, the cipher and
// the RSA block format lay them out.

#include <cstdint>

inline uint32_t QelLoad32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void QelStore32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
