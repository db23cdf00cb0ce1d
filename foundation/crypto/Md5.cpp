#include "foundation/crypto/Md5.h"

#include <bit>
#include <cstring>

#include "foundation/crypto/Bytes.h"
#include "foundation/crypto/Wipe.h"

namespace {

void LoadBlock(uint32_t w[16], const uint8_t* p) {
    for (int i = 0; i < 16; i++)
        w[i] = QelLoad32(p + 4 * i);
}

// Adds len bytes to a two-word bit count; answers the bytes already buffered.
uint32_t AddCount(uint32_t count[2], uint32_t len) {
    uint32_t have = (count[0] >> 3) & 63;
    uint32_t bits = len << 3;
    count[0] += bits;
    if (count[0] < bits)
        count[1]++;
    count[1] += len >> 29;
    return have;
}

// Both digests end the message the same way: 0x80, zeros to 56 bytes modulo
// 64, then the bit count as two little-endian words.
template <class Ctx, class UpdateFn> void Pad(Ctx* ctx, UpdateFn update) {
    static const uint8_t kPad[64] = {0x80};
    uint8_t bits[8];
    QelStore32(bits, ctx->m_Count[0]);
    QelStore32(bits + 4, ctx->m_Count[1]);
    uint32_t have = (ctx->m_Count[0] >> 3) & 63;
    update(ctx, kPad, have < 56 ? 56 - have : 120 - have);
    update(ctx, bits, 8);
}

#define MD_STEP(f, a, b, c, d, x, s, t) a = b + std::rotl(uint32_t(a + f(b, c, d) + (x) + (t)), s)
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

} // namespace

void Md5Transform(uint32_t state[4], const uint32_t x[16]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    MD_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
    MD_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
    MD_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
    MD_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
    MD_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
    MD_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
    MD_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
    MD_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
    MD_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
    MD_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
    MD_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
    MD_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
    MD_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

    MD_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
    MD_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
    MD_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
    MD_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
    MD_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453);
    MD_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
    MD_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
    MD_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
    MD_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
    MD_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
    MD_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
    MD_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
    MD_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    MD_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
    MD_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
    MD_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
    MD_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
    MD_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
    MD_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    MD_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
    MD_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
    MD_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
    MD_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
    MD_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    MD_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

    MD_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
    MD_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
    MD_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
    MD_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
    MD_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
    MD_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
    MD_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
    MD_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    MD_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
    MD_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
    MD_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
    MD_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    MD_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5Init(Md5Context* ctx) {
    ctx->m_Count[0] = ctx->m_Count[1] = 0;
    ctx->m_State[0] = 0x67452301;
    ctx->m_State[1] = 0xefcdab89;
    ctx->m_State[2] = 0x98badcfe;
    ctx->m_State[3] = 0x10325476;
}

void Md5Update(Md5Context* ctx, const uint8_t* data, uint32_t len) {
    if (len == 0)
        return;
    uint32_t have = AddCount(ctx->m_Count, len);
    uint32_t x[16];
    if (have) {
        uint32_t take = 64 - have < len ? 64 - have : len;
        memcpy(ctx->m_Buffer + have, data, take);
        data += take;
        len -= take;
        if (have + take < 64)
            return;
        LoadBlock(x, ctx->m_Buffer);
        Md5Transform(ctx->m_State, x);
    }
    for (; len >= 64; data += 64, len -= 64) {
        LoadBlock(x, data);
        Md5Transform(ctx->m_State, x);
    }
    if (len)
        memcpy(ctx->m_Buffer, data, len);
}

void Md5Update(Md5Context* ctx, const char* data, int32_t len) {
    if (len > 0)
        Md5Update(ctx, reinterpret_cast<const uint8_t*>(data), uint32_t(len));
}

void Md5Final(uint8_t out[16], Md5Context* ctx) {
    Pad(ctx, [](Md5Context* c, const uint8_t* p, uint32_t n) { Md5Update(c, p, n); });
    for (int i = 0; i < 4; i++)
        QelStore32(ctx->m_Digest + 4 * i, ctx->m_State[i]);
    memcpy(out, ctx->m_Digest, 16);
}

void Md5GetDigest(Md5Context* ctx, uint8_t out[16]) {
    Md5Final(out, ctx);
}

#define MD4_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD4_G(x, y, z) (((x) & (y)) | ((x) & (z)) | ((y) & (z)))
#define MD4_H(x, y, z) ((x) ^ (y) ^ (z))

void Md4Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    LoadBlock(x, block);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    auto r1 = [&](uint32_t& w, uint32_t p, uint32_t q, uint32_t r, int k, int s) {
        w = std::rotl(uint32_t(w + MD4_F(p, q, r) + x[k]), s);
    };
    auto r2 = [&](uint32_t& w, uint32_t p, uint32_t q, uint32_t r, int k, int s) {
        w = std::rotl(uint32_t(w + MD4_G(p, q, r) + x[k] + 0x5a827999), s);
    };
    auto r3 = [&](uint32_t& w, uint32_t p, uint32_t q, uint32_t r, int k, int s) {
        w = std::rotl(uint32_t(w + MD4_H(p, q, r) + x[k] + 0x6ed9eba1), s);
    };
    for (int k = 0; k < 16; k += 4) {
        r1(a, b, c, d, k, 3);
        r1(d, a, b, c, k + 1, 7);
        r1(c, d, a, b, k + 2, 11);
        r1(b, c, d, a, k + 3, 19);
    }
    for (int k = 0; k < 4; k++) {
        r2(a, b, c, d, k, 3);
        r2(d, a, b, c, k + 4, 5);
        r2(c, d, a, b, k + 8, 9);
        r2(b, c, d, a, k + 12, 13);
    }
    static const int kOrder[4] = {0, 2, 1, 3};
    for (int k : kOrder) {
        r3(a, b, c, d, k, 3);
        r3(d, a, b, c, k + 8, 9);
        r3(c, d, a, b, k + 4, 11);
        r3(b, c, d, a, k + 12, 15);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    QelWipe(x, sizeof x);
}

void Md4Init(Md4Context* ctx) {
    ctx->m_State[0] = 0x67452301;
    ctx->m_State[1] = 0xefcdab89;
    ctx->m_State[2] = 0x98badcfe;
    ctx->m_State[3] = 0x10325476;
    ctx->m_Count[0] = ctx->m_Count[1] = 0;
}

void Md4Update(Md4Context* ctx, const uint8_t* data, uint32_t len) {
    if (len == 0)
        return;
    uint32_t have = AddCount(ctx->m_Count, len);
    if (have) {
        uint32_t take = 64 - have < len ? 64 - have : len;
        memcpy(ctx->m_Buffer + have, data, take);
        data += take;
        len -= take;
        if (have + take < 64)
            return;
        Md4Transform(ctx->m_State, ctx->m_Buffer);
    }
    for (; len >= 64; data += 64, len -= 64)
        Md4Transform(ctx->m_State, data);
    if (len)
        memcpy(ctx->m_Buffer, data, len);
}

void Md4Final(uint8_t out[16], Md4Context* ctx) {
    Pad(ctx, [](Md4Context* c, const uint8_t* p, uint32_t n) { Md4Update(c, p, n); });
    for (int i = 0; i < 4; i++)
        QelStore32(out + 4 * i, ctx->m_State[i]);
    QelWipe(ctx, sizeof *ctx);
}
