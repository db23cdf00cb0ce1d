#include "foundation/core/QelDateTime.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

const char* const g_QelWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const g_QelMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kRoundRange = 31622400; // 366 days

CQelString Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
CQelString Printf(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return n < 0 ? CQelString() : CQelString(text, n < int(sizeof text) ? n : int(sizeof text) - 1);
}

bool LocalReading(int64_t t, std::tm& out) {
    time_t value = time_t(t);
    return localtime_r(&value, &out) != nullptr;
}

bool UtcReading(int64_t t, std::tm& out) {
    time_t value = time_t(t);
    return gmtime_r(&value, &out) != nullptr;
}

int Sign(int64_t v) {
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// The order of a local reading against the target: by date, then by time.
int CompareReading(const std::tm& a, const std::tm& target) {
    int64_t date = ((int64_t(a.tm_year) - target.tm_year) * 12 + (a.tm_mon - target.tm_mon)) * 31 +
                   (a.tm_mday - target.tm_mday);
    if (date != 0)
        return Sign(date);
    return Sign((int64_t(a.tm_hour - target.tm_hour) * 60 + (a.tm_min - target.tm_min)) * 60 +
                (a.tm_sec - target.tm_sec));
}

// A reading inside an hour that the clocks repeat belongs to two instants:
// the earlier one, shifted back by the change (half an hour to two hours).
int64_t EarliestWithReading(int64_t t, const std::tm& target, int64_t lo) {
    std::tm reading;
    for (int64_t shift : {7200, 3600, 1800})
        if (t - shift >= lo && LocalReading(t - shift, reading) && CompareReading(reading, target) == 0)
            return t - shift;
    return t;
}

struct SeekResult {
    int64_t m_Time;
    bool m_Reached; // the result's reading is at or after the target
};

// The first time value in [lo, hi] whose local reading is at or after the
// target, by bisection over the (nearly) increasing local reading.
bool Seek(const std::tm& target, int64_t lo, int64_t hi, SeekResult& result) {
    std::tm reading;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (!LocalReading(mid, reading))
            return false;
        int order = CompareReading(reading, target);
        if (order == 0) {
            result = {EarliestWithReading(mid, target, lo), true};
            return true;
        }
        if (order > 0) {
            hi = mid;
        } else if (mid == lo) {
            result = {hi, true};
            return true;
        } else {
            lo = mid;
        }
    }
    if (!LocalReading(lo, reading))
        return false;
    result = {lo, CompareReading(reading, target) == 0};
    return true;
}

// Brings out-of-range fields (day 31 of February, minute 60) into range by
// calendar arithmetic alone, so the target is a real reading; a reading
// inside a skipped hour stays as it is.
bool NormaliseReading(const std::tm& in, std::tm& out) {
    std::tm copy = in;
    copy.tm_isdst = 0;
    time_t flat = timegm(&copy);
    if (flat == time_t(-1) && !(in.tm_year == 69 && in.tm_mon == 11 && in.tm_mday == 31))
        return false;
    return gmtime_r(&flat, &out) != nullptr;
}

// The local reading of a time at the start of its unit.
bool UnitStart(const std::tm& now, char unit, std::tm& target) {
    target = std::tm{};
    target.tm_year = now.tm_year;
    target.tm_isdst = -1;
    switch (unit) {
    case kQelUnitMinute:
        target.tm_min = now.tm_min;
        [[fallthrough]];
    case kQelUnitHour:
        target.tm_hour = now.tm_hour;
        [[fallthrough]];
    case kQelUnitDay:
        target.tm_mday = now.tm_mday;
        target.tm_mon = now.tm_mon;
        return true;
    case kQelUnitMonth:
        target.tm_mday = 1;
        target.tm_mon = now.tm_mon;
        return true;
    case kQelUnitYear:
        target.tm_mday = 1;
        return true;
    default:
        return false;
    }
}

// The offset of local time from UTC at t, in seconds.
int64_t ZoneOffset(int64_t t, const std::tm& local) {
    std::tm copy = local;
    return int64_t(timegm(&copy)) - t;
}

// The zone sign and its four digits hhmm.
void ZoneText(int64_t offset, char& sign, int& digits) {
    int64_t value = offset / 60 + (offset / 3600) * 40;
    sign = offset < 0 ? '-' : '+';
    digits = int(value < 0 ? -value : value);
}

// A converted UTC reading; years before 1970 are refused, as the system's
// conversion does.
bool FromUtcReading(std::tm& tm, int64_t& t) {
    if (tm.tm_year < 70 || tm.tm_year > 8099)
        return false;
    time_t value = timegm(&tm);
    if (value == time_t(-1) || value < 0)
        return false;
    t = int64_t(value);
    return true;
}

int MonthIndex(const char* text, size_t length) {
    if (length != 3)
        return -1;
    for (int i = 0; i < 12; ++i)
        if (std::memcmp(text, g_QelMonthNames[i], 3) == 0)
            return i;
    return -1;
}

// A decimal number at position p: digits only, of int range.
bool ReadNumber(const std::string& s, size_t& p, int& value) {
    size_t start = p;
    int64_t v = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        v = v * 10 + (s[p] - '0');
        if (v > 1000000)
            return false;
        ++p;
    }
    value = int(v);
    return p > start;
}

void SkipBlanks(const std::string& s, size_t& p) {
    while (p < s.size() && s[p] == ' ')
        ++p;
}

// "h:m:s" at p, or, failing that, the hour and the numbers after the next
// two colons.
bool ReadClock(const std::string& s, size_t p, std::tm& tm) {
    if (std::sscanf(s.c_str() + p, "%d:%d:%d", &tm.tm_hour, &tm.tm_min, &tm.tm_sec) == 3)
        return true;
    if (std::sscanf(s.c_str() + p, "%d", &tm.tm_hour) != 1)
        return false;
    size_t colon = s.find(':', p);
    if (colon == std::string::npos || std::sscanf(s.c_str() + colon + 1, "%d", &tm.tm_min) != 1)
        return false;
    colon = s.find(':', colon + 1);
    return colon != std::string::npos && std::sscanf(s.c_str() + colon + 1, "%d", &tm.tm_sec) == 1;
}

bool ClockInRange(const std::tm& tm) {
    return tm.tm_hour >= 0 && tm.tm_hour < 100 && tm.tm_min >= 0 && tm.tm_min < 10000 && tm.tm_sec >= 0 &&
           tm.tm_sec < 1000000;
}

} // namespace

bool QelLocalTimeRec::Set(int64_t t) {
    std::tm tm;
    if (!LocalReading(t, tm))
        return false;
    m_Time = t;
    m_Tm = tm;
    return true;
}

bool QelLocalTimeRec::RoundDown(char unit) {
    std::tm now, target;
    if (!LocalReading(m_Time, now) || !UnitStart(now, unit, target))
        return false;
    if (unit == kQelUnitMinute || unit == kQelUnitHour) {
        // The start of this minute or hour is the time less the reading's
        // minutes and seconds, unless the clocks changed in between; in a
        // repeated hour this keeps the start at or before the time, so that
        // the next unit lies after it.
        int64_t start = m_Time - (unit == kQelUnitHour ? now.tm_min * 60 : 0) - now.tm_sec;
        std::tm reading;
        if (LocalReading(start, reading) && CompareReading(reading, target) == 0)
            return Set(start);
    }
    SeekResult found;
    if (!Seek(target, m_Time - kRoundRange, m_Time + 1, found) || !found.m_Reached)
        return false;
    return Set(found.m_Time);
}

int64_t QelMakeLocalTime(const std::tm* local) {
    if (!local)
        return -1;
    std::tm copy = *local;
    if (local->tm_isdst != -1)
        return int64_t(mktime(&copy));
    std::tm target;
    if (!NormaliseReading(*local, target))
        return -1;
    time_t t = mktime(&copy);
    if (t == time_t(-1))
        return -1;
    SeekResult found;
    if (!Seek(target, int64_t(t) - kDay, int64_t(t) + kDay + 1, found))
        return -1;
    return found.m_Time;
}

bool QelTimeRoundDown(int64_t& t, char unit) {
    QelLocalTimeRec rec;
    rec.m_Time = t;
    if (!rec.RoundDown(unit))
        return false;
    t = rec.m_Time;
    return true;
}

bool QelTimeNextUnit(int64_t& t, char unit) {
    if (!QelTimeRoundDown(t, unit))
        return false;
    switch (unit) {
    case kQelUnitMinute:
        t += 60;
        return true;
    case kQelUnitHour:
        t += 3600;
        return true;
    case kQelUnitDay:
        t += 93600; // 26 h: past any day, short of the one after
        break;
    case kQelUnitMonth:
        t += 2685600; // 31 days and 2 h
        break;
    default:
        t += 31708800; // 367 days
        break;
    }
    return QelTimeRoundDown(t, unit);
}

bool QelParseHttpDate(CQelString text, int64_t& t) {
    std::string s(text.View());
    size_t comma = s.find(',');
    if (comma == std::string::npos || comma == 0)
        return false;
    std::tm tm{};
    size_t p = comma + 1;
    SkipBlanks(s, p);
    if (!ReadNumber(s, p, tm.tm_mday))
        return false;
    p = s.find(' ', p);
    if (p == std::string::npos)
        return false;
    SkipBlanks(s, p);
    size_t end = s.find(' ', p);
    if (end == std::string::npos)
        return false;
    tm.tm_mon = MonthIndex(s.c_str() + p, end - p);
    if (tm.tm_mon < 0)
        return false;
    p = end;
    SkipBlanks(s, p);
    int year;
    if (!ReadNumber(s, p, year))
        return false;
    tm.tm_year = year - 1900;
    p = s.find(' ', p);
    if (p == std::string::npos)
        return false;
    SkipBlanks(s, p);
    if (!ReadClock(s, p, tm) || !ClockInRange(tm))
        return false;
    tm.tm_isdst = -1;
    return FromUtcReading(tm, t);
}

bool QelParseLogTime(CQelString text, int64_t& t) {
    std::string s(text.View());
    size_t blank = s.find(' ');
    if (blank == std::string::npos || blank == 0 || s.size() != blank + 6)
        return false;
    std::tm tm{};
    size_t p = 0;
    size_t slash = s.find('/');
    if (!ReadNumber(s, p, tm.tm_mday) || slash == std::string::npos || slash == 0 || slash + 4 > s.size())
        return false;
    tm.tm_mon = MonthIndex(s.c_str() + slash + 1, 3);
    if (tm.tm_mon < 0 || slash + 5 > blank)
        return false;
    int year;
    std::string stamp = s.substr(slash + 5, blank - slash - 5);
    if (std::sscanf(stamp.c_str(), "%d:%d:%d:%d", &year, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 4 ||
        !ClockInRange(tm) || year < 0 || year > 10000)
        return false;
    tm.tm_year = year - 1900;
    char sign = s[blank + 1];
    if (sign != '+' && sign != '-')
        return false;
    for (size_t i = blank + 2; i < blank + 6; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    int64_t offset = (((s[blank + 2] - '0') * 10 + (s[blank + 3] - '0')) * 60 + (s[blank + 4] - '0') * 10 +
                      (s[blank + 5] - '0')) *
                     60;
    tm.tm_isdst = -1;
    int64_t utc;
    if (!FromUtcReading(tm, utc))
        return false;
    t = sign == '+' ? utc - offset : utc + offset;
    return true;
}

CQelString QelFormatDateIso(int64_t t) {
    std::tm tm;
    if (!LocalReading(t, tm))
        return "error_getting_date";
    return Printf("%04d%c%02d%c%02d", tm.tm_year + 1900, '\\', tm.tm_mon + 1, '\\', tm.tm_mday);
}

CQelString QelFormatDate(int64_t t, int style) {
    std::tm tm;
    if (!LocalReading(t, tm))
        return "error_getting_date";
    int day = tm.tm_mday, month = tm.tm_mon + 1, year = tm.tm_year + 1900;
    switch (style) {
    case 0:
        return Printf("%2d.%02d.%d", day, month, year);
    case 2:
        return Printf("%02d.%02d.%d", day, month, year);
    case '/':
        return Printf("%04d/%02d/%02d", year, month, day);
    default:
        return Printf("%d.%02d.%d", day, month, year);
    }
}

CQelString QelFormatTime(int64_t t) {
    std::tm tm;
    if (!LocalReading(t, tm))
        return "error_getting_time";
    return Printf("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

CQelString QelFormatDateTime(int64_t t, int style) {
    CQelString date = QelFormatDate(t, style);
    CQelString time = QelFormatTime(t);
    if (date.Length() == 0 || time.Length() == 0)
        return CQelString();
    return date + " " + time;
}

CQelString QelFormatMailDate(int64_t t) {
    std::tm tm{};
    char sign = '+';
    int zone = 0;
    if (LocalReading(t, tm))
        ZoneText(ZoneOffset(t, tm), sign, zone);
    else
        tm = std::tm{};
    return Printf("%s, %d %s %d %02d:%02d:%02d %c%04d", g_QelWeekdayNames[tm.tm_wday % 7], tm.tm_mday,
                  g_QelMonthNames[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign,
                  zone);
}

CQelString QelFormatHttpDate(int64_t t) {
    std::tm tm;
    if (!UtcReading(t, tm))
        return Printf("gmtime(%d) returns NULL", int32_t(uint32_t(uint64_t(t))));
    return Printf("%s, %02d %s %d %02d:%02d:%02d GMT", g_QelWeekdayNames[tm.tm_wday], tm.tm_mday,
                  g_QelMonthNames[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

CQelString QelFormatLogTime(int64_t t) {
    std::tm tm{};
    char sign = '+';
    int zone = 0;
    if (LocalReading(t, tm))
        ZoneText(ZoneOffset(t, tm), sign, zone);
    else
        tm = std::tm{};
    return Printf("%02d/%s/%d:%02d:%02d:%02d %c%04d", tm.tm_mday, g_QelMonthNames[tm.tm_mon % 12],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, zone);
}
