#pragma once
// Overwrites key material with zeros in a way the compiler may not drop.

#include <cstddef>

inline void QelWipe(void* p, size_t len) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (len--)
        *v++ = 0;
}
