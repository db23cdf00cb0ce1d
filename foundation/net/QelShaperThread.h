#pragma once
// The shaper thread: runs the shaper trees' tick every 200 ms on a fixed
// grid (a late tick is followed at once by the next), each tick under the
// global lock. It starts when it is built.

#include <cstdint>

#include "foundation/net/QelThread.h"
#include "foundation/net/QelShaperTrees.h"

class CQelShaperThread : public CQelThread, public CQelShaperTrees {
public:
    CQelShaperThread();
    // Stops the thread (waiting up to 10000 ms); the trees are purged under the global lock.
    ~CQelShaperThread() override;
    int32_t Run() override;
};
