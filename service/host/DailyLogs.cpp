#include "service/host/DailyLogs.h"

#include "foundation/core/QelDateTime.h"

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
    QelLocalTimeRec rec;
    int year = 0, month = 0, day = 0;
    if (rec.Set(t)) {
        year = rec.m_Tm.tm_year + 1900;
        month = rec.m_Tm.tm_mon + 1;
        day = rec.m_Tm.tm_mday;
    }
    return CQelString::Format("%s/%04d/%02d/%02d.txt", kFolders[log], year, month, day);
}
