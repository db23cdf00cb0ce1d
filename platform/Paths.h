#pragma once
// Stands for the Windows module file name and the fixed places of the system:
// the program folder (the executable's folder, or ZELTRANE_HOME) and the run
// folder for sockets and pid files (/run/zeltrane, or ZELTRANE_RUN).
// Both are answered without a trailing slash.

#include <string>

std::string PlatformExecutablePath();
std::string PlatformProgramFolder();
std::string PlatformRunFolder();
