#pragma once
// CArpQueue: frames that wait for their next hop's MAC while the engine asks
// for it by ARP, as a host's neighbour queue holds them, so that the first
// datagrams of a flow to a next hop nobody has asked for yet are not lost.
//
//   1. The UDP and ICMP paths build the datagram as it will leave; with no
//      MAC for the next hop they hold a copy here (ZeHoldForNextHop) and
//      send the ARP request in its place, once a second while frames wait
//      for the same next hop.
//   2. The answer is learnt (PassThrough.cpp, Arp.h): Release hands the
//      frames waiting for that address back with the MAC filled in, and the
//      frame path sends them once it has let the global lock go.
//   3. A frame that waited kGiveUpMs goes (counted), at the next hold, the
//      answer, or the housekeeping round (ArpStartRound).
// The queue is bounded per address and in all; a frame past a bound is
// dropped and counted. Everything here runs with the global lock held,
// except ZeSendReleased, which runs without it (the frame path never calls
// the driver while it holds the global lock).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/core/QelKeyedHash.h"
#include "service/records/base/ZeltranePacket.h"

class CZeltraneApi;
class CZTIpPacket;
class CZeFlowLock;

// A frame ready to go: its put flags kept with it.
struct ZeHeldFrame {
    std::unique_ptr<CZeltrane_Packet> m_Frame;
    uint32_t m_Flags = 0;
};

class CArpQueue {
public:
    static constexpr size_t kFramesPerAddress = 16;
    static constexpr size_t kFrames = 128;
    static constexpr uint32_t kGiveUpMs = 3000;
    static constexpr uint32_t kAskAgainMs = 1000;

    // Copies the built datagram's frames to wait for hop; false when a bound
    // would be passed (nothing is held; the frames are counted as dropped).
    bool Hold(uint32_t hop, const CZTIpPacket& built, uint32_t flags);
    // Whether frames wait for the address (its ARP answer is then wanted).
    bool Waits(uint32_t address) const;
    // Whether to send an ARP request for hop now: not when frames wait for
    // it and one went less than kAskAgainMs ago.
    bool Ask(uint32_t hop, uint32_t now);
    // The frames that wait for the address, in the order they came, with
    // mac as their Ethernet destination; those that waited too long are
    // dropped and counted instead.
    std::vector<ZeHeldFrame> Release(uint32_t address, const uint8_t mac[6]);
    // Drops (and counts) the frames that waited kGiveUpMs by now.
    void Expire(uint32_t now);
    // Drops (and counts) everything.
    void Clear();
    size_t Frames() const { return m_nFrames; }

private:
    struct Entry {
        uint32_t m_Hop = 0;
        uint32_t m_Tick = 0;
        std::vector<ZeHeldFrame> m_Frames; // one datagram's fragments
    };
    void Forget(const Entry& e);

    std::deque<Entry> m_Entries; // in the order they came
    // Next hops are where senders send: keyed, so that none picks a chain.
    std::unordered_map<uint32_t, size_t, QelKeyedHasher<uint32_t>> m_PerAddress; // frames held per next hop
    std::unordered_map<uint32_t, uint32_t, QelKeyedHasher<uint32_t>> m_LastAsk;  // tick of the last request
    size_t m_nFrames = 0;
};

extern CArpQueue g_ArpQueue;

// With the lock held: holds a copy of the built datagram for hop and frees
// it, then, when a request is due (Ask), turns the frame it was built from
// into the ARP request from own for hop and puts it down with the lock
// released (the lock stays held otherwise).
void ZeHoldForNextHop(CZeltraneApi& api, CZTIpPacket* built, uint32_t flags, CZeltrane_Packet& frame,
                      uint32_t own, uint32_t hop, CZeFlowLock& lock);
// Without the lock: puts the released frames to the driver.
void ZeSendReleased(CZeltraneApi& api, std::vector<ZeHeldFrame>& frames);
