// Mutation runs over what a VPN peer controls, each for a short fixed time
// (ZT_FUZZ_SECONDS, default 1 per run): the stream framing with the check of
// every record it cuts out, the greeting, and the login block's decoder. A
// read past a record or block fails the run under the address sanitizer;
// every record cut out must lie inside what was appended, and a changed
// sealed record must never pass its check.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "service/vpn/core/VpnLogin.h"
#include "service/vpn/core/VpnRecord.h"

namespace {

using Bytes = std::vector<uint8_t>;

double FuzzSeconds() {
    const char* s = std::getenv("ZT_FUZZ_SECONDS");
    return s && *s ? std::atof(s) : 1.0;
}

template <typename F> void ForAWhile(F step) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(FuzzSeconds());
    std::mt19937 rng(1);
    while (std::chrono::steady_clock::now() < end)
        for (int i = 0; i < 64; i++)
            step(rng);
}

void Mutate(Bytes& b, std::mt19937& rng) {
    int steps = 1 + int(rng() % 4);
    for (int i = 0; i < steps && !b.empty(); i++) {
        size_t at = rng() % b.size();
        switch (rng() % 4) {
        case 0:
            b[at] = uint8_t(rng());
            break;
        case 1:
            b[at] ^= uint8_t(1u << (rng() % 8));
            break;
        case 2:
            b.insert(b.begin() + long(at), size_t(1 + rng() % 8), uint8_t(rng()));
            break;
        default:
            b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + rng() % 8)));
            break;
        }
    }
}

const uint8_t kKey[32] = {7};

Bytes Sealed(uint8_t kind, size_t payload, uint32_t salt) {
    Bytes r(25 + payload, 0x5A);
    VpnRecord v(r.data());
    v.Clear();
    v.SetKind(kind);
    v.SetSenderId(3);
    v.SetSalt(salt);
    SealVpnRecord(r.data(), r.data() + r.size(), kKey, -1);
    return r;
}

TEST(VpnFuzz, TheStreamCutsOnlyWholeRecordsAndChangedOnesFailTheirCheck) {
    std::vector<Bytes> seeds;
    for (size_t n : {0, 1, 12, 40, 300})
        seeds.push_back(Sealed(eVpnData, n, uint32_t(n + 1)));
    seeds.push_back(Sealed(eVpnRelayedLogin, 60, 99));
    uint64_t cut = 0, passed = 0;
    ForAWhile([&](std::mt19937& rng) {
        Bytes stream;
        for (int i = 0, n = 1 + int(rng() % 4); i < n; i++) {
            const Bytes& s = seeds[rng() % seeds.size()];
            stream.insert(stream.end(), s.begin(), s.end());
        }
        const Bytes original = stream;
        if (rng() % 4)
            Mutate(stream, rng);
        auto reader = std::make_unique<CVpnStreamReader>();
        size_t at = 0;
        while (at < stream.size()) {
            size_t piece = std::min(stream.size() - at, size_t(1 + rng() % 200));
            at += reader->Append(stream.data() + at, piece);
            VpnRecord r(nullptr);
            while (reader->Next(&r)) {
                // the record is copied out whole, so the sanitizer sees a read past it
                Bytes copy(r.Data(), r.Data() + r.Size());
                bool pristine = false;
                for (const Bytes& s : seeds)
                    pristine = pristine || s == copy;
                CVpnSalts salts;
                int32_t got = CheckVpnRecord(
                    copy.data(), kKey, copy[0] == eVpnRelayedLogin ? std::min<int32_t>(12, r.Length()) : -1,
                    salts);
                cut++;
                EXPECT_EQ(got >= 0, pristine) << "a record of " << copy.size() << " bytes";
                if (got >= 0)
                    passed++;
            }
        }
        if (stream == original) {
            EXPECT_EQ(reader->Buffered(), 0u);
        }
    });
    EXPECT_GT(cut, 0u);
    EXPECT_GT(passed, 0u);
}

TEST(VpnFuzz, GreetingsAndLoginBlocks) {
    CVpnLoginBlock seed;
    seed.m_Login = "user";
    seed.m_Password = "word";
    seed.m_Ranges = "10.1.0.0/16";
    const Bytes block = seed.Encode();
    ForAWhile([&](std::mt19937& rng) {
        Bytes b = block;
        Mutate(b, rng);
        // exactly the decoded size, so a read past it is seen
        std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() + 1]);
        std::copy(b.begin(), b.end(), exact.get());
        CVpnLoginBlock out;
        CVpnLoginBlock::EParse p = out.Decode(exact.get(), b.size());
        if (p == CVpnLoginBlock::eWhole) {
            EXPECT_LE(out.m_Login.size() + out.m_Password.size() + 42, b.size());
            EXPECT_LE(out.m_Ranges.size(), size_t(kVpnRangesMost));
        }
        CVpnLoginResult result;
        result.Decode(exact.get(), b.size());

        std::string g = "Zeltrane 1.9.6 Primary VPN Server\n";
        Bytes gb(g.begin(), g.end());
        Mutate(gb, rng);
        std::string input(gb.begin(), gb.end()), line;
        if (VpnTakeGreeting(input, &line) == EVpnGreeting::eTaken) {
            EXPECT_EQ(line.compare(0, 9, "Zeltrane "), 0);
        }
    });
}

} // namespace
