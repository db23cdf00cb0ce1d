#pragma once
// The engine's frame memory: one pool of 200 frame buffers and 20 datagram
// contexts, made once. A datagram (CZTIpPacket) is the list of its fragment
// buffers in fragment-offset order. The pool keeps the free lists, the
// datagrams under reassembly (least recently touched first, with the key
// table), and the ready list of datagrams the engine made for itself.
// Reassembly, its time-out and the reclaiming of the oldest unfinished
// datagram when buffers run out live here, with the building of outgoing
// datagrams fragmented to an MTU.
//
// The pool guards itself, so that no caller needs the global lock for it:
// the free lists and the ready list are under the pool's own lock, the
// datagrams under reassembly under the reassembly lock. Lock order: the
// global lock, the reassembly lock, the pool's lock, a cache's lock; a
// cache's owner takes its cache's lock alone. A packet thread keeps a small cache of free
// buffers and contexts in front of the free lists while it drains frames
// (CZePacketCache), so that it takes and gives back without the pool's
// shared lock as long as the cache has some or room. A datagram that one thread holds
// needs no lock.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "foundation/core/QelKeyedHash.h"
#include "service/config/TcpHashKey.h"
#include "service/records/base/ZeltranePacket.h"

class CZeltraneApi;
class CZePacketCache;

// Intrusive list of records with next/prev members.
template <class T> struct CZtList {
    T* m_pHead = nullptr;
    T* m_pTail = nullptr;
    bool IsEmpty() const { return !m_pHead; }
    void PushBack(T* t) { InsertBefore(t, nullptr); }
    void PushFront(T* t) { InsertBefore(t, m_pHead); }
    // Inserts t before at (at the end when at is null).
    void InsertBefore(T* t, T* at) {
        t->next = at;
        t->prev = at ? at->prev : m_pTail;
        (t->prev ? t->prev->next : m_pHead) = t;
        (at ? at->prev : m_pTail) = t;
    }
    void Remove(T* t) {
        (t->prev ? t->prev->next : m_pHead) = t->next;
        (t->next ? t->next->prev : m_pTail) = t->prev;
        t->next = t->prev = nullptr;
    }
    T* PopFront() {
        T* t = m_pHead;
        if (t)
            Remove(t);
        return t;
    }
};

#pragma pack(push, 1)
struct CZTIpFragmentKey {
    uint32_t m_Src;
    uint32_t m_Dst;
    uint16_t m_Id;
    uint8_t m_Protocol;
    uint8_t m_Direction; // 0 down, 1 down broadcast, 2 up, 3 up broadcast; +4 from the tunnel
    uint16_t m_Adapter;  // low half of the adapter number
    bool operator==(const CZTIpFragmentKey& o) const { return memcmp(this, &o, sizeof *this) == 0; }
};
#pragma pack(pop)
static_assert(sizeof(CZTIpFragmentKey) == 14);

struct CZtFragmentKeyHash {
    // Every field is the sender's choice: the keyed hash of the bytes.
    size_t operator()(const CZTIpFragmentKey& k) const { return QelKeyedHash(&k, sizeof k); }
};

// One IPv4 datagram: its fragments in offset order.
class CZTIpPacket {
public:
    CZTIpPacket* next = nullptr;
    CZTIpPacket* prev = nullptr;
    CZtList<CZeltrane_Packet> m_Fragments;
    CZTIpFragmentKey m_Key{};
    int32_t m_nFragments = 0;
    uint32_t m_Time = 0;         // tick of the last fragment
    int32_t m_PayloadLength = 0; // all fragments' IP payload together
    // The frame path left its checks to the handler's first hold
    // (ZeDatagramChecksDue); datagrams from elsewhere (the VPN tunnel) have none due.
    bool m_bChecksPending = false;

    CZeltrane_Packet* First() const { return m_Fragments.m_pHead; }
    // Payload bytes [from, to) to or from the buffer; bytes no fragment holds are untouched.
    void CopyOut(uint8_t* buffer, int32_t from, int32_t to) const;
    void CopyIn(const uint8_t* buffer, int32_t from, int32_t to);
    // Each fragment's payload at its offset (buffer of 65535 bytes).
    void Gather(uint8_t* buffer) const;
    // Sum over the fragments of (frame length - 14).
    int32_t GetIpBytes() const;
    void RewriteFragments(const CTcpHashKey& oldKey, const CTcpHashKey& newKey, int32_t ttl, bool skipFirst);
    void SetSrcMac(const uint8_t mac[6]);
    void Swap(CZTIpPacket& other);
    // Every fragment to the driver, with the first one's Ethernet header,
    // adapter number and flags; the last call's result.
    bool PutAll(CZeltraneApi& api, uint32_t flags);
};

// Where a fragment's data lies in the payload.
struct ZtFragmentRange {
    int32_t m_Start;
    int32_t m_End;
};
ZtFragmentRange ZtFragmentRangeOf(const CZeltrane_Packet& fragment);

class ZTPacketPool {
public:
    static constexpr int32_t kBuffers = 200;
    static constexpr int32_t kContexts = 20;
    static constexpr int32_t kMaxFragments = 50;
    static constexpr uint32_t kReassemblyTimeoutMs = 60000;

    ZTPacketPool();
    ZTPacketPool(const ZTPacketPool&) = delete;
    ZTPacketPool& operator=(const ZTPacketPool&) = delete;

    // A free buffer with a cleared header; when none is free anywhere, the
    // oldest unfinished datagram is given up for one; null when nothing is
    // under reassembly either.
    CZeltrane_Packet* AllocPacket();
    void FreePacket(CZeltrane_Packet* buffer);
    // A free, empty datagram context, reclaimed as AllocPacket does.
    CZTIpPacket* AllocIpPacket();
    // Every fragment and the context back.
    void FreeIpPacket(CZTIpPacket* datagram);
    CZTIpPacket* TakeReadyPacket();
    bool HasReady() const { return m_nReady.load(std::memory_order_relaxed) != 0; }
    void PutReady(CZTIpPacket* datagram);

    // Free buffers and contexts, those in the packet threads' caches included.
    int32_t FreeBuffers() const;
    int32_t FreeContexts() const;
    size_t UnderReassembly() const;

    // For the reassembly routines, with the reassembly lock held.
    std::mutex& ReassemblyLock() { return m_ReassemblyLock; }
    void AbandonOldest();
    void Abandon(CZTIpPacket* datagram);
    // AllocIpPacket for a caller that holds the reassembly lock already.
    CZTIpPacket* AllocIpPacketForReassembly() { return Alloc<CZTIpPacket>(true); }

    // Under the reassembly lock.
    CZtList<CZTIpPacket> m_Reassembly;
    std::unordered_map<CZTIpFragmentKey, CZTIpPacket*, CZtFragmentKeyHash> m_Keys; // g_hIpFragments
    std::atomic<uint16_t> m_NextIcmpId{0};

private:
    friend class CZePacketCache;
    // A shared list of free records (buffers or contexts), under m_Lock.
    template <class T> struct CFreeList {
        CZtList<T> m_List;
        int32_t m_Count = 0;
    };
    CFreeList<CZeltrane_Packet>& FreeList(CZeltrane_Packet*) { return m_FreeBuffers; }
    CFreeList<CZTIpPacket>& FreeList(CZTIpPacket*) { return m_FreeContexts; }

    CZePacketCache* CacheOfThisThread();
    // Moves up to max free records of the shared list to out and answers
    // how many; Put gives back count of them.
    template <class T> int32_t Take(T** out, int32_t max);
    template <class T> void Put(T* const* in, int32_t count);
    // From the other threads' caches, when the shared list ran dry.
    template <class T> T* Steal();
    template <class T> T* Alloc(bool reassemblyHeld);
    template <class T> void Free(T* record);
    // Gives up the oldest unfinished datagram; false when there is none.
    bool ReclaimOldest(bool reassemblyHeld);
    template <class T> int32_t CountFree() const;

    std::unique_ptr<CZeltrane_Packet[]> m_Buffers;
    std::unique_ptr<CZTIpPacket[]> m_Contexts;
    mutable std::mutex m_ReassemblyLock;
    mutable std::mutex m_Lock;
    CFreeList<CZeltrane_Packet> m_FreeBuffers;
    CFreeList<CZTIpPacket> m_FreeContexts;
    CZtList<CZTIpPacket> m_Ready;
    std::atomic<int32_t> m_nReady{0};
    CZePacketCache* m_pCaches = nullptr; // the registered caches, under m_Lock
};

// A packet thread's cache of free buffers and contexts in front of the
// pool's shared lists: while it exists, the pool takes from and gives back
// to it the calling thread's records. It is bounded (what does not fit goes
// back to the shared lists, half a cache at a time) and empties into them
// when it ends, so that a thread that does not drain frames holds nothing.
// Its lock is its owner's: another thread takes it only to take the free
// records when the shared lists ran dry, so the counts and the reclaiming
// of unfinished datagrams see every free record.
class CZePacketCache {
public:
    static constexpr int32_t kBuffers = 16;
    static constexpr int32_t kContexts = 4;

    explicit CZePacketCache(ZTPacketPool& pool);
    ~CZePacketCache();
    CZePacketCache(const CZePacketCache&) = delete;
    CZePacketCache& operator=(const CZePacketCache&) = delete;

    int32_t Buffers() const { return m_Buffers.Count(); }
    int32_t Contexts() const { return m_Contexts.Count(); }

private:
    friend class ZTPacketPool;
    // A bounded stack of free records, under the cache's lock.
    template <class T, int32_t N> struct CSlots {
        static constexpr int32_t kSize = N;
        T* m_Slot[N] = {};
        std::atomic<int32_t> m_Count{0}; // written under the lock, read by the counts
        int32_t Count() const { return m_Count.load(std::memory_order_relaxed); }
    };
    template <class T> static constexpr int32_t SizeFor() {
        return std::is_same_v<T, CZeltrane_Packet> ? kBuffers : kContexts;
    }
    CSlots<CZeltrane_Packet, kBuffers>& Slots(CZeltrane_Packet*) { return m_Buffers; }
    CSlots<CZTIpPacket, kContexts>& Slots(CZTIpPacket*) { return m_Contexts; }

    template <class T> T* Pop();
    // False when the cache is full.
    template <class T> bool Push(T* record);
    // Half of the cache's records of the kind back to the shared list.
    template <class T> void Spill();

    ZTPacketPool& m_Pool;
    CZePacketCache* m_pOuter;          // the thread's cache before this one
    CZePacketCache* m_pNext = nullptr; // the pool's registered caches
    std::mutex m_Lock;
    CSlots<CZeltrane_Packet, kBuffers> m_Buffers;
    CSlots<CZTIpPacket, kContexts> m_Contexts;
};

// The process's pool (made at load time).
ZTPacketPool& ZtThePacketPool();

// Takes over the buffer; answers a complete datagram, or null (kept for
// reassembly or dropped and counted). A whole datagram needs no lock but the
// pool's; a fragment takes the reassembly lock. A TCP fragment at offset 1 (8 bytes)
// and a fragment that partly overlaps a held one drop with their datagram.
CZTIpPacket* ReassembleIpFragment(ZTPacketPool& pool, CZeltrane_Packet* buffer);
// Cancels the reassemblies untouched for 60 s.
void CancelTimedOutReassembly(ZTPacketPool& pool);
// Builds the datagram of an Ethernet header, IP header and payload
// fragmented to the MTU (below 300 counts as 300); null pointers mean the
// template's own. Too big with DF set: an ICMP "fragmentation needed" with
// the MTU goes on the ready list and an empty datagram is answered (none for
// ICMP). Null when the pool runs out.
CZTIpPacket* MakeIpPacket(ZTPacketPool& pool, const CZeltrane_Packet& templ, const uint8_t* ether,
                          const uint8_t* ipHeader, const uint8_t* payload, int32_t mtu,
                          int32_t payloadLength);
