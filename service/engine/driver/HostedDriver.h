#pragma once
// CZeHostedDriver: the packet-filter driver inside the engine's process, as
// the service hosts it: binds the binding list (taking over what an earlier
// run left), serves the control socket, installs the device "Zeltrane" that
// the driver interface object then calls directly, and gives the engine the
// batch form of the frame requests; the driver's frame threads drain the
// frames they queued themselves while the packet threads are idle
// (frame/PktThread.h ZeClaimFrameDrain). Stop leaves the bindings in place (the
// TAPs and the lower interfaces' namespace persist); Release gives them back.

#include <memory>
#include <string>
#include <vector>

#include "driver/BindingList.h"
#include "driver/ZtDriverHost.h"
#include "service/engine/driver/FrameBatches.h"

class CZeHostedDriver : public IZeFrameBatches, private IZtFrameConsumer {
public:
    CZeHostedDriver();
    ~CZeHostedDriver() override;

    bool Start(const std::vector<CZtBindingEntry>& entries, const CZtDriverHost::COptions& options,
               std::string* error, std::string* warnings);
    void Stop();
    void Release();
    CZtDriverHost& Host() { return m_Host; }

    uint32_t Take(ZeBatchFrame* out, uint32_t max) override;
    uint32_t Give(ZeBatchFrame* frames, uint32_t count) override;
    uint32_t FrameRequest(uint32_t code, uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                          uint32_t* returned) override;

private:
    bool ClaimDrain() override;
    void DrainClaimed() override;
    void Uninstall();

    CZtDriverHost m_Host;
};
