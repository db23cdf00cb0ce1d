#include "driver/ZtDaemon.h"

#include <algorithm>
#include <string>

#include "platform/Clock.h"
#include "platform/CpuRelax.h"
#include "platform/NetNamespace.h"
#include "platform/Thread.h"
#include "platform/WaitObjects.h"

namespace {
// After work, a frame or transmit loop keeps looking for more for a while
// before it blocks, as long as what it carried asks
// (CZtBinding::TakeBusyMicroseconds). Each look that finds nothing yields
// the processor, so the look costs nothing to the other threads of a busy
// machine; the wait that follows costs nothing at all. Traffic that flows
// keeps a loop busy through its gaps, and a loop whose traffic stopped
// sleeps soon.
// While busy, how often the loop still polls every descriptor (the stop
// event, the link watch) besides looking at its frames.
constexpr int64_t kBusyPollAllMicroseconds = 1000;
} // namespace

CZtDaemon::CZtDaemon() = default;

CZtDaemon::~CZtDaemon() {
    Stop(false); // a persistent driver gives back only when told to
}

bool CZtDaemon::Start(const std::vector<CZtBindingEntry>& entries, const std::string& socketPath,
                      std::string* error, std::string* warnings, const CZtDaemonOptions& options) {
    if (!m_Driver.IsComplete() || !m_StopEvent.IsValid()) {
        *error = "the driver context could not be made";
        return false;
    }
    if (entries.empty()) {
        *error = "the binding list names no adapter";
        return false;
    }
    m_Options = options;
    m_HostNs = PlatformNetnsCurrent();
    m_LowerNs = options.m_Persist ? PlatformNetnsOpenNamed(options.m_LowerNetns, true, error)
                                  : PlatformNetnsCreate(error);
    if (m_HostNs < 0 || m_LowerNs < 0)
        return false;
    {
        CPlatformNetnsScope inLower(m_LowerNs);
        m_Watch = std::make_unique<CPlatformLinkWatch>();
    }
    for (const auto& entry : entries) {
        auto binding = std::make_unique<CZtBinding>(m_Driver, entry);
        std::string why;
        if (!binding->Open(m_HostNs, m_LowerNs, options.m_Persist, &why)) {
            *warnings += "cannot bind " + entry.m_Lower + " as " + entry.m_Tap + ": " + why + "\n";
            // What this start moved goes back; what an earlier run left out
            // of the host's sight stays there.
            binding->Close(!binding->WasAdopted());
            continue;
        }
        m_Bindings.push_back(std::move(binding));
    }
    if (m_Bindings.empty()) {
        *error = "no adapter of the binding list could be bound";
        Stop(false);
        return false;
    }
    if (!m_Server.Listen(socketPath, error)) {
        Stop(false);
        return false;
    }
    for (size_t i = 0; i < m_Bindings.size(); ++i) {
        // A frame thread and a transmit thread for each queue of each edge.
        for (int q = 0; q < std::max(m_Bindings[i]->LowerQueues(), 1); ++q) {
            m_FrameThreads.emplace_back([this, i, q] { FrameLoop(i, true, q); });
            m_FrameThreads.emplace_back([this, i, q] { TransmitLoop(i, false, q); });
        }
        for (int q = 0; q < m_Bindings[i]->UpperQueues(); ++q) {
            m_FrameThreads.emplace_back([this, i, q] { FrameLoop(i, false, q); });
            m_FrameThreads.emplace_back([this, i, q] { TransmitLoop(i, true, q); });
        }
    }
    m_ControlThread = std::thread([this] { m_Server.Run(m_StopEvent.Fd()); });
    return true;
}

// A lower thread that wrote a frame to the TAP at once (a trickle) reads
// the TAP queue of its number itself right after: the host's answer was
// queued there during the write (the TAP steers a flow's answers to the
// queue its frames were written on), and the upper thread would first have
// to be woken, across processors the larger part of a round trip. The two
// threads take turns at the queue (CZtBinding::PumpUpper), so its frames
// keep their order.
void CZtDaemon::FrameLoop(size_t index, bool lower, int queue) {
    // Every frame this thread sends goes to a transmit thread; the round
    // only carries the thread's TAP reads.
    CZtBinding::DeferTransmits(true);
    CZtBinding::SetThreadQueue(queue);
    CZtSendRound round;
    CZtBinding& binding = *m_Bindings[index];
    // "<tap>-wire" or "<tap>-tap", for top -H and the debugger.
    // (a queue after the first adds its number)
    std::string suffix = queue ? std::to_string(queue) : "";
    PlatformSetThreadName(0,
                          (binding.Entry().m_Tap.substr(0, 9) + (lower ? "-wire" : "-tap") + suffix).c_str());
    // The first lower thread of the first binding also reads the link watch.
    bool watch = lower && index == 0 && queue == 0 && m_Watch && m_Watch->IsOk();
    enum { eStop, eWire, eTap, eWatch, eCount };
    int fds[eCount] = {m_StopEvent.Fd(), lower ? binding.LowerFd(queue) : -1,
                       lower ? -1 : binding.UpperFd(queue), watch ? m_Watch->Fd() : -1};
    bool ready[eCount];
    auto onLink = [this](const PlatformLinkState& state) {
        for (auto& b : m_Bindings)
            b->OnLinkChange(state);
    };
    // Frames of a flow come in close succession, so after work the loop
    // keeps looking for a short while (yielding the processor after each
    // empty look) before it blocks. A look makes no poll call: the lower
    // thread reads the wire's ring in memory, the upper thread reads the TAP
    // in one batch (which it would make anyway); every descriptor is polled
    // now and then.
    int64_t busyUntil = 0, pollAllAt = 0;
    for (;;) {
        int64_t now = PlatformMicroseconds();
        if (now < busyUntil && now < pollAllAt) {
            int frames = 0;
            if (lower) {
                if (binding.LowerMayHaveFrames(queue))
                    frames += binding.PumpLower(queue);
                if (CZtBinding::TakeWroteUp())
                    frames += binding.PumpUpper(round, queue);
            } else {
                frames = binding.PumpUpper(round, queue);
            }
            if (frames)
                busyUntil = PlatformMicroseconds() + CZtBinding::TakeBusyMicroseconds();
            else
                PlatformYieldProcessor();
            continue;
        }
        int n = PlatformWaitReadable(fds, eCount, now < busyUntil ? 0 : -1, ready);
        if (n < 0)
            return;
        pollAllAt = PlatformMicroseconds() + kBusyPollAllMicroseconds;
        if (n == 0)
            continue;
        if (ready[eStop])
            return;
        if (ready[eWatch])
            m_Watch->Dispatch(onLink);
        if (ready[eWire]) {
            binding.PumpLower(queue);
            if (CZtBinding::TakeWroteUp())
                binding.PumpUpper(round, queue);
        }
        if (ready[eTap])
            binding.PumpUpper(round, queue);
        busyUntil = PlatformMicroseconds() + CZtBinding::TakeBusyMicroseconds();
    }
}

// Drains one transmit ring of a binding, a round at a time; like the frame
// loop it keeps looking for a short while after traffic before it sleeps.
void CZtDaemon::TransmitLoop(size_t index, bool up, int queue) {
    CZtSendRound round;
    round.Attach();
    CZtBinding::SetThreadQueue(queue);
    CZtBinding& binding = *m_Bindings[index];
    // "<tap>-up" or "<tap>-down", a queue after the first with its number.
    std::string suffix = queue ? std::to_string(queue) : "";
    PlatformSetThreadName(0, (binding.Entry().m_Tap.substr(0, 9) + (up ? "-up" : "-down") + suffix).c_str());
    int fds[2] = {m_StopEvent.Fd(), binding.TransmitFd(up, queue)};
    bool ready[2];
    int64_t busyUntil = 0, lookForStopAt = 0;
    for (;;) {
        if (binding.TransmitWaiting(up, queue)) {
            binding.PumpTransmit(up, queue);
            round.Flush();
            binding.TransmitSent(up, queue);
            busyUntil = PlatformMicroseconds() + CZtBinding::TakeBusyMicroseconds();
            // Traffic without a pause keeps the loop from the wait below.
            if (busyUntil >= lookForStopAt) {
                if (m_StopEvent.IsSet())
                    return;
                lookForStopAt = busyUntil + kBusyPollAllMicroseconds;
            }
        } else if (PlatformMicroseconds() < busyUntil) {
            PlatformYieldProcessor();
        } else if (binding.PrepareTransmitSleep(up, queue)) {
            int n = PlatformWaitReadable(fds, 2, -1, ready);
            binding.TransmitAwake(up, queue);
            if (n < 0 || ready[0])
                return;
        }
    }
}

void CZtDaemon::Stop(bool giveBack) {
    giveBack = giveBack || !m_Options.m_Persist;
    m_StopEvent.Set();
    for (auto& t : m_FrameThreads)
        t.join();
    m_FrameThreads.clear();
    if (m_ControlThread.joinable())
        m_ControlThread.join();
    for (auto it = m_Bindings.rbegin(); it != m_Bindings.rend(); ++it)
        (*it)->Close(giveBack);
    bool hadBindings = !m_Bindings.empty();
    m_Bindings.clear();
    m_Watch.reset();
    if (m_Options.m_Persist && giveBack && m_LowerNs >= 0 && hadBindings)
        PlatformNetnsRemoveNamed(m_Options.m_LowerNetns);
    PlatformNetnsClose(std::exchange(m_LowerNs, -1));
    PlatformNetnsClose(std::exchange(m_HostNs, -1));
}

std::string CZtDaemon::DropReport() {
    std::string report;
    for (auto& b : m_Bindings) {
        CQelService* service = b->Adapter() ? b->Adapter()->m_pBind : nullptr;
        std::string line = service ? service->m_Drops.Report() : "";
        if (!line.empty())
            report += b->Entry().m_Tap + ": frames dropped: " + line + "\n";
        // Not a loss: segments whose packets had to be seen one by one.
        if (uint64_t cut = b->Adapter() ? m_Driver.SegmentedFrames(b->Adapter()) : 0)
            report += b->Entry().m_Tap + ": segments cut into packets: " + std::to_string(cut) + "\n";
    }
    if (std::string all = m_Driver.Drops().Report(); !all.empty())
        report += "all adapters: frames dropped: " + all + "\n";
    return report;
}

size_t CZtDaemon::AdoptedCount() const {
    size_t n = 0;
    for (auto& b : m_Bindings)
        n += b->WasAdopted() ? 1 : 0;
    return n;
}

bool CZtDaemon::ReleasePersistent(const std::vector<CZtBindingEntry>& entries,
                                  const CZtDaemonOptions& options, std::string* error) {
    std::string why;
    int hostNs = PlatformNetnsCurrent();
    int lowerNs = PlatformNetnsOpenNamed(options.m_LowerNetns, false, &why);
    bool ok = true;
    auto fail = [&](const std::string& what) {
        ok = false;
        if (error)
            *error += what + "\n";
    };
    for (const auto& entry : entries) {
        if (!entry.IsVirtual() && lowerNs >= 0) {
            PlatformLinkState state;
            bool moved = false;
            {
                CPlatformNetnsScope inLower(lowerNs);
                if (inLower.IsOk() && PlatformLinkQuery(entry.m_Lower, state, nullptr)) {
                    PlatformLinkSetUp(entry.m_Lower, false, nullptr);
                    if (PlatformLinkMoveToNetns(entry.m_Lower, hostNs, &why))
                        moved = true;
                    else
                        fail("cannot give " + entry.m_Lower + " back: " + why);
                }
            }
            if (moved)
                PlatformLinkSetUp(entry.m_Lower, true, nullptr);
        }
        CPlatformTapDevice::RemovePersistent(entry.m_Tap);
    }
    if (ok && lowerNs >= 0)
        PlatformNetnsRemoveNamed(options.m_LowerNetns);
    PlatformNetnsClose(lowerNs);
    PlatformNetnsClose(hostNs);
    return ok;
}
