#pragma once
// LongInt2: an unsigned integer of a size fixed at construction (a few bytes
// to some hundreds), little-endian, worked on as 16-bit digits. Guard bytes
// on both sides of the value catch writes outside it; the storage is wiped
// before it is freed, since the numbers carry private keys. Failures are
// thrown as constant texts.

#include <cstdint>
#include <string>

class LongInt2 {
public:
    explicit LongInt2(int32_t size);
    LongInt2(const void* bytes, int32_t size);
    LongInt2(const LongInt2& other); // same size and value
    ~LongInt2();

    // Copies len bytes into the low end, zeroing the rest; null copies
    // nothing; -65536 means the whole size; longer lengths are cut.
    void SetBytes(const void* bytes, int32_t len);
    void Assign(const LongInt2& other);         // size bytes, cut to this size, unchecked
    LongInt2& operator=(const LongInt2& other); // throws when the value does not fit

    int32_t GetSize() const { return m_Size; }
    int32_t GetByteLength() const;
    int32_t GetBitLength() const;
    const uint8_t* GetData() const { return m_pData; }
    uint8_t* GetData() { return m_pData; }
    // Big-endian hexadecimal text; answers the bytes set, or -1 (unchanged).
    int32_t FromHex(const char* text);

    bool operator==(const LongInt2& other) const;
    bool operator!=(const LongInt2& other) const { return !(*this == other); }
    int32_t CompareTo(const LongInt2& other) const;
    bool IsZero() const { return GetByteLength() == 0; }

    LongInt2& operator+=(const LongInt2& addend);
    LongInt2& operator-=(const LongInt2& subtrahend);
    LongInt2& operator>>=(int32_t bits);
    LongInt2& operator<<=(int32_t bits);
    void Multiply(const LongInt2& a, const LongInt2& b);
    void CalcRest(const LongInt2& a, const LongInt2& divisor);
    void Divide(const LongInt2& a, const LongInt2& divisor, LongInt2* remainder);
    // 0 done, 1 modulus shorter than a, 2 no inverse.
    int ModInverse(const LongInt2& a, const LongInt2& modulus);

    // RSA in the system's block format; see Rsa.cpp for the layout.
    int32_t RsaEncrypt(const LongInt2& exponent, const void* data, int32_t len, LongInt2& out,
                       uint32_t value) const;
    int32_t RsaDecrypt(const LongInt2& exponent, const void* data, int32_t len, LongInt2& out,
                       uint8_t* valueOut) const;

    // Replaces the number by a zero of a new size (the old storage wiped).
    void Reinit(int32_t size);

private:
    void Init(int32_t size);
    void Free();
    void ClearHighGuard();
    uint32_t Digit(int32_t i) const;
    void SetDigit(int32_t i, uint32_t v);
    // Long division; quotient and remainder into raw byte arrays.
    static void DivideBytes(const LongInt2& a, const LongInt2& divisor, uint8_t* quotient, uint8_t* rest);

    uint8_t* m_pData;
    int32_t m_Size;
    int32_t m_Digits;
    int32_t m_Capacity;
};

// Where the destructor reports damaged guards: <program folder>/logs/LongInt2.txt.
std::string LongInt2ReportPath();
