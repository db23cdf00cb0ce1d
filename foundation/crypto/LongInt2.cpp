#include "foundation/crypto/LongInt2.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "foundation/crypto/Wipe.h"
#include "platform/Paths.h"

namespace {

const int32_t kWholeSize = -65536;

int32_t SignificantLength(const uint8_t* p, int32_t n) {
    while (n > 0 && p[n - 1] == 0)
        n--;
    return n;
}

void ReportDamage(bool over, bool under) {
    char line[128];
    snprintf(line, sizeof line, "LongInt2::~LongInt2():%s%s\n", over ? " overflow detected" : "",
             under ? " underflow detected" : "");
    fputs(line, stdout);
    fflush(stdout);
    std::string path = LongInt2ReportPath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (FILE* f = fopen(path.c_str(), "a")) {
        fputs(line, f);
        fclose(f);
    }
}

} // namespace

std::string LongInt2ReportPath() {
    return PlatformProgramFolder() + "/logs/LongInt2.txt";
}

LongInt2::LongInt2(int32_t size) {
    Init(size);
}

LongInt2::LongInt2(const void* bytes, int32_t size) {
    Init(size);
    SetBytes(bytes, size);
}

LongInt2::LongInt2(const LongInt2& other) {
    Init(other.m_Size);
    memcpy(m_pData, other.m_pData, size_t(m_Size));
}

LongInt2::~LongInt2() {
    Free();
}

void LongInt2::Init(int32_t size) {
    if (size < 0)
        size = 0;
    m_Size = size;
    m_Digits = (size + 1) / 2;
    m_Capacity = 2 * m_Digits + 8;
    uint8_t* block = new (std::nothrow) uint8_t[size_t(m_Capacity) + 4]();
    if (!block)
        throw "TL_NEW[] returns NULL in void LongInt2::Init(int Size)";
    m_pData = block + 4;
}

void LongInt2::Free() {
    bool over = false, under = false;
    for (int32_t i = m_Size; i < m_Capacity; i++)
        over |= m_pData[i] != 0;
    for (int i = -4; i < 0; i++)
        under |= m_pData[i] != 0;
    if (over || under)
        ReportDamage(over, under);
    QelWipe(m_pData - 4, size_t(m_Capacity) + 4);
    delete[](m_pData - 4);
    m_pData = nullptr;
}

void LongInt2::Reinit(int32_t size) {
    uint8_t* old = m_pData;
    int32_t oldSize = m_Size, oldDigits = m_Digits, oldCapacity = m_Capacity;
    try {
        Init(size);
    } catch (...) {
        m_pData = old;
        m_Size = oldSize;
        m_Digits = oldDigits;
        m_Capacity = oldCapacity;
        throw;
    }
    uint8_t* fresh = m_pData;
    int32_t newSize = m_Size, newDigits = m_Digits, newCapacity = m_Capacity;
    m_pData = old;
    m_Size = oldSize;
    m_Digits = oldDigits;
    m_Capacity = oldCapacity;
    Free();
    m_pData = fresh;
    m_Size = newSize;
    m_Digits = newDigits;
    m_Capacity = newCapacity;
}

void LongInt2::ClearHighGuard() {
    memset(m_pData + m_Size, 0, size_t(m_Capacity - m_Size));
}

uint32_t LongInt2::Digit(int32_t i) const {
    return uint32_t(m_pData[2 * i]) | uint32_t(m_pData[2 * i + 1]) << 8;
}

void LongInt2::SetDigit(int32_t i, uint32_t v) {
    m_pData[2 * i] = uint8_t(v);
    m_pData[2 * i + 1] = uint8_t(v >> 8);
}

void LongInt2::SetBytes(const void* bytes, int32_t len) {
    if (len == kWholeSize || len > m_Size)
        len = m_Size;
    if (!bytes || len < 0)
        len = 0;
    if (len)
        memmove(m_pData, bytes, size_t(len));
    memset(m_pData + len, 0, size_t(m_Size - len));
}

void LongInt2::Assign(const LongInt2& other) {
    if (&other != this)
        SetBytes(other.m_pData, other.m_Size < m_Size ? other.m_Size : m_Size);
}

LongInt2& LongInt2::operator=(const LongInt2& other) {
    int32_t n = other.GetByteLength();
    if (n > m_Size)
        throw "LongInt2 & LongInt2::operator = (const LongInt2 &Second)";
    if (&other != this)
        SetBytes(other.m_pData, n);
    return *this;
}

int32_t LongInt2::GetByteLength() const {
    return SignificantLength(m_pData, m_Size);
}

int32_t LongInt2::GetBitLength() const {
    int32_t n = GetByteLength();
    if (n == 0)
        return 0;
    int bits = 8;
    while (!(m_pData[n - 1] & (1u << (bits - 1))))
        bits--;
    return 8 * (n - 1) + bits;
}

int32_t LongInt2::FromHex(const char* text) {
    size_t len = text ? strlen(text) : 0;
    if (len > 2 * size_t(m_Size) || len % 2)
        return -1;
    for (size_t i = 0; i < len; i++)
        if (!isxdigit(static_cast<unsigned char>(text[i])))
            return -1;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    int32_t n = int32_t(len / 2);
    memset(m_pData, 0, size_t(m_Size));
    for (int32_t i = 0; i < n; i++) {
        const char* p = text + len - 2 * (i + 1);
        m_pData[i] = uint8_t(nibble(p[0]) << 4 | nibble(p[1]));
    }
    return n;
}

bool LongInt2::operator==(const LongInt2& other) const {
    int32_t n = GetByteLength();
    return n == other.GetByteLength() && memcmp(m_pData, other.m_pData, size_t(n)) == 0;
}

int32_t LongInt2::CompareTo(const LongInt2& other) const {
    int32_t da = (GetByteLength() + 1) / 2, db = (other.GetByteLength() + 1) / 2;
    if (da != db)
        return 2 * (da - db);
    for (int32_t i = da - 1; i >= 0; i--)
        if (Digit(i) != other.Digit(i))
            return int32_t(Digit(i)) - int32_t(other.Digit(i));
    return 0;
}

LongInt2& LongInt2::operator+=(const LongInt2& addend) {
    int32_t ad = (addend.GetByteLength() + 1) / 2;
    if (ad > m_Digits)
        throw "Size2 > Size1 in LongInt2 & LongInt2::operator += (const LongInt2 &Second)";
    uint32_t carry = 0;
    int32_t i = 0;
    for (; i < ad; i++) {
        uint32_t s = Digit(i) + addend.Digit(i) + carry;
        SetDigit(i, s);
        carry = s >> 16;
    }
    for (; carry && i < m_Digits; i++) {
        uint32_t s = Digit(i) + carry;
        SetDigit(i, s);
        carry = s >> 16;
    }
    if (carry || m_pData[m_Size] || m_pData[m_Size + 1]) {
        ClearHighGuard();
        throw "Overflow in LongInt2 & LongInt2::operator += (const LongInt2 &Second)";
    }
    return *this;
}

LongInt2& LongInt2::operator-=(const LongInt2& subtrahend) {
    int32_t sd = (subtrahend.GetByteLength() + 1) / 2;
    if (sd > m_Digits)
        throw "(Size2 > Size1) in LongInt2 & LongInt2::operator -= (const LongInt2 &Second)";
    uint32_t borrow = 0;
    int32_t i = 0;
    for (; i < sd; i++) {
        uint32_t d = Digit(i) - subtrahend.Digit(i) - borrow;
        SetDigit(i, d);
        borrow = (d >> 16) & 1;
    }
    for (; borrow && i < m_Digits; i++) {
        uint32_t d = Digit(i) - borrow;
        SetDigit(i, d);
        borrow = (d >> 16) & 1;
    }
    if (borrow) {
        // The wrapped difference must not spill into the guard of an odd size.
        ClearHighGuard();
        throw "Underflow in LongInt2 & LongInt2::operator -= (const LongInt2 &Second)";
    }
    return *this;
}

LongInt2& LongInt2::operator>>=(int32_t x) {
    if (x < 0)
        return *this <<= (x == INT_MIN ? INT_MAX : -x);
    if (int64_t(x) >= 8 * int64_t(m_Size)) {
        memset(m_pData, 0, size_t(m_Size));
        return *this;
    }
    int32_t by = x / 8, s = x % 8;
    if (by) {
        memmove(m_pData, m_pData + by, size_t(m_Size - by));
        memset(m_pData + m_Size - by, 0, size_t(by));
    }
    if (s) {
        for (int32_t i = 0; i < m_Size; i++) {
            uint8_t above = i + 1 < m_Size ? m_pData[i + 1] : 0;
            m_pData[i] = uint8_t(m_pData[i] >> s | above << (8 - s));
        }
    }
    return *this;
}

LongInt2& LongInt2::operator<<=(int32_t x) {
    if (x < 0)
        return *this >>= (x == INT_MIN ? INT_MAX : -x);
    int32_t by = x / 8, s = x % 8;
    if (by) {
        int32_t top = by < m_Size ? by : m_Size;
        for (int32_t i = m_Size - top; i < m_Size; i++)
            if (m_pData[i])
                throw "Overflow (1) in LongInt2::operator <<= (int x)";
    }
    if (int64_t(x) >= 8 * int64_t(m_Size)) {
        memset(m_pData, 0, size_t(m_Size));
        return *this;
    }
    if (by) {
        memmove(m_pData + by, m_pData, size_t(m_Size - by));
        memset(m_pData, 0, size_t(by));
    }
    if (s) {
        // Bits that leave the top byte are dropped.
        for (int32_t i = m_Size - 1; i >= by; i--) {
            uint8_t below = i > by ? m_pData[i - 1] : 0;
            m_pData[i] = uint8_t(m_pData[i] << s | below >> (8 - s));
        }
    }
    return *this;
}

void LongInt2::Multiply(const LongInt2& a, const LongInt2& b) {
    int32_t la = a.GetByteLength(), lb = b.GetByteLength();
    if (la == 0 || lb == 0) {
        memset(m_pData, 0, size_t(m_Size));
        return;
    }
    LongInt2 product(la + lb + 4);
    int32_t da = (la + 1) / 2, db = (lb + 1) / 2;
    if (&a == &b) {
        // Squaring: each cross product once, doubled, then the squares.
        for (int32_t i = 0; i < da; i++) {
            uint32_t ai = a.Digit(i), carry = 0;
            int32_t j = i + 1;
            for (; j < da; j++) {
                uint32_t t = product.Digit(i + j) + ai * a.Digit(j) + carry;
                product.SetDigit(i + j, t);
                carry = t >> 16;
            }
            product.SetDigit(i + j, carry);
        }
        product <<= 1;
        uint32_t carry = 0;
        for (int32_t i = 0; i < da; i++) {
            uint32_t sq = a.Digit(i) * a.Digit(i);
            uint32_t lo = product.Digit(2 * i) + (sq & 0xFFFF) + carry;
            product.SetDigit(2 * i, lo);
            uint32_t hi = product.Digit(2 * i + 1) + (sq >> 16) + (lo >> 16);
            product.SetDigit(2 * i + 1, hi);
            carry = hi >> 16;
        }
    } else {
        for (int32_t i = 0; i < da; i++) {
            uint32_t ai = a.Digit(i), carry = 0;
            for (int32_t j = 0; j < db; j++) {
                uint32_t t = product.Digit(i + j) + ai * b.Digit(j) + carry;
                product.SetDigit(i + j, t);
                carry = t >> 16;
            }
            product.SetDigit(i + db, carry);
        }
    }
    int32_t n = product.GetByteLength();
    if (n > m_Size)
        throw "Not enough size for multiplication result size";
    SetBytes(product.m_pData, n);
}

void LongInt2::DivideBytes(const LongInt2& a, const LongInt2& divisor, uint8_t* quotient, uint8_t* rest) {
    int32_t c = divisor.GetByteLength(), la = a.GetByteLength();
    const uint8_t* d = divisor.m_pData;
    LongInt2 w((la > c ? la : c) + 2);
    memcpy(w.m_pData, a.m_pData, size_t(la));
    uint8_t* wb = w.m_pData; // wb[-1] is the low guard, which reads 0
    uint32_t den = uint32_t(d[c - 1]) << 8 | (c >= 2 ? d[c - 2] : 0);
    for (int32_t j = la - c; j >= 0; j--) {
        uint32_t num = uint32_t(wb[j + c]) << 16 | uint32_t(wb[j + c - 1]) << 8 | wb[j + c - 2];
        uint32_t q = num / den;
        if (q > 255)
            q = 255;
        uint32_t pc = 0, borrow = 0;
        for (int32_t i = 0; i <= c; i++) {
            uint32_t p = q * (i < c ? d[i] : 0) + pc;
            pc = p >> 8;
            int32_t t = int32_t(wb[j + i]) - int32_t(p & 255) - int32_t(borrow);
            borrow = t < 0;
            wb[j + i] = uint8_t(t);
        }
        // The estimate is at most one too large while the divisor's top byte
        // is nonzero; add back until the partial remainder is not negative.
        while (borrow) {
            uint32_t carry = 0;
            for (int32_t i = 0; i <= c; i++) {
                uint32_t s = wb[j + i] + (i < c ? d[i] : 0) + carry;
                wb[j + i] = uint8_t(s);
                carry = s >> 8;
            }
            borrow = !carry;
            q--;
        }
        if (quotient)
            quotient[j] = uint8_t(q);
    }
    memcpy(rest, wb, size_t(c));
}

void LongInt2::CalcRest(const LongInt2& a, const LongInt2& divisor) {
    int32_t c = divisor.GetByteLength();
    if (c == 0)
        throw "LongInt2::CalcRest() - Divider==0";
    if (m_Size < c)
        throw "LongInt2::CalcRest() - ThisSize < RealDividerSize";
    LongInt2 rest(c);
    DivideBytes(a, divisor, nullptr, rest.m_pData);
    SetBytes(rest.m_pData, c);
}

void LongInt2::Divide(const LongInt2& a, const LongInt2& divisor, LongInt2* remainder) {
    int32_t c = divisor.GetByteLength();
    if (c == 0)
        throw "LongInt2::Divide() - Divider==0";
    if (m_Size < c)
        throw "LongInt2::Divide() - ThisSize < RealDividerSize";
    int32_t la = a.GetByteLength();
    LongInt2 quotient(la + 1), rest(c);
    DivideBytes(a, divisor, quotient.m_pData, rest.m_pData);
    SetBytes(quotient.m_pData, la + 1);
    if (remainder)
        remainder->SetBytes(rest.m_pData, c);
}

int LongInt2::ModInverse(const LongInt2& a, const LongInt2& modulus) {
    int32_t ms = modulus.GetByteLength();
    if (ms < a.GetByteLength())
        return 1;
    if (a.IsZero())
        return 2;
    int32_t size = modulus.GetSize();
    LongInt2 r0(size), r1(size), t0(size), t1(size), q(size), r(size), t(size), one(size);
    one.m_pData[0] = 1;
    if (a == one && ms > 0 && !(modulus == one)) {
        *this = one; // 1 is its own inverse; the loop below would see r = 0 at once
        return 0;
    }
    r0 = modulus;
    r1 = a;
    t1 = one;
    for (int step = 1;; step++) {
        q.Divide(r0, r1, &r);
        t.Multiply(t1, q);
        t += t0;
        if (r == one) {
            if (step % 2) {
                LongInt2 inv(modulus);
                inv -= t;
                *this = inv;
            } else {
                *this = t;
            }
            return 0;
        }
        if (r.IsZero())
            return 2;
        r0 = r1;
        r1 = r;
        t0 = t1;
        t1 = t;
    }
}
