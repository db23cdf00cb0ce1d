#pragma once
// The packet-filter daemon: the driver core, one binding per configured
// interface with four threads of its own for each of its queues (ZtBinding.h)
// that move its frames between the edges and the core: two frame threads that read, the lower one the wire
// and the upper one the TAP, and two transmit threads that send, one writing
// the TAP (the host stack's receive work for the frame runs there), one
// sending to the wire (the peer's receive work runs there, for a veth's peer
// in the same machine). And the control device's server thread. The lower
// interfaces live in a network namespace of the driver's, so the host stack
// never sees them. By default that namespace is the daemon's own and goes
// with it, the TAPs too, and Stop gives the interfaces back. Persistent (the
// driver hosted by the service): the namespace is a named one, it and the
// TAPs outlive the process, so while no driver runs nothing passes and the
// host keeps its addresses; the next start takes both over, and only an
// explicit release gives the interfaces back and removes the TAPs.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/ZtBinding.h"
#include "driver/BindingList.h"
#include "driver/ZtControlServer.h"
#include "driver/ZtDriver.h"
#include "platform/Event.h"
#include "platform/LinkWatch.h"

struct CZtDaemonOptions {
    bool m_Persist = false;
    // The named namespace of the lower interfaces when persistent.
    std::string m_LowerNetns = "zeltrane";
};

class CZtDaemon {
public:
    CZtDaemon();
    ~CZtDaemon();

    // Binds every interface of the list and starts serving. A binding that
    // fails is reported in *warnings (one line each, with the reason) and
    // left out; false when the daemon cannot run at all, also when the list
    // is empty or none of its adapters could be bound.
    bool Start(const std::vector<CZtBindingEntry>& entries, const std::string& socketPath, std::string* error,
               std::string* warnings, const CZtDaemonOptions& options = {});
    // Stops the threads and closes the edges. giveBack (always so when not
    // persistent): the interfaces go back, the TAPs and a named namespace go.
    // A persistent driver that fails to start, or is destroyed, keeps its
    // bindings out of the host's sight.
    void Stop(bool giveBack = true);
    // Gives back what a persistent driver of that list left behind, with no
    // driver running: each lower interface to the calling thread's namespace
    // (brought up), each TAP removed, the named namespace removed. false
    // with *error naming what could not be given back.
    static bool ReleasePersistent(const std::vector<CZtBindingEntry>& entries,
                                  const CZtDaemonOptions& options, std::string* error);
    CZtDriver& Driver() { return m_Driver; }
    size_t AdoptedCount() const;
    size_t BoundCount() const { return m_Bindings.size(); }
    const CZtBinding& Binding(size_t i) const { return *m_Bindings[i]; }
    // One line per adapter that lost frames: how many, by reason; and one
    // per adapter whose segments were cut into packets, how many.
    std::string DropReport();

private:
    // The lower (wire) or the upper (TAP) frame thread.
    // (of one queue of the edge: ZtBinding.h)
    void FrameLoop(size_t binding, bool lower, int queue);
    // The thread that writes a binding's frames to the TAP (up) or sends
    // them to the wire, for one queue.
    void TransmitLoop(size_t binding, bool up, int queue);

    CZtDriver m_Driver;
    CZtControlServer m_Server{m_Driver};
    std::vector<std::unique_ptr<CZtBinding>> m_Bindings;
    std::unique_ptr<CPlatformLinkWatch> m_Watch;
    int m_HostNs = -1;
    int m_LowerNs = -1;
    CZtDaemonOptions m_Options;
    CPlatformEvent m_StopEvent{true, false}; // manual reset: every loop sees it
    std::vector<std::thread> m_FrameThreads;
    std::thread m_ControlThread;
};
