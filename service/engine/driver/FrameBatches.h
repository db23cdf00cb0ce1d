#pragma once
// The batch form of the driver's get and put requests, for a driver hosted
// in the engine's own process: the engine takes up to a batch of queued
// frames under one take of the driver's lock, decides on them in place and
// gives them back together. The host of the driver installs it; without it
// the engine uses one get and one put request per frame. It also carries the
// get and put requests of single frames straight to the hosted driver.

#include <cstdint>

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
    // Sends on the frames passed and gives every record back, each exactly once.
    virtual void Give(ZeBatchFrame* frames, uint32_t count) = 0;
    // One get or put request of a single frame (the control device's request
    // codes and records, answered in place in buffer), made straight to the
    // hosted driver: the driver takes its own lock, so the requests of the
    // packet threads and the filter threads need not wait for each other.
    // The driver's status (0: done).
    virtual uint32_t FrameRequest(uint32_t code, uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                                  uint32_t* returned) = 0;
};

// Installed before Main, removed after MainCleanup.
void ZeSetFrameBatches(IZeFrameBatches* batches);
IZeFrameBatches* ZeFrameBatches();
