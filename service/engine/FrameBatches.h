#pragma once
// The batch form of the driver's get and put requests, for a driver hosted
// in the engine's own process: the engine takes up to a batch of queued
// frames under one take of the driver's lock, decides on them in place and
// gives them back together. The host of the driver installs it; without it
// the engine uses one get and one put request per frame.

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
};

// Installed before Main, removed after MainCleanup.
void ZeSetFrameBatches(IZeFrameBatches* batches);
IZeFrameBatches* ZeFrameBatches();
