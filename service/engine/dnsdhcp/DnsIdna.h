#pragma once
// Rewriting of the names in DNS messages between UTF-8 with Cyrillic letters
// (as some clients send them) and their ASCII "xn--" form, when the rule's
// DNS filter data ask for it: a query's UTF-8 names go out in ASCII form,
// and the answer to that query gets back exactly the names the rewrite
// changed, as the client wrote them, so that its question matches the one
// the client asked. Queries that needed no rewrite, and their answers, pass
// as they are. Runs inside UDP processing with the global lock held.

#include <cstdint>
#include <utility>
#include <vector>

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

// True when the packet's frames were replaced by the rewritten message. A
// query (key: as it arrived) whose names were rewritten is remembered, by
// its key and DNS id, until its answer comes back or 30 s have passed; the
// answer (key: as it arrived, found through the UDP connection tables) gets
// the client's names back.
bool AutoConvertIDNA(CZTIpPacket& packet, const CTcpHashKey& key, RuleMatchInfo& match);

// The names a rewritten query carried: each as sent on (ASCII form) and as
// the client wrote it.
using ZeIdnaNames = std::vector<std::pair<CQelString, CQelString>>;
// What AutoConvertIDNA changed in the query that arrived with the key and
// the DNS id; null when it changed nothing (or no longer remembers it).
const ZeIdnaNames* ZeIdnaRewrittenNames(const CTcpHashKey& queryKey, uint16_t id);
// The client's form of a name that the rewrite changed (compared without
// ASCII case); the name itself otherwise.
CQelString ZeIdnaClientForm(const ZeIdnaNames* names, const CQelString& name);
// Forgets the query (it was answered here, or its answer came back).
void ZeIdnaForgetQuery(const CTcpHashKey& queryKey, uint16_t id);
// The rewritten queries still waiting for their answers, at most 4096.
size_t ZeIdnaWaitingQueries();
void ZeIdnaClearQueries();
