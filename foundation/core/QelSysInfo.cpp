#include "foundation/core/QelSysInfo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/core/XVRKError.h"
#include "platform/SystemInfo.h"

namespace {

struct EditionRow {
    uint32_t m_Type;
    const char* m_Text;
};

const EditionRow g_Editions[] = {
    {1, " Ultimate Edition"},
    {2, " Home Basic Edition"},
    {3, " Home Premium Edition"},
    {4, " Enterprise Edition"},
    {10, " Enterprise Edition"},
    {6, " Business Edition"},
    {7, " Standard Edition"},
    {8, " Datacenter Edition"},
    {9, " Small Business Server"},
    {11, " Starter Edition"},
    {12, " Datacenter Edition (core installation)"},
    {13, " Standard Edition (core installation)"},
    {14, " Enterprise Edition (core installation)"},
    {15, " Enterprise Edition for Itanium-based Systems"},
    {17, " Web Server Edition"},
    {18, " Cluster Server Edition"},
    {25, " Small Business Server Premium Edition"},
    {48, " Professional"},
};

constexpr int32_t kInvalidArgument = int32_t(0x80070057); // E_INVALIDARG, the shell's answer to an unknown id

constexpr uint32_t kSuiteEnterprise = 0x2, kSuiteDatacenter = 0x80, kSuitePersonal = 0x200,
                   kSuiteBlade = 0x400, kSuiteStorage = 0x2000, kSuiteComputeServer = 0x4000,
                   kSuiteHomeServer = 0x8000;

CQelString Text(const std::string& s) {
    return CQelString(s.data(), int32_t(s.size()));
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
}

const char* EditionOf(uint32_t type) {
    for (const EditionRow& row : g_Editions)
        if (row.m_Type == type)
            return row.m_Text;
    return "";
}

std::string Server2003Edition(int architecture, uint32_t suite) {
    if (architecture == kQelArchItanium) {
        if (suite & kSuiteDatacenter)
            return " Datacenter Edition for Itanium-based Systems";
        return suite & kSuiteEnterprise ? " Enterprise Edition for Itanium-based Systems" : "";
    }
    if (architecture == kQelArchX64) {
        if (suite & kSuiteDatacenter)
            return " Datacenter x64 Edition";
        return suite & kSuiteEnterprise ? " Enterprise x64 Edition" : " Standard x64 Edition";
    }
    if (suite & kSuiteComputeServer)
        return " Compute Cluster Edition";
    if (suite & kSuiteDatacenter)
        return " Datacenter Edition";
    if (suite & kSuiteEnterprise)
        return " Enterprise Edition";
    return suite & kSuiteBlade ? " Web Edition" : " Standard Edition";
}

std::string Name52(int detail, int architecture, const QelOsVersionInfo& v, bool workstation) {
    std::string name;
    if (v.m_IsR2)
        name = "Windows Server 2003 R2";
    else if (v.m_SuiteMask & kSuiteStorage)
        name = "Windows Storage Server 2003";
    else if (v.m_SuiteMask & kSuiteHomeServer)
        name = "Windows Home Server";
    else if (workstation && architecture == kQelArchX64)
        name = "Windows XP Professional x64 Edition";
    else
        name = "Windows Server 2003";
    if (detail >= 0 && !workstation)
        name += Server2003Edition(architecture, v.m_SuiteMask);
    return name;
}

std::string Name6(int detail, const QelOsVersionInfo& v, bool workstation) {
    std::string name;
    if (v.m_Minor == 0)
        name = workstation ? "Windows Vista" : "Windows Server 2008";
    else if (v.m_Minor == 1)
        name = workstation ? "Windows 7" : "Windows Server 2008 R2";
    if (detail > 1 || (detail == 0 && !workstation))
        name += EditionOf(v.m_ProductInfo);
    return name;
}

std::string Name5(int detail, const QelOsVersionInfo& v, bool workstation) {
    if (v.m_Minor == 1)
        return std::string("Windows XP") +
               (detail > 0 ? (v.m_SuiteMask & kSuitePersonal ? " Home Edition" : " Professional") : "");
    std::string name = "Windows 2000";
    if (detail > 0) {
        if (workstation)
            name += " Professional";
        else if (v.m_SuiteMask & kSuiteDatacenter)
            name += " Datacenter Server";
        else
            name += v.m_SuiteMask & kSuiteEnterprise ? " Advanced Server" : " Server";
    }
    return name;
}

std::string ShortName(const QelOsVersionInfo& v) {
    bool workstation = v.m_ProductType == 1;
    if (v.m_Major == 5 && v.m_Minor == 1)
        return "Windows XP";
    if (v.m_Major == 5 && v.m_Minor == 2)
        return v.m_IsR2 ? "Windows 2003 Server R2" : "Windows 2003 Server";
    if (v.m_Major == 6 && v.m_Minor == 0)
        return workstation ? "Windows Vista" : "Windows 2008 Server";
    if (v.m_Major == 6 && v.m_Minor == 1)
        return workstation ? "Windows 7" : "Windows 2008 Server R2";
    return "";
}

const char* ArchitectureWord(int architecture) {
    return architecture == kQelArchX64 ? "x64" : architecture == kQelArchItanium ? "ia64" : "32 bits";
}

const char* ArchitectureId(int architecture) {
    return architecture == kQelArchX64 ? "amd64" : architecture == kQelArchItanium ? "ia64" : "i386";
}

// ", <processor>", or ", <n> cores" for more than one core, or nothing.
std::string ProcessorTail(const CQelString& processor, int cores) {
    if (processor.Length() > 0)
        return ", " + std::string(processor.View());
    return cores > 1 ? Printf(", %d cores", cores) : std::string();
}

int LinuxArchitecture(const PlatformOsRelease& release) {
    if (release.m_Machine == "x86_64")
        return kQelArchX64;
    return release.m_Machine == "ia64" ? kQelArchItanium : kQelArch32;
}

bool CopyOut(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0 || text.size() + 1 > size_t(size))
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// One argument as the Windows command line writes it.
std::string QuoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

} // namespace

int QelCountProcessors(uint64_t mask, int minimum) {
    int count = __builtin_popcountll(mask & 0xFF);
    return count > minimum ? count : minimum;
}

int QelGetProcessorCount(int minimum, bool useSystemMask) {
    uint64_t process = 0, system = 0;
    if (!PlatformAffinityMasks(process, system))
        return minimum;
    return QelCountProcessors(useSystemMask ? system : process, minimum);
}

int QelGetProcessorCores() {
    return PlatformProcessorCores();
}

CQelString QelProcessorNameFrom(const char* brand48, const uint32_t* cacheLeafEax) {
    std::string name;
    if (brand48)
        name.assign(brand48, strnlen(brand48, 48));
    for (size_t at; (at = name.find("  ")) != std::string::npos;)
        name.erase(at, 1);
    size_t first = name.find_first_not_of(' ');
    name = first == std::string::npos ? std::string()
                                      : name.substr(first, name.find_last_not_of(' ') - first + 1);
    if (cacheLeafEax && ((*cacheLeafEax >> 4) & 0xF) != 0 && (*cacheLeafEax >> 26) != 0)
        name += Printf(", %d cores", int(*cacheLeafEax >> 26) + 1);
    return Text(name);
}

CQelString QelGetProcessorName() {
    uint32_t regs[4];
    char brand[48];
    bool hasBrand = PlatformCpuid(0x80000000u, 0, regs) && regs[0] >= 0x80000004u;
    for (uint32_t i = 0; hasBrand && i < 3; ++i) {
        PlatformCpuid(0x80000002u + i, 0, regs);
        std::memcpy(brand + 16 * i, regs, 16);
    }
    uint32_t cacheEax = 0;
    bool hasCache = PlatformCpuid(0, 0, regs) && regs[0] >= 4 && PlatformCpuid(4, 0, regs);
    cacheEax = regs[0];
    return QelProcessorNameFrom(hasBrand ? brand : nullptr, hasCache ? &cacheEax : nullptr);
}

CQelString QelGetCommandLine() {
    return QelJoinCommandLine(PlatformCommandLineArgs());
}

CQelString QelJoinCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty())
            line += ' ';
        line += QuoteArgument(arg);
    }
    return Text(line);
}

bool QelGetOsDisplayName(int detail, CQelString& buffer, int architecture, const QelOsVersionInfo& v) {
    if (v.m_Platform != 2 || v.m_Major < 5)
        return false;
    bool workstation = v.m_ProductType == 1;
    std::string name;
    if (v.m_Major == 6)
        name = Name6(detail, v, workstation);
    else if (v.m_Major == 5 && v.m_Minor == 2)
        name = Name52(detail, architecture, v, workstation);
    else if (v.m_Major == 5 && v.m_Minor <= 1)
        name = Name5(detail, v, workstation);
    if (v.m_ServicePack.Length() > 0) {
        name += ' ';
        name += v.m_ServicePack.View();
    }
    buffer += Text(name);
    return true;
}

CQelString QelWindowsVersionText(int detail, int architecture, const QelOsVersionInfo& v, int cores,
                                 CQelString processorName) {
    CQelString display;
    std::string name =
        QelGetOsDisplayName(detail, display, architecture, v) ? std::string(display.View()) : ShortName(v);
    if (!name.empty() && name.size() < 512 && processorName.Length() < 256)
        return Text(Printf("%s %s Build %u (%u.%u)", name.c_str(), ArchitectureWord(architecture), v.m_Build,
                           v.m_Major, v.m_Minor) +
                    ProcessorTail(processorName, cores));
    std::string id = std::string(QelPlatformIdText(architecture, v).View());
    return Text(cores > 1 ? id + Printf("_%d_cores", cores) : id);
}

CQelString QelPlatformIdText(int architecture, const QelOsVersionInfo& v) {
    return Text(Printf("%s_%u.%u_%s_%u", ArchitectureId(architecture), v.m_Major, v.m_Minor,
                       v.m_ProductType == 1 ? "ws" : "srv", v.m_Build));
}

bool QelGetWindowsVersionName(int, char* buffer, int size, int* architecture) {
    PlatformOsRelease release;
    if (!PlatformGetOsRelease(release))
        return false;
    int arch = LinuxArchitecture(release);
    if (architecture)
        *architecture = arch;
    std::string name = release.m_System + " " + release.m_Release;
    if (!release.m_Pretty.empty())
        name += " (" + release.m_Pretty + ")";
    std::string text = Printf("%s %s Build %d (%d.%d)", name.c_str(), ArchitectureWord(arch), release.m_Patch,
                              release.m_Major, release.m_Minor) +
                       ProcessorTail(QelGetProcessorName(), QelGetProcessorCores());
    return CopyOut(text, buffer, size);
}

int QelGetPlatformId(char* buffer, int size, int* architecture) {
    PlatformOsRelease release;
    if (!PlatformGetOsRelease(release))
        return 0;
    int arch = LinuxArchitecture(release);
    if (architecture)
        *architecture = arch;
    std::string text = Printf("%s_%d.%d_%s_%d", ArchitectureId(arch), release.m_Major, release.m_Minor,
                              "linux", release.m_Patch);
    return CopyOut(text, buffer, size) ? 1 : 0;
}

CQelString QelUtf16ToUtf8(CQelString text) {
    return CQelString::UnicodeToUtf8(text, true);
}

CQelString QelUtf8ToUtf16(CQelString text, int32_t limit) {
    CQelString units = CQelString::Utf8ToUnicode(text, false);
    return limit >= 0 && limit < units.Length() ? units.Left(limit) : units;
}

CQelString GetShellFolderPath(int id, bool throwOnError, bool addBackslash) {
    std::string path;
    if (!PlatformShellFolder(id, path)) {
        if (throwOnError)
            throw XVRKLastError(Printf("GetShellFolderPath(%d)", id).c_str(), kInvalidArgument);
        return CQelString();
    }
    if (addBackslash)
        path += '\\';
    return Text(path);
}
