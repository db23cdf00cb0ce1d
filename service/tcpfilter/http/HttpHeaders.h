#pragma once
// Reading and replacing lines of an HTTP header block: the status or request
// line, then header lines, each ended by CR LF. Used by the HTTP filter, the
// HTTP cache and the web server. None of the routines fails: a header that is
// absent, or whose line has no CR LF, reads as the empty string.

#include <cstdint>

#include "foundation/core/QelString.h"

// The value of the header name ("Connection: ", with its colon and blank) in
// block. lowerBlock is block in lower case (exactly as long). The search
// starts at *position (0 when absent); *position receives the start of the
// header line and *end the position of the CR LF that ends its last
// (folded) line. Folded lines are joined without their first blank or tab;
// blanks around the value are removed.
CQelString GetHttpHeader(const CQelString& block, const CQelString& lowerBlock, const CQelString& name,
                         int32_t* position = nullptr, int32_t* end = nullptr);

// The block with the header name replaced by text (a whole line with its own
// CR LF; empty deletes the header with its folded lines): the field is found
// in any spelling, its first line takes the text and its other lines go. An
// absent header is inserted as the first header line unless noInsert is set.
CQelString SetHttpHeader(const CQelString& block, const CQelString& name, const CQelString& text,
                         bool noInsert);
