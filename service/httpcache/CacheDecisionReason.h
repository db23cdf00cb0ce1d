#pragma once
// CacheDecisionReason: why a cache did not take a request or a response, as
// the HTTP log shows it (0: taken, or no reason to give). The response side's
// values are set by the response decision and the start of storing.

#include <cstdint>

enum CacheDecisionReason : int32_t {
    eReasonNone = 0,
    eReasonVersion = 1,             // the status line is not HTTP/1.1
    eReasonStatus = 2,              // a status the cache does not keep
    eReasonNoCache = 3,             // Cache-Control: no-cache
    eReasonSetCookie = 4,           // the response sets a cookie
    eReasonNoValidator = 5,         // no expiry and no Last-Modified or Date
    eReasonNoLength = 6,            // streamed without a usable Content-Length
    eReasonHeadUnreadable = 7,      // the stored object's head did not read back
    eReasonNoMemoryReuse = 8,       // no memory for the handle on a reused object
    eReasonNoMemoryRange = 9,       // no memory for a range handle
    eReasonValidatorChanged = 10,   // the stored partial object is another version
    eReasonRangeMismatch = 11,      // the Content-Range does not fit the partial object
    eReasonRangeKnownLength = 12,   // a 206 response offered with a collected body
    eReasonTooLarge = 13,           // larger than the list or the cache allows
    eReasonLastModifiedRecent = 14, // Last-Modified not earlier than Date - 60 s
    eReasonNoRoom = 21,             // no room could be made in the file
    eReasonBadFreeBlock = 22,       // the chosen free block could not be used
    eReasonPragmaNoCache = 33,      // Pragma: no-cache
    eReasonPrivate = 34,            // Cache-Control: private
    eReasonNoStore = 35,            // Cache-Control: no-store
    eReasonVary = 36,               // Vary names more than Accept-Encoding
    eReasonUrlTooLong = 37,         // the URL does not fit a block
};
