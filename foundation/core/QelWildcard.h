#pragma once
// Wildcard matching: "*" matches any run of characters (also none), "?"
// exactly one character, every other character only itself; no escapes, no
// character classes, case-sensitive. The byte form reads characters as bytes,
// the wide form as the 16-bit units of UTF-16 text held in a CQelString (two
// bytes a unit, little-endian), the UTF-8 form as code points (through
// UTF-16). Matching takes constant memory and at most the text length times
// the longest run of the pattern between two "*" in time, so outside text
// and patterns with many "*" cost no more than a search.

#include <cstdint>

#include "foundation/core/QelString.h"

// True when the byte text matches the byte pattern.
bool QelWildcardMatch(const CQelString& text, CQelString pattern);
// True when the UTF-16 text matches the UTF-16 pattern (lengths: bytes / 2).
bool QelWildcardMatchWide(const CQelString& text, CQelString pattern);
// True when the UTF-8 text matches the UTF-8 pattern, "?" standing for one
// UTF-16 unit (one character outside the supplementary planes).
bool QelWildcardMatchUtf8(const CQelString& text, CQelString pattern);
