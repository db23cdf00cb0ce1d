#pragma once
// The batch form of the driver's get and put requests, for a driver hosted
// in the engine's own process: the engine takes up to a batch of queued
// frames under one take of the driver's lock, decides on them in place and
// gives them back together. The host of the driver installs it; without it
// the engine uses one get and one put request per frame. It also carries the
// get and put requests of single frames straight to the hosted driver.
// The pass-through mode passes the taken frames as they are; the filtering
// path copies each one out, decides on it, and carries the frames it sends
// back in the batch's records (IZeBatchSink).

#include <cstdint>

struct CZeltrane_Packet;

// One taken frame: its bytes and direction may be changed in place; it goes
// on to m_Adapter when m_Pass is set, and is given back either way.
struct ZeBatchFrame {
    void* m_pRecord = nullptr; // the driver's own record
    uint8_t* m_pData = nullptr;
    uint32_t m_Length = 0;
    uint32_t m_Status = 0; // ZT_PKT_UP: travels up to the host
    uint32_t m_Adapter = 0;
    bool m_Pass = true;
};

class IZeFrameBatches {
public:
    virtual ~IZeFrameBatches() = default;
    // Up to max of the oldest queued frames of any adapter.
    virtual uint32_t Take(ZeBatchFrame* out, uint32_t max) = 0;
    // Sends on the frames passed and gives every record back, each exactly
    // once; answers how many passed frames the driver refused.
    virtual uint32_t Give(ZeBatchFrame* frames, uint32_t count) = 0;
    // One get or put request of a single frame (the control device's request
    // codes and records, answered in place in buffer), made straight to the
    // hosted driver: the driver takes its own lock, so the requests of the
    // packet threads and the filter threads need not wait for each other.
    // The driver's status (0: done).
    virtual uint32_t FrameRequest(uint32_t code, uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                                  uint32_t* returned) = 0;
};

// The batch a packet thread is deciding on, as the driver interface object
// sees it: a frame put goes into the batch while it has a free record, and
// every other request first sends what the batch holds, so that the driver
// sees the thread's frames and requests in the order they were made.
class IZeBatchSink {
public:
    virtual ~IZeBatchSink() = default;
    // True when the batch took the frame; false when it had no free record
    // (what it held is sent by then) and the frame goes alone.
    virtual bool Put(const CZeltrane_Packet& packet) = 0;
    // Sends what the batch holds.
    virtual void Flush() = 0;
    // Keeps a copy of a frame for the VPN's tunnel, handed over with the
    // batch's other held frames before the turns of their flows pass on (the
    // tunnel numbers its records in the order it is handed frames); false
    // when the caller is to hand it over now.
    virtual bool HoldForTunnel(const CZeltrane_Packet& /*packet*/) { return false; }
};
// The calling thread's batch, while it decides on one.
inline thread_local IZeBatchSink* t_pZeBatchSink = nullptr;

// Installed before Main, removed after MainCleanup.
void ZeSetFrameBatches(IZeFrameBatches* batches);
IZeFrameBatches* ZeFrameBatches();
