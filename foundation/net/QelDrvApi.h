#pragma once
// CQelDrvApi opens a driver's control device by name and sends it control
// requests with an input and an output buffer. A device "Name", opened as
// "\\.\Name" (or "\\.\Globals\Name"), is the device socket of that name in
// the run folder (platform/DeviceIo.h). The set-event request hands the
// driver an event: its eventfd, whose number stands in the request record,
// travels attached to the request; a record whose handle is 0 (the release
// of an event) travels without one. A request that is not answered within
// m_TimeoutMs fails with ERROR_GEN_FAILURE (31, "A device attached to the
// system is not functioning."), and the wrapper connects afresh for the next
// one, so a late answer is never taken for the next request's. The wrapper
// has no lock: a derived class used by several threads serialises its
// requests. A device installed in this process under the name (the driver
// hosted by the service, platform/DeviceIo.h) is called directly instead,
// with the same codes, records and statuses; the event of a set-event
// request is then handed over as the descriptor itself.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Event.h"

class IPlatformDevice;

class CQelDrvApi {
public:
    // The set-event request and the offset of the event handle in its record
    // (u32 kind, u64 event handle, u32 adapter; packed).
    static constexpr uint32_t kSetEventCode = 0x222018;
    static constexpr uint32_t kSetEventHandleOffset = 4;
    // The longest device name: the name and the 12 characters of the longest
    // prefix stay below 300.
    static constexpr size_t kMaxNameLength = 287;
    // How long a request may wait for its answer by default.
    static constexpr int32_t kDefaultTimeoutMs = 10000;

    // Opens the device; failures are not reported (ask IsOpen), and the
    // thread's last error tells why.
    explicit CQelDrvApi(const char* deviceName);
    virtual ~CQelDrvApi();
    CQelDrvApi(const CQelDrvApi&) = delete;
    CQelDrvApi& operator=(const CQelDrvApi&) = delete;

    // 1 when the device was opened and its event made, else 0.
    virtual int32_t IsOpen();
    // Sends one request and waits for its answer: nonzero on success, with
    // the returned byte count in *returned; 0 on failure with the thread's
    // last error set (the device's status, or ERROR_INVALID_HANDLE (6) when
    // the wrapper is not open, in which case *returned is untouched).
    virtual int32_t IoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                              uint32_t* returned = nullptr);

    // Bytes returned by the last request; -1 before any and after a failure.
    int32_t LastByteCount() const { return m_LastBytes; }
    bool IsNtFamily() const { return m_NtFamily; }

    // The longest wait for an answer (-1: no limit); tests shorten it.
    int32_t m_TimeoutMs = kDefaultTimeoutMs;

protected:
    int32_t m_Open = 0;
    int m_Device = -1;                      // the device socket; -1 when none
    IPlatformDevice* m_InProcess = nullptr; // the device served in this process, if any
    // The wrapper's event (manual-reset, not set), for derived classes that
    // wait on the device; null when the device did not open.
    std::unique_ptr<CPlatformEvent> m_Event;
    bool m_NtFamily = true;
    int32_t m_LastBytes = -1;

private:
    std::string m_Name;
};
