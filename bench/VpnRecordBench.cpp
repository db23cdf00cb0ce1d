// The VPN record's sealing and checking per record, for 64-byte and
// 1400-byte payloads, beside the bare GOST CFB over the same bytes (the
// cipher work a record cannot avoid), and RSA logins: the server's
// decipherment of one login block.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/BenchTimes.h"
#include "foundation/crypto/QelGostCipher.h"
#include "service/vpn/core/VpnLogin.h"
#include "service/vpn/core/VpnRecord.h"

namespace {

const uint8_t kKey[32] = {0x11, 0x22, 0x33, 0x44};

std::vector<uint8_t> Record(int64_t payload) {
    std::vector<uint8_t> r(size_t(25 + payload), 0x5A);
    VpnRecord v(r.data());
    v.Clear();
    v.SetKind(eVpnData);
    v.SetSenderId(9);
    return r;
}

// Seals a record and checks it, as sender and receiver do.
void BM_SealAndCheck(benchmark::State& state) {
    std::vector<uint8_t> r = Record(state.range(0));
    CVpnSalts salts;
    uint32_t salt = 1;
    for (auto _ : state) {
        VpnRecord(r.data()).SetSalt(salt = VpnNextSalt(salt));
        SealVpnRecord(r.data(), r.data() + r.size(), kKey, -1);
        benchmark::DoNotOptimize(CheckVpnRecord(r.data(), kKey, -1, salts));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealAndCheck)->Arg(64)->Arg(1400);

// The floor: CFB one way and the MAC, twice (sender and receiver), over the
// same bytes.
void BM_CipherFloor(benchmark::State& state) {
    std::vector<uint8_t> r = Record(state.range(0));
    const uint8_t iv[8] = {1, 2, 3, 4, 1, 2, 3, 4};
    uint8_t mac[8];
    for (auto _ : state) {
        for (int side = 0; side < 2; side++) {
            g_QelGostCipher.Mac(kKey, r.data(), r.size(), mac, iv);
            g_QelGostCipher.EncryptCfb(kKey, r.data() + 21, r.size() - 21, iv, nullptr);
        }
        benchmark::DoNotOptimize(mac);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CipherFloor)->Arg(64)->Arg(1400);

const CVpnRsaKeys& Keys() {
    static CVpnRsaKeys* keys = [] {
        auto* k = new CVpnRsaKeys;
        GenerateRsaKeyPair(*k, nullptr);
        return k;
    }();
    return *keys;
}

void BM_RsaLogin(benchmark::State& state) {
    CVpnLoginBlock b;
    b.m_Login = "member";
    b.m_Password = "password";
    b.m_Ranges = "192.168.1.0/24";
    const std::vector<uint8_t> cipher = VpnEncipherLogin(Keys(), b);
    for (auto _ : state) {
        CVpnLoginBlock out;
        benchmark::DoNotOptimize(VpnDecipherLogin(Keys(), cipher.data(), cipher.size(), out, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RsaLogin)->Unit(benchmark::kMicrosecond);

void PrintRatios(const CBenchTimes& t) {
    std::printf("\nsealed and checked record / the cipher floor (time):\n");
    t.PrintRatio("64-byte payload", "BM_SealAndCheck/64", "BM_CipherFloor/64");
    t.PrintRatio("1400-byte payload", "BM_SealAndCheck/1400", "BM_CipherFloor/1400");
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
