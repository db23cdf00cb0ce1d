#include "foundation/crypto/Rsa.h"

#include <cstring>
#include <limits>

#include "foundation/crypto/Bytes.h"
#include "foundation/crypto/CryptRandom.h"
#include "foundation/crypto/MyExponent5.h"

// RSA block of k bytes (k = the modulus's length, at least 16), little-endian:
//   0 .. k-13   data (first block); later blocks carry data up to k-9
//   k-12..k-9   first block: total data length, 32-bit
//   k-8 .. k-5  the caller's 32-bit value
//   k-4         block index, low 8 bits
//   k-3, k-2    random
//   k-1         zero, which keeps the block below the modulus
// Data bytes a block does not use are random too: with only the index, the
// value and two random bytes unknown, a guessed block could be confirmed
// with the public key. The decoder ignores them.

namespace {

// The exponent is read as a number of k bytes.
LongInt2 ExponentOf(const LongInt2& e, int32_t k) {
    LongInt2 x(k);
    x.SetBytes(e.GetData(), e.GetSize() < k ? e.GetSize() : k);
    return x;
}

} // namespace

int32_t LongInt2::RsaEncrypt(const LongInt2& exponent, const void* data, int32_t len, LongInt2& out,
                             uint32_t value) const {
    int32_t k = GetByteLength();
    if (k < 16 || len < 0)
        return -1;
    int64_t blocks = len == 0 ? 1 : (int64_t(len) + k - 5) / (k - 8);
    if (blocks * k > std::numeric_limits<int32_t>::max())
        return -2;
    try {
        CMyExponent5 engine(m_pData, k);
        LongInt2 e = ExponentOf(exponent, k), block(k), cipher(static_cast<int32_t>(blocks * k));
        const uint8_t* src = static_cast<const uint8_t*>(data);
        int64_t left = len;
        for (int32_t i = 0; i < blocks; i++) {
            uint8_t* b = block.GetData();
            QelGenRandom(b, k);
            int64_t room = i == 0 ? k - 12 : k - 8;
            int64_t take = left < room ? left : room;
            if (take)
                memcpy(b, src, size_t(take));
            src += take;
            left -= take;
            if (i == 0)
                QelStore32(b + k - 12, uint32_t(len));
            QelStore32(b + k - 8, value);
            b[k - 4] = uint8_t(i);
            b[k - 1] = 0;
            if (!engine.Power(b, e.GetData(), cipher.GetData() + int64_t(k) * i))
                return -10;
        }
        out.Reinit(cipher.GetSize());
        out.Assign(cipher);
        return cipher.GetSize();
    } catch (...) {
        return -10;
    }
}

int32_t LongInt2::RsaDecrypt(const LongInt2& exponent, const void* data, int32_t len, LongInt2& out,
                             uint8_t* valueOut) const {
    int32_t k = GetByteLength();
    if (k < 16 || len <= 0 || len % k)
        return -1;
    int32_t blocks = len / k;
    int64_t minLen = blocks == 1 ? 0 : (k - 12) + int64_t(blocks - 2) * (k - 8) + 1;
    int64_t maxLen = (k - 12) + int64_t(blocks - 1) * (k - 8);
    try {
        CMyExponent5 engine(m_pData, k);
        LongInt2 e = ExponentOf(exponent, k), block(k), plain(static_cast<int32_t>(maxLen));
        const uint8_t* src = static_cast<const uint8_t*>(data);
        uint32_t total = 0, value = 0;
        for (int32_t i = 0; i < blocks; i++) {
            uint8_t* b = block.GetData();
            if (!engine.Power(src + int64_t(k) * i, e.GetData(), b))
                return -10;
            if (b[k - 4] != uint8_t(i))
                return -2;
            int64_t offset = 0, take;
            if (i == 0) {
                total = QelLoad32(b + k - 12);
                if (total < minLen || total > maxLen)
                    return -3;
                value = QelLoad32(b + k - 8);
                take = total < uint32_t(k - 12) ? total : k - 12;
            } else {
                if (QelLoad32(b + k - 8) != value)
                    return -4;
                offset = (k - 12) + int64_t(i - 1) * (k - 8);
                take = int64_t(total) - offset < k - 8 ? int64_t(total) - offset : k - 8;
            }
            if (take > 0)
                memcpy(plain.GetData() + offset, b, size_t(take));
        }
        out.Reinit(plain.GetSize());
        out.Assign(plain);
        if (valueOut) {
            memset(valueOut, 0, 8);
            QelStore32(valueOut, value);
        }
        return int32_t(total);
    } catch (...) {
        return -10;
    }
}

void GenRnd(LongInt2& number, int32_t n) {
    if (n == 0)
        n = number.GetSize();
    if (n > number.GetSize())
        throw "GenRnd(): R > p.GetSize()";
    number.SetBytes(nullptr, 0);
    QelGenRandom(number.GetData(), n);
}

int GenPrime(LongInt2& number, int32_t n, PrimeProgressFn progress, void* context) {
    if (n == 0)
        n = number.GetSize();
    if (n > number.GetSize())
        throw "GenPrime(): R > p.GetSize()";
    for (int32_t attempt = 1;; attempt++) {
        number.SetBytes(nullptr, 0);
        QelGenRandom(number.GetData(), n);
        number.GetData()[0] |= 1;
        number.GetData()[n - 1] |= 0x80;
        int result = IsProbablePrime(number, attempt, progress, context);
        if (result != 0)
            return result;
    }
}

int IsProbablePrime(const LongInt2& number, int32_t attempt, PrimeProgressFn progress, void* context) {
    int32_t s = number.GetSize();
    LongInt2 one(s > 0 ? s : 1);
    one.GetData()[0] = 1;
    if (number.IsZero() || number == one)
        return 0;
    LongInt2 nm1(number), two(1), h(s);
    two.GetData()[0] = 2;
    nm1 -= one;
    h.Divide(nm1, two, nullptr);
    CMyExponent5 engine(number);
    LongInt2 a(s), x(s);
    int32_t rounds = 8 * s + 5;
    bool sawMinusOne = false;
    for (int32_t round = 0; round < rounds; round++) {
        do {
            GenRnd(a, s);
            a.CalcRest(a, number);
        } while (a.IsZero());
        engine.PowerMod(a, h, x);
        if (progress && !progress(attempt, round, rounds - 1, context))
            return -1;
        if (x == nm1)
            sawMinusOne = true;
        else if (!(x == one))
            return 0;
    }
    return sawMinusOne ? 1 : 0;
}
