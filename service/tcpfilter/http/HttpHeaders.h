#pragma once
// Replacing lines of an HTTP header block: the status or request line, then
// header lines, each ended by CR LF. Fields are read with the shared field
// reader (foundation/net/QelHttpFields.h). The routine never fails.

#include <cstdint>

#include "foundation/core/QelString.h"

// The block with the header name replaced by text (a whole line with its own
// CR LF; empty deletes the header with its folded lines): the field is found
// in any spelling, its first line takes the text and its other lines go. An
// absent header is inserted as the first header line unless noInsert is set.
CQelString SetHttpHeader(const CQelString& block, const CQelString& name, const CQelString& text,
                         bool noInsert);
