#pragma once
// Dates and times: time values are signed 64-bit seconds since 1970-01-01 UTC
// (-1: no time); local time is the machine's, daylight saving included.
// Turning a local reading into a time value, rounding a time down to the start
// of its minute, hour, day, month or year and stepping to the next one, the
// two date texts the system reads (HTTP dates, access-log times) and the date
// texts it writes (log folders, log lines, mail and HTTP headers, access logs).

#include <cstdint>
#include <ctime>

#include "foundation/core/QelString.h"

// Units of rounding.
constexpr char kQelUnitMinute = '.';
constexpr char kQelUnitHour = 'h';
constexpr char kQelUnitDay = 'd';
constexpr char kQelUnitMonth = 'm';
constexpr char kQelUnitYear = 'y';

// A time value with its broken-down local time.
struct QelLocalTimeRec {
    int64_t m_Time = -1;
    std::tm m_Tm{};

    // Fills the broken-down local time of t; false when it cannot be had.
    bool Set(int64_t t);
    // Moves the record to the start of its unit in local time; false (record
    // unchanged) for an unknown unit or when the start cannot be found.
    bool RoundDown(char unit);
};

// A broken-down local time to a time value. With the daylight-saving flag -1
// the first instant whose local reading is at or after the given one: the
// earlier instant of a repeated hour, the end of a skipped one. With the flag
// 0 or 1 the runtime's own conversion. -1 for no input or no such time.
int64_t QelMakeLocalTime(const std::tm* local);

bool QelTimeRoundDown(int64_t& t, char unit);
// The start of the next unit in local time. On a failure of the second
// rounding the value keeps the step already added.
bool QelTimeNextUnit(int64_t& t, char unit);

// "Sun, 06 Nov 1994 08:49:37 GMT"; the output is set only on success.
bool QelParseHttpDate(CQelString text, int64_t& t);
// "07/Mar/2024:14:05:09 +0300"; the output is set only on success.
bool QelParseLogTime(CQelString text, int64_t& t);

CQelString QelFormatDateIso(int64_t t); // "2024\03\07"
CQelString QelFormatDate(int64_t t,
                         int style); // 0 " 7.03.2024", 2 "07.03.2024", '/' "2024/03/07", else "7.03.2024"
CQelString QelFormatTime(int64_t t); // "14:05:09"
CQelString QelFormatDateTime(int64_t t, int style);
CQelString QelFormatMailDate(int64_t t); // "Thu, 7 Mar 2024 14:05:09 +0300"
CQelString QelFormatHttpDate(int64_t t); // "Thu, 07 Mar 2024 11:05:09 GMT"
CQelString QelFormatLogTime(int64_t t);  // "07/Mar/2024:14:05:09 +0300"

// The name tables: index = day of the week, index = month (0-11).
extern const char* const g_QelWeekdayNames[7];
extern const char* const g_QelMonthNames[12];
