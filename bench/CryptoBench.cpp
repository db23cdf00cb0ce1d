// MD5 and the RSA-1024 private operation against OpenSSL, and GOST CFB
// against OpenSSL's GOST engine, in one binary. Prints the time ratios.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <string>
#include <vector>

#include "foundation/crypto/LongInt2.h"
#include "foundation/crypto/Md5.h"
#include "foundation/crypto/MyExponent5.h"
#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Rsa.h"
#include "bench/BenchTimes.h"

namespace {

const size_t kBuffer = 64 * 1024;

std::vector<uint8_t> Payload(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(i * 31 + 7);
    return v;
}

void BM_Md5Ours(benchmark::State& state) {
    std::vector<uint8_t> data = Payload(kBuffer);
    uint8_t out[16];
    for (auto _ : state) {
        Md5Context ctx;
        Md5Init(&ctx);
        Md5Update(&ctx, data.data(), uint32_t(data.size()));
        Md5Final(out, &ctx);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}
BENCHMARK(BM_Md5Ours);

void BM_Md5OpenSsl(benchmark::State& state) {
    std::vector<uint8_t> data = Payload(kBuffer);
    uint8_t out[16];
    unsigned n = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}
BENCHMARK(BM_Md5OpenSsl);

// A 1024-bit key made the way the VPN makes one.
struct OurKey {
    LongInt2 n{128}, e{128}, d{128};
    std::vector<uint8_t> cipher; // one enciphered block
};

OurKey& Key() {
    static std::unique_ptr<OurKey> key = [] {
        auto k = std::make_unique<OurKey>();
        LongInt2 one(1), p(64), q(64), phi(128);
        one.GetData()[0] = 1;
        k->e.FromHex("010001");
        do {
            GenPrime(p, 0, nullptr, nullptr);
            GenPrime(q, 0, nullptr, nullptr);
            k->n.Multiply(p, q);
            p -= one;
            q -= one;
            phi.Multiply(p, q);
        } while (k->d.ModInverse(k->e, phi) != 0);
        LongInt2 out(1);
        std::vector<uint8_t> data = Payload(100);
        k->n.RsaEncrypt(k->e, data.data(), 100, out, 1);
        k->cipher.assign(out.GetData(), out.GetData() + out.GetSize());
        return k;
    }();
    return *key;
}

void BM_Rsa1024PrivateOurs(benchmark::State& state) {
    OurKey& k = Key();
    LongInt2 plain(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(k.n.RsaDecrypt(k.d, k.cipher.data(), 128, plain, nullptr));
}
BENCHMARK(BM_Rsa1024PrivateOurs)->Unit(benchmark::kMicrosecond);

void BM_Rsa1024PrivateOpenSsl(benchmark::State& state) {
    EVP_PKEY* pkey = EVP_RSA_gen(1024);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    std::vector<uint8_t> in = Payload(128), out(128);
    in[0] = 0; // below the modulus
    for (auto _ : state) {
        size_t outLen = out.size();
        benchmark::DoNotOptimize(EVP_PKEY_decrypt(ctx, out.data(), &outLen, in.data(), in.size()));
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
}
BENCHMARK(BM_Rsa1024PrivateOpenSsl)->Unit(benchmark::kMicrosecond);

const uint8_t kIv[8] = {1, 2, 3, 4, 5, 6, 7, 8};

void BM_GostCfbOurs(benchmark::State& state) {
    std::vector<uint8_t> data = Payload(kBuffer), key = Payload(32), out(kBuffer);
    for (auto _ : state) {
        g_QelGostCipher.EncryptCfb(key.data(), data.data(), data.size(), kIv, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}
BENCHMARK(BM_GostCfbOurs);

void BM_GostCfbOpenSslEngine(benchmark::State& state) {
    ENGINE_load_builtin_engines();
    ENGINE* e = ENGINE_by_id("gost");
    if (!e || !ENGINE_init(e)) {
        state.SkipWithError("OpenSSL's GOST engine is not installed");
        return;
    }
    ENGINE_ctrl_cmd_string(e, "CRYPT_PARAMS", "id-tc26-gost-28147-param-Z", 0);
    const EVP_CIPHER* gost89 = ENGINE_get_cipher(e, NID_id_Gost28147_89);
    std::vector<uint8_t> data = Payload(kBuffer), key = Payload(32), out(kBuffer + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        EVP_EncryptInit_ex(ctx, gost89, e, key.data(), kIv);
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    ENGINE_finish(e);
    ENGINE_free(e);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}
BENCHMARK(BM_GostCfbOpenSslEngine);

void PrintRatios(const CBenchTimes& t) {
    std::printf("\nours / OpenSSL (time; below 1 is faster):\n");
    t.PrintRatio("MD5", "BM_Md5Ours", "BM_Md5OpenSsl");
    t.PrintRatio("RSA-1024 private", "BM_Rsa1024PrivateOurs", "BM_Rsa1024PrivateOpenSsl");
    t.PrintRatio("GOST CFB", "BM_GostCfbOurs", "BM_GostCfbOpenSslEngine");
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
