#include "foundation/core/QelMemoryAccessLog.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/Clock.h"
#include "platform/Paths.h"

void QelLogMemoryAccessError(const void* pointer, int32_t length, const char* checkName,
                             const char* sourceFile, int sourceLine) {
    std::filesystem::path folder = std::filesystem::path(PlatformProgramFolder()) / "logs";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    FILE* file = std::fopen((folder / "memory_access.txt").c_str(), "ab");
    if (!file)
        return;
    time_t now = time_t(PlatformTimeNow());
    tm local{};
    localtime_r(&now, &local);
    std::fprintf(
        file,
        "%2d.%02d.%d %02d:%02d:%02d: %s: memory access error at ptr=%p, len=%d, SrcFile=%s, SrcLine=%d\n",
        local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
        checkName ? checkName : "(null)", pointer, int(length), sourceFile ? sourceFile : "(null)",
        sourceLine);
    std::fclose(file);
}
