#include "service/engine/frame/PacketPool.h"

#include <algorithm>

#include "platform/Clock.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/base/DropCounters.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/driver/ZeltraneApi.h"

ZtFragmentRange ZtFragmentRangeOf(const CZeltrane_Packet& f) {
    const uint8_t* ip = f.Ip();
    int32_t c = (ZtGet16(ip + 6) & 0x1FFF) * 8;
    return {c, c + ZtGet16(ip + 2) - (ip[0] & 0x0F) * 4};
}

void CZTIpPacket::CopyOut(uint8_t* buffer, int32_t from, int32_t to) const {
    for (const CZeltrane_Packet* f = First(); f; f = f->next) {
        ZtFragmentRange r = ZtFragmentRangeOf(*f);
        if (r.m_Start >= to)
            break;
        int32_t a = std::max(from, r.m_Start), b = std::min(r.m_End, to);
        if (a < b)
            memcpy(buffer + (a - from), f->Ip() + (f->Ip()[0] & 0x0F) * 4 + (a - r.m_Start), size_t(b - a));
    }
}

void CZTIpPacket::CopyIn(const uint8_t* buffer, int32_t from, int32_t to) {
    for (CZeltrane_Packet* f = First(); f; f = f->next) {
        ZtFragmentRange r = ZtFragmentRangeOf(*f);
        if (r.m_Start >= to)
            break;
        int32_t a = std::max(from, r.m_Start), b = std::min(r.m_End, to);
        if (a < b)
            memcpy(f->Ip() + (f->Ip()[0] & 0x0F) * 4 + (a - r.m_Start), buffer + (a - from), size_t(b - a));
    }
}

void CZTIpPacket::Gather(uint8_t* buffer) const {
    for (const CZeltrane_Packet* f = First(); f; f = f->next) {
        ZtFragmentRange r = ZtFragmentRangeOf(*f);
        if (r.m_End > r.m_Start && r.m_End <= 65535)
            memcpy(buffer + r.m_Start, f->Ip() + (f->Ip()[0] & 0x0F) * 4, size_t(r.m_End - r.m_Start));
    }
}

int32_t CZTIpPacket::GetIpBytes() const {
    int32_t n = 0;
    for (const CZeltrane_Packet* f = First(); f; f = f->next)
        n += int32_t(f->m_Header.m_Length) - 14;
    return n;
}

void CZTIpPacket::RewriteFragments(const CTcpHashKey& o, const CTcpHashKey& n, int32_t ttl, bool skipFirst) {
    for (CZeltrane_Packet* f = First(); f; f = f->next)
        if (!(skipFirst && f == First()))
            RewriteIpAddresses(f->Ip(), o, n, ttl);
}

void CZTIpPacket::SetSrcMac(const uint8_t mac[6]) {
    for (CZeltrane_Packet* f = First(); f; f = f->next)
        memcpy(f->m_Frame + 6, mac, 6);
}

void CZTIpPacket::Swap(CZTIpPacket& o) {
    std::swap(m_Fragments, o.m_Fragments);
    std::swap(m_Key, o.m_Key);
    std::swap(m_nFragments, o.m_nFragments);
    std::swap(m_Time, o.m_Time);
    std::swap(m_PayloadLength, o.m_PayloadLength);
    std::swap(m_bChecksPending, o.m_bChecksPending);
}

bool CZTIpPacket::PutAll(CZeltraneApi& api, uint32_t flags) {
    CZeltrane_Packet* first = First();
    bool ok = false;
    for (CZeltrane_Packet* f = first; f; f = f->next) {
        if (f != first) {
            memcpy(f->m_Frame, first->m_Frame, 14);
            f->m_Header.m_Adapter = first->m_Header.m_Adapter;
            f->m_Header.m_Status = first->m_Header.m_Status;
            f->m_Header.m_NdisFlags = first->m_Header.m_NdisFlags;
        }
        ok = api.PutPacket(*f, flags);
    }
    return ok;
}

ZTPacketPool::ZTPacketPool()
    : m_Buffers(new CZeltrane_Packet[kBuffers]), m_Contexts(new CZTIpPacket[kContexts]) {
    for (int32_t i = 0; i < kBuffers; ++i)
        m_FreeBuffers.m_List.PushBack(&m_Buffers[i]);
    for (int32_t i = 0; i < kContexts; ++i)
        m_FreeContexts.m_List.PushBack(&m_Contexts[i]);
    m_FreeBuffers.m_Count = kBuffers;
    m_FreeContexts.m_Count = kContexts;
}

ZTPacketPool& ZtThePacketPool() {
    static ZTPacketPool pool;
    return pool;
}

namespace {

// The cache of the calling thread, while it drains frames.
thread_local CZePacketCache* t_pPacketCache = nullptr;

// A record as it leaves the pool.
void Clear(CZeltrane_Packet* p) {
    p->next = p->prev = nullptr;
    p->m_Header = ZTPacketHeader{};
}

void Clear(CZTIpPacket* d) {
    d->next = d->prev = nullptr;
    d->m_Fragments = {};
    d->m_Key = {};
    d->m_nFragments = 0;
    d->m_Time = 0;
    d->m_PayloadLength = 0;
    d->m_bChecksPending = false;
}

} // namespace

CZePacketCache* ZTPacketPool::CacheOfThisThread() {
    CZePacketCache* c = t_pPacketCache;
    return c && &c->m_Pool == this ? c : nullptr;
}

// --- the shared lists

template <class T> int32_t ZTPacketPool::Take(T** out, int32_t max) {
    std::lock_guard<std::mutex> g(m_Lock);
    CFreeList<T>& free = FreeList(static_cast<T*>(nullptr));
    int32_t n = 0;
    while (n < max && !free.m_List.IsEmpty())
        out[n++] = free.m_List.PopFront();
    free.m_Count -= n;
    return n;
}

template <class T> void ZTPacketPool::Put(T* const* in, int32_t count) {
    std::lock_guard<std::mutex> g(m_Lock);
    CFreeList<T>& free = FreeList(static_cast<T*>(nullptr));
    for (int32_t i = 0; i < count; ++i)
        free.m_List.PushFront(in[i]);
    free.m_Count += count;
}

template <class T> T* ZTPacketPool::Steal() {
    CZePacketCache* own = CacheOfThisThread();
    std::lock_guard<std::mutex> g(m_Lock);
    CFreeList<T>& free = FreeList(static_cast<T*>(nullptr));
    if (T* t = free.m_List.PopFront()) { // given back meanwhile
        --free.m_Count;
        return t;
    }
    for (CZePacketCache* c = m_pCaches; c; c = c->m_pNext)
        if (c != own)
            if (T* t = c->Pop<T>())
                return t;
    return nullptr;
}

template <class T> int32_t ZTPacketPool::CountFree() const {
    std::lock_guard<std::mutex> g(m_Lock);
    int32_t n = const_cast<ZTPacketPool*>(this)->FreeList(static_cast<T*>(nullptr)).m_Count;
    for (CZePacketCache* c = m_pCaches; c; c = c->m_pNext)
        n += c->Slots(static_cast<T*>(nullptr)).Count();
    return n;
}

int32_t ZTPacketPool::FreeBuffers() const {
    return CountFree<CZeltrane_Packet>();
}

int32_t ZTPacketPool::FreeContexts() const {
    return CountFree<CZTIpPacket>();
}

CZTIpPacket* ZTPacketPool::TakeReadyPacket() {
    if (!HasReady())
        return nullptr;
    std::lock_guard<std::mutex> g(m_Lock);
    CZTIpPacket* d = m_Ready.PopFront();
    if (d)
        m_nReady.fetch_sub(1, std::memory_order_relaxed);
    return d;
}

void ZTPacketPool::PutReady(CZTIpPacket* d) {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Ready.PushBack(d);
    m_nReady.fetch_add(1, std::memory_order_relaxed);
}

// --- the packet threads' caches

CZePacketCache::CZePacketCache(ZTPacketPool& pool) : m_Pool(pool), m_pOuter(t_pPacketCache) {
    {
        std::lock_guard<std::mutex> g(pool.m_Lock);
        m_pNext = pool.m_pCaches;
        pool.m_pCaches = this;
    }
    t_pPacketCache = this;
}

namespace {

template <class List, class Slots> void Empty(List& free, Slots& slots) {
    const int32_t n = slots.Count();
    for (int32_t i = n - 1; i >= 0; --i)
        free.m_List.PushFront(slots.m_Slot[i]);
    free.m_Count += n;
    slots.m_Count.store(0, std::memory_order_relaxed);
}

} // namespace

CZePacketCache::~CZePacketCache() {
    t_pPacketCache = m_pOuter;
    // Under the pool's lock no other thread is inside the cache: a thread
    // takes from another's cache only with that lock held.
    std::lock_guard<std::mutex> g(m_Pool.m_Lock);
    for (CZePacketCache** at = &m_Pool.m_pCaches; *at; at = &(*at)->m_pNext)
        if (*at == this) {
            *at = m_pNext;
            break;
        }
    Empty(m_Pool.m_FreeBuffers, m_Buffers);
    Empty(m_Pool.m_FreeContexts, m_Contexts);
}

template <class T> T* CZePacketCache::Pop() {
    auto& slots = Slots(static_cast<T*>(nullptr));
    std::lock_guard<std::mutex> g(m_Lock);
    int32_t n = slots.Count();
    if (!n)
        return nullptr;
    slots.m_Count.store(n - 1, std::memory_order_relaxed);
    return slots.m_Slot[n - 1];
}

template <class T> bool CZePacketCache::Push(T* t) {
    auto& slots = Slots(static_cast<T*>(nullptr));
    std::lock_guard<std::mutex> g(m_Lock);
    int32_t n = slots.Count();
    if (n == slots.kSize)
        return false;
    slots.m_Slot[n] = t;
    slots.m_Count.store(n + 1, std::memory_order_relaxed);
    return true;
}

template <class T> void CZePacketCache::Spill() {
    auto& slots = Slots(static_cast<T*>(nullptr));
    T* out[slots.kSize / 2];
    int32_t count = 0;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        int32_t n = slots.Count();
        while (count < slots.kSize / 2 && n > 0)
            out[count++] = slots.m_Slot[--n];
        slots.m_Count.store(n, std::memory_order_relaxed);
    }
    m_Pool.Put(out, count); // the cache's lock is never held with the pool's
}

// --- taking and giving back

bool ZTPacketPool::ReclaimOldest(bool reassemblyHeld) {
    std::unique_lock<std::mutex> g(m_ReassemblyLock, std::defer_lock);
    if (!reassemblyHeld)
        g.lock();
    if (m_Reassembly.IsEmpty())
        return false;
    AbandonOldest();
    return true;
}

void ZTPacketPool::Abandon(CZTIpPacket* d) {
    m_Reassembly.Remove(d);
    m_Keys.erase(d->m_Key);
    FreeIpPacket(d);
}

void ZTPacketPool::AbandonOldest() {
    CZTIpPacket* d = m_Reassembly.m_pHead;
    ZeDrop(eZeDropReassemblyReclaimed, uint64_t(d->m_nFragments));
    Abandon(d);
}

template <class T> T* ZTPacketPool::Alloc(bool reassemblyHeld) {
    constexpr int32_t kHalf = CZePacketCache::SizeFor<T>() / 2;
    T* t = nullptr;
    for (;;) {
        CZePacketCache* c = CacheOfThisThread();
        if (c && (t = c->Pop<T>()) == nullptr) {
            T* got[kHalf]; // half a cache from the shared list at once
            int32_t n = Take(got, kHalf);
            if (n)
                t = got[--n];
            for (int32_t i = 0; i < n; ++i)
                if (!c->Push(got[i]))
                    Put(&got[i], 1);
        } else if (!c) {
            Take(&t, 1);
        }
        if (!t)
            t = Steal<T>();
        if (t || !ReclaimOldest(reassemblyHeld))
            break;
    }
    if (t)
        Clear(t);
    return t;
}

template <class T> void ZTPacketPool::Free(T* t) {
    if (CZePacketCache* c = CacheOfThisThread()) {
        if (c->Push(t))
            return;
        c->Spill<T>();
        if (c->Push(t))
            return;
    }
    Put(&t, 1);
}

CZeltrane_Packet* ZTPacketPool::AllocPacket() {
    return Alloc<CZeltrane_Packet>(false);
}

void ZTPacketPool::FreePacket(CZeltrane_Packet* p) {
    if (p)
        Free(p);
}

CZTIpPacket* ZTPacketPool::AllocIpPacket() {
    return Alloc<CZTIpPacket>(false);
}

void ZTPacketPool::FreeIpPacket(CZTIpPacket* d) {
    if (!d)
        return;
    while (CZeltrane_Packet* f = d->m_Fragments.PopFront())
        Free(f);
    d->m_nFragments = 0;
    Free(d);
}

size_t ZTPacketPool::UnderReassembly() const {
    std::lock_guard<std::mutex> g(m_ReassemblyLock);
    return m_Keys.size();
}

namespace {

CZTIpFragmentKey FragmentKey(const CZeltrane_Packet& b) {
    const uint8_t* ip = b.Ip();
    CZTIpFragmentKey k{};
    k.m_Src = ZtGet32(ip + 12);
    k.m_Dst = ZtGet32(ip + 16);
    k.m_Id = ZtGet16(ip + 4);
    k.m_Protocol = ip[9];
    k.m_Direction = uint8_t((b.IsUp() ? 2 : 0) + (b.IsBroadcastDestination() ? 1 : 0) +
                            ((b.m_Header.m_Status & ZT_PKT_FROM_TUNNEL) ? 4 : 0));
    k.m_Adapter = uint16_t(b.m_Header.m_Adapter);
    return k;
}

CZTIpPacket* DropBuffer(ZTPacketPool& pool, CZeltrane_Packet* b, EZeDropReason reason) {
    ZeDrop(reason);
    pool.FreePacket(b);
    return nullptr;
}

} // namespace

CZTIpPacket* ReassembleIpFragment(ZTPacketPool& pool, CZeltrane_Packet* b) {
    const uint8_t* ip = b->Ip();
    int32_t h = (ip[0] & 0x0F) * 4;
    int32_t frame = int32_t(b->m_Header.m_Length);
    if (14 + h > frame)
        return DropBuffer(pool, b, eZeDropIpBadLength);
    if (ChecksumAdd(ip, h, 0) != 0xFFFF) {
        ZeLog(1, "Bad ip header checksum\n");
        return DropBuffer(pool, b, eZeDropIpBadChecksum);
    }
    int32_t total = ZtGet16(ip + 2);
    ZtFragmentRange r = ZtFragmentRangeOf(*b);
    if (14 + total > int32_t(ZT_MAX_FRAME) || 14 + total > frame || r.m_End < r.m_Start || r.m_End >= 65536)
        return DropBuffer(pool, b, eZeDropIpBadLength);
    uint16_t field = ZtGet16(ip + 6);
    bool more = (field & 0x2000) != 0;
    uint32_t now = PlatformTickCount();
    if (!more && (field & 0x1FFF) == 0) {
        CZTIpPacket* d = pool.AllocIpPacket();
        if (!d)
            return DropBuffer(pool, b, eZeDropNoFreeContext);
        d->m_Fragments.PushBack(b);
        d->m_nFragments = 1;
        d->m_Time = now;
        d->m_PayloadLength = r.m_End;
        return d;
    }
    CZTIpFragmentKey key = FragmentKey(*b);
    std::lock_guard<std::mutex> held(pool.ReassemblyLock());
    auto it = pool.m_Keys.find(key);
    if (ip[9] == 6 && (field & 0x1FFF) == 1) {
        // A TCP fragment at offset 8 bytes can only be there to rewrite the
        // header the first fragment showed (flags, window): it goes, and the
        // datagram with it.
        if (it != pool.m_Keys.end()) {
            ZeDrop(eZeDropTcpFragmentOffset1, uint64_t(it->second->m_nFragments));
            pool.Abandon(it->second);
        }
        return DropBuffer(pool, b, eZeDropTcpFragmentOffset1);
    }
    if (it == pool.m_Keys.end()) {
        CZTIpPacket* d = pool.AllocIpPacketForReassembly();
        if (!d)
            return DropBuffer(pool, b, eZeDropNoFreeContext);
        d->m_Key = key;
        d->m_Fragments.PushBack(b);
        d->m_nFragments = 1;
        d->m_Time = now;
        try {
            pool.m_Keys.emplace(key, d);
        } catch (...) {
            pool.FreeIpPacket(d);
            ZeDrop(eZeDropNoFreeContext);
            return nullptr;
        }
        pool.m_Reassembly.PushBack(d);
        return nullptr;
    }
    CZTIpPacket* d = it->second;
    d->m_Time = now;
    pool.m_Reassembly.Remove(d);
    pool.m_Reassembly.PushBack(d);
    CZeltrane_Packet* before = nullptr;
    for (CZeltrane_Packet* f = d->First(); f;) {
        CZeltrane_Packet* following = f->next;
        ZtFragmentRange o = ZtFragmentRangeOf(*f);
        if (o.m_Start >= r.m_Start && o.m_End <= r.m_End) {
            d->m_Fragments.Remove(f); // the held fragment lies within the new one
            pool.FreePacket(f);
            --d->m_nFragments;
            ZeDrop(eZeDropFragmentReplaced);
        } else if ((o.m_Start == r.m_Start && o.m_End > r.m_End) ||
                   (o.m_Start < r.m_Start && o.m_End >= r.m_End)) {
            return DropBuffer(pool, b, eZeDropFragmentAddsNothing);
        } else if (o.m_Start < r.m_End && r.m_Start < o.m_End) {
            // Partly overlapping fragments: which bytes count differs from
            // host to host, so what the rules judged need not be what the
            // destination reads. The whole datagram goes.
            ZeDrop(eZeDropFragmentOverlap, uint64_t(d->m_nFragments));
            pool.Abandon(d);
            return DropBuffer(pool, b, eZeDropFragmentOverlap);
        }
        f = following;
    }
    for (CZeltrane_Packet* f = d->First(); f; f = f->next)
        if (ZtFragmentRangeOf(*f).m_Start >= r.m_Start) {
            before = f;
            break;
        }
    d->m_Fragments.InsertBefore(b, before);
    ++d->m_nFragments;
    int32_t m = 0;
    bool gap = false;
    for (CZeltrane_Packet* f = d->First(); f; f = f->next) {
        ZtFragmentRange o = ZtFragmentRangeOf(*f);
        if (o.m_Start > m) {
            gap = true;
            break;
        }
        m = std::max(m, o.m_End);
    }
    bool lastMore = (ZtGet16(d->m_Fragments.m_pTail->Ip() + 6) & 0x2000) != 0;
    if (!gap && !lastMore) {
        d->m_PayloadLength = m;
        pool.m_Keys.erase(d->m_Key);
        pool.m_Reassembly.Remove(d);
        return d;
    }
    if (d->m_nFragments > ZTPacketPool::kMaxFragments) {
        ZeDrop(eZeDropFragmentLimit, uint64_t(d->m_nFragments));
        pool.Abandon(d);
    }
    return nullptr;
}

void CancelTimedOutReassembly(ZTPacketPool& pool) {
    uint32_t now = PlatformTickCount();
    int32_t cancelled = 0;
    {
        std::lock_guard<std::mutex> held(pool.ReassemblyLock());
        while (CZTIpPacket* d = pool.m_Reassembly.m_pHead) {
            if (now - d->m_Time <= ZTPacketPool::kReassemblyTimeoutMs)
                break;
            ZeDrop(eZeDropReassemblyTimeout, uint64_t(d->m_nFragments));
            pool.Abandon(d);
            ++cancelled;
        }
    }
    for (int32_t i = 0; i < cancelled; ++i) // written once the reassembly lock is let go
        ZeLog(1, "Defragmentation cancelled (time out)\n");
}

namespace {

// The ICMP "fragmentation needed" for a datagram that may not be fragmented,
// with the next-hop MTU (RFC 1191), travelling back to its source.
bool MakeFragmentationNeeded(ZTPacketPool& pool, CZTIpPacket* r, const CZeltrane_Packet& x, const uint8_t* e,
                             const uint8_t* iph, int32_t h, const uint8_t* payload, int32_t n, int32_t mtu) {
    CZeltrane_Packet* b = pool.AllocPacket();
    if (!b)
        return false;
    int32_t quoted = std::min(n, 128);
    uint8_t* ip = b->Ip();
    memset(ip, 0, 28);
    ip[0] = 0x45;
    ZtPut16(ip + 2, uint16_t(28 + h + quoted));
    ZtPut16(ip + 4, pool.m_NextIcmpId++);
    ip[8] = 64;
    ip[9] = 1;
    memcpy(ip + 12, iph + 16, 4);
    memcpy(ip + 16, iph + 12, 4);
    FinishIpChecksum(ip);
    uint8_t* icmp = ip + 20;
    icmp[0] = 3;
    icmp[1] = 4;
    ZtPut16(icmp + 6, uint16_t(mtu));
    memcpy(icmp + 8, iph, size_t(h));
    memcpy(icmp + 8 + h, payload, size_t(quoted));
    ZtPut16(icmp + 2, uint16_t(~ChecksumAdd(icmp, 8 + h + quoted, 0)));
    memcpy(b->m_Frame, e + 6, 6);
    memcpy(b->m_Frame + 6, e, 6);
    memcpy(b->m_Frame + 12, e + 12, 2);
    b->m_Header.m_Adapter = x.m_Header.m_Adapter;
    b->m_Header.m_NdisFlags = x.m_Header.m_NdisFlags;
    b->m_Header.m_Status = x.m_Header.m_Status ^ ZT_PKT_UP;
    b->m_Header.m_Length = uint32_t(42 + h + quoted);
    r->m_Fragments.PushBack(b);
    r->m_nFragments = 1;
    r->m_PayloadLength = 8 + h + quoted;
    r->m_Time = PlatformTickCount();
    return true;
}

} // namespace

CZTIpPacket* MakeIpPacket(ZTPacketPool& pool, const CZeltrane_Packet& x, const uint8_t* e, const uint8_t* iph,
                          const uint8_t* payload, int32_t mtu, int32_t n) {
    e = e ? e : x.m_Frame;
    iph = iph ? iph : x.Ip();
    int32_t h = (iph[0] & 0x0F) * 4;
    payload = payload ? payload : x.Ip() + h;
    mtu = std::clamp(mtu, 300, int32_t(ZT_MAX_FRAME) - 14);
    CZTIpPacket* r = pool.AllocIpPacket();
    if (!r)
        return nullptr;
    bool df = (ZtGet16(iph + 6) & 0x4000) != 0;
    if (h + n > mtu && df) {
        if (iph[9] == 1) {
            ZeDrop(eZeDropTooBigIcmp);
            return r; // nothing is sent, no error is made
        }
        if (!MakeFragmentationNeeded(pool, r, x, e, iph, h, payload, n, mtu)) {
            pool.FreeIpPacket(r);
            return nullptr;
        }
        ZeDrop(eZeDropFragmentationNeeded);
        pool.PutReady(r);
        return pool.AllocIpPacket();
    }
    int32_t offset = 0;
    do {
        int32_t header = offset == 0 ? h : 20;
        int32_t data = n - offset;
        if (header + data > mtu)
            data = (mtu - header) & ~7;
        CZeltrane_Packet* b = pool.AllocPacket();
        if (!b) {
            pool.FreeIpPacket(r);
            return nullptr;
        }
        b->m_Header.m_Adapter = x.m_Header.m_Adapter;
        b->m_Header.m_Status = x.m_Header.m_Status;
        b->m_Header.m_NdisFlags = x.m_Header.m_NdisFlags;
        b->m_Header.m_Length = uint32_t(14 + header + data);
        memcpy(b->m_Frame, e, 14);
        uint8_t* ip = b->Ip();
        memcpy(ip, iph, size_t(header));
        ip[0] = uint8_t((ip[0] & 0xF0) | header / 4);
        ZtPut16(ip + 2, uint16_t(header + data));
        ZtPut16(ip + 6, uint16_t((offset + data < n ? 0x2000 : 0) | offset / 8));
        FinishIpChecksum(ip);
        memcpy(ip + header, payload + offset, size_t(data));
        r->m_Fragments.PushBack(b);
        ++r->m_nFragments;
        offset += data;
    } while (offset < n);
    r->m_PayloadLength = n;
    r->m_Time = PlatformTickCount();
    return r;
}
