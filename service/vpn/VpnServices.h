#pragma once
// Small services of the VPN in the service: its own log file, the one-line
// status text the administrator sees, the queue of datagrams that the UDP
// servers hand to the cipher threads, and the look-up of an address in a
// table of members' LAN ranges.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "foundation/core/QelFormat.h"
#include "foundation/core/QelString.h"

// --- the VPN log: "Logs\vpnlog.txt" in the program folder

// Appends one line stamped with the local date and time; a text ending in a
// bare line feed gets a carriage return before it. A file that cannot be
// opened loses the line.
void VpnLogLine(const CQelString& text);
template <typename... A> void VpnLog(CQelFormatString<std::type_identity_t<A>...> format, const A&... args) {
    CQelString text;
    QelVFormat(text, -1, "unknown", format.Text(), QelFormatArgList(args...));
    VpnLogLine(text);
}

// --- the status text, replaced whole under the error lock

void QelLockedAssignText(CQelString* copy, const CQelString& text);
CQelString GetVpnConnectStatus();
// Fills the positional template (%1, %2, ...) and stores it.
template <typename... A>
void SetVpnConnectStatus(const char* templ, CQelFormatString<std::type_identity_t<A>...> format,
                         const A&... args) {
    CQelString text;
    QelVFormatPositional(text, -1, "unknown", format.Text(), templ, QelFormatArgList(args...));
    QelLockedAssignText(nullptr, text);
}

// --- datagrams queued for the cipher threads

struct sVpnDataPacket {
    static constexpr uint32_t kMost = 65560; // the largest record
    static constexpr uint32_t kStart = 2040; // a record of a full Ethernet packet
    std::unique_ptr<uint8_t[]> m_Data;
    uint32_t m_Capacity = 0;
    uint32_t m_Length = 0;
    uint32_t m_Address = 0; // host order
    uint32_t m_Port = 0;
    // An ordered pool's open step leaves its result here for the work step.
    int32_t m_nOpened = 0;

    // False above kMost or when no buffer can be had; a buffer grows to n +
    // 100 bytes.
    bool Reserve(uint32_t n);
    bool Set(const uint8_t* data, uint32_t n, uint32_t address, uint32_t port);
};

// A fixed number of reusable packets: a free list and a queue. When the
// threads fall behind, the oldest queued datagram makes room for the newest,
// so the queue never grows past the pool.
//
// A burst read in one system call is queued without a wake-up per datagram:
// Enqueue(..., false) for each, then one WakeQueued, which wakes one taker;
// a taker takes up to kTakeMost at once and, while more wait, wakes the
// next, until a taker was woken for every kTakeMost of the burst. The
// thread that queued the burst (a packet thread, the UDP socket's) so makes
// one wake-up's system call for it, and the takers make the others.
class CVpnPacketPool {
public:
    static constexpr size_t kTakeMost = 4;

    explicit CVpnPacketPool(int32_t count);

    // Queues a copy of a datagram that holds one whole record (25 to 1872
    // bytes, equal to 25 + Length); false when it was ignored. wake false
    // leaves the wake-up to WakeQueued.
    bool Enqueue(const uint8_t* data, size_t size, uint32_t address, uint32_t port, bool wake = true);
    // Wakes a taker for what was queued without a wake-up (and leaves it
    // the waking of the others).
    void WakeQueued();
    // The oldest queued packet, waiting at most timeoutMs for one (null when
    // none came or the pool stops); give it back with Release. order gets
    // the packet's number among those taken (0, 1, 2...): the order in which
    // they were queued, the datagrams lost to overwriting left out.
    sVpnDataPacket* Take(int32_t timeoutMs, uint64_t* order = nullptr);
    // The same for up to most (at least 1) of the oldest at once, into out:
    // how many were taken (0 as Take's null); their numbers follow order's.
    size_t TakeSome(sVpnDataPacket** out, size_t most, int32_t timeoutMs, uint64_t* order);
    void Release(sVpnDataPacket* packet);
    // The head of the free list without waiting (null when every packet is
    // busy): a cipher thread's spare for the copies of a broadcast.
    sVpnDataPacket* TakeSpare();
    // Wakes every waiting Take, which then answer null.
    void Stop();

    size_t Queued() const;
    size_t Free() const;
    uint64_t Overwritten() const;

private:
    mutable std::mutex m_Lock;
    std::condition_variable m_Work;
    std::vector<std::unique_ptr<sVpnDataPacket>> m_All;
    std::deque<sVpnDataPacket*> m_Free, m_Queue;
    uint64_t m_Overwritten = 0;
    uint64_t m_nTaken = 0;
    size_t m_nUnwoken = 0; // queued without a wake-up since the last WakeQueued
    size_t m_nPassOn = 0;  // wake-ups that takers still owe the queue
    bool m_Stopping = false;
};

// --- members' LAN ranges: 12-byte entries (first, last, id; host order)
// sorted by address

struct VpnLanRange {
    uint32_t m_First, m_Last;
    int32_t m_Id;
};
// The index of the entry that holds the address (id set to its id), or the
// index at which it would be inserted (id -1).
int32_t FindVpnLanRange(const std::vector<VpnLanRange>& table, uint32_t address, int32_t* id);
