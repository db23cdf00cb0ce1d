#pragma once
// Escaping of XML attribute values and named-value texts for the writer, and
// the decoding of the entity references that the parser accepts.

#include <cstdint>

#include "foundation/core/QelString.h"

class CQelBuffer;

// "<", the double quote, "&", the zero byte, CR and LF (the last two kept as
// they are with flag 0x100), and ">" after "]]" become references; every other
// byte stays as it is. With kQelXmlEscapeGreater every ">" becomes "&gt;": the
// writer's form for the text of a named value, which a reader would otherwise
// take for the end of a tag.
inline constexpr int32_t kQelXmlEscapeGreater = 0x10000;
CQelString QelXmlEscape(const CQelString& text, int32_t flags);
void QelXmlEscapeTo(CQelBuffer& buffer, const CQelString& text, int32_t flags);

// Decodes "&lt;", "&quot;", "&amp;", "&gt;" and "&#" with 1 to 4 decimal
// digits and ";" (values of 256 and above give "?"); any other "&" stays.
CQelString QelXmlUnescape(const CQelString& text);
