#pragma once
// What the reports' tests share: a fixed local zone (Central Europe, with
// its daylight-saving changes), local times, a scratch folder, the
// read-back of an export by the Python script, and file contents.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/core/QelDateTime.h"

namespace zt_reports_test {

inline const bool kZoneSet = [] {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
}();

inline int64_t Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return QelMakeLocalTime(&tm);
}

struct CScratch {
    CScratch() {
        char pattern[] = "/tmp/zt_reports_XXXXXX";
        m_Path = mkdtemp(pattern);
    }
    ~CScratch() {
        const std::string command = "rm -rf '" + m_Path + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    std::string File(const std::string& name) const { return m_Path + "/" + name; }
    std::string m_Path;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// The lines the read-back script prints for the file ("csv" or "xlsx").
inline std::vector<std::string> ReadBack(const char* kind, const std::string& path) {
    const std::string command =
        std::string("python3 '") + ZT_REPORTS_READBACK + "' " + kind + " '" + path + "'";
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return lines;
    std::string line;
    int c;
    while ((c = std::fgetc(p)) != EOF) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += char(c);
        }
    }
    if (!line.empty())
        lines.push_back(line);
    if (pclose(p) != 0)
        lines.push_back("<read-back failed>");
    return lines;
}

// The read-back lines that begin with the prefix.
inline std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

} // namespace zt_reports_test
