#pragma once
// A keyed hash for tables whose keys come from outside (addresses, ports,
// names a peer chooses): SipHash-1-3 under a 128-bit key that the process
// draws once from the kernel's generator (platform/Random.h) at its first
// use. Without the key nobody can compute which bucket a key lands in, so no
// sender can choose keys that all share one chain. CQelUnivHash_Keyed<K,V>
// is CQelUnivHash_New with this hash, for records hashed by their bytes;
// QelKeyedHasher is the same for std::unordered_map.
//
// The key is fixed for the life of the process: hashes are never stored
// across processes, and a table's layout depends on them only while it lives.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "foundation/core/QelUnivHash_New.h"

struct CQelHashKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};

// The process's key, drawn at the first call (thread-safe). When the kernel's
// generator fails, the key is made from the clocks and the process's address
// layout instead: weaker, but still unknown to a sender.
const CQelHashKey& QelHashKey();

namespace qel_siphash {

inline uint64_t Rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct State {
    uint64_t v0, v1, v2, v3;
    void Round() {
        v0 += v1;
        v1 = Rotl(v1, 13);
        v1 ^= v0;
        v0 = Rotl(v0, 32);
        v2 += v3;
        v3 = Rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotl(v1, 17);
        v1 ^= v2;
        v2 = Rotl(v2, 32);
    }
    void Absorb(uint64_t m) {
        v3 ^= m;
        Round();
        v0 ^= m;
    }
};

} // namespace qel_siphash

// SipHash-1-3 of len bytes under key.
inline uint64_t QelSipHash13(const CQelHashKey& key, const void* data, size_t len) {
    qel_siphash::State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
                         key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
    const auto* p = static_cast<const unsigned char*>(data);
    size_t left = len;
    for (; left >= 8; left -= 8, p += 8) {
        uint64_t m;
        std::memcpy(&m, p, 8);
        s.Absorb(m);
    }
    uint64_t last = uint64_t(len) << 56;
    for (size_t i = 0; i < left; ++i)
        last |= uint64_t(p[i]) << (8 * i);
    s.Absorb(last);
    s.v2 ^= 0xFF;
    s.Round();
    s.Round();
    s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The process-keyed hash of len bytes, folded to 32 bits for the tables.
inline uint32_t QelKeyedHash(const void* data, size_t len) {
    uint64_t h = QelSipHash13(QelHashKey(), data, len);
    return uint32_t(h) ^ uint32_t(h >> 32);
}

// The keyed hash of a key: a text by its characters, a record by its bytes.
template <class K> uint32_t QelKeyedHashKey(const K& key) {
    if constexpr (std::is_same_v<K, CQelString>) {
        return QelKeyedHash(key.CStr(), size_t(key.Length()));
    } else {
        static_assert(std::is_trivially_copyable_v<K>, "record keys are hashed by their bytes");
        static_assert(std::has_unique_object_representations_v<K>, "a record key must have no padding bytes");
        return QelKeyedHash(&key, sizeof(K));
    }
}

// CQelUnivHash_New with the keyed hash; the same interface and pool sharing.
template <class K, class V> class CQelUnivHash_Keyed : public CQelUnivHash_New<K, V> {
public:
    using Base = CQelUnivHash_New<K, V>;
    explicit CQelUnivHash_Keyed(uint64_t n = 16, Base* source = nullptr, int32_t reserveMode = 0,
                                int32_t lockMode = -1)
        : Base(n, source, reserveMode, lockMode) {}

    uint32_t Hash(const K& key) const override { return QelKeyedHashKey(key); }
    // Growth lays the entries out in a table made here: it must hash alike.
    Base* New(uint64_t n, Base* source) override { return new CQelUnivHash_Keyed(n, source, 0, -1); }
};

// The hasher of std::unordered_map for keys from outside.
template <class K> struct QelKeyedHasher {
    static_assert(std::has_unique_object_representations_v<K>, "keys are hashed by their bytes");
    size_t operator()(const K& key) const noexcept {
        uint64_t h = QelSipHash13(QelHashKey(), &key, sizeof(K));
        return size_t(h);
    }
};

// The keyed table for keys that bring their own keyed hash (a member
// `uint32_t KeyedHash() const`, built on QelKeyedHash).
template <class K, class V> class CQelUnivHash_Keyed_KeyIsClass : public CQelUnivHash_New<K, V> {
public:
    using Base = CQelUnivHash_New<K, V>;
    explicit CQelUnivHash_Keyed_KeyIsClass(uint64_t n = 16, Base* source = nullptr, int32_t reserveMode = 0,
                                           int32_t lockMode = -1)
        : Base(n, source, reserveMode, lockMode) {}

    uint32_t Hash(const K& key) const override { return key.KeyedHash(); }
    Base* New(uint64_t n, Base* source) override {
        return new CQelUnivHash_Keyed_KeyIsClass(n, source, 0, -1);
    }
};
