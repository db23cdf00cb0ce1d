#include "foundation/crypto/MyExponent5.h"

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/crypto/Wipe.h"

static_assert(std::endian::native == std::endian::little, "numbers are read as little-endian words");

namespace {

uint32_t Word(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void PutWord(uint8_t* p, uint32_t v) {
    memcpy(p, &v, 4);
}

// out (2 * n32 words) = a * b, both n32 little-endian words.
void MulWords(const uint8_t* a, const uint8_t* b, int32_t n32, uint8_t* out) {
    memset(out, 0, size_t(8 * n32));
    for (int32_t i = 0; i < n32; i++) {
        uint64_t ai = Word(a + 4 * i), carry = 0;
        if (!ai)
            continue;
        uint8_t* row = out + 4 * i;
        for (int32_t j = 0; j < n32; j++) {
            uint64_t t = Word(row + 4 * j) + ai * Word(b + 4 * j) + carry;
            PutWord(row + 4 * j, uint32_t(t));
            carry = t >> 32;
        }
        PutWord(row + 4 * n32, uint32_t(carry));
    }
}

bool Bit(const LongInt2& n, int32_t i) {
    return (n.GetData()[i / 8] >> (i % 8)) & 1;
}

// The sliding-window scan of the exponent: calls window(odd value, squarings
// before, squarings after, first) and square() for every 0 bit between windows.
template <class WindowFn, class SquareFn>
void ScanExponent(const LongInt2& e, int32_t w, WindowFn window, SquareFn square) {
    bool first = true;
    for (int32_t i = e.GetBitLength() - 1; i >= 0;) {
        if (!Bit(e, i)) {
            square();
            i--;
            continue;
        }
        int32_t lo = i - w + 1 < 0 ? 0 : i - w + 1;
        while (!Bit(e, lo))
            lo++;
        uint32_t v = 0;
        for (int32_t b = i; b >= lo; b--)
            v = v << 1 | uint32_t(Bit(e, b));
        window(v, first ? 0 : i - lo + 1, first);
        first = false;
        i = lo - 1;
    }
}

} // namespace

CMyExponent5::CMyExponent5(const void* modulus, int32_t len) : m_ByteLength(len) {
    LongInt2 p(modulus, len);
    Init(p);
}

CMyExponent5::CMyExponent5(const LongInt2& modulus) : m_ByteLength(modulus.GetSize()) {
    Init(modulus);
}

CMyExponent5::~CMyExponent5() {
    FreeTables();
}

void CMyExponent5::FreeTables() {
    for (auto*& t : m_pTable) {
        delete t;
        t = nullptr;
    }
    delete m_pP;
    m_pP = nullptr;
}

void CMyExponent5::Init(const LongInt2& modulus) {
    if (!(modulus.GetData()[0] & 1) || modulus.GetSize() == 0)
        throw "CMyExponent5::Init() error: even number P";
    FreeTables();
    try {
        m_PLength = modulus.GetByteLength();
        m_L = (m_PLength + 3) / 4 * 4;
        m_L4 = m_L / 4;
        m_pP = new LongInt2(m_L);
        *m_pP = modulus;
        // P^-1 modulo 256 bit by bit, then n' = -P^-1 and the multiple of P
        // that clears each low byte t.
        uint8_t p0 = modulus.GetData()[0], inv = 1;
        for (int b = 1; b < 8; b++)
            if (uint8_t(inv * p0) & (1u << b))
                inv = uint8_t(inv + (1u << b));
        m_NPrime = uint8_t(-inv);
        for (int t = 0; t < 256; t++) {
            m_Clear[t] = uint8_t(m_NPrime * t);
            m_TrailingZeros[t] = t ? uint8_t(std::countr_zero(unsigned(t))) : 0;
            m_OddPart[t] = uint8_t(t >> m_TrailingZeros[t]);
        }
        for (int j = 0; j < 256; j++)
            m_pTable[j] = new LongInt2(m_L + 4);
        for (int j = 1; j < 256; j++) {
            m_pTable[j]->Assign(*m_pTable[j - 1]);
            *m_pTable[j] += *m_pP;
        }
        LongInt2 r2(2 * m_L + 1);
        r2.GetData()[2 * m_L] = 1;
        m_pTable[0]->CalcRest(r2, *m_pP);
    } catch (...) {
        FreeTables();
        throw;
    }
}

void CMyExponent5::Reduce(LongInt2& number) {
    uint8_t* d = number.GetData();
    int32_t size = number.GetSize();
    for (int32_t i = 0; i < m_L; i++) {
        uint8_t t = d[i];
        if (!t)
            continue;
        const uint8_t* m = m_pTable[m_Clear[t]]->GetData();
        uint64_t carry = 0;
        int32_t k = 0;
        for (; k + 8 <= m_L + 4; k += 8) {
            uint64_t x, y;
            memcpy(&x, d + i + k, 8);
            memcpy(&y, m + k, 8);
            uint64_t sum = x + y;
            uint64_t c1 = sum < x;
            uint64_t sum2 = sum + carry;
            carry = c1 | (sum2 < sum);
            memcpy(d + i + k, &sum2, 8);
        }
        if (k < m_L + 4) {
            uint64_t s = uint64_t(Word(d + i + k)) + Word(m + k) + carry;
            PutWord(d + i + k, uint32_t(s));
            carry = s >> 32;
            k += 4;
        }
        for (int32_t pos = i + k; carry && pos < size; pos++) {
            uint32_t s = d[pos] + uint32_t(carry);
            d[pos] = uint8_t(s);
            carry = s >> 8;
        }
    }
    // The low L bytes are now zero: dropping them divides by 256^L.
    memmove(d, d + m_L, size_t(size - m_L));
    memset(d + size - m_L, 0, size_t(m_L));
    m_Reductions++;
    if (number.CompareTo(*m_pP) >= 0)
        number -= *m_pP;
}

void CMyExponent5::MontMul(const uint8_t* a, const uint8_t* b, LongInt2& product, uint8_t* out) {
    MulWords(a, b, m_L4, product.GetData());
    memset(product.GetData() + 2 * m_L, 0, size_t(product.GetSize() - 2 * m_L));
    Reduce(product);
    memcpy(out, product.GetData(), size_t(m_L));
}

void CMyExponent5::ChooseWindow(const LongInt2& e) {
    m_Window = 1;
    m_Cost = -1;
    for (int32_t w = 1; w <= 7; w++) {
        int32_t mults = w == 1 ? 1 : 1 << (w - 1), squares = w == 1 ? 0 : 1;
        ScanExponent(
            e, w,
            [&](uint32_t v, int32_t before, bool first) {
                int32_t j = std::countr_zero(v);
                if (!first) {
                    squares += before - j;
                    mults++;
                }
                squares += j;
            },
            [&] { squares++; });
        int32_t cost = int32_t(mults * 1.07781562 + squares);
        if (m_Cost < 0 || cost < m_Cost) {
            m_Cost = cost;
            m_Window = w;
            m_Mults = mults;
            m_Squares = squares;
        }
    }
    m_Steps = m_Mults + m_Squares + 1;
}

void CMyExponent5::PowerMod(const LongInt2& base, const LongInt2& exponent, LongInt2& result) {
    if (!m_pP || m_pP->IsZero())
        throw "div by 0";
    LongInt2 one(1);
    one.GetData()[0] = 1;
    // Everything is 0 modulo 1; otherwise x^0 is 1 for every x, 0 included,
    // so the exponent is looked at before the base.
    if (*m_pP == one) {
        result.SetBytes(nullptr, 0);
        return;
    }
    if (exponent.IsZero()) {
        result = one;
        return;
    }
    if (base.IsZero()) {
        result.SetBytes(nullptr, 0);
        return;
    }
    ChooseWindow(exponent);
    int32_t L = m_L, w = m_Window;
    LongInt2 product(2 * L + 4), b(L);
    if (base.GetByteLength() > L || base.CompareTo(*m_pP) >= 0)
        b.CalcRest(base, *m_pP);
    else
        b = base;
    // The odd powers g, g^3, ..., g^(2^w - 1) of the base in Montgomery form.
    int32_t count = 1 << (w - 1);
    LongInt2 powers(L * count), g2(L), acc(L);
    uint8_t* pw = powers.GetData();
    MontMul(b.GetData(), m_pTable[0]->GetData(), product, pw);
    if (w > 1) {
        MontMul(pw, pw, product, g2.GetData());
        for (int32_t k = 1; k < count; k++)
            MontMul(pw + L * (k - 1), g2.GetData(), product, pw + L * k);
    }
    uint8_t* a = acc.GetData();
    auto square = [&] { MontMul(a, a, product, a); };
    ScanExponent(
        exponent, w,
        [&](uint32_t v, int32_t before, bool first) {
            const uint8_t* gv = pw + L * ((v - 1) / 2);
            if (first) {
                memcpy(a, gv, size_t(L));
                return;
            }
            for (int32_t s = 0; s < before; s++)
                square();
            MontMul(a, gv, product, a);
        },
        square);
    // Leave Montgomery form.
    memcpy(product.GetData(), a, size_t(L));
    memset(product.GetData() + L, 0, size_t(product.GetSize() - L));
    Reduce(product);
    result = product;
}

bool CMyExponent5::Power(const void* base, const void* exponent, void* result) {
    try {
        LongInt2 b(base, m_ByteLength), e(exponent, m_ByteLength), r(m_ByteLength > m_L ? m_ByteLength : m_L);
        PowerMod(b, e, r);
        memcpy(result, r.GetData(), size_t(m_ByteLength));
        return true;
    } catch (const char*) {
        return false;
    }
}
