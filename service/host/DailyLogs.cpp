#include "service/host/DailyLogs.h"

#include <ctime>

#include "foundation/net/ZTNotify.h"
#include "service/config/ConfigValues.h"

namespace {
CQelString g_Texts[eZtDailyLogCount];
const char* const kFolders[eZtDailyLogCount] = {"Logs/Http", "Logs/Ftp", "Logs/Tcp"};
} // namespace

void ZtAppendDailyLog(EZtDailyLog log, const CQelString& text) {
    bool flush = false;
    {
        CZtGlobalHold hold("ZtAppendDailyLog()");
        CQelString& t = g_Texts[log];
        if (t.Length() >= kZtDailyLogLimit)
            return;
        int32_t before = t.Length();
        t += text;
        flush = before < kZtDailyLogFlush && t.Length() >= kZtDailyLogFlush;
    }
    if (flush)
        PostZTNotify(8, CQelString());
}

CQelString ZtTakeDailyLog(EZtDailyLog log) {
    CQelString t = g_Texts[log];
    g_Texts[log] = CQelString();
    return t;
}

CQelString ZtDailyLogPath(EZtDailyLog log, int64_t t) {
    time_t tt = time_t(t);
    struct tm local{};
    int year = 0, month = 0, day = 0;
    if (localtime_r(&tt, &local)) {
        year = local.tm_year + 1900;
        month = local.tm_mon + 1;
        day = local.tm_mday;
    }
    return CQelString::Format("%s/%04d/%02d/%02d.txt", kFolders[log], year, month, day);
}
