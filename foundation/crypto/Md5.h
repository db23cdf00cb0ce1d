#pragma once
// MD5 (RFC 1321) and MD4 (RFC 1320) message digests. The contexts are plain
// values owned by the caller: init, any number of updates, one final.

#include <cstdint>

class CQelString;

struct Md5Context {
    uint32_t m_Count[2]; // message length in bits, low word first
    uint32_t m_State[4];
    uint8_t m_Buffer[64];
    uint8_t m_Digest[16];
};

struct Md4Context {
    uint32_t m_State[4];
    uint32_t m_Count[2];
    uint8_t m_Buffer[64];
};

void Md5Init(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const uint8_t* data, uint32_t len);
void Md5Update(Md5Context* ctx, const char* data, int32_t len);
// Pads, stores the digest in the context and copies it to out.
void Md5Final(uint8_t out[16], Md5Context* ctx);
void Md5GetDigest(Md5Context* ctx, uint8_t out[16]);
// The compression function over sixteen words already read little-endian.
void Md5Transform(uint32_t state[4], const uint32_t block[16]);

void Md4Init(Md4Context* ctx);
void Md4Update(Md4Context* ctx, const uint8_t* data, uint32_t len);
// Pads, copies the digest out and wipes the whole context.
void Md4Final(uint8_t out[16], Md4Context* ctx);
void Md4Transform(uint32_t state[4], const uint8_t block[64]);

// The final step into a new 16-byte string; a string that cannot be made 16
// bytes long comes back without the digest.
CQelString Md5GetDigestString(Md5Context* ctx);
CQelString Md4GetDigestString(Md4Context* ctx);
