#include "driver/ZtDriverHost.h"

#include "driver/ZeltraneIoctl.h"
#include "platform/DeviceIo.h"

namespace {

CZtDaemonOptions DaemonOptions(const CZtDriverHost::COptions& options) {
    CZtDaemonOptions daemon;
    daemon.m_Persist = true;
    daemon.m_LowerNetns = options.m_LowerNetns;
    return daemon;
}

} // namespace

CZtDriverHost::CZtDriverHost() : m_Daemon(std::make_unique<CZtDaemon>()) {}

CZtDriverHost::~CZtDriverHost() {
    Stop();
}

bool CZtDriverHost::Start(const std::vector<CZtBindingEntry>& entries, const COptions& options,
                          std::string* error, std::string* warnings) {
    if (m_Running) {
        *error = "the driver is running already";
        return false;
    }
    std::string socketPath =
        options.m_SocketPath.empty() ? PlatformDevicePath(kZeltraneDeviceName) : options.m_SocketPath;
    if (!m_Daemon->Start(entries, socketPath, error, warnings, DaemonOptions(options)))
        return false;
    m_Device = std::make_unique<CZtInProcessDevice>(m_Daemon->Driver());
    PlatformDeviceInstall(kZeltraneDeviceName, m_Device.get());
    m_Running = true;
    return true;
}

void CZtDriverHost::Halt(bool giveBack) {
    if (m_Device) {
        PlatformDeviceInstall(kZeltraneDeviceName, nullptr);
        m_Device.reset();
    }
    if (m_Running)
        m_Daemon->Stop(giveBack);
    m_Running = false;
}

void CZtDriverHost::Stop() {
    Halt(false);
}

void CZtDriverHost::Release() {
    Halt(true);
}

bool CZtDriverHost::ReleaseLeftOver(const std::vector<CZtBindingEntry>& entries, const COptions& options,
                                    std::string* error) {
    return CZtDaemon::ReleasePersistent(entries, DaemonOptions(options), error);
}

uint32_t CZtDriverHost::GiveFrames(CZtBatchFrame* frames, uint32_t count) {
    // The frame threads make the system calls; this thread only decides. A
    // frame thread that drains the queue itself keeps its own setting after
    // the batch, else every frame it read later would go out at once and the
    // reader would carry the receiving side's work.
    bool before = CZtBinding::DeferTransmits(true);
    uint32_t refused = Driver().GiveFrames(frames, count);
    CZtBinding::DeferTransmits(before);
    return refused;
}
