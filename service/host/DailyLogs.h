#pragma once
// The shared texts of the daily log files: the HTTP and FTP protocol logs
// and the TCP connection log. Writers append under the global lock; the
// main object takes each text once a minute (or at once when one grows past
// 64 KiB) and appends it to "Logs/Http", "Logs/Ftp" or "Logs/Tcp" under
// "YYYY/MM/DD.txt" of the day it is written.

#include <cstdint>

#include "foundation/core/QelString.h"

enum EZtDailyLog : int32_t { eZtHttpLog, eZtFtpLog, eZtTcpLog, eZtDailyLogCount };

inline constexpr int32_t kZtDailyLogLimit = 204800; // appends stop at this size
inline constexpr int32_t kZtDailyLogFlush = 65536;  // crossing it writes the files at once

// Appends a line (takes the global lock); a text at its limit drops it.
// Crossing the flush size posts action 8.
void ZtAppendDailyLog(EZtDailyLog log, const CQelString& text);
// Takes the text and leaves it empty (global lock held by the caller).
CQelString ZtTakeDailyLog(EZtDailyLog log);
// "Logs/Http/2026/12/15.txt" for a log and a time (local date).
CQelString ZtDailyLogPath(EZtDailyLog log, int64_t t);
