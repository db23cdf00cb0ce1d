#pragma once
// Questions the system asks of the operating system: how many processors it
// may use, how many cores the machine has, where a shell folder lies, the
// command line, what the processor is called, and a readable name of the
// system's version. The version names of Windows are kept as functions of a
// version record (QelOsVersionInfo), so that every entry of their tables can
// be computed; on Linux the live version texts name Linux and its release.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/core/QelString.h"

// The extended version record of Windows.
struct QelOsVersionInfo {
    uint32_t m_Major = 0;
    uint32_t m_Minor = 0;
    uint32_t m_Build = 0;
    uint32_t m_Platform = 2;  // 2: the NT family
    CQelString m_ServicePack; // UTF-8, "Service Pack 1"
    uint32_t m_SuiteMask = 0;
    uint32_t m_ProductType = 1; // 1: workstation
    // What the system's other calls would answer for this version:
    uint32_t m_ProductInfo = 0; // the product type of the product information (0: not available)
    bool m_IsR2 = false;        // the system metric of the R2 release
};

// Architecture values given back to callers.
constexpr int kQelArchX64 = 64;
constexpr int kQelArchItanium = -64;
constexpr int kQelArch32 = 32;

// Processors set among the lowest 8 bits of the process's (or the system's)
// affinity mask, at least the minimum; the minimum when the masks cannot be read.
int QelGetProcessorCount(int minimum, bool useSystemMask = false);
// The counting rule alone, for a given mask.
int QelCountProcessors(uint64_t mask, int minimum);
// The machine's processor cores, 0 when unknown.
int QelGetProcessorCores();

// The processor's brand text with runs of blanks collapsed and the ends
// trimmed, and ", %d cores" from the deterministic cache leaf.
CQelString QelGetProcessorName();
// The naming rule alone: the 48 bytes of the brand leaves (null: none) and
// the first register of cache leaf 4 (null: not available).
CQelString QelProcessorNameFrom(const char* brand48, const uint32_t* cacheLeafEax);

// The folder of a shell folder id (CSIDL; -1 the program files folder) with
// a trailing "\" when asked; empty on failure, or, when asked to throw, an
// XVRKLastError with the text "GetShellFolderPath(%d)" and the shell's result
// code (E_INVALIDARG for an id without a folder here).
CQelString GetShellFolderPath(int id, bool throwOnError, bool addBackslash);

// The process's command line: its arguments joined by blanks, each quoted
// as the Windows command line quotes it when it holds a blank, a tab or a
// quote, or is empty.
CQelString QelGetCommandLine();
// The joining rule alone, for given arguments.
CQelString QelJoinCommandLine(const std::vector<std::string>& args);

// UTF-16 text held in a string (little-endian units; a final zero unit is
// dropped) to UTF-8, and UTF-8 to UTF-16 cut to the byte limit when the limit
// is from 0 to below the length.
CQelString QelUtf16ToUtf8(CQelString text);
CQelString QelUtf8ToUtf16(CQelString text, int32_t limit = -1);

// The Windows name of the version appended to the buffer; false (buffer
// unchanged) for versions before 5 or outside the NT family.
bool QelGetOsDisplayName(int detail, CQelString& buffer, int architecture, const QelOsVersionInfo& version);
// The whole version text of a Windows version: the display name (or the
// short name), the architecture word, the build and version numbers and the
// processor or core tail; "%s_%d.%d_%s_%d" when there is no name.
CQelString QelWindowsVersionText(int detail, int architecture, const QelOsVersionInfo& version, int cores,
                                 CQelString processorName);
// "%s_%d.%d_%s_%d": architecture word, major, minor, "ws" or "srv", build.
CQelString QelPlatformIdText(int architecture, const QelOsVersionInfo& version);

// The running system's version text, copied into the buffer when it fits
// with its terminating zero (else the buffer is unchanged and the result
// false): "Linux <release> (<distribution>) <architecture> Build <patch>
// (<major>.<minor>)" and the processor tail.
bool QelGetWindowsVersionName(int detail, char* buffer, int size, int* architecture = nullptr);
// The running system's id "<arch>_<major>.<minor>_linux_<patch>"; 1 when it
// fits the buffer and is copied, else 0.
int QelGetPlatformId(char* buffer, int size, int* architecture = nullptr);
