#pragma once
// The process-wide web server as the firewall object starts and stops it:
// one socket thread holding a listener on each given address (the LAN
// addresses and 127.0.0.1 in the service), every accepted connection on a
// thread of its own. At most one server runs at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/core/QelString.h"
#include "service/web/MyHttpServer.h"

class CQelHttpServerWrapper {
public:
    CQelHttpServerWrapper() = default;
    virtual ~CQelHttpServerWrapper() { Shutdown(); }

    // 1 when started; 0 when one runs already, or no listener could be made
    // (a listener that cannot bind its address is logged and left out).
    int32_t Start(const SZwWebSite& site, int32_t port, const std::vector<uint32_t>& addresses,
                  const SZwWebLimits& limits, IZwWebUsers* users, CZwLogonGuard* guard);
    static bool IsRunning();
    // Closes the listeners and every connection, waits for the thread.
    void Shutdown();
    // The port the first listener bound (for a port of 0).
    static int32_t BoundPort();
    // The bytes of the request bodies' budget the connections hold now (0
    // when no server runs).
    static int64_t BodyHeld();
    // A message to the clients of the user's secure portal sessions (-1:
    // every session's), when the server runs; the caller holds the global lock.
    static void PassCommand(int32_t userId, const CQelString& text);
};
