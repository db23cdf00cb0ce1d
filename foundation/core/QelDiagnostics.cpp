#include "foundation/core/QelDiagnostics.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/Clock.h"
#include "platform/Paths.h"

std::string QelLogFolder() {
    return PlatformProgramFolder() + "/logs";
}

void QelAppendLogFile(const char* fileName, const char* text, size_t length) {
    std::string folder = QelLogFolder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::FILE* file = std::fopen((folder + "/" + fileName).c_str(), "ab");
    if (!file)
        return;
    std::fwrite(text, 1, length, file);
    std::fclose(file);
}

void QelAppendLogFile(const char* fileName, const std::string& text) {
    QelAppendLogFile(fileName, text.data(), text.size());
}

std::tm QelLocalTimeNow() {
    std::time_t now = std::time_t(PlatformTimeNow());
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string QelDiagnosticStamp() {
    std::tm t = QelLocalTimeNow();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2d.%02d.%d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}
