#pragma once
// The driver's control device inside the process that hosts the driver: the
// same requests, records and statuses as the device socket, by a direct
// call. The caller is the hosting process itself, so every request is
// allowed (as for root over the socket). A request whose input and output
// are one buffer is handled in that buffer; otherwise through a buffer of
// the calling thread's own, as the socket would.

#include <cstdint>

#include "platform/DeviceIo.h"

class CZtDriver;

class CZtInProcessDevice : public IPlatformDevice {
public:
    explicit CZtInProcessDevice(CZtDriver& driver) : m_Driver(driver) {}
    uint32_t IoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outSize,
                       uint32_t* returned, int eventFd) override;

private:
    CZtDriver& m_Driver;
};
