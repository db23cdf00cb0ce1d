#pragma once
// What the driver core needs of an adapter's two edges: sending a frame down
// to the wire and indicating a frame up to the computer's own protocols. Both
// complete at once: the edge copies or transmits the bytes before it returns,
// so the core takes its packet record back right after the call. The daemon's
// edges are an AF_PACKET socket (down) and a TAP device (up); tests use edges
// that record what they are given.

#include <cstdint>

#include "driver/ZtOffload.h"

class IZtAdapterEdge {
public:
    virtual ~IZtAdapterEdge() = default;
    // false when the frame could not be handed on (it is lost).
    virtual bool SendDown(const uint8_t* frame, uint32_t length, uint32_t ndisFlags) = 0;
    virtual bool IndicateUp(const uint8_t* frame, uint32_t length, uint32_t ndisFlags) = 0;
    // Whether the edge of one direction (up: to the own protocols) takes a
    // frame with that offload state (a segment of up to 64 KB, a partial
    // checksum) through PassSegment; the driver cuts it for one that does not.
    virtual bool TakesOffloads(bool /*up*/, const CZtOffload& /*offload*/) const { return false; }
    virtual bool PassSegment(bool /*up*/, const uint8_t* /*frame*/, uint32_t /*length*/,
                             const CZtOffload& /*offload*/) {
        return false;
    }
    // A media connect (1) or disconnect (0) passed up to the own protocols.
    virtual void IndicateMedia(bool /*connected*/) {}
};
