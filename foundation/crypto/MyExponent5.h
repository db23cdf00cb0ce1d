#pragma once
// CMyExponent5: modular powers for one odd modulus P, by Montgomery
// reduction one byte at a time (a table of the multiples 1..255 of P) and a
// sliding window whose width is chosen per exponent by a cost model.

#include <cstdint>

#include "foundation/crypto/LongInt2.h"

class CMyExponent5 {
public:
    // Builds the engine on the little-endian modulus of len bytes; base,
    // exponent and result of Power have that length.
    CMyExponent5(const void* modulus, int32_t len);
    explicit CMyExponent5(const LongInt2& modulus);
    ~CMyExponent5();
    CMyExponent5(const CMyExponent5&) = delete;
    CMyExponent5& operator=(const CMyExponent5&) = delete;

    // Prepares every table; throws "CMyExponent5::Init() error: even number P".
    void Init(const LongInt2& modulus);
    bool Power(const void* base, const void* exponent, void* result);
    void PowerMod(const LongInt2& base, const LongInt2& exponent, LongInt2& result);
    // number (at least 2L + 4 bytes) = number * 256^-L mod P, in place.
    void Reduce(LongInt2& number);

    int32_t GetWindow() const { return m_Window; }
    int32_t GetReducedLength() const { return m_L; } // L: P's length rounded up to 4

private:
    void FreeTables();
    void ChooseWindow(const LongInt2& exponent);
    void MontMul(const uint8_t* a, const uint8_t* b, LongInt2& product, uint8_t* out);

    int32_t m_ByteLength = 0;
    int32_t m_PLength = 0;
    int32_t m_L = 0;
    int32_t m_L4 = 0;
    int32_t m_Window = 0, m_Cost = 0, m_Mults = 0, m_Squares = 0, m_Steps = 0;
    int64_t m_Reductions = 0;
    LongInt2* m_pP = nullptr;
    LongInt2* m_pTable[256] = {};
    uint8_t m_NPrime = 0;
    uint8_t m_Clear[256] = {};
    uint8_t m_TrailingZeros[256] = {};
    uint8_t m_OddPart[256] = {};
};
