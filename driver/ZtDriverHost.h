#pragma once
// The driver hosted inside the firewall service's own process. It binds the
// adapters of its binding list (its frame threads move their frames), serves
// the control socket "Zeltrane.sock" with the daemon's rights for the GUI and
// the tools, and installs the control device "Zeltrane" in the process, so
// that the service's driver wrapper calls the driver directly.
//
// The bindings persist: the TAPs stay with the host's addresses and the lower
// interfaces stay in the driver's named network namespace when the host
// stops or the process dies, so that nothing passes while no driver runs; the
// next start takes both over by name. Release (or ReleaseLeftOver without a
// running driver) gives the interfaces back and removes the TAPs.
//
// Order in the hosting program: Start before the first driver wrapper of
// "Zeltrane" is made (a wrapper made earlier opens the socket instead), and
// Stop after the last is gone.

#include <memory>
#include <string>
#include <vector>

#include "driver/BindingList.h"
#include "driver/ZtDaemon.h"
#include "driver/ZtInProcessDevice.h"

class CZtDriverHost {
public:
    struct COptions {
        std::string m_LowerNetns = "zeltrane"; // the named namespace of the lower interfaces
        std::string m_SocketPath;              // "": "<run folder>/Zeltrane.sock"
    };

    CZtDriverHost();
    ~CZtDriverHost();
    CZtDriverHost(const CZtDriverHost&) = delete;
    CZtDriverHost& operator=(const CZtDriverHost&) = delete;

    // Binds the list (taking over what an earlier run left), serves the
    // socket and installs the device. Bindings that fail are named in
    // *warnings; false with *error when nothing could be bound or the socket
    // cannot be served.
    bool Start(const std::vector<CZtBindingEntry>& entries, const COptions& options, std::string* error,
               std::string* warnings);
    // Removes the device and stops; the bindings persist.
    void Stop();
    // Removes the device, stops and gives everything back.
    void Release();
    // Gives back what a host of this list left behind, no driver running.
    static bool ReleaseLeftOver(const std::vector<CZtBindingEntry>& entries, const COptions& options,
                                std::string* error);

    bool IsRunning() const { return m_Running; }
    size_t BoundCount() const { return m_Daemon->BoundCount(); }
    size_t AdoptedCount() const { return m_Daemon->AdoptedCount(); }
    CZtDriver& Driver() { return m_Daemon->Driver(); }
    // The in-process batch form of the get and put requests (CZtDriver's
    // TakeFrames, GiveFrames and WaitForFrames). GiveFrames only copies the
    // frames it passes into their bindings' transmit rings: the frame
    // threads write the TAPs and send down, one sendmmsg per round.
    uint32_t TakeFrames(CZtBatchFrame* out, uint32_t max) { return Driver().TakeFrames(out, max); }
    uint32_t GiveFrames(CZtBatchFrame* frames, uint32_t count);
    bool WaitForFrames(int32_t timeoutMs) { return Driver().WaitForFrames(timeoutMs); }

    // One line per adapter that lost frames, by reason.
    std::string DropReport() { return m_Daemon->DropReport(); }

private:
    void Halt(bool giveBack);

    std::unique_ptr<CZtDaemon> m_Daemon;
    std::unique_ptr<CZtInProcessDevice> m_Device;
    bool m_Running = false;
};
