#pragma once
// Operations of the caches' request decision on HTTP heads: the comma lists
// of conditional requests and content codings, and editing header lines of
// a head held as text (request or status line, header lines ending in CR
// LF, an empty line).

#include <cstdint>

#include "foundation/core/QelString.h"

// 1 when an item of the list equals tag, 2 when none does but one is "*",
// -1 when none does, 0 for an empty list. Items are compared exactly.
int32_t MatchEntityTagList(const CQelString& list, const CQelString& tag);
// 1 when an item equals coding, -1 when none does (an empty list too), 0
// for an empty coding.
int32_t FindCodingInList(const CQelString& list, const CQelString& coding);

// Header names are given without their colon and compare without case; the
// lines are read as the shared field reader reads them.
// The head without its first line of the header name ("Range", any case)
// and that line's continuations; unchanged when there is none.
CQelString HttpHeadRemoveLine(const CQelString& head, const char* name);
// The head without any line of the header name.
CQelString HttpHeadRemoveAll(const CQelString& head, const char* name);
// The head with the first line of the header name replaced by line (a
// whole line without its CR LF); unchanged when there is none.
CQelString HttpHeadReplaceLine(const CQelString& head, const char* name, const CQelString& line);
// The head with text (whole lines with their CR LF) inserted after its first line.
CQelString HttpHeadInsertAfterFirstLine(const CQelString& head, const CQelString& text);
// The value of the first line of the header name, trimmed; empty when absent.
CQelString HttpHeadValue(const CQelString& head, const char* name);
// An HTTP date in any of the three forms a recipient must accept (RFC 1123
// "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT",
// asctime "Sun Nov  6 08:49:37 1994"); two-digit years 69 to 99 are of the
// 1900s, the others of the 2000s. The output is set only on success.
bool HttpCacheParseDate(const CQelString& text, int64_t& t);
// The text with & < > " ' written as HTML character references.
CQelString HttpHtmlEscape(const CQelString& text);
