#include "platform/LastError.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace {

thread_local int32_t t_WsaLastError = 0;

constexpr int32_t kWsaHostNotFound = 11001;
constexpr int32_t kWsaTryAgain = 11002;
constexpr int32_t kWsaNoRecovery = 11003;
constexpr int32_t kWsaNoData = 11004;
constexpr int32_t kWsaNotEnoughMemory = 8;
constexpr int32_t kWsaInvalidArgument = 10022;
constexpr int32_t kWsaFamilyNotSupported = 10047;
constexpr int32_t kWsaTypeNotFound = 10109;
constexpr int32_t kWsaSocketTypeNotSupported = 10044;

} // namespace

int32_t PlatformGetLastError() {
    return errno;
}

void PlatformSetLastError(int32_t code) {
    errno = code;
}

int32_t PlatformWsaGetLastError() {
    return t_WsaLastError;
}

void PlatformWsaSetLastError(int32_t code) {
    t_WsaLastError = code;
}

std::string PlatformErrnoText(int32_t err) {
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);
    if (!text || strncmp(text, "Unknown error", 13) == 0)
        return std::string();
    return text;
}

int32_t PlatformResolverErrorToWsa(int eai) {
    switch (eai) {
    case 0:
        return 0;
    case EAI_NONAME:
        return kWsaHostNotFound;
    case EAI_AGAIN:
        return kWsaTryAgain;
    case EAI_FAIL:
        return kWsaNoRecovery;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return kWsaNoData;
    case EAI_MEMORY:
        return kWsaNotEnoughMemory;
    case EAI_FAMILY:
        return kWsaFamilyNotSupported;
    case EAI_SERVICE:
        return kWsaTypeNotFound;
    case EAI_SOCKTYPE:
        return kWsaSocketTypeNotSupported;
    default:
        return kWsaInvalidArgument;
    }
}

std::string PlatformResolverErrorText(int32_t wsaCode) {
    switch (wsaCode) {
    case kWsaHostNotFound:
        return gai_strerror(EAI_NONAME);
    case kWsaTryAgain:
        return gai_strerror(EAI_AGAIN);
    case kWsaNoRecovery:
        return gai_strerror(EAI_FAIL);
    case kWsaNoData:
        return gai_strerror(EAI_NODATA);
    default:
        return std::string();
    }
}
