#include "service/cron/CronTab.h"

#include "foundation/core/QelDateTime.h"

#include <cstdio>
#include <string>

namespace {

bool TermMatches(std::string term, int32_t value) {
    int32_t step = 1;
    size_t slash = term.find('/');
    if (slash != std::string::npos) {
        int s = 0;
        if (std::sscanf(term.c_str() + slash + 1, "%d", &s) == 1)
            step = s;
        term.resize(slash);
    }
    int from = 0, to = -1;
    if (term.size() > 1 && term.find('-', 1) != std::string::npos) {
        from = 0;
        to = 59;
        std::sscanf(term.c_str(), "%d-%d", &from, &to);
        // a bound that does not parse keeps its default
        int a = 0, b = 0;
        if (std::sscanf(term.c_str(), "%d-%d", &a, &b) < 2) {
            size_t dash = term.find('-', 1);
            if (std::sscanf(term.c_str() + dash + 1, "%d", &b) == 1)
                to = b;
        }
    } else {
        int n = 0;
        char extra = 0;
        if (std::sscanf(term.c_str(), "%d%c", &n, &extra) == 1) {
            from = to = n;
        } else if (term.find('*') != std::string::npos) {
            from = 0;
            to = 59;
        } else {
            return false;
        }
    }
    return value >= from && value <= to && step > 0 && (value - from) % step == 0;
}

} // namespace

bool CronFieldMatches(const CQelString& pattern, int32_t value) {
    std::string all(pattern.CStr(), size_t(pattern.Length()));
    if (all.empty())
        return false;
    size_t start = 0;
    for (;;) {
        size_t comma = all.find(',', start);
        std::string term = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (TermMatches(term, value))
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

bool CronItemMatches(const CQelXmlNode& item, int64_t t) {
    QelLocalTimeRec rec;
    if (!rec.Set(t))
        return false;
    const std::tm& local = rec.m_Tm;
    if (!CronFieldMatches(item.GetAttribute("Minute"), local.tm_min) ||
        !CronFieldMatches(item.GetAttribute("Hour"), local.tm_hour) ||
        !CronFieldMatches(item.GetAttribute("DayOfMonth"), local.tm_mday) ||
        !CronFieldMatches(item.GetAttribute("Month"), local.tm_mon + 1))
        return false;
    CQelString dow = item.GetAttribute("DayOfWeek");
    return CronFieldMatches(dow, local.tm_wday) || (local.tm_wday == 0 && CronFieldMatches(dow, 7));
}

int64_t CronLastMatchTime(const CQelXmlNode& item, int64_t now, int64_t lastTime) {
    int64_t minute = now - now % 60;
    if (now < 0 && now % 60)
        minute -= 60;
    if (lastTime < minute - 31622460)
        lastTime = minute - 31622460;
    for (int64_t m = minute; m > lastTime; m -= 60)
        if (CronItemMatches(item, m))
            return m;
    return 0;
}
