#pragma once
// The frame queues of one bound adapter: 511 packet records, each with its
// own 2048-byte data buffer, on a free list, the adapter's service queue or
// its receive-pending list. A frame from the wire or from the computer's own
// protocols is copied once into a record, offered to the fast path and, when
// the fast path does not take it, queued for the service. When the records
// run out the oldest queued frame of the adapter makes room.

#include <atomic>
#include <cstdint>
#include <vector>

#include "driver/ZeltraneIoctl.h"
#include "driver/ZtDropCounters.h"

class CQelService;
class CZtDriver;
class CZtAdapter;
struct MyPacket;

// A link of an intrusive doubly linked list of packet records.
struct CZtLink {
    CZtLink* m_Prev = nullptr;
    CZtLink* m_Next = nullptr;
    MyPacket* m_Packet = nullptr;
};

class CZtPacketList {
public:
    CZtPacketList() { m_Head.m_Prev = m_Head.m_Next = &m_Head; }
    CZtPacketList(const CZtPacketList&) = delete;
    CZtPacketList& operator=(const CZtPacketList&) = delete;
    bool Empty() const { return m_Count == 0; }
    uint32_t Count() const { return m_Count; }
    void PushBack(CZtLink& link);
    void PushFront(CZtLink& link);
    void Unlink(CZtLink& link);
    MyPacket* PopFront();
    MyPacket* Front() const { return m_Count ? m_Head.m_Next->m_Packet : nullptr; }

private:
    CZtLink m_Head;
    uint32_t m_Count = 0;
};

inline constexpr uint32_t ZT_PACKET_RECORDS = 511;
inline constexpr uint32_t ZT_DATA_BUFFER = 2048;
inline constexpr uint32_t ZT_ETHER_HEADER = 14;

struct MyPacket {
    CZtLink m_Link;  // free list, service queue or receive-pending list
    CZtLink m_GLink; // the global service queue
    CQelService* m_Owner = nullptr;
    uint16_t m_EtherType = 0;
    uint32_t m_Flags = 0;
    uint32_t m_NdisFlags = 0; // the flags word of the frame's packet
    uint32_t m_Length = 0;
    uint8_t m_Data[ZT_DATA_BUFFER];
};

// Flags of CQelService::m_Flags.
inline constexpr uint32_t ZT_SVC_PERMANENT_MAC = 0x1;
inline constexpr uint32_t ZT_SVC_CURRENT_MAC = 0x2;
inline constexpr uint32_t ZT_SVC_FRAME_SIZE = 0x4;

class CQelService {
public:
    CQelService(CZtDriver& driver, CZtAdapter& info);
    virtual ~CQelService();
    virtual bool IsOk() const { return m_Ok; }

    MyPacket* GetFreePacket(int kind);
    void ReturnPacket(MyPacket* packet);
    MyPacket* DublicatePacket(const uint8_t* data, uint32_t length, uint32_t ndisFlags, int kind);
    void OnRecvPacket(MyPacket* packet);
    void OnRecvComplete();
    // A frame sent by the own protocols; false when it failed.
    bool OnSendPacket(const uint8_t* data, uint32_t length, uint32_t ndisFlags);
    // A frame from the service: 1 handed on, 0 no record was free.
    int PutPacket(const CZeltrane_Packet0& frame);
    void QueuePacketForService(MyPacket* packet);
    // A batch of frames of this adapter, from the wire (fromWire) or from
    // the own protocols, with one take of the global lock to get their
    // records and one to queue them. count is at most kMaxBatch; lengths
    // are at most ZT_MAX_FRAME.
    static constexpr uint32_t kMaxBatch = 64;
    void ReceiveBatch(const uint8_t* const* frames, const uint32_t* lengths, uint32_t count, bool fromWire);
    MyPacket* TakeOldestQueued();
    // Unbinding: no new records, every queued one returned, outstanding work waited for.
    void StopTraffic();

    CZtDriver& m_Driver;
    CZtAdapter& m_Info;
    uint32_t m_Flags = 0; // global lock
    // The largest frame copied; set when the lower adapter's MTU changes,
    // read by the binding's frame threads.
    std::atomic<uint32_t> m_LargestFrame{1514};
    CZtPacketList m_FreeList;     // global lock
    CZtPacketList m_ServiceQueue; // global lock
    CZtPacketList m_RecvPending;  // adapter lock
    int m_EventPacket = -1;       // kind-1 event of this adapter (global lock)
    int m_EventStatus = -1;       // kind-2 event of this adapter (global lock)
    // The frames of this adapter the driver lost, by reason.
    CZtDropCounters m_Drops;
    // Segments of this adapter the driver cut into packets (ZtDriver.h Segment).
    std::atomic<uint64_t> m_Segmented{0};

private:
    void Parse(MyPacket* packet);

    std::vector<MyPacket> m_Packets;
    bool m_Ok = false;
};

// Hand a filled record up to the own protocols or down to the wire; the
// record goes back to its adapter either way.
void IndicateReceiveMyPacket(CZtAdapter& info, MyPacket* packet);
void SendMyPacket(CZtAdapter& info, MyPacket* packet);
