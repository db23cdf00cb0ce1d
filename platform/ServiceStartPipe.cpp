#include "platform/ServiceStartPipe.h"

#include <cerrno>
#include <memory>
#include <poll.h>
#include <unistd.h>

#include "platform/DeviceIo.h"
#include "platform/LastError.h"

namespace {

bool Fail(int32_t code) {
    PlatformSetLastError(code);
    return false;
}

bool PeerAllowed(long uid) {
    return uid == 0 || (uid >= 0 && uid_t(uid) == geteuid());
}

} // namespace

bool PlatformServiceStartWithArgs(const std::string& name, const std::vector<std::string>& args,
                                  bool waitForEnd, int timeoutMs) {
    std::string input;
    for (const std::string& a : args) {
        if (a.find('\0') != std::string::npos)
            return Fail(kPlatformServiceBadArguments);
        input += a;
        input.push_back('\0');
    }
    if (args.size() > kPlatformServiceMaxArgs || input.size() > kPlatformServiceMaxArgBytes)
        return Fail(kPlatformServiceBadArguments);
    int fd = PlatformDeviceOpen(name);
    if (fd < 0)
        return Fail(errno);
    uint32_t returned = 0;
    uint32_t status =
        PlatformDeviceIoControl(fd, waitForEnd ? kPlatformServiceStartAndWait : kPlatformServiceStart,
                                input.data(), uint32_t(input.size()), nullptr, 0, &returned, -1, timeoutMs);
    int saved = errno;
    PlatformDeviceClose(fd);
    if (status == kZTDevStatusGenFailure && saved != 0)
        return Fail(saved);
    if (status != 0)
        return Fail(int32_t(status));
    return true;
}

bool PlatformParseServiceStartArgs(const uint8_t* in, size_t length, std::vector<std::string>& args) {
    args.clear();
    if (length > kPlatformServiceMaxArgBytes || (length && in[length - 1] != 0))
        return false;
    size_t start = 0;
    for (size_t i = 0; i < length; i++) {
        if (in[i] != 0)
            continue;
        if (args.size() == kPlatformServiceMaxArgs)
            return false;
        args.emplace_back(reinterpret_cast<const char*>(in) + start, i - start);
        start = i + 1;
    }
    return true;
}

CPlatformServiceStartRequest&
CPlatformServiceStartRequest::operator=(CPlatformServiceStartRequest&& other) noexcept {
    if (this != &other) {
        Close();
        m_Args = std::move(other.m_Args);
        m_WaitForEnd = other.m_WaitForEnd;
        m_PeerUid = other.m_PeerUid;
        m_Fd = other.m_Fd;
        other.m_Fd = -1;
    }
    return *this;
}

void CPlatformServiceStartRequest::Answer(uint32_t status) {
    if (m_Fd >= 0)
        PlatformDeviceReply(m_Fd, status, nullptr, 0);
    Close();
}

void CPlatformServiceStartRequest::Close() {
    if (m_Fd >= 0)
        close(m_Fd);
    m_Fd = -1;
}

bool CPlatformServiceStartPipe::Listen(const std::string& name) {
    Close();
    m_Path = PlatformDevicePath(name);
    m_Fd = PlatformDeviceListen(m_Path, 0600);
    return m_Fd >= 0 ? true : Fail(errno);
}

void CPlatformServiceStartPipe::Close() {
    if (m_Fd < 0)
        return;
    close(m_Fd);
    unlink(m_Path.c_str());
    m_Fd = -1;
}

bool CPlatformServiceStartPipe::Accept(CPlatformServiceStartRequest& request, int readTimeoutMs) {
    request.Close();
    int fd = PlatformDeviceAccept(m_Fd);
    if (fd < 0)
        return Fail(errno);
    request.m_Fd = fd;
    request.m_PeerUid = PlatformDevicePeerUid(fd);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, readTimeoutMs) <= 0) {
        request.Close();
        return Fail(ETIMEDOUT);
    }
    // The request is read (and dropped) before a refusal, so that the peer
    // gets the answer rather than a connection closed under its send.
    auto received = std::make_unique<ZTDevRequest>();
    int got = PlatformDeviceReceive(fd, *received);
    if (got == 1 && received->fd >= 0)
        close(received->fd);
    if (!PeerAllowed(request.m_PeerUid)) {
        request.Answer(kPlatformServiceAccessDenied);
        return Fail(kPlatformServiceAccessDenied);
    }
    if (got != 1) {
        request.Answer(kPlatformServiceBadArguments);
        return Fail(kPlatformServiceBadArguments);
    }
    uint32_t code = received->header.code;
    if ((code != kPlatformServiceStart && code != kPlatformServiceStartAndWait) ||
        !PlatformParseServiceStartArgs(received->input, received->header.inLength, request.m_Args)) {
        request.Answer(kPlatformServiceBadArguments);
        return Fail(kPlatformServiceBadArguments);
    }
    request.m_WaitForEnd = code == kPlatformServiceStartAndWait;
    return true;
}
