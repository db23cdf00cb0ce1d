#pragma once
// The CGI bridge: runs one CGI program for the web server. It opens the
// pipes the environment names, closes every other descriptor it inherited,
// checks that the program lies inside its CGI folder, and runs it (by its
// path, never through a shell) with the request pipe as its input, the
// reply pipe as its output and the control pipes on descriptors 3 and 4,
// under the unprivileged CGI account when started as root, with limits on
// processor time, memory, open files and processes, and ends it when it runs
// too long. Every process the program starts, whether or not it leaves the
// program's process group or session, is ended when the program is done (the
// bridge is their subreaper), and the program's error output adds at most
// its share of one run to the log.
//
// Exit codes: the program's own; 1 when it was ended (time-out or told to
// stop); 2 when a required variable is missing; 125 for a failure of the
// bridge (a pipe, the folder, the account, the start); 128 + the signal
// when the program died by one. Every failure is non-zero.

#include <cstdint>
#include <string>
#include <vector>

constexpr int kBridgeFailure = 125;

struct SCgiBridgeSettings {
    std::string m_Account = "nobody";
    int64_t m_CpuSeconds = 60;
    int64_t m_MemoryBytes = 512 << 20;
    int64_t m_OpenFiles = 64;
    int64_t m_RunMs = 120000;
    int64_t m_Processes = 32;    // processes of the CGI account at once (RLIMIT_NPROC)
    int64_t m_LogMost = 1 << 20; // bytes of the program's error output one run adds to the log
};

// Runs the program the environment names; env holds "NAME=value" entries
// and loses the bridge's own ones. The exit code as above.
int RunCgiProgram(std::vector<std::string> env);
// The bridge's whole run: the log, then RunCgiProgram.
int RunWithLog(const std::vector<std::string>& env);
