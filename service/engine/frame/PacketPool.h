#pragma once
// The engine's frame memory: one pool of 200 frame buffers and 20 datagram
// contexts, made once. A datagram (CZTIpPacket) is the list of its fragment
// buffers in fragment-offset order. The pool keeps the free lists, the
// datagrams under reassembly (least recently touched first, with the key
// table), and the ready list of datagrams the engine made for itself.
// Reassembly, its time-out and the reclaiming of the oldest unfinished
// datagram when buffers run out live here, with the building of outgoing
// datagrams fragmented to an MTU. Every pool operation runs with the global
// lock held by its caller; a datagram that one thread holds needs no lock.

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "foundation/core/QelKeyedHash.h"
#include "service/config/TcpHashKey.h"
#include "service/engine/base/ZeltranePacket.h"

class CZeltraneApi;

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

    CZeltrane_Packet* AllocPacket();
    void FreePacket(CZeltrane_Packet* buffer);
    CZTIpPacket* AllocIpPacket();
    void FreeIpPacket(CZTIpPacket* datagram);
    CZTIpPacket* TakeReadyPacket() { return m_Ready.PopFront(); }
    bool HasReady() const { return !m_Ready.IsEmpty(); }
    void PutReady(CZTIpPacket* datagram) { m_Ready.PushBack(datagram); }

    int32_t FreeBuffers() const { return m_nFreeBuffers; }
    int32_t FreeContexts() const { return m_nFreeContexts; }
    size_t UnderReassembly() const { return m_Keys.size(); }

    // For the reassembly routines.
    void AbandonOldest();
    void Abandon(CZTIpPacket* datagram);

    CZtList<CZTIpPacket> m_Reassembly;
    std::unordered_map<CZTIpFragmentKey, CZTIpPacket*, CZtFragmentKeyHash> m_Keys; // g_hIpFragments
    uint16_t m_NextIcmpId = 0;

private:
    std::unique_ptr<CZeltrane_Packet[]> m_Buffers;
    std::unique_ptr<CZTIpPacket[]> m_Contexts;
    CZtList<CZeltrane_Packet> m_FreeBuffers;
    CZtList<CZTIpPacket> m_FreeContexts;
    CZtList<CZTIpPacket> m_Ready;
    int32_t m_nFreeBuffers = 0;
    int32_t m_nFreeContexts = 0;
};

// The process's pool (made at load time).
ZTPacketPool& ZtThePacketPool();

// Takes over the buffer; answers a complete datagram, or null (kept for
// reassembly or dropped and counted). A TCP fragment at offset 1 (8 bytes)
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
