#define OPENSSL_SUPPRESS_DEPRECATED
#include "foundation/crypto/QelGostCipher.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(seed + i * 29 + (i >> 3));
    return v;
}

const uint8_t kIv[8] = {1, 2, 3, 4, 5, 6, 7, 8};

std::vector<uint8_t> Cfb(const uint8_t* key, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.size());
    g_QelGostCipher.EncryptCfb(key, in.data(), in.size(), kIv, out.data());
    return out;
}

std::vector<uint8_t> Digest(const std::vector<uint8_t>& data, int32_t n, const uint8_t* key = nullptr) {
    std::vector<uint8_t> out(static_cast<size_t>(n));
    g_QelGostCipher.Hash(key, data.data(), data.size(), kIv, out.data(), n);
    return out;
}

} // namespace

// The block vector of the id-tc26-gost-28147-param-Z set (the 64-bit block
// cipher "Magma"). That description writes the key and blocks big-endian;
// here keys are eight little-endian words and a block is N1, N2.
TEST(QelGostCipherTest, BlockFunctionMatchesThePublishedVector) {
    const uint32_t key[8] = {0xffeeddcc, 0xbbaa9988, 0x77665544, 0x33221100,
                             0xf0f1f2f3, 0xf4f5f6f7, 0xf8f9fafb, 0xfcfdfeff};
    uint32_t block[2] = {0x76543210, 0xfedcba98};
    g_QelGostCipher.EncryptBlock(key, block);
    EXPECT_EQ(block[0], 0xc2d8ca3du);
    EXPECT_EQ(block[1], 0x4ee901e5u);
}

namespace {

uint64_t Fnv64(const std::vector<uint8_t>& v) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : v) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char d[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(d, sizeof d, "%02x", p[i]);
        s += d;
    }
    return s;
}

} // namespace

// Known answers of CFB both ways, of the MAC and of the digest, recorded from
// the cipher as it stood before its rounds were rewritten for speed: the
// link's peers of every version must keep reading what it writes. Lengths
// that are not multiples of 8 or 32 end in a partial block and a partial
// group of four; 65541 bytes cover the long runs.
TEST(QelGostCipherTest, OutputMatchesTheRecordedKnownAnswers) {
    struct Case {
        uint8_t seed;
        size_t length;
        uint64_t enciphered, deciphered; // FNV-1a of the whole output
        const char* head;                // the enciphered text's first bytes
        const char* mac;
    } cases[] = {
        {0x03, 1, 0xaf64404c86029678ull, 0xaf64404c86029678ull, "8d", "a99850772a9ffa2b"},
        {0x03, 7, 0x558699178811c239ull, 0x558699178811c239ull, "8d141c8439c9a9", "12abee27c9b259c7"},
        {0x03, 13, 0xae56e1bd21e2801bull, 0x62344f2fbf9be0e3ull, "8d141c8439c9a953", "81d3c56328d655d3"},
        {0x03, 31, 0x400334c49337d72eull, 0xb31d7efbc8a4d7a4ull, "8d141c8439c9a953", "7d71e36d9b2ada45"},
        {0x03, 33, 0x486e1275c739c325ull, 0x0966f586fc46c57cull, "8d141c8439c9a953", "f306ab9158f5b287"},
        {0x03, 61, 0xc88934af98f4704eull, 0x05bdf6b926a78ebaull, "8d141c8439c9a953", "479e25c008bb965f"},
        {0x03, 1003, 0x7134a799e760d3dfull, 0xf8ec467a3ee8961eull, "8d141c8439c9a953", "e774968fb404720d"},
        {0x03, 65541, 0x394bc1e3a7a67c47ull, 0xf12c48bf4140112dull, "8d141c8439c9a953", "f3658d4f3aaa4d23"},
        {0x5a, 1, 0xaf63c34c8601c211ull, 0xaf63c34c8601c211ull, "0e", "d1bfe4dfc20c9e99"},
        {0x5a, 7, 0x750ac7bb6a0e112cull, 0x750ac7bb6a0e112cull, "0e70f84b1c70d6", "40527ea3669bcd3a"},
        {0x5a, 13, 0x86cfbde097c24b02ull, 0x44820d9aea2e3e07ull, "0e70f84b1c70d68a", "b0f269d00fc3e781"},
        {0x5a, 31, 0x28d36dcaa3e6ff79ull, 0x3cde2fd2024b5641ull, "0e70f84b1c70d68a", "bd2f03500d4099f1"},
        {0x5a, 33, 0xe867ef9813d0350aull, 0x2b9b2141d8c6f64bull, "0e70f84b1c70d68a", "64ba62073deac283"},
        {0x5a, 61, 0xee4feef0f24064e5ull, 0xcab2e5805faba21dull, "0e70f84b1c70d68a", "87568760f62b4717"},
        {0x5a, 1003, 0x2f18b6b0641f996bull, 0x53f969cbbc761644ull, "0e70f84b1c70d68a", "42ad46a04c2724c2"},
        {0x5a, 65541, 0xc4aebe984135cb45ull, 0xf0478c8da3e584eaull, "0e70f84b1c70d68a", "aae999e0ce57185c"},
        {0xc1, 1, 0xaf63a74c8601927dull, 0xaf63a74c8601927dull, "2a", "dd63255e2c718aec"},
        {0xc1, 7, 0xa1e344182a55116bull, 0xa1e344182a55116bull, "2af5b5c9f54b0b", "086c618cb5810dbe"},
        {0xc1, 13, 0x899ba7691466bb59ull, 0x866d24d22994f16full, "2af5b5c9f54b0bd7", "e2b480b8b64aff7d"},
        {0xc1, 31, 0x1ea15e6b84279eefull, 0xd0f3a0caf21d5ddfull, "2af5b5c9f54b0bd7", "6e61f5664b746edc"},
        {0xc1, 33, 0x6125ceb689d00b01ull, 0x8a76366b8a5bb50eull, "2af5b5c9f54b0bd7", "0400d711b9d08856"},
        {0xc1, 61, 0xc0fe1b06cfdd80bdull, 0x4bb197da63b2644dull, "2af5b5c9f54b0bd7", "7fcede63166103a0"},
        {0xc1, 1003, 0x16f862a7f21ce598ull, 0x3bfb5772d6599b9aull, "2af5b5c9f54b0bd7", "7b5f52e7ad9dc3c6"},
        {0xc1, 65541, 0xe456ad51f6509637ull, 0x57f8ee4e61f489e4ull, "2af5b5c9f54b0bd7", "2eeade8354f9b904"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << int(c.seed) << ", " << c.length << " bytes");
        std::vector<uint8_t> key = Bytes(32, c.seed), iv = Bytes(8, uint8_t(c.seed * 3 + 1));
        std::vector<uint8_t> in = Bytes(c.length, uint8_t(c.seed + 11)), e(c.length), d(c.length);
        g_QelGostCipher.EncryptCfb(key.data(), in.data(), c.length, iv.data(), e.data());
        g_QelGostCipher.DecryptCfb(key.data(), in.data(), c.length, iv.data(), d.data());
        uint8_t mac[8];
        g_QelGostCipher.Mac(key.data(), in.data(), c.length, mac, iv.data());
        EXPECT_EQ(Fnv64(e), c.enciphered);
        EXPECT_EQ(Fnv64(d), c.deciphered);
        EXPECT_EQ(Hex(e.data(), std::min<size_t>(8, c.length)), c.head);
        EXPECT_EQ(Hex(mac, 8), c.mac);
    }
    const struct {
        size_t length;
        const char* digest;
    } digests[] = {
        {5, "65822039f329d5db74cd9f400e0ecbf4"},
        {19, "3f84b9f62635e39d767c90ab0cf45638"},
        {1001, "69628049c306d0c7c8eb60b514d29576"},
    };
    for (const auto& c : digests) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> key = Bytes(32, 3), iv = Bytes(8, 10), in = Bytes(c.length, 2), out(16);
        g_QelGostCipher.Hash(key.data(), in.data(), c.length, iv.data(), out.data(), 16);
        EXPECT_EQ(Hex(out.data(), 16), c.digest);
    }
}

// CFB against the GOST engine of OpenSSL, set to the same parameter set.
TEST(QelGostCipherTest, CfbMatchesOpenSslGostEngine) {
    ENGINE_load_builtin_engines();
    ENGINE* e = ENGINE_by_id("gost");
    if (!e)
        GTEST_SKIP() << "OpenSSL's GOST engine is not installed (libengine-gost-openssl)";
    ASSERT_EQ(ENGINE_init(e), 1);
    ASSERT_EQ(ENGINE_ctrl_cmd_string(e, "CRYPT_PARAMS", "id-tc26-gost-28147-param-Z", 0), 1);
    const EVP_CIPHER* gost89 = ENGINE_get_cipher(e, NID_id_Gost28147_89);
    ASSERT_NE(gost89, nullptr);
    std::vector<uint8_t> key = Bytes(32, 0x5a);
    // Below 1024 bytes the engine does not re-key (key meshing).
    for (size_t len : {1, 7, 8, 9, 16, 31, 64, 100, 1000}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> plain = Bytes(len, uint8_t(len)), ref(len + 16);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, gost89, e, key.data(), kIv), 1);
        int n1 = 0, n2 = 0;
        ASSERT_EQ(EVP_EncryptUpdate(ctx, ref.data(), &n1, plain.data(), int(len)), 1);
        ASSERT_EQ(EVP_EncryptFinal_ex(ctx, ref.data() + n1, &n2), 1);
        EVP_CIPHER_CTX_free(ctx);
        ref.resize(size_t(n1 + n2));
        EXPECT_EQ(Cfb(key.data(), plain), ref);
    }
    ENGINE_finish(e);
    ENGINE_free(e);
}

TEST(QelGostCipherTest, CfbRoundTripsInPlaceAndIntoThePrecedingIv) {
    std::vector<uint8_t> key = Bytes(32, 9);
    // Deciphering takes four blocks at a time: lengths around multiples of 32.
    for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 100, 1407}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> plain = Bytes(len, 3);
        std::vector<uint8_t> c = Cfb(key.data(), plain);
        std::vector<uint8_t> back(len);
        g_QelGostCipher.DecryptCfb(key.data(), c.data(), len, kIv, back.data());
        EXPECT_EQ(back, plain);
        if (len) {
            EXPECT_NE(c, plain);
        }
        // In place.
        std::vector<uint8_t> inPlace = plain;
        g_QelGostCipher.EncryptCfb(key.data(), inPlace.data(), len, kIv, nullptr);
        EXPECT_EQ(inPlace, c);
        // IV followed by the body, decrypted over the IV's place.
        std::vector<uint8_t> msg(kIv, kIv + 8);
        msg.insert(msg.end(), c.begin(), c.end());
        g_QelGostCipher.DecryptCfb(key.data(), msg.data() + 8, len, msg.data(), msg.data());
        EXPECT_EQ(std::vector<uint8_t>(msg.begin(), msg.begin() + long(len)), plain);
    }
    // A longer message with the same prefix enciphers the prefix alike.
    std::vector<uint8_t> a = Cfb(key.data(), Bytes(13, 1)), b = Cfb(key.data(), Bytes(40, 1));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
}

// One text under n keys at once gives what n single calls give, for every n
// (the groups of interleaved chains split 5 to 8 keys), lengths with a short
// last block and the empty text; a null key is the default key, and the
// keys' IVs differ as the GUI link's registers do (counter and direction).
TEST(QelGostCipherTest, CfbUnderManyKeysMatchesOneCallPerKey) {
    for (int32_t n = 1; n <= CQelGostCipher::kMostCfbKeys; n++) {
        for (size_t len : {0, 1, 7, 8, 13, 31, 32, 33, 1029}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " len " << len);
            const std::vector<uint8_t> plain = Bytes(len, uint8_t(n));
            std::vector<std::vector<uint8_t>> keys, ivs, outs;
            std::vector<const uint8_t*> keyPtrs, ivPtrs;
            std::vector<uint8_t*> outPtrs;
            for (int32_t i = 0; i < n; i++) {
                keys.push_back(Bytes(32, uint8_t(40 + 11 * i)));
                ivs.push_back({0, 0, 0, uint8_t(i * 3), 0, 0, 0, 2});
                outs.emplace_back(len + 1, uint8_t(0xA5)); // a guard byte past the end
            }
            for (int32_t i = 0; i < n; i++) {
                keyPtrs.push_back(i == 2 ? nullptr : keys[size_t(i)].data());
                ivPtrs.push_back(ivs[size_t(i)].data());
                outPtrs.push_back(outs[size_t(i)].data());
            }
            g_QelGostCipher.EncryptCfbMany(n, keyPtrs.data(), plain.data(), len, ivPtrs.data(),
                                           outPtrs.data());
            for (int32_t i = 0; i < n; i++) {
                std::vector<uint8_t> one(len);
                g_QelGostCipher.EncryptCfb(keyPtrs[size_t(i)], plain.data(), len, ivPtrs[size_t(i)],
                                           one.data());
                EXPECT_TRUE(std::equal(one.begin(), one.end(), outs[size_t(i)].begin())) << "key " << i;
                EXPECT_EQ(outs[size_t(i)][len], 0xA5) << "key " << i;
            }
        }
    }
    // n out of range writes nothing
    uint8_t out[8] = {};
    const uint8_t* key = kIv;
    uint8_t* outs[1] = {out};
    const uint8_t* ivs[1] = {kIv};
    g_QelGostCipher.EncryptCfbMany(0, &key, kIv, 8, ivs, outs);
    g_QelGostCipher.EncryptCfbMany(CQelGostCipher::kMostCfbKeys + 1, &key, kIv, 8, ivs, outs);
    EXPECT_EQ(std::count(out, out + 8, 0), 8);
}

// The MAC and the cipher in one pass give what the two calls give in turn,
// whatever the regions' lengths and where the cipher's starts (a VPN record
// takes its header into the MAC and enciphers from byte 21), with and
// without an initial value.
TEST(QelGostCipherTest, MacThenCipherInOnePassMatchesTheTwoCalls) {
    std::vector<uint8_t> key = Bytes(32, 77);
    const uint8_t init[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    for (uint64_t macLen : {0, 1, 8, 21, 25, 29, 64, 89, 1425}) {
        for (uint64_t at : {0, 3, 8, 21, 37}) {
            for (uint64_t cipherLen : {0, 4, 7, 8, 16, 40, 68, 1404}) {
                SCOPED_TRACE(testing::Message() << macLen << " " << at << " " << cipherLen);
                std::vector<uint8_t> a = Bytes(std::max(macLen, at + cipherLen), uint8_t(macLen + at)), b = a;
                uint8_t macA[8], macB[8];
                g_QelGostCipher.Mac(key.data(), a.data(), macLen, macA, at % 2 ? init : nullptr);
                g_QelGostCipher.EncryptCfb(key.data(), a.data() + at, cipherLen, kIv, nullptr);
                g_QelGostCipher.MacThenEncryptCfb(key.data(), b.data(), macLen, at % 2 ? init : nullptr, macB,
                                                  at, cipherLen, kIv);
                EXPECT_EQ(b, a);
                EXPECT_TRUE(std::equal(macA, macA + 8, macB));
            }
        }
    }
}

// Deciphering and the MAC of the plain text in one pass give what the two
// calls give in turn: the MAC takes no block before its bytes are
// deciphered, whether the cipher's region starts before, inside or after
// the MAC's, ends with a part block, or runs four blocks at a time beside
// the MAC (lengths around multiples of 32).
TEST(QelGostCipherTest, DecipherThenMacInOnePassMatchesTheTwoCalls) {
    std::vector<uint8_t> key = Bytes(32, 41);
    const uint8_t init[8] = {2, 3, 5, 7, 11, 13, 17, 19};
    for (uint64_t macLen : {0, 1, 8, 21, 25, 29, 31, 64, 89, 97, 1425}) {
        for (uint64_t at : {0, 3, 8, 21, 37, 70}) {
            for (uint64_t cipherLen : {0, 4, 7, 8, 16, 31, 32, 33, 40, 68, 96, 129, 1404}) {
                SCOPED_TRACE(testing::Message() << macLen << " " << at << " " << cipherLen);
                std::vector<uint8_t> a = Bytes(std::max(macLen, at + cipherLen), uint8_t(macLen + at)), b = a;
                uint8_t macA[8], macB[8];
                g_QelGostCipher.DecryptCfb(key.data(), a.data() + at, cipherLen, kIv, nullptr);
                g_QelGostCipher.Mac(key.data(), a.data(), macLen, macA, at % 2 ? init : nullptr);
                g_QelGostCipher.DecryptCfbThenMac(key.data(), b.data(), at, cipherLen, kIv, macLen,
                                                  at % 2 ? init : nullptr, macB);
                EXPECT_EQ(b, a);
                EXPECT_TRUE(std::equal(macA, macA + 8, macB));
            }
        }
    }
}

TEST(QelGostCipherTest, NullKeyMeansTheDefaultKey) {
    std::vector<uint8_t> data = Bytes(21, 4);
    std::vector<uint8_t> dk(g_QelGostCipher.DefaultKey(), g_QelGostCipher.DefaultKey() + 32);
    EXPECT_EQ(Cfb(nullptr, data), Cfb(dk.data(), data));
    uint8_t m1[8], m2[8];
    g_QelGostCipher.Mac(nullptr, data.data(), data.size(), m1, kIv);
    g_QelGostCipher.Mac(dk.data(), data.data(), data.size(), m2, kIv);
    EXPECT_EQ(memcmp(m1, m2, 8), 0);
    EXPECT_EQ(Digest(data, 16), Digest(data, 16, dk.data()));
    EXPECT_NE(Digest(data, 16), Digest(data, 16, Bytes(32, 1).data()));
}

TEST(QelGostCipherTest, MacOfShortAndEmptyData) {
    uint8_t out[8];
    g_QelGostCipher.Mac(nullptr, "", 0, out, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(8, 0));
    g_QelGostCipher.Mac(nullptr, "", 0, out, kIv);
    EXPECT_EQ(memcmp(out, kIv, 8), 0);
    for (size_t len = 1; len <= 7; len++) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> data = Bytes(len, 7), padded = data;
        padded.resize(8, 0);
        uint8_t a[8], b[8];
        g_QelGostCipher.Mac(nullptr, data.data(), len, a, kIv);
        g_QelGostCipher.Mac(nullptr, padded.data(), 8, b, kIv);
        EXPECT_EQ(memcmp(a, b, 8), 0);
    }
    // The MAC depends on every block and on the key.
    std::vector<uint8_t> d = Bytes(24, 1);
    uint8_t m0[8], m1[8];
    g_QelGostCipher.Mac(nullptr, d.data(), d.size(), m0, nullptr);
    d[20] ^= 1;
    g_QelGostCipher.Mac(nullptr, d.data(), d.size(), m1, nullptr);
    EXPECT_NE(memcmp(m0, m1, 8), 0);
}

TEST(QelGostCipherTest, DigestIsATailOfOneStream) {
    std::vector<uint8_t> data = Bytes(19, 2);
    std::vector<uint8_t> d8 = Digest(data, 8), d16 = Digest(data, 16), d16384 = Digest(data, 16384);
    std::vector<uint8_t> d16386 = Digest(data, 16386);
    EXPECT_TRUE(std::equal(d8.begin(), d8.end(), d16.end() - 8));
    EXPECT_TRUE(std::equal(d8.begin(), d8.end(), d16384.end() - 8));
    EXPECT_TRUE(std::equal(d16384.begin(), d16384.end(), d16386.begin()));
    EXPECT_EQ(Digest(data, 1).back(), d8.back());
    // Length enters the digest: trailing zeros change it.
    std::vector<uint8_t> eight = Bytes(8, 5), nine = eight;
    nine.push_back(0);
    EXPECT_NE(Digest(eight, 16), Digest(nine, 16));
    // The IV may lie in the output.
    std::vector<uint8_t> out(kIv, kIv + 8);
    g_QelGostCipher.Hash(nullptr, data.data(), data.size(), out.data(), out.data(), 8);
    EXPECT_EQ(out, d8);
    // n below 1 writes nothing.
    uint8_t untouched = 0xAB;
    g_QelGostCipher.Hash(nullptr, data.data(), data.size(), kIv, &untouched, 0);
    EXPECT_EQ(untouched, 0xAB);
}

TEST(QelGostCipherTest, DigestIsNeverAllZero) {
    // Over many one-byte digests some byte value 0 must turn up and be lifted to 1.
    int ones = 0;
    for (int i = 0; i < 2000; i++) {
        uint8_t data[4] = {uint8_t(i), uint8_t(i >> 8), 0, 0}, out = 0;
        g_QelGostCipher.Hash(nullptr, data, 4, kIv, &out, 1);
        EXPECT_NE(out, 0);
        ones += out == 1;
    }
    EXPECT_GT(ones, 0);
}

class GostKeyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Home =
            std::filesystem::temp_directory_path() / ("zt-gostkey-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_Home);
        setenv("ZELTRANE_HOME", m_Home.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZELTRANE_HOME");
        std::filesystem::remove_all(m_Home);
    }
    void WriteKey(const std::string& text,
                  std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_write) {
        std::filesystem::remove(m_Home / "GostKey.txt");
        std::ofstream(m_Home / "GostKey.txt") << text;
        std::filesystem::permissions(m_Home / "GostKey.txt", mode);
    }
    std::filesystem::path m_Home;
};

TEST_F(GostKeyFileTest, DefaultKeyComesFromTheKeyFileWhenPresent) {
    {
        CQelGostCipher builtin;
        EXPECT_EQ(memcmp(builtin.DefaultKey(), g_QelGostCipher.DefaultKey(), 32), 0);
    }
    WriteKey("00112233445566778899aabbccddeeff\n00112233 44556677 8899AABB CCDDEEFF\n");
    CQelGostCipher configured;
    const uint8_t expect[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(memcmp(configured.DefaultKey(), expect, 32), 0);
    std::vector<uint8_t> data = Bytes(10, 1), a(10), b(10);
    configured.EncryptCfb(nullptr, data.data(), 10, kIv, a.data());
    configured.EncryptCfb(expect, data.data(), 10, kIv, b.data());
    EXPECT_EQ(a, b);
}

TEST_F(GostKeyFileTest, MalformedKeyFileIsRefused) {
    for (const char* bad : {"", "0011", "zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
                            "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff00"}) {
        SCOPED_TRACE(bad);
        WriteKey(bad);
        uint8_t key[32];
        std::string error;
        EXPECT_FALSE(CQelGostCipher::ReadKeyFile(CQelGostCipher::KeyFilePath(), key, &error));
        EXPECT_NE(error.find("64 hexadecimal digits"), std::string::npos);
        CQelGostCipher cipher; // builds: the key is read at its first use
        EXPECT_FALSE(cipher.LoadDefaultKey(&error));
        EXPECT_NE(error.find("64 hexadecimal digits"), std::string::npos);
    }
}

// A key file that its group or others may reach is refused, whatever it holds.
TEST_F(GostKeyFileTest, KeyFileOpenToOthersIsRefused) {
    using P = std::filesystem::perms;
    const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    struct Case {
        P mode;
        const char* text;
        bool accepted;
    } cases[] = {
        {P::owner_read | P::owner_write, "0600", true},
        {P::owner_read, "0400", true},
        {P::owner_read | P::owner_write | P::group_read, "0640", false},
        {P::owner_read | P::owner_write | P::others_read, "0604", false},
        {P::owner_read | P::group_write, "0420", false},
        {P::owner_read | P::others_exec, "0401", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteKey(key, c.mode);
        CQelGostCipher cipher;
        std::string error;
        EXPECT_EQ(cipher.LoadDefaultKey(&error), c.accepted) << error;
        if (!c.accepted) {
            EXPECT_NE(error.find(std::string("mode ") + c.text), std::string::npos) << error;
            EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
        }
    }
}

// A program whose key file is malformed starts, and ends with exit code 1
// and the reason at the first use of the default key. The death test runs
// the test program afresh, so its global cipher is built under the bad file.
TEST_F(GostKeyFileTest, ProgramWithAMalformedKeyFileExitsWithOneAndTheReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* text;
        std::filesystem::perms mode;
        const char* reason;
    } cases[] = {
        {"0011", std::filesystem::perms::owner_read, "must hold 64 hexadecimal digits"},
        {"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
         std::filesystem::perms::owner_read | std::filesystem::perms::others_read, "chmod 600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteKey(c.text, c.mode);
        uint8_t out[8];
        EXPECT_EXIT(g_QelGostCipher.Mac(nullptr, "x", 1, out, nullptr), ::testing::ExitedWithCode(1),
                    std::string("GostKey.txt.*") + c.reason);
    }
}
