// A mutation fuzz run of the frame checks that read outside bytes: the IPv6
// and PPPoE link checks, reassembly, and DNS names, for a short fixed time
// (ZT_FUZZ_SECONDS, default 2 per run). The bytes of a frame past its length
// are poisoned under the address sanitizer, so a check that reads beyond the
// frame's length fails the run; the reassembly must keep every buffer
// accounted for and hand out only datagrams whose fragments lie in order,
// from offset 0, without a gap or a partial overlap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "service/engine/frame/Checksum.h"
#include "service/engine/dnsdhcp/DnsName.h"
#include "service/engine/frame/LinkFrames.h"
#include "service/engine/frame/PacketPool.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZT_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZT_POISON(p, n) ((void)(p), (void)(n))
#define ZT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

using Bytes = std::vector<uint8_t>;

double FuzzSeconds() {
    const char* s = std::getenv("ZT_FUZZ_SECONDS");
    return s && *s ? std::atof(s) : 2.0;
}

Bytes Mutate(std::mt19937& rnd, const std::vector<Bytes>& pool, size_t most) {
    Bytes b = pool[rnd() % pool.size()];
    int steps = 1 + int(rnd() % 4);
    for (int i = 0; i < steps; ++i) {
        size_t at = b.empty() ? 0 : rnd() % b.size();
        switch (rnd() % 5) {
        case 0:
            if (!b.empty())
                b[at] = uint8_t(rnd());
            break;
        case 1:
            if (!b.empty())
                b[at] ^= uint8_t(1u << (rnd() % 8));
            break;
        case 2:
            b.insert(b.begin() + long(at), size_t(1 + rnd() % 8), uint8_t(rnd()));
            break;
        case 3:
            if (!b.empty())
                b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + rnd() % 8)));
            break;
        default:
            b.resize(size_t(rnd() % (b.size() + 2)));
        }
    }
    if (b.size() > most)
        b.resize(most);
    return b;
}

Bytes Frame(uint16_t type, const Bytes& payload) {
    Bytes f(12, 0x02);
    f.push_back(uint8_t(type >> 8));
    f.push_back(uint8_t(type));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

int32_t HeldBuffers(const ZTPacketPool& pool) {
    int32_t n = 0;
    for (const CZTIpPacket* d = pool.m_Reassembly.m_pHead; d; d = d->next)
        n += d->m_nFragments;
    return n;
}

// A frame buffer holding the bytes, everything past them poisoned.
void Load(CZeltrane_Packet& p, const Bytes& b, bool up) {
    ZT_UNPOISON(p.m_Frame, sizeof p.m_Frame);
    memset(p.m_Frame, 0, sizeof p.m_Frame);
    memcpy(p.m_Frame, b.data(), b.size());
    p.m_Header.m_Length = uint32_t(b.size());
    p.m_Header.m_Status = up ? ZT_PKT_UP : 0;
    ZT_POISON(p.m_Frame + b.size(), sizeof p.m_Frame - b.size());
}

TEST(FrameFuzz, LinkChecksReadNothingPastTheFrame) {
    Bytes nd(40 + 24, 0);
    nd[0] = 0x60;
    nd[5] = 24;
    nd[6] = 58;
    nd[7] = 255;
    nd[8] = 0xFE;
    nd[9] = 0x80;
    nd[24] = 0xFF;
    nd[25] = 0x02;
    nd[40] = 135;
    Bytes pppoe = {0x11, 0x07, 0, 0, 0, 4, 1, 2, 3, 4};
    std::vector<Bytes> pool = {Frame(0x86DD, nd), Frame(0x8863, pppoe), Frame(0x8864, pppoe)};
    const uint8_t own[6] = {0x02, 0x02, 0x02, 0x02, 0x02, 0x02};
    auto p = std::make_unique<CZeltrane_Packet>();
    std::mt19937 rnd(4242);
    auto start = std::chrono::steady_clock::now();
    int64_t runs = 0, passed = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < FuzzSeconds()) {
        Bytes b = Mutate(rnd, pool, ZT_MAX_FRAME);
        Load(*p, b, rnd() % 2);
        bool ok =
            b.size() >= 14 && p->EtherType() == 0x86DD ? ZeIpv6OfTheLink(*p) : ZePppoeOfTheHost(*p, own);
        passed += ok;
        if (ok && pool.size() < 500)
            pool.push_back(b);
        ++runs;
    }
    ZT_UNPOISON(p->m_Frame, sizeof p->m_Frame);
    EXPECT_GT(runs, 1000);
    EXPECT_GT(passed, 0);
    std::printf("fuzz: %lld link frames, %lld passed\n", (long long)runs, (long long)passed);
}

// Fragments of three datagrams, offsets and lengths chosen at random.
TEST(FrameFuzz, ReassemblyKeepsItsBuffersAndHandsOutWholeDatagrams) {
    ZTPacketPool pool;
    std::mt19937 rnd(777);
    auto start = std::chrono::steady_clock::now();
    int64_t runs = 0, whole = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < FuzzSeconds()) {
        CZeltrane_Packet* b = pool.AllocPacket();
        ASSERT_NE(b, nullptr);
        int32_t length = int32_t(rnd() % 64) * (rnd() % 4 ? 1 : 8);
        int32_t offset = int32_t(rnd() % 16);
        bool more = rnd() % 3 != 0;
        memset(b->m_Frame, 0, 14);
        b->m_Frame[12] = 0x08;
        uint8_t* ip = b->Ip();
        memset(ip, 0, 20);
        ip[0] = 0x45;
        ZtPut16(ip + 2, uint16_t(20 + length));
        ZtPut16(ip + 4, uint16_t(rnd() % 3));
        ZtPut16(ip + 6, uint16_t((more ? 0x2000 : 0) | offset));
        ip[8] = 64;
        ip[9] = rnd() % 2 ? 6 : 17;
        ZtPut32(ip + 12, 0x0A4D0102);
        ZtPut32(ip + 16, 0x0A4D0202);
        FinishIpChecksum(ip);
        b->m_Header.m_Length = uint32_t(34 + length + (rnd() % 4 == 0 ? 6 : 0));
        if (CZTIpPacket* d = ReassembleIpFragment(pool, b)) {
            int32_t end = 0;
            for (CZeltrane_Packet* f = d->First(); f; f = f->next) {
                ZtFragmentRange r = ZtFragmentRangeOf(*f);
                // in order, from 0, each one starting where the one before ends:
                // no gap, no overlap
                ASSERT_EQ(r.m_Start, end);
                end = r.m_End;
            }
            pool.FreeIpPacket(d);
            ++whole;
        }
        ASSERT_EQ(pool.FreeBuffers() + HeldBuffers(pool), ZTPacketPool::kBuffers);
        ++runs;
    }
    std::printf("fuzz: %lld fragments, %lld datagrams whole\n", (long long)runs, (long long)whole);
    EXPECT_GT(whole, 0);
}

TEST(FrameFuzz, DnsNamesReadNothingPastTheMessage) {
    Bytes header(12, 0);
    Bytes plain = header, pointer = header;
    plain.insert(plain.end(), {2, 'p', 'c', 1, 'l', 0});
    pointer.insert(pointer.end(), {1, 'a', 0xC0, 18, 0, 0, 1, 'l', 0});
    std::vector<Bytes> pool = {plain, pointer};
    std::mt19937 rnd(99);
    auto start = std::chrono::steady_clock::now();
    int64_t runs = 0, names = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < FuzzSeconds()) {
        Bytes m = Mutate(rnd, pool, 600);
        if (m.size() < 13)
            continue;
        // exactly the message's bytes on the heap: a read past them is a sanitizer report
        std::unique_ptr<uint8_t[]> exact(new uint8_t[m.size()]);
        memcpy(exact.get(), m.data(), m.size());
        CQelString text;
        int32_t n = DnsNameDecode(exact.get() + 12, int32_t(m.size()) - 12, exact.get(), text);
        ASSERT_LE(n, int32_t(m.size()) - 12);
        if (n >= 0) {
            ++names;
            EXPECT_LE(text.Length(), 1024 + 100);
            if (pool.size() < 500)
                pool.push_back(m);
        }
        ++runs;
    }
    EXPECT_GT(names, 0);
    std::printf("fuzz: %lld DNS names, %lld decoded\n", (long long)runs, (long long)names);
}

} // namespace
