#pragma once
// Stands for the Windows registry: keys under a root ("HKLM"), each holding
// named values of a type (REG_SZ, REG_DWORD and the others as raw bytes).
//
// The keys live in one file of our own, "ZTRegistry.dat" in the program
// folder, rewritten whole on every change (temporary file, fsync, rename),
// so a reader sees the old or the new store, never half of one. Operations
// are serialised within the process and, through a lock file beside the
// store, between processes. Key paths are separated by "\", and key and
// value names match without regard to ASCII case, as on Windows; the stored
// spelling is the first one written. Creating a key creates its parents.
//
// Not provided: security descriptors, volatile keys, registry views, change
// notification, links. A store file that cannot be read is never
// overwritten: every operation then fails with kPlatformKeyCorrupt.
//
// Results are Win32 error numbers, 0 on success.

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kPlatformKeySuccess = 0;
constexpr uint32_t kPlatformKeyNotFound = 2;     // ERROR_FILE_NOT_FOUND
constexpr uint32_t kPlatformKeyAccessDenied = 5; // ERROR_ACCESS_DENIED
constexpr uint32_t kPlatformKeyBadPath = 161;    // ERROR_BAD_PATHNAME
constexpr uint32_t kPlatformKeyCorrupt = 1015;   // ERROR_REGISTRY_CORRUPT
constexpr uint32_t kPlatformKeyIoFailed = 1016;  // ERROR_REGISTRY_IO_FAILED
constexpr uint32_t kPlatformKeyDeleted = 1018;   // ERROR_KEY_DELETED

constexpr uint32_t kPlatformRegSz = 1;    // REG_SZ: UTF-16 text with its terminating zero
constexpr uint32_t kPlatformRegDword = 4; // REG_DWORD: 4 bytes, little-endian

// "<program folder>/ZTRegistry.dat".
std::string PlatformKeyStorePath();

// Creates the key (and its parents) when missing; *created tells which.
uint32_t PlatformKeyCreate(const std::string& root, const std::string& path, bool* created = nullptr);
// 0 when the key exists, else kPlatformKeyNotFound.
uint32_t PlatformKeyOpen(const std::string& root, const std::string& path);
// A value of the key; a missing key answers kPlatformKeyDeleted.
uint32_t PlatformKeySetValue(const std::string& root, const std::string& path, const std::string& name,
                             uint32_t type, const std::string& data);
uint32_t PlatformKeyQueryValue(const std::string& root, const std::string& path, const std::string& name,
                               uint32_t& type, std::string& data);
uint32_t PlatformKeyDeleteValue(const std::string& root, const std::string& path, const std::string& name);
// The names of the key's direct sub-keys, in stored spelling and sorted order.
uint32_t PlatformKeySubKeys(const std::string& root, const std::string& path,
                            std::vector<std::string>& names);
// Deletes a key without sub-keys (kPlatformKeyAccessDenied when it has some).
uint32_t PlatformKeyDelete(const std::string& root, const std::string& path);

// The system's text for one of the numbers above.
std::string PlatformKeyErrorText(uint32_t code);
