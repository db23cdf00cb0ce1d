#include "foundation/crypto/Rsa.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/bn.h>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/crypto/CryptRandom.h"
#include "foundation/crypto/MyExponent5.h"

namespace {

struct RsaKey {
    explicit RsaKey(int32_t bytes) : n(bytes), e(bytes), d(bytes) {}
    LongInt2 n, e, d;
};

// A key as the VPN makes one: two primes of half the size, e = 65537 and
// d = e^-1 modulo (p - 1)(q - 1).
std::unique_ptr<RsaKey> MakeKey(int32_t bytes) {
    auto key = std::make_unique<RsaKey>(bytes);
    LongInt2 one(1), p(bytes / 2), q(bytes / 2), phi(bytes);
    one.GetData()[0] = 1;
    key->e.FromHex("010001");
    for (;;) {
        EXPECT_EQ(GenPrime(p, 0, nullptr, nullptr), 1);
        EXPECT_EQ(GenPrime(q, 0, nullptr, nullptr), 1);
        if (p == q)
            continue;
        key->n.Multiply(p, q);
        p -= one;
        q -= one;
        phi.Multiply(p, q);
        if (key->d.ModInverse(key->e, phi) == 0)
            return key;
    }
}

const RsaKey& Key512() {
    static std::unique_ptr<RsaKey> key = MakeKey(64);
    return *key;
}

std::vector<uint8_t> Data(size_t n) {
    std::vector<uint8_t> v(n);
    v.reserve(1); // a real pointer even for no data
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(i * 13 + 1);
    return v;
}

// base^e mod m by OpenSSL, as a little-endian byte string of len bytes.
std::vector<uint8_t> BnPower(const uint8_t* base, int32_t len, const LongInt2& e, const LongInt2& m) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* b = BN_lebin2bn(base, len, nullptr);
    BIGNUM* x = BN_lebin2bn(e.GetData(), e.GetSize(), nullptr);
    BIGNUM* p = BN_lebin2bn(m.GetData(), m.GetSize(), nullptr);
    BIGNUM* r = BN_new();
    EXPECT_EQ(BN_mod_exp(r, b, x, p, ctx), 1);
    std::vector<uint8_t> out(static_cast<size_t>(len));
    EXPECT_EQ(BN_bn2lebinpad(r, out.data(), len), len);
    BN_free(b);
    BN_free(x);
    BN_free(p);
    BN_free(r);
    BN_CTX_free(ctx);
    return out;
}

// Plain square-and-multiply with LongInt2 arithmetic.
void SlowPower(const LongInt2& base, const LongInt2& e, const LongInt2& m, LongInt2& out) {
    int32_t size = 2 * m.GetSize() + 4;
    LongInt2 acc(size), b(size), t(size);
    acc.GetData()[0] = 1;
    b.CalcRest(base, m);
    for (int32_t i = e.GetBitLength() - 1; i >= 0; i--) {
        t.Multiply(acc, acc);
        acc.CalcRest(t, m);
        if ((e.GetData()[i / 8] >> (i % 8)) & 1) {
            t.Multiply(acc, b);
            acc.CalcRest(t, m);
        }
    }
    out = acc;
}

} // namespace

TEST(MyExponent5Test, AgreesWithSquareAndMultiplyForEveryWindow) {
    std::set<int32_t> windows;
    for (int32_t mlen : {1, 3, 4, 5, 16, 33, 64}) {
        for (int32_t elen : {1, 2, 8, 32, 64}) {
            SCOPED_TRACE("modulus " + std::to_string(mlen) + " exponent " + std::to_string(elen));
            LongInt2 m(mlen), base(mlen), e(elen), fast(mlen), slow(mlen);
            GenRnd(m, 0);
            m.GetData()[0] |= 1;
            m.GetData()[mlen - 1] |= 0x80;
            GenRnd(base, 0);
            GenRnd(e, 0);
            e.GetData()[elen - 1] |= 0x80;
            CMyExponent5 engine(m);
            engine.PowerMod(base, e, fast);
            windows.insert(engine.GetWindow());
            SlowPower(base, e, m, slow);
            EXPECT_TRUE(fast == slow);
        }
    }
    EXPECT_GE(windows.size(), 3u) << "exponent lengths should pick several widths";
}

TEST(MyExponent5Test, SpecialValues) {
    LongInt2 even(4), one(4), m(4), x(4), zero(4), r(4);
    even.FromHex("0100");
    try {
        CMyExponent5 bad(even);
        ADD_FAILURE();
    } catch (const char* text) {
        EXPECT_STREQ(text, "CMyExponent5::Init() error: even number P");
    }
    one.FromHex("01");
    m.FromHex("00fffff1");
    x.FromHex("1234");
    CMyExponent5 unit(one);
    unit.PowerMod(x, x, r);
    EXPECT_TRUE(r.IsZero());
    CMyExponent5 engine(m);
    engine.PowerMod(x, zero, r);
    EXPECT_TRUE(r == one);
    engine.PowerMod(zero, x, r);
    EXPECT_TRUE(r.IsZero());
    // Power on raw bytes of the construction length.
    uint8_t base[4] = {2, 0, 0, 0}, exp[4] = {10, 0, 0, 0}, out[4];
    CMyExponent5 raw(m.GetData(), 4);
    ASSERT_TRUE(raw.Power(base, exp, out));
    EXPECT_EQ(out[0] | out[1] << 8, 1024);
}

// Zero bases and exponents against OpenSSL: x^0 is 1 (0^0 included) for
// every modulus above 1, everything is 0 modulo 1, and a base that is a
// multiple of the modulus gives 0 for a positive exponent.
TEST(MyExponent5Test, ZeroBasesAndExponentsAgreeWithOpenSsl) {
    struct Case {
        const char* modulus;
        const char* base;
        const char* exponent;
    } cases[] = {
        {"00fffff1", "00", "00"},
        {"00fffff1", "1234", "00"},
        {"00fffff1", "00", "05"},
        {"00fffff1", "00fffff1", "00"},
        {"00fffff1", "00fffff1", "03"},
        {"00fffff1", "01", "00"},
        {"01", "00", "00"},
        {"01", "1234", "00"},
        {"01", "1234", "1234"},
        {"03", "00", "00"},
        {"03", "06", "02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.modulus) + " " + c.base + " " + c.exponent);
        LongInt2 m(4), base(4), e(4), r(4);
        m.FromHex(c.modulus);
        base.FromHex(c.base);
        e.FromHex(c.exponent);
        CMyExponent5 engine(m);
        engine.PowerMod(base, e, r);
        std::vector<uint8_t> got(r.GetData(), r.GetData() + r.GetSize());
        got.resize(4, 0);
        EXPECT_EQ(got, BnPower(base.GetData(), 4, e, m));
    }
}

TEST(PrimeTest, GenPrimeAndIsProbablePrime) {
    LongInt2 p(8);
    ASSERT_EQ(GenPrime(p, 4, nullptr, nullptr), 1);
    const uint8_t* b = p.GetData();
    EXPECT_EQ(b[0] & 1, 1);
    EXPECT_EQ(b[3] & 0x80, 0x80);
    for (int i = 4; i < 8; i++)
        EXPECT_EQ(b[i], 0);
    uint64_t v = 0;
    memcpy(&v, b, 8);
    for (uint64_t f = 3; f * f <= v; f += 2)
        ASSERT_NE(v % f, 0u) << v << " divisible by " << f;

    struct {
        const char* hex;
        int expect;
    } cases[] = {{"00", 0}, {"01", 0}, {"010001", 1}, {"fffffffb", 1}, {"010005", 0}, {"0100040003", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        LongInt2 n(4 + 1);
        n.FromHex(c.hex);
        EXPECT_EQ(IsProbablePrime(n, 1, nullptr, nullptr), c.expect);
    }
    // A callback that refuses cancels the search.
    struct Seen {
        int32_t calls = 0, last = 0;
    } seen;
    auto cancel = [](int32_t attempt, int32_t round, int32_t last, void* ctx) {
        auto* s = static_cast<Seen*>(ctx);
        s->calls++;
        s->last = last;
        EXPECT_GE(attempt, 1);
        EXPECT_EQ(round, 0);
        return false;
    };
    EXPECT_EQ(GenPrime(p, 0, cancel, &seen), -1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.last, 8 * 8 + 4);
    EXPECT_THROW(GenPrime(p, 9, nullptr, nullptr), const char*);
    EXPECT_THROW(GenRnd(p, 9), const char*);
}

TEST(RsaTest, RoundTripsInBothDirectionsForEveryBlockCount) {
    const RsaKey& key = Key512();
    ASSERT_EQ(key.n.GetByteLength(), 64);
    struct {
        int32_t len, outLen;
    } cases[] = {{0, 64}, {1, 64}, {52, 64}, {53, 128}, {108, 128}, {109, 192}, {1000, 64 * 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<uint8_t> data = Data(size_t(c.len));
        LongInt2 cipher(1), plain(1);
        ASSERT_EQ(key.n.RsaEncrypt(key.e, data.data(), c.len, cipher, 0xA1B2C3D4), c.outLen);
        EXPECT_EQ(cipher.GetSize(), c.outLen);
        uint8_t value[8];
        memset(value, 0xEE, 8);
        ASSERT_EQ(key.n.RsaDecrypt(key.d, cipher.GetData(), c.outLen, plain, value), c.len);
        int32_t blocks = c.outLen / 64;
        EXPECT_EQ(plain.GetSize(), 52 + (blocks - 1) * 56);
        EXPECT_EQ(memcmp(plain.GetData(), data.data(), data.size()), 0);
        for (int32_t i = c.len; i < plain.GetSize(); i++)
            ASSERT_EQ(plain.GetData()[i], 0);
        const uint8_t expectValue[8] = {0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0, 0};
        EXPECT_EQ(memcmp(value, expectValue, 8), 0);
        // The private exponent may encipher and the public one decipher.
        ASSERT_EQ(key.n.RsaEncrypt(key.d, data.data(), c.len, cipher, 7), c.outLen);
        ASSERT_EQ(key.n.RsaDecrypt(key.e, cipher.GetData(), c.outLen, plain, nullptr), c.len);
        EXPECT_EQ(memcmp(plain.GetData(), data.data(), data.size()), 0);
    }
}

// Every block is a plain RSA power (checked with OpenSSL) of the block
// layout; the data bytes a block does not use are random, so two
// encryptions of the same short message share no block.
TEST(RsaTest, BlocksAreRsaPowersWithRandomFiller) {
    const RsaKey& key = Key512();
    std::vector<uint8_t> data = Data(60);
    LongInt2 c1(1), c2(1);
    ASSERT_EQ(key.n.RsaEncrypt(key.e, data.data(), 60, c1, 0x01020304), 128);
    ASSERT_EQ(key.n.RsaEncrypt(key.e, data.data(), 60, c2, 0x01020304), 128);
    EXPECT_NE(memcmp(c1.GetData(), c2.GetData(), 128), 0);
    std::vector<uint8_t> b0 = BnPower(c1.GetData(), 64, key.d, key.n);
    std::vector<uint8_t> b1 = BnPower(c1.GetData() + 64, 64, key.d, key.n);
    std::vector<uint8_t> b1Again = BnPower(c2.GetData() + 64, 64, key.d, key.n);
    EXPECT_EQ(memcmp(b0.data(), data.data(), 52), 0);
    EXPECT_EQ(b0[52] | b0[53] << 8, 60);
    EXPECT_EQ(b0[56] | b0[57] << 8 | b0[58] << 16 | b0[59] << 24, 0x01020304);
    EXPECT_EQ(b0[60], 0);
    EXPECT_EQ(b1[60], 1);
    EXPECT_EQ(b0[63], 0);
    EXPECT_EQ(memcmp(b1.data(), data.data() + 52, 8), 0);
    // Block 1 carries 8 data bytes; its bytes 8..55 are filler, not zeros.
    std::vector<uint8_t> filler(b1.begin() + 8, b1.begin() + 56),
        again(b1Again.begin() + 8, b1Again.begin() + 56);
    EXPECT_NE(filler, std::vector<uint8_t>(48, 0));
    EXPECT_NE(filler, again);
}

TEST(RsaTest, MalformedInputIsRefused) {
    const RsaKey& key = Key512();
    std::vector<uint8_t> data = Data(100);
    LongInt2 small(15), cipher(1), other(1), out(1);
    small.GetData()[14] = 0xC1;
    small.GetData()[0] = 1;
    EXPECT_EQ(small.RsaEncrypt(key.e, data.data(), 10, cipher, 0), -1);
    ASSERT_EQ(key.n.RsaEncrypt(key.e, data.data(), 100, cipher, 1), 128);
    ASSERT_EQ(key.n.RsaEncrypt(key.e, data.data(), 100, other, 2), 128);
    EXPECT_EQ(key.n.RsaDecrypt(key.d, cipher.GetData(), 0, out, nullptr), -1);
    EXPECT_EQ(key.n.RsaDecrypt(key.d, cipher.GetData(), 100, out, nullptr), -1);
    // Swapped blocks.
    std::vector<uint8_t> swapped(cipher.GetData() + 64, cipher.GetData() + 128);
    swapped.insert(swapped.end(), cipher.GetData(), cipher.GetData() + 64);
    EXPECT_EQ(key.n.RsaDecrypt(key.d, swapped.data(), 128, out, nullptr), -2);
    // Blocks of two encryptions with different values.
    std::vector<uint8_t> mixed(cipher.GetData(), cipher.GetData() + 64);
    mixed.insert(mixed.end(), other.GetData() + 64, other.GetData() + 128);
    EXPECT_EQ(key.n.RsaDecrypt(key.d, mixed.data(), 128, out, nullptr), -4);
    // A single block whose length field claims more than one block carries.
    std::vector<uint8_t> block(64, 0);
    block[52] = 53;
    std::vector<uint8_t> forged = BnPower(block.data(), 64, key.e, key.n);
    EXPECT_EQ(key.n.RsaDecrypt(key.d, forged.data(), 64, out, nullptr), -3);
    EXPECT_EQ(out.GetSize(), 1); // unchanged on failure
}

TEST(RsaTest, KeyOf1024BitsRoundTrips) {
    std::unique_ptr<RsaKey> key = MakeKey(128);
    EXPECT_EQ(key->n.GetByteLength(), 128);
    std::vector<uint8_t> data = Data(300);
    LongInt2 cipher(1), plain(1);
    ASSERT_EQ(key->n.RsaEncrypt(key->e, data.data(), 300, cipher, 5), 3 * 128);
    ASSERT_EQ(key->n.RsaDecrypt(key->d, cipher.GetData(), 3 * 128, plain, nullptr), 300);
    EXPECT_EQ(memcmp(plain.GetData(), data.data(), 300), 0);
}

TEST(RsaTest, FingerprintFormAndSensitivity) {
    const RsaKey& key = Key512();
    CQelString fp = RsaKeyFingerprint(key.n, key.e);
    std::string text(fp.View());
    EXPECT_TRUE(std::regex_match(text, std::regex("([0-9A-F]{4}:){7}[0-9A-F]{4}"))) << text;
    EXPECT_EQ(std::string(RsaKeyFingerprint(key.n, key.e).View()), text);
    std::set<std::string> seen{text};
    for (int32_t pos : {0, 31, 63}) {
        LongInt2 n(key.n), e(key.e);
        n.GetData()[pos] ^= 0x10;
        seen.insert(std::string(RsaKeyFingerprint(n, key.e).View()));
        e.GetData()[pos] ^= 0x01;
        seen.insert(std::string(RsaKeyFingerprint(key.n, e).View()));
    }
    EXPECT_EQ(seen.size(), 7u);
}
