#pragma once
// CQelGostCipher: the system's one symmetric cipher, GOST 28147-89 with
// 256-bit keys, in CFB mode with a 64-bit IV, as a 64-bit MAC and as a keyed
// digest of any length. Every operation takes its key (32 bytes, read as
// eight little-endian words); a null key means the default key. After
// construction the object is only read, so threads share it freely.

#include <cstdint>
#include <string>

class CQelGostCipher {
public:
    // Builds the expanded tables; throws the integer 1 when the state cannot
    // be allocated. The default key is read at its first use (LoadDefaultKey).
    CQelGostCipher();
    ~CQelGostCipher();
    CQelGostCipher(const CQelGostCipher&) = delete;
    CQelGostCipher& operator=(const CQelGostCipher&) = delete;

    void EncryptBlock(const uint32_t key[8], uint32_t block[2]) const;
    void MacBlock(const uint32_t key[8], uint32_t block[2]) const;

    // CFB of len bytes into out (null: in place); out may also begin whole
    // blocks before in. The IV is copied first and never changed.
    void EncryptCfb(const uint8_t* key, const void* in, uint64_t len, const uint8_t iv[8], void* out) const;
    void DecryptCfb(const uint8_t* key, const void* in, uint64_t len, const uint8_t iv[8], void* out) const;
    // One plain text enciphered in CFB under n keys and IVs at once (n from 1
    // to kMostCfbKeys; nothing happens otherwise): outs[i] gets what
    // EncryptCfb(keys[i], in, len, ivs[i], outs[i]) gives. Enciphering is one
    // serial chain per key, bound by its latency; the chains of up to four
    // keys interleave in one loop, so four cost little more than one. No out
    // may overlap in, unless n is 1 (then it may be in itself).
    static constexpr int32_t kMostCfbKeys = 8;
    void EncryptCfbMany(int32_t n, const uint8_t* const keys[], const void* in, uint64_t len,
                        const uint8_t* const ivs[], uint8_t* const outs[]) const;
    // The 64-bit MAC; init null means a zero initial value.
    void Mac(const uint8_t* key, const void* data, uint64_t len, uint8_t out[8], const uint8_t* init) const;
    // Mac of the macLen bytes at data, then EncryptCfb in place of the
    // cipherLen bytes at data + cipherAt, with the results of the two calls;
    // the two chains interleave, so that the MAC costs little more than the
    // cipher alone. Each block is taken into the MAC before it is enciphered.
    void MacThenEncryptCfb(const uint8_t* key, uint8_t* data, uint64_t macLen, const uint8_t* macInit,
                           uint8_t macOut[8], uint64_t cipherAt, uint64_t cipherLen,
                           const uint8_t iv[8]) const;
    // DecryptCfb in place of the cipherLen bytes at data + cipherAt, then Mac
    // of the macLen bytes at data, with the results of the two calls; as
    // above, the chains interleave. Each block is taken into the MAC once the
    // bytes of it that the cipher covers are deciphered.
    void DecryptCfbThenMac(const uint8_t* key, uint8_t* data, uint64_t cipherAt, uint64_t cipherLen,
                           const uint8_t iv[8], uint64_t macLen, const uint8_t* macInit,
                           uint8_t macOut[8]) const;
    // A keyed digest of n bytes (n >= 1; nothing is written otherwise); never all zero.
    void Hash(const uint8_t* key, const void* data, uint64_t len, const uint8_t iv[8], uint8_t* out,
              int32_t n) const;

    // Fresh IVs (never all zero) and keys (never all zero) from the global
    // generator. Throw when the generator fails.
    static void RandomIv(uint8_t out[8]);
    static void RandomKey(uint8_t out[32]);

    // Reads the default key once: from the key file in the program folder,
    // or the built-in key when there is no such file. False with the reason
    // when the file is unreadable, malformed or open to others than its owner;
    // a program may call it at its start to report the reason itself.
    bool LoadDefaultKey(std::string* error) const;
    // The default key. When it cannot be read, the reason goes to the
    // standard error and the program exits with code 1: no data may be
    // handled with another key than the configured one.
    const uint8_t* DefaultKey() const;

    // Reads a key file: 64 hexadecimal digits (white space ignored) giving
    // the 32 key bytes in order. A missing file answers false with an empty
    // error; a file that cannot be read or parsed, or that its group or others
    // may reach (any bit of mode 077), answers false with a reason.
    static bool ReadKeyFile(const std::string& path, uint8_t key[32], std::string* error);
    static std::string KeyFilePath(); // <program folder>/GostKey.txt

private:
    struct State;
    void ExpandTables();
    void LoadKey(const uint8_t* key, uint32_t words[8]) const;
    uint32_t F(uint32_t x) const;
    void EncryptBlocks4(const uint32_t key[8], uint32_t blocks[8]) const;
    template <int M>
    void EncryptBlocks4AndMac(const uint32_t key[8], uint32_t blocks[8], uint32_t mac[2],
                              const uint8_t* data) const;
    void MacAndEncryptBlock(const uint32_t key[8], uint32_t mac[2], uint32_t block[2]) const;
    void Cfb(const uint8_t* key, const void* in, uint64_t len, const uint8_t iv[8], void* out,
             bool decrypt) const;

    State* m_pState;
};

extern CQelGostCipher g_QelGostCipher;
