#pragma once
// Decoding of HTML character references in UTF-8 text: the numeric forms
// ("&#233;", "&#xE9;") and the named ones that URLs and host names carry in
// practice (amp, lt, gt, quot, apos, nbsp and the Latin-1 letters and signs).
// A reference that is unknown, unterminated, zero, a surrogate or beyond
// U+10FFFF stays as written, so decoding never loses text.

#include "foundation/core/QelString.h"

CQelString ZtDecodeHtmlEntities(const CQelString& text);
