#include "foundation/crypto/Md5.h"

#include "foundation/core/QelString.h"

#include <cstring>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::string Md5Of(const std::string& m, bool byteByByte = false) {
    Md5Context ctx;
    Md5Init(&ctx);
    if (byteByByte)
        for (char c : m)
            Md5Update(&ctx, &c, 1);
    else
        Md5Update(&ctx, m.data(), int32_t(m.size()));
    uint8_t out[16];
    Md5Final(out, &ctx);
    EXPECT_EQ(memcmp(out, ctx.m_Digest, 16), 0); // the digest stays in the context
    return Hex(out, 16);
}

std::string Md4Of(const std::string& m, bool byteByByte = false) {
    Md4Context ctx;
    Md4Init(&ctx);
    const auto* p = reinterpret_cast<const uint8_t*>(m.data());
    if (byteByByte)
        for (size_t i = 0; i < m.size(); i++)
            Md4Update(&ctx, p + i, 1);
    else
        Md4Update(&ctx, p, uint32_t(m.size()));
    uint8_t out[16];
    Md4Final(out, &ctx);
    const auto* raw = reinterpret_cast<const uint8_t*>(&ctx);
    for (size_t i = 0; i < sizeof ctx; i++)
        EXPECT_EQ(raw[i], 0) << "context byte " << i << " not wiped";
    return Hex(out, 16);
}

const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

} // namespace

TEST(Md5Test, Rfc1321Suite) {
    struct Case {
        std::string message, digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Md5Of(c.message), c.digest);
        EXPECT_EQ(Md5Of(c.message, true), c.digest);
    }
}

TEST(Md4Test, Rfc1320SuiteAndWipedContext) {
    struct Case {
        std::string message, digest;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Md4Of(c.message), c.digest);
        EXPECT_EQ(Md4Of(c.message, true), c.digest);
    }
}

// Lengths around the final block, and split points inside a block, against
// OpenSSL's MD5; MD4 fed whole and byte by byte must agree.
TEST(Md5Test, BlockBoundariesAndSplitsAgreeWithOpenSsl) {
    for (size_t len : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
        SCOPED_TRACE(len);
        std::string m;
        for (size_t i = 0; i < len; i++)
            m += char(i * 7 + 3);
        uint8_t ref[16];
        unsigned refLen = 0;
        ASSERT_EQ(EVP_Digest(m.data(), m.size(), ref, &refLen, EVP_md5(), nullptr), 1);
        EXPECT_EQ(Md5Of(m), Hex(ref, 16));
        EXPECT_EQ(Md5Of(m, true), Hex(ref, 16));
        for (size_t split : {size_t(1), size_t(13), len / 2, len - 1}) {
            Md5Context ctx;
            Md5Init(&ctx);
            Md5Update(&ctx, m.data(), int32_t(split));
            Md5Update(&ctx, reinterpret_cast<const uint8_t*>(m.data()), 0);
            Md5Update(&ctx, m.data() + split, int32_t(len - split));
            uint8_t out[16];
            Md5GetDigest(&ctx, out);
            EXPECT_EQ(Hex(out, 16), Hex(ref, 16)) << "split " << split;
        }
        EXPECT_EQ(Md4Of(m), Md4Of(m, true));
    }
}

TEST(Md5Test, DigestStringsHoldTheSixteenBytes) {
    Md5Context md5;
    Md5Init(&md5);
    Md5Update(&md5, "abc", 3);
    CQelString d5 = Md5GetDigestString(&md5);
    ASSERT_EQ(d5.Length(), 16);
    EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(d5.CStr()), 16), "900150983cd24fb0d6963f7d28e17f72");
    Md4Context md4;
    Md4Init(&md4);
    Md4Update(&md4, reinterpret_cast<const uint8_t*>("abc"), 3);
    CQelString d4 = Md4GetDigestString(&md4);
    ASSERT_EQ(d4.Length(), 16);
    EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(d4.CStr()), 16), "a448017aaf21d8525fc10ae87aa6729d");
}
