#include "driver/ZtInProcessDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/ZtDriver.h"

uint32_t CZtInProcessDevice::IoControl(uint32_t code, const void* in, uint32_t inLength, void* out,
                                       uint32_t outSize, uint32_t* returned, int eventFd) {
    *returned = 0;
    if (inLength > kZTDevMaxPayload || (inLength && !in))
        return kZTDevStatusInvalidParameter;
    uint32_t outLength = out ? std::min<uint32_t>(outSize, kZTDevMaxPayload) : 0;
    if (in == out && out)
        return m_Driver.Dispatch(code, static_cast<uint8_t*>(out), inLength, outLength, returned, eventFd);
    thread_local std::vector<uint8_t> buffer(kZTDevMaxPayload);
    if (inLength)
        memcpy(buffer.data(), in, inLength);
    // Bytes the caller did not send must not carry an earlier answer.
    if (outLength > inLength)
        memset(buffer.data() + inLength, 0, outLength - inLength);
    uint32_t status = m_Driver.Dispatch(code, buffer.data(), inLength, outLength, returned, eventFd);
    if (*returned > outLength)
        *returned = outLength;
    if (*returned)
        memcpy(out, buffer.data(), *returned);
    return status;
}
