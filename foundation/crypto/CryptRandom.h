#pragma once
// CCryptRandom: the library's source of random bytes (keys, salts, nonces,
// challenges, RSA filler). It serves requests from the operating system's
// generator, or, with eUseKeystream, from a GOST keystream over a 64-bit
// counter keyed by a seed from that generator. There is no fallback to a
// predictable source: when the operating system's generator fails, the
// request fails.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "foundation/crypto/QelGostCipher.h"

class CCryptRandom {
public:
    enum : uint32_t {
        eUseKeystream = 4, // serve from the keystream even when the system generator works
        eGuardCounter = 8, // guard the counter with the lock
    };
    // The system generator; null means none is available.
    using Source = bool (*)(void* buf, size_t len);

    explicit CCryptRandom(uint32_t flags, Source source = DefaultSource());
    virtual ~CCryptRandom();
    CCryptRandom(const CCryptRandom&) = delete;
    CCryptRandom& operator=(const CCryptRandom&) = delete;

    // Fills len bytes; false (nothing promised about the buffer) when no
    // acceptable seed or no bytes could be had. A later request tries again.
    bool GetBytes(void* buf, int32_t len);

    // Replaces the system generator (tests inject a fixed or failing one).
    void SetSource(Source source);
    static Source DefaultSource();

protected:
    bool SeedLocked();

    uint32_t m_Flags;
    Source m_Source;
    struct Seed {
        uint8_t m_Key1[32];
        uint8_t m_Key2[32];
        uint64_t m_Counter;
    } m_Seed;
    CQelGostCipher m_Cipher;
    bool m_NotSeeded = true;
    std::mutex m_Lock;
};

extern CCryptRandom g_QelCryptRandom;

// Fills len bytes from the global generator; throws the text
// "QelGenRandom(): no random bytes available" when it fails.
bool QelGenRandom(void* buf, int32_t len);
