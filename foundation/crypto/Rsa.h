#pragma once
// The public-key side: random numbers and probable primes in a LongInt2,
// and key fingerprints. LongInt2::RsaEncrypt and LongInt2::RsaDecrypt (in
// Rsa.cpp) carry byte buffers through RSA in the system's block format.

#include <cstdint>

#include "foundation/crypto/LongInt2.h"

class CQelString;

// Progress of the prime search; false cancels it.
using PrimeProgressFn = bool (*)(int32_t attempt, int32_t round, int32_t lastRound, void* context);

// Fills the low n bytes (0: the whole size) with random bytes, the rest zero.
void GenRnd(LongInt2& number, int32_t n);
// A probable prime of exactly 8 * n bits (0: the whole size); 1, or -1 when cancelled.
int GenPrime(LongInt2& number, int32_t n, PrimeProgressFn progress, void* context);
// 1 probable prime, 0 composite, -1 cancelled. The number must be odd.
int IsProbablePrime(const LongInt2& number, int32_t attempt, PrimeProgressFn progress, void* context);

// Eight groups of four upper-case hexadecimal digits joined by ":".
CQelString RsaKeyFingerprint(const LongInt2& n, const LongInt2& e);
