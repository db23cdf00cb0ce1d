#pragma once
// Stands for RAS, the dial-up connections of the system. Linux has no
// phonebook of dial-up entries that a service dials by name, so this layer
// reports none: the enumeration answers no connections, an entry's dial
// parameters cannot be found, and dialling fails. The dial-up keeper runs on
// it unchanged and logs each refusal; a later layer over pppd may fill it.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kPlatformDialNoEntry = 623;     // ERROR_CANNOT_FIND_PHONEBOOK_ENTRY
inline constexpr int32_t kPlatformDialInvalidHandle = 6; // ERROR_INVALID_HANDLE
inline constexpr uint32_t kPlatformDialConnected = 0x2000;
inline constexpr uint32_t kPlatformDialDisconnected = 0x2001;

using PlatformDialHandle = uintptr_t; // 0 = none

struct PlatformDialConnection {
    PlatformDialHandle m_Handle = 0;
    std::string m_EntryName;
    uint32_t m_ClientIp = 0; // host order, 0 when not projected
    uint32_t m_ServerIp = 0;
};

struct PlatformDialParams {
    std::string m_EntryName;
    std::string m_UserName;
};

// Each answers 0 on success or a RAS error number.
int32_t PlatformDialEnumConnections(std::vector<PlatformDialConnection>& out);
int32_t PlatformDialGetEntryParams(const std::string& entry, PlatformDialParams& out);
int32_t PlatformDialStart(const PlatformDialParams& params, PlatformDialHandle& out);
int32_t PlatformDialGetStatus(PlatformDialHandle handle, uint32_t& state);
int32_t PlatformDialHangUp(PlatformDialHandle handle);
// The text of a RAS error number; empty when the layer does not know it.
std::string PlatformDialErrorText(int32_t code);
