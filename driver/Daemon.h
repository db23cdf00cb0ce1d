#pragma once
// The packet-filter daemon: the driver core, one binding per configured
// interface with a frame thread of its own that moves its frames between the
// edges and the core, and the control device's server thread. The lower interfaces live in
// a network namespace of the daemon's own, so the host stack never sees them;
// Stop gives them back.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/Binding.h"
#include "driver/BindingList.h"
#include "driver/ControlServer.h"
#include "driver/Driver.h"
#include "platform/Event.h"
#include "platform/LinkWatch.h"

class CZtDaemon {
public:
    CZtDaemon();
    ~CZtDaemon();

    // Binds every interface of the list and starts serving. A binding that
    // fails is reported in *warnings (one line each, with the reason) and
    // left out; false when the daemon cannot run at all, also when the list
    // is empty or none of its adapters could be bound.
    bool Start(const std::vector<CZtBindingEntry>& entries, const std::string& socketPath, std::string* error,
               std::string* warnings);
    void Stop();
    size_t BoundCount() const { return m_Bindings.size(); }
    // One line per adapter that lost frames: how many, by reason.
    std::string DropReport();

private:
    void FrameLoop(size_t binding);

    CZtDriver m_Driver;
    CZtControlServer m_Server{m_Driver};
    std::vector<std::unique_ptr<CZtBinding>> m_Bindings;
    std::unique_ptr<CPlatformLinkWatch> m_Watch;
    int m_HostNs = -1;
    int m_LowerNs = -1;
    CPlatformEvent m_StopEvent{true, false}; // manual reset: every loop sees it
    std::vector<std::thread> m_FrameThreads;
    std::thread m_ControlThread;
};
