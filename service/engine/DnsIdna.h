#pragma once
// Rewriting of the names in DNS messages between UTF-8 with Cyrillic letters
// (as some clients send them) and their ASCII "xn--" form: queries go out in
// ASCII form, answers come back in UTF-8, when the rule's DNS filter data
// ask for it. Runs inside UDP processing with the global lock held.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"

class CZTIpPacket;

// Number of UTF-8 characters U+0410..U+044F, U+0401 and U+0451 in the text
// (0 or 1 when asked to stop at the first).
int32_t CountCyrillicUtf8(const CQelString& text, bool stopAtFirst);
// direction > 0 (query): a name with Cyrillic letters becomes its ASCII
// form; direction < 0 (response): "xn--" labels become UTF-8. Raises count
// for each replaced name; true when replaced.
bool ConvertDnsNameIdna(CQelString& name, int32_t direction, int32_t& count);

// True when the packet's frames were replaced by the rewritten message.
bool AutoConvertIDNA(CZTIpPacket& packet, const CTcpHashKey& key, RuleMatchInfo& match);
