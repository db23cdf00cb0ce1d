#include "platform/DialUp.h"

int32_t PlatformDialEnumConnections(std::vector<PlatformDialConnection>& out) {
    out.clear();
    return 0;
}

int32_t PlatformDialGetEntryParams(const std::string& entry, PlatformDialParams& out) {
    out = PlatformDialParams{};
    out.m_EntryName = entry;
    return kPlatformDialNoEntry;
}

int32_t PlatformDialStart(const PlatformDialParams&, PlatformDialHandle& out) {
    out = 0;
    return kPlatformDialNoEntry;
}

int32_t PlatformDialGetStatus(PlatformDialHandle handle, uint32_t& state) {
    state = kPlatformDialDisconnected;
    return handle ? 0 : kPlatformDialInvalidHandle;
}

int32_t PlatformDialHangUp(PlatformDialHandle handle) {
    return handle ? 0 : kPlatformDialInvalidHandle;
}

std::string PlatformDialErrorText(int32_t code) {
    switch (code) {
    case kPlatformDialNoEntry:
        return "The system could not find the phone book entry for this connection.";
    case kPlatformDialInvalidHandle:
        return "The handle is invalid.";
    default:
        return std::string();
    }
}
