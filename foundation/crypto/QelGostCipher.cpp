#include "foundation/crypto/QelGostCipher.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <sys/stat.h>

#include "foundation/core/QelEncoding.h"
#include "foundation/crypto/Bytes.h"
#include "foundation/crypto/Wipe.h"
#include "platform/Paths.h"

struct CQelGostCipher::State {
    uint32_t m_T[4][256];
    uint8_t m_DefaultKey[32];
    // The default key is read once, at its first use.
    std::once_flag m_KeyOnce;
    bool m_bKeyOk = false;
    std::string m_KeyError;
};

namespace {

// The substitution rows K1..K8 (K1 replaces bits 0-3): the parameter set
// id-tc26-gost-28147-param-Z, shared by every program of the system.
const uint8_t kRows[8][16] = {
    {12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
    {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
    {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
    {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
    {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
    {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
    {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
    {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2},
};

// The built-in default key, used when the installation has no key file.
const uint8_t kBuiltinKey[32] = {0xBC, 0x29, 0x35, 0x07, 0x47, 0xB8, 0xA9, 0xC6, 0xCC, 0xCE, 0x5E,
                                 0xD6, 0xE7, 0xF1, 0x63, 0xE3, 0xFB, 0x48, 0x08, 0x0C, 0x54, 0x37,
                                 0x96, 0x47, 0xF6, 0x99, 0xDD, 0x3A, 0x78, 0xB0, 0xBC, 0x24};

void LoadBlock(const uint8_t* p, uint32_t b[2]) {
    b[0] = QelLoad32(p);
    b[1] = QelLoad32(p + 4);
}

void StoreBlock(uint8_t* p, const uint32_t b[2]) {
    QelStore32(p, b[0]);
    QelStore32(p + 4, b[1]);
}

// A MAC's starting block: init, or zeros without one.
void LoadMacStart(const uint8_t* init, uint32_t m[2]) {
    m[0] = m[1] = 0;
    if (init)
        LoadBlock(init, m);
}

// The n bytes at p (at most 8), padded with zeros, added into block b.
void XorPadded(const uint8_t* p, uint64_t n, uint32_t b[2]) {
    uint8_t t[8] = {};
    memcpy(t, p, size_t(n));
    b[0] ^= QelLoad32(t);
    b[1] ^= QelLoad32(t + 4);
}

// A block of CFB one at a time: the n bytes at src (at most 8) with the
// gamma of the enciphered register g added, to dst (which may be src).
void XorGamma(const uint8_t* src, uint8_t* dst, uint64_t n, const uint32_t g[2]) {
    uint8_t gamma[8];
    StoreBlock(gamma, g);
    for (uint64_t i = 0; i < n; i++)
        dst[i] = uint8_t(src[i] ^ gamma[i]);
    QelWipe(gamma, 8);
}

// Deciphering CFB four blocks at a time: the group of cipher text at src
// (t) and the registers of its blocks (g), which are the register before
// the group (r) and the group's own first three blocks.
void LoadGroup(const uint8_t* src, const uint32_t r[2], uint32_t t[8], uint32_t g[8]) {
    for (int i = 0; i < 8; i++)
        t[i] = QelLoad32(src + 4 * i);
    g[0] = r[0];
    g[1] = r[1];
    for (int i = 2; i < 8; i++)
        g[i] = t[i - 2];
}

// The group's plain text from its enciphered registers (g), and its last
// block of cipher text as the register of the next one.
void StoreGroup(uint8_t* dst, const uint32_t t[8], const uint32_t g[8], uint32_t r[2]) {
    for (int i = 0; i < 8; i++)
        QelStore32(dst + 4 * i, g[i] ^ t[i]);
    r[0] = t[6];
    r[1] = t[7];
}

} // namespace

CQelGostCipher g_QelGostCipher;

CQelGostCipher::CQelGostCipher() {
    m_pState = new (std::nothrow) State;
    if (!m_pState)
        throw 1;
    ExpandTables();
}

bool CQelGostCipher::LoadDefaultKey(std::string* error) const {
    State* st = m_pState;
    std::call_once(st->m_KeyOnce, [st] {
        std::string reason;
        if (ReadKeyFile(KeyFilePath(), st->m_DefaultKey, &reason))
            st->m_bKeyOk = true;
        else if (reason.empty()) {
            memcpy(st->m_DefaultKey, kBuiltinKey, 32);
            st->m_bKeyOk = true;
        } else
            st->m_KeyError = reason;
    });
    if (error)
        *error = st->m_KeyError;
    return st->m_bKeyOk;
}

CQelGostCipher::~CQelGostCipher() {
    QelWipe(m_pState->m_DefaultKey, 32);
    delete m_pState;
}

std::string CQelGostCipher::KeyFilePath() {
    return PlatformProgramFolder() + "/GostKey.txt";
}

bool CQelGostCipher::ReadKeyFile(const std::string& path, uint8_t key[32], std::string* error) {
    error->clear();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path, ec)) {
        *error = "cannot read the key file " + path;
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = "cannot read the key file " + path;
        return false;
    }
    if (st.st_mode & 077) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        *error = "the key file " + path + " has mode " + mode +
                 ": others than its owner may reach the key; allow its owner alone (chmod 600)";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    uint8_t bytes[32];
    int n = 0;
    bool ok = true;
    for (size_t i = 0; i < s.size() && ok; i++) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        int d = QelHexDigitValue(c);
        if (d < 0 || n >= 64)
            ok = false;
        else if (n % 2 == 0)
            bytes[n++ / 2] = uint8_t(d << 4);
        else
            bytes[n++ / 2] |= uint8_t(d);
    }
    QelWipe(s.data(), s.size());
    if (!ok || n != 64) {
        QelWipe(bytes, sizeof bytes);
        *error = "the key file " + path + " must hold 64 hexadecimal digits";
        return false;
    }
    memcpy(key, bytes, 32);
    QelWipe(bytes, sizeof bytes);
    return true;
}

const uint8_t* CQelGostCipher::DefaultKey() const {
    std::string error;
    if (!LoadDefaultKey(&error)) {
        // Nothing may be enciphered, deciphered or compared with a key other
        // than the configured one: the program stops here with the reason.
        fflush(stdout);
        fprintf(stderr, "Zeltrane: %s; the program stops.\n", error.c_str());
        fflush(stderr);
        std::_Exit(1);
    }
    return m_pState->m_DefaultKey;
}

// Each table replaces one byte of the round's input by its two rows' output,
// already rotated left by 11: the four results cover disjoint bits, and a
// rotation distributes over their OR, so the round needs no rotate of its own.
void CQelGostCipher::ExpandTables() {
    for (int x = 0; x < 256; x++) {
        int hi = x >> 4, lo = x & 15;
        m_pState->m_T[3][x] = std::rotl(uint32_t(kRows[1][hi] << 4 | kRows[0][lo]), 11);
        m_pState->m_T[2][x] = std::rotl(uint32_t(kRows[3][hi] << 4 | kRows[2][lo]) << 8, 11);
        m_pState->m_T[1][x] = std::rotl(uint32_t(kRows[5][hi] << 4 | kRows[4][lo]) << 16, 11);
        m_pState->m_T[0][x] = std::rotl(uint32_t(kRows[7][hi] << 4 | kRows[6][lo]) << 24, 11);
    }
}

inline uint32_t CQelGostCipher::F(uint32_t x) const {
    const auto& t = m_pState->m_T;
    return t[0][x >> 24] | t[1][(x >> 16) & 255] | t[2][(x >> 8) & 255] | t[3][x & 255];
}

void CQelGostCipher::LoadKey(const uint8_t* key, uint32_t words[8]) const {
    if (!key)
        key = DefaultKey();
    for (int i = 0; i < 8; i++)
        words[i] = QelLoad32(key + 4 * i);
}

namespace {

// One step of a lone chain: n with the round function of x = other + key
// word added. The four look-ups are combined as a tree with n beside them,
// and the byte whose index takes two instructions (bits 16-23) joins last,
// so the step's latency is the add, one index, the load and three XORs: a
// lone chain (CFB encryption, the MAC) waits on that latency at every step.
// The empty statements keep the compiler from folding the tree back into
// one serial chain of XORs.
[[gnu::always_inline]] inline uint32_t Step(const uint32_t (*t)[256], uint32_t n, uint32_t x) {
    uint32_t a = t[0][x >> 24] ^ t[3][x & 255];
    uint32_t b = n ^ t[2][(x >> 8) & 255];
    asm("" : "+r"(a));
    asm("" : "+r"(b));
    uint32_t c = a ^ b;
    asm("" : "+r"(c));
    return c ^ t[1][(x >> 16) & 255];
}

// The 32 steps of one block with the eight key words in registers.
[[gnu::always_inline]] inline void Encipher(const uint32_t (*t)[256], const uint32_t k[8], uint32_t& b0,
                                            uint32_t& b1) {
    const uint32_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7];
    uint32_t n1 = b0, n2 = b1;
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++) {
        n2 = Step(t, n2, n1 + k0);
        n1 = Step(t, n1, n2 + k1);
        n2 = Step(t, n2, n1 + k2);
        n1 = Step(t, n1, n2 + k3);
        n2 = Step(t, n2, n1 + k4);
        n1 = Step(t, n1, n2 + k5);
        n2 = Step(t, n2, n1 + k6);
        n1 = Step(t, n1, n2 + k7);
    }
    n2 = Step(t, n2, n1 + k7);
    n1 = Step(t, n1, n2 + k6);
    n2 = Step(t, n2, n1 + k5);
    n1 = Step(t, n1, n2 + k4);
    n2 = Step(t, n2, n1 + k3);
    n1 = Step(t, n1, n2 + k2);
    n2 = Step(t, n2, n1 + k1);
    n1 = Step(t, n1, n2 + k0);
    b0 = n2;
    b1 = n1;
}

// The MAC's 16 steps (the key words ascending twice).
[[gnu::always_inline]] inline void MacSteps(const uint32_t (*t)[256], const uint32_t k[8], uint32_t& b0,
                                            uint32_t& b1) {
    uint32_t n1 = b0, n2 = b1;
#pragma GCC unroll 2
    for (int i = 0; i < 2; i++) {
        n2 = Step(t, n2, n1 + k[0]);
        n1 = Step(t, n1, n2 + k[1]);
        n2 = Step(t, n2, n1 + k[2]);
        n1 = Step(t, n1, n2 + k[3]);
        n2 = Step(t, n2, n1 + k[4]);
        n1 = Step(t, n1, n2 + k[5]);
        n2 = Step(t, n2, n1 + k[6]);
        n1 = Step(t, n1, n2 + k[7]);
    }
    b0 = n2;
    b1 = n1;
}

// The 32 steps of N blocks under N keys, the chains' steps interleaved: each
// chain waits on its own look-ups, and the others' fill that wait.
template <int N>
[[gnu::always_inline]] inline void EncipherN(const uint32_t (*t)[256], const uint32_t (*k)[8], uint32_t* b0,
                                             uint32_t* b1) {
    uint32_t n1[N], n2[N];
    for (int c = 0; c < N; c++) {
        n1[c] = b0[c];
        n2[c] = b1[c];
    }
#pragma GCC unroll 32
    for (int step = 0; step < 32; step += 2) {
        // the key words ascend three times, then descend
        const int i1 = step < 24 ? step % 8 : 7 - step % 8;
        const int i2 = step < 24 ? step % 8 + 1 : 6 - step % 8;
#pragma GCC unroll 8
        for (int c = 0; c < N; c++)
            n2[c] = Step(t, n2[c], n1[c] + k[c][i1]);
#pragma GCC unroll 8
        for (int c = 0; c < N; c++)
            n1[c] = Step(t, n1[c], n2[c] + k[c][i2]);
    }
    for (int c = 0; c < N; c++) {
        b0[c] = n2[c];
        b1[c] = n1[c];
    }
}

// CFB encipherment of the whole blocks of len bytes at src under N keys
// (k) from the registers r0/r1, into dst[c]; the registers end as the last
// cipher text blocks.
template <int N>
void EncryptCfbGroup(const uint32_t (*t)[256], const uint32_t (*k)[8], const uint8_t* src, uint64_t len,
                     uint32_t* r0, uint32_t* r1, uint8_t* const* dst) {
    for (uint64_t at = 0; at + 8 <= len; at += 8) {
        const uint32_t t0 = QelLoad32(src + at), t1 = QelLoad32(src + at + 4);
        EncipherN<N>(t, k, r0, r1);
#pragma GCC unroll 8
        for (int c = 0; c < N; c++) {
            r0[c] ^= t0;
            r1[c] ^= t1;
            QelStore32(dst[c] + at, r0[c]);
            QelStore32(dst[c] + at + 4, r1[c]);
        }
    }
}

} // namespace

void CQelGostCipher::EncryptCfbMany(int32_t n, const uint8_t* const keys[], const void* in, uint64_t len,
                                    const uint8_t* const ivs[], uint8_t* const outs[]) const {
    if (n < 1 || n > kMostCfbKeys)
        return;
    const uint8_t* src = static_cast<const uint8_t*>(in);
    // Groups of at most four chains, as even as they come (5 is 3 and 2).
    const int32_t groups = (n + 3) / 4;
    for (int32_t g = 0, first = 0; g < groups; g++) {
        const int32_t size = (n - first) / (groups - g);
        uint32_t k[4][8], r0[4], r1[4];
        uint8_t* dst[4];
        for (int32_t c = 0; c < size; c++) {
            LoadKey(keys[first + c], k[c]);
            r0[c] = QelLoad32(ivs[first + c]);
            r1[c] = QelLoad32(ivs[first + c] + 4);
            dst[c] = outs[first + c];
        }
        const uint32_t(*t)[256] = m_pState->m_T;
        switch (size) {
        case 1:
            EncryptCfbGroup<1>(t, k, src, len, r0, r1, dst);
            break;
        case 2:
            EncryptCfbGroup<2>(t, k, src, len, r0, r1, dst);
            break;
        case 3:
            EncryptCfbGroup<3>(t, k, src, len, r0, r1, dst);
            break;
        default:
            EncryptCfbGroup<4>(t, k, src, len, r0, r1, dst);
            break;
        }
        const uint64_t whole = len & ~uint64_t(7);
        if (len > whole) {
            for (int32_t c = 0; c < size; c++) {
                uint32_t r[2] = {r0[c], r1[c]};
                EncryptBlock(k[c], r);
                XorGamma(src + whole, dst[c] + whole, len - whole, r);
            }
        }
        QelWipe(k, sizeof k);
        first += size;
    }
}

void CQelGostCipher::EncryptBlock(const uint32_t k[8], uint32_t block[2]) const {
    Encipher(m_pState->m_T, k, block[0], block[1]);
}

// Four blocks enciphered at once, their steps interleaved (the chains do not
// depend on each other, so the processor overlaps one's table look-ups with
// the others' instead of waiting on each in turn), and beside them the MAC of
// the next M whole blocks at data (M at most 4, each already plain): the
// MAC's chain takes two steps per step of the cipher's, so that its sixteen
// steps a block, which depend each on the one before, overlap the four
// independent chains instead of running alone after them.
template <int M>
void CQelGostCipher::EncryptBlocks4AndMac(const uint32_t k[8], uint32_t blocks[8], uint32_t mac[2],
                                          const uint8_t* data) const {
    static_assert(M >= 0 && M <= 4);
    uint32_t n1[4], n2[4], m1 = mac[0], m2 = mac[1];
    for (int c = 0; c < 4; c++) {
        n1[c] = blocks[2 * c];
        n2[c] = blocks[2 * c + 1];
    }
#pragma GCC unroll 32
    for (int step = 0; step < 32; step += 2) {
        // the key words ascend three times, then descend
        const uint32_t k1 = step < 24 ? k[step % 8] : k[7 - step % 8];
        const uint32_t k2 = step < 24 ? k[step % 8 + 1] : k[6 - step % 8];
        // the MAC block whose steps run beside these, and its first step here
        const int b = step / 8, ms = (2 * step) % 16;
        const bool withMac = b < M;
        if (withMac && ms == 0) {
            m1 ^= QelLoad32(data + 8 * b);
            m2 ^= QelLoad32(data + 8 * b + 4);
        }
#pragma GCC unroll 4
        for (int c = 0; c < 4; c++)
            n2[c] ^= F(n1[c] + k1);
        if (withMac) {
            m2 ^= F(m1 + k[ms % 8]);
            m1 ^= F(m2 + k[(ms + 1) % 8]);
        }
#pragma GCC unroll 4
        for (int c = 0; c < 4; c++)
            n1[c] ^= F(n2[c] + k2);
        if (withMac) {
            m2 ^= F(m1 + k[(ms + 2) % 8]);
            m1 ^= F(m2 + k[(ms + 3) % 8]);
            if (ms == 12)
                std::swap(m1, m2); // the block's end: its halves change places
        }
    }
    for (int c = 0; c < 4; c++) {
        blocks[2 * c] = n2[c];
        blocks[2 * c + 1] = n1[c];
    }
    mac[0] = m1;
    mac[1] = m2;
}

void CQelGostCipher::EncryptBlocks4(const uint32_t k[8], uint32_t blocks[8]) const {
    uint32_t none[2] = {0, 0};
    EncryptBlocks4AndMac<0>(k, blocks, none, nullptr);
}

// A MAC block's sixteen steps beside a cipher block's first sixteen: they
// use the same key words in the same order.
void CQelGostCipher::MacAndEncryptBlock(const uint32_t k[8], uint32_t mac[2], uint32_t block[2]) const {
    uint32_t m1 = mac[0], m2 = mac[1], n1 = block[0], n2 = block[1];
#pragma GCC unroll 32
    for (int step = 0; step < 32; step += 2) {
        const uint32_t k1 = step < 24 ? k[step % 8] : k[7 - step % 8];
        const uint32_t k2 = step < 24 ? k[step % 8 + 1] : k[6 - step % 8];
        n2 ^= F(n1 + k1);
        if (step < 16)
            m2 ^= F(m1 + k1);
        n1 ^= F(n2 + k2);
        if (step < 16)
            m1 ^= F(m2 + k2);
    }
    mac[0] = m2;
    mac[1] = m1;
    block[0] = n2;
    block[1] = n1;
}

void CQelGostCipher::MacBlock(const uint32_t k[8], uint32_t block[2]) const {
    MacSteps(m_pState->m_T, k, block[0], block[1]);
}

void CQelGostCipher::EncryptCfb(const uint8_t* key, const void* in, uint64_t len, const uint8_t iv[8],
                                void* out) const {
    Cfb(key, in, len, iv, out, false);
}

void CQelGostCipher::DecryptCfb(const uint8_t* key, const void* in, uint64_t len, const uint8_t iv[8],
                                void* out) const {
    Cfb(key, in, len, iv, out, true);
}

// CFB both ways: the register is enciphered into the gamma that is added to
// the text; the cipher text of each block becomes the next register. Works in
// place when out is null or equals in.
void CQelGostCipher::Cfb(const uint8_t* key, const void* in, uint64_t len, const uint8_t iv[8], void* out,
                         bool decrypt) const {
    uint32_t k[8], r[2];
    LoadKey(key, k);
    LoadBlock(iv, r);
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = out ? static_cast<uint8_t*>(out) : const_cast<uint8_t*>(src);
    // Deciphering knows every register in advance (the cipher text before
    // each block): four blocks' gammas are made at once.
    for (; decrypt && len >= 32; len -= 32, src += 32, dst += 32) {
        uint32_t t[8], g[8];
        LoadGroup(src, r, t, g);
        EncryptBlocks4(k, g);
        StoreGroup(dst, t, g, r);
    }
    // Enciphering is one chain: each register is the last cipher text.
    const uint32_t(*tables)[256] = m_pState->m_T;
    uint32_t r0 = r[0], r1 = r[1];
    for (; len >= 8; len -= 8, src += 8, dst += 8) {
        const uint32_t t0 = QelLoad32(src), t1 = QelLoad32(src + 4);
        Encipher(tables, k, r0, r1);
        r0 ^= t0;
        r1 ^= t1;
        QelStore32(dst, r0);
        QelStore32(dst + 4, r1);
        if (decrypt) {
            r0 = t0;
            r1 = t1;
        }
    }
    r[0] = r0;
    r[1] = r1;
    if (len) {
        EncryptBlock(k, r);
        XorGamma(src, dst, len, r);
    }
    QelWipe(k, sizeof k);
}

void CQelGostCipher::Mac(const uint8_t* key, const void* data, uint64_t len, uint8_t out[8],
                         const uint8_t* init) const {
    uint32_t k[8], r[2];
    LoadKey(key, k);
    LoadMacStart(init, r);
    const uint8_t* src = static_cast<const uint8_t*>(data);
    while (len) {
        uint64_t take = len < 8 ? len : 8;
        XorPadded(src, take, r);
        MacBlock(k, r);
        src += take;
        len -= take;
    }
    StoreBlock(out, r);
    QelWipe(k, sizeof k);
}

void CQelGostCipher::MacThenEncryptCfb(const uint8_t* key, uint8_t* data, uint64_t macLen,
                                       const uint8_t* macInit, uint8_t macOut[8], uint64_t cipherAt,
                                       uint64_t cipherLen, const uint8_t iv[8]) const {
    uint32_t k[8], m[2], r[2];
    LoadKey(key, k);
    LoadMacStart(macInit, m);
    LoadBlock(iv, r);
    uint8_t* cipher = data + cipherAt;
    uint64_t macDone = 0, cipherDone = 0;
    for (;;) {
        const bool mac = macDone < macLen;
        const uint64_t macNext = mac ? std::min(macDone + 8, macLen) : macDone;
        // a cipher block is written only once the MAC has taken its bytes
        const bool enc =
            cipherDone + 8 <= cipherLen && (macNext == macLen || macNext >= cipherAt + cipherDone + 8);
        if (!mac && !enc)
            break;
        if (mac)
            XorPadded(data + macDone, macNext - macDone, m);
        if (mac && enc)
            MacAndEncryptBlock(k, m, r);
        else if (mac)
            MacBlock(k, m);
        else
            EncryptBlock(k, r);
        if (enc) {
            uint8_t* p = cipher + cipherDone;
            r[0] ^= QelLoad32(p);
            r[1] ^= QelLoad32(p + 4);
            StoreBlock(p, r);
            cipherDone += 8;
        }
        macDone = macNext;
    }
    StoreBlock(macOut, m);
    if (cipherDone < cipherLen) {
        EncryptBlock(k, r);
        XorGamma(cipher + cipherDone, cipher + cipherDone, cipherLen - cipherDone, r);
    }
    QelWipe(k, sizeof k);
}

void CQelGostCipher::DecryptCfbThenMac(const uint8_t* key, uint8_t* data, uint64_t cipherAt,
                                       uint64_t cipherLen, const uint8_t iv[8], uint64_t macLen,
                                       const uint8_t* macInit, uint8_t macOut[8]) const {
    uint32_t k[8], m[2], r[2];
    LoadKey(key, k);
    LoadMacStart(macInit, m);
    LoadBlock(iv, r);
    uint8_t* cipher = data + cipherAt;
    uint64_t macDone = 0, cipherDone = 0;
    // The MAC may take the bytes [from, to) once none of them waits to be
    // deciphered.
    auto plain = [&](uint64_t from, uint64_t to) {
        return to <= cipherAt + cipherDone || from >= cipherAt + cipherLen || cipherDone == cipherLen;
    };
    // Four cipher blocks at a time (their registers are the cipher text
    // before them), each group beside the MAC of up to four whole blocks
    // already deciphered: the MAC follows about one group behind.
    for (; cipherLen - cipherDone >= 32; cipherDone += 32) {
        int ready = 0;
        while (ready < 4 && macDone + 8 * uint64_t(ready + 1) <= macLen &&
               plain(macDone + 8 * uint64_t(ready), macDone + 8 * uint64_t(ready + 1)))
            ready++;
        uint8_t* p = cipher + cipherDone;
        uint32_t t[8], g[8];
        LoadGroup(p, r, t, g);
        const uint8_t* macData = data + macDone;
        switch (ready) {
        case 0:
            EncryptBlocks4(k, g);
            break;
        case 1:
            EncryptBlocks4AndMac<1>(k, g, m, macData);
            break;
        case 2:
            EncryptBlocks4AndMac<2>(k, g, m, macData);
            break;
        case 3:
            EncryptBlocks4AndMac<3>(k, g, m, macData);
            break;
        default:
            EncryptBlocks4AndMac<4>(k, g, m, macData);
            break;
        }
        StoreGroup(p, t, g, r);
        macDone += 8 * uint64_t(ready);
    }
    // the MAC's next block (the last one padded with zeros) into m
    auto takeMacBlock = [&] {
        const uint64_t take = std::min<uint64_t>(8, macLen - macDone);
        XorPadded(data + macDone, take, m);
        macDone += take;
    };
    // the cipher's last blocks, each beside a MAC block when one is plain
    while (cipherDone < cipherLen) {
        const uint64_t take = std::min<uint64_t>(8, cipherLen - cipherDone);
        if (macDone < macLen && plain(macDone, std::min(macDone + 8, macLen))) {
            takeMacBlock();
            MacAndEncryptBlock(k, m, r);
        } else
            EncryptBlock(k, r);
        uint8_t* p = cipher + cipherDone;
        uint8_t t[8] = {};
        memcpy(t, p, size_t(take));
        XorGamma(t, p, take, r);
        LoadBlock(t, r); // the cipher text is the next register
        cipherDone += take;
    }
    while (macDone < macLen) {
        takeMacBlock();
        MacBlock(k, m);
    }
    StoreBlock(macOut, m);
    QelWipe(k, sizeof k);
}

void CQelGostCipher::Hash(const uint8_t* key, const void* data, uint64_t len, const uint8_t iv[8],
                          uint8_t* out, int32_t n) const {
    if (n < 1)
        return;
    uint32_t k[8], r[2];
    LoadKey(key, k);
    LoadBlock(iv, r);
    uint8_t sum = 0;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    for (uint64_t left = len; left;) {
        uint8_t b[8] = {};
        uint64_t take = left < 8 ? left : 8;
        memcpy(b, src, take);
        EncryptBlock(k, r);
        sum = uint8_t(sum + b[0] + b[4]);
        r[0] ^= QelLoad32(b);
        r[1] ^= QelLoad32(b + 4);
        src += take;
        left -= take;
    }
    EncryptBlock(k, r);
    r[0] ^= sum;
    r[1] ^= uint32_t(len);
    uint8_t start[8];
    StoreBlock(start, r);

    // The digest is the tail of a counter stream enciphered under the state:
    // a fixed work factor of 2048 blocks for every digest shorter than 16384.
    const int32_t kStream = 16384;
    auto fillCounter = [](uint8_t* p, int32_t bytes) {
        for (int32_t i = 0; i + 1 < bytes; i += 2) {
            p[i] = uint8_t(i / 2);
            p[i + 1] = uint8_t((i / 2) >> 8);
        }
        if (bytes & 1)
            p[bytes - 1] = 0;
    };
    if (n < kStream) {
        uint8_t stream[kStream];
        fillCounter(stream, kStream);
        EncryptCfb(key, stream, kStream, start, nullptr);
        memcpy(out, stream + kStream - n, size_t(n));
        QelWipe(stream, sizeof stream);
    } else {
        fillCounter(out, n);
        EncryptCfb(key, out, uint64_t(n), start, nullptr);
    }
    bool zero = true;
    for (int32_t i = 0; i < n && zero; i++)
        zero = out[i] == 0;
    if (zero)
        out[0] = 1;
    QelWipe(k, sizeof k);
    QelWipe(start, sizeof start);
}
