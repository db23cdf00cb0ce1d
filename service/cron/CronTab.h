#pragma once
// The field patterns of the scheduled tasks ("CronTab" items): a
// comma-separated list of terms, each an optional range ("a-b", a number,
// or "*" for 0-59) with an optional step ("/n"). Times are 64-bit seconds
// since 1970, matched in local time.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"

bool CronFieldMatches(const CQelString& pattern, int32_t value);
// The item's five fields against the local time of t (day of week 0-6 from
// Sunday; 7 also matches Sunday); false when t cannot be converted.
bool CronItemMatches(const CQelXmlNode& item, int64_t t);
// The latest whole minute m with lastTime < m <= now at which the item
// matches; 0 when there is none. Looks back at most one leap year and a
// minute.
int64_t CronLastMatchTime(const CQelXmlNode& item, int64_t now, int64_t lastTime);
