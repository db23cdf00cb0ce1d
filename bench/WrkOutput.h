#pragma once
// What the benchmarks read of wrk's report: requests a second, the 99%
// latency of its --latency table, and its error lines.

#include <cstdio>
#include <regex>
#include <string>

struct CWrkResult {
    double m_Rate = 0, m_P99Ms = 0; // 0 when the report lacks them
    std::string m_Errors;           // "Socket errors: ..." or "Non-2xx ...", else empty
};

// Reads wrk's report; a report without a rate is printed to standard error,
// so a failed run shows why.
inline CWrkResult ZtReadWrk(const std::string& out) {
    CWrkResult r;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("Requests/sec:\\s*([0-9.]+)")))
        r.m_Rate = std::stod(m[1]);
    if (std::regex_search(out, m, std::regex("99%\\s+([0-9.]+)(us|ms|s)"))) {
        double v = std::stod(m[1]);
        r.m_P99Ms = m[2] == "us" ? v / 1000 : m[2] == "s" ? v * 1000 : v;
    }
    if (std::regex_search(out, m, std::regex("Socket errors:[^\\n]*|Non-2xx[^\\n]*")))
        r.m_Errors = m[0];
    if (r.m_Rate == 0)
        std::fprintf(stderr, "%s\n", out.c_str());
    return r;
}
