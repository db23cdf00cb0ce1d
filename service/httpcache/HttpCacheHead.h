#pragma once
// Reading the response heads that a cache keeps: the status line, the
// headers that decide whether a response may be stored, byte ranges, and the
// head of a whole object made from the head of one of its ranges.

#include <cstdint>

#include "foundation/core/QelString.h"

// The first nine bytes read "HTTP/1.1 " in any case.
bool HttpHeadIsVersion11(const CQelString& head);
// The decimal number from position 9 (0 when there is none).
int32_t HttpHeadStatus(const CQelString& head);
// A whole text of decimal digits, optionally signed.
bool HttpParseDecimal(const CQelString& text, int64_t& value);
// "bytes START-END/TOTAL" (any case, blanks around); the numbers unchecked.
bool HttpParseContentRange(const CQelString& text, int64_t& start, int64_t& end, int64_t& total);
// The head of a 206 response as the head of the whole object: no
// Content-Range, Content-Length total, status "200 OK". Empty when the head
// has no Content-Length.
CQelString HttpHeadAsWhole(const CQelString& head, int64_t total);
// Every name that the Vary list (every Vary line joined) names is
// accept-encoding (any case); an empty list names none. "*" and any other name vary
// by what a cache cannot compare, so such a response is neither stored nor
// served from a cache.
bool HttpVaryOnlyByCoding(const CQelString& vary);
// Both heads name one version of an object: an equal, non-empty
// Last-Modified, or an equal, non-empty strong ETag.
bool HttpSameVersion(const CQelString& a, const CQelString& b);

// The headers of a response that the storing decisions read.
struct CHttpCacheResponseHead {
    explicit CHttpCacheResponseHead(const CQelString& head);

    // The first refusal that the headers give (logging its line), in the
    // order no-cache, Pragma, private, no-store, Vary, Set-Cookie, then a URL
    // too long to keep; 0 when none.
    int32_t Refusal(const CQelString& url) const;

    CQelString m_LastModified;
    CQelString m_Date;
    CQelString m_Expires;
    CQelString m_CacheControl; // lower case, blanks removed
    CQelString m_MaxAge;       // the digits after "max-age="
    CQelString m_Pragma;
    CQelString m_Age;
    CQelString m_Vary;
    CQelString m_ContentLength;
    CQelString m_ContentRange;
    bool m_HasSetCookie = false;
    bool m_HasTransferEncoding = false;
};
