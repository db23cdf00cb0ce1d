#pragma once
// The HTTP filter. So far only its reader of one header straight from the raw
// bytes of a request or response head; the filter object itself joins this
// class when the HTTP filter is built.

#include <cstdint>

#include "foundation/core/QelString.h"

class CZTHttpFilter {
public:
    // The value of the header name (a C text with its colon and blank, compared
    // without regard to case) in the raw header lines at headers (the line
    // after the request or status line; an empty line or the end of the text
    // ends them). Continuation lines are joined without their first blank or
    // tab. With counter, every line of that name is counted and the value
    // stays the first one's.
    static void GetHeaderValue(CQelString& out, const char* headers, const char* name, int32_t* counter);
};
