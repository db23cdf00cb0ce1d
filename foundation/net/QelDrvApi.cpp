#include "foundation/net/QelDrvApi.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/DeviceIo.h"
#include "platform/LastError.h"

namespace {

constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorGenFailure = 31; // "A device attached to the system is not functioning."

// The descriptor named by a set-event record, or -1 (also for handle 0,
// which releases the event and hands over nothing).
int AttachedEvent(uint32_t code, const void* in, uint32_t inSize) {
    if (code != CQelDrvApi::kSetEventCode || !in || inSize < CQelDrvApi::kSetEventHandleOffset + 8)
        return -1;
    uint64_t handle;
    std::memcpy(&handle, static_cast<const uint8_t*>(in) + CQelDrvApi::kSetEventHandleOffset, sizeof handle);
    return handle != 0 && handle <= 0x7FFFFFFF ? int(handle) : -1;
}

} // namespace

CQelDrvApi::CQelDrvApi(const char* deviceName) {
    std::string name = deviceName ? deviceName : "";
    if (name.size() > kMaxNameLength) {
        PlatformSetLastError(206); // ERROR_FILENAME_EXCED_RANGE
        return;
    }
    // "\\.\Name" and "\\.\Globals\Name" are the one socket of that name:
    // the run folder has a single namespace, and sharing or delete-on-close
    // flags have no counterpart, so one attempt stands for all four.
    m_Name = name;
    m_InProcess = PlatformDeviceFind(name);
    if (!m_InProcess && (m_Device = PlatformDeviceOpen(name)) < 0)
        return;
    m_Event = std::make_unique<CPlatformEvent>(true, false);
    m_Open = m_Event->IsValid() ? 1 : 0;
}

CQelDrvApi::~CQelDrvApi() {
    if (m_Device >= 0)
        PlatformDeviceClose(m_Device);
}

int32_t CQelDrvApi::IsOpen() {
    return m_Open;
}

int32_t CQelDrvApi::IoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                              uint32_t* returned) {
    m_LastBytes = -1;
    if (!m_Open) {
        PlatformSetLastError(int32_t(kErrorInvalidHandle));
        return 0;
    }
    uint32_t count = 0;
    if (m_InProcess) {
        uint32_t status =
            m_InProcess->IoControl(code, in, inSize, out, outSize, &count, AttachedEvent(code, in, inSize));
        if (status != kZTDevStatusSuccess) {
            PlatformSetLastError(int32_t(status));
            return 0;
        }
        m_LastBytes = int32_t(count);
        if (returned)
            *returned = count;
        return 1;
    }
    // A connection given up after a time-out is made afresh.
    if (m_Device < 0 && (m_Device = PlatformDeviceOpen(m_Name)) < 0) {
        PlatformSetLastError(int32_t(kErrorGenFailure));
        return 0;
    }
    uint32_t status = PlatformDeviceIoControl(m_Device, code, in, inSize, out, outSize, &count,
                                              AttachedEvent(code, in, inSize), m_TimeoutMs);
    if (status == kZTDevStatusGenFailure && errno == ETIMEDOUT) {
        PlatformDeviceClose(std::exchange(m_Device, -1));
        status = kErrorGenFailure;
    }
    if (status != kZTDevStatusSuccess) {
        PlatformSetLastError(int32_t(status));
        return 0;
    }
    m_LastBytes = int32_t(count);
    if (returned)
        *returned = count;
    return 1;
}
