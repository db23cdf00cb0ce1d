#pragma once
// The library's diagnostic files: every one of them lives in the program's
// log folder, "<program folder>/logs". Texts are appended byte for byte, the
// file opened and closed for each text; a file that cannot be written is
// skipped silently, since diagnostics must never fail their caller.

#include <cstddef>
#include <ctime>
#include <string>

// "<program folder>/logs", without a trailing slash.
std::string QelLogFolder();

// Appends the bytes to the named file of the log folder (made when missing).
void QelAppendLogFile(const char* fileName, const char* text, size_t length);
void QelAppendLogFile(const char* fileName, const std::string& text);

// The local time of the moment, from the system's one clock.
std::tm QelLocalTimeNow();

// "dd.mm.yyyy hh:mm:ss" with the day padded by a blank ("%2d.%02d.%d
// %02d:%02d:%02d"), the stamp of every diagnostic line.
std::string QelDiagnosticStamp();
