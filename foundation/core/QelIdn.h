#pragma once
// International domain names: labels between UTF-8 text and their ASCII form
// ("xn--" and Punycode, RFC 3492: base 36, tmin 1, tmax 26, skew 38, damp 700,
// initial bias 72, initial n 128, delimiter "-"; no case flags). Labels are
// separated by "." or "@" (an e-mail address converts on both sides).

#include <cstdint>

#include "foundation/core/QelString.h"

// Punycode status values.
enum : int {
    ePunycodeSuccess = 0,
    ePunycodeBadInput = 1,
    ePunycodeBigOutput = 2,
    ePunycodeOverflow = 3,
};

// True when at least one label was converted; the result is set only then.
bool QelIdnToAscii(CQelString name, CQelString& result);
// True when at least one "xn--" label (any case) was decoded; a label that
// does not decode fails the whole conversion.
bool QelIdnToUnicode(CQelString name, CQelString& result);

// The Punycode text of a UTF-8 label's code points (a byte that starts no
// sequence is a code point of its own value).
bool QelPunycodeEncodeLabel(CQelString label, CQelString& result);
// The UTF-8 text of the code points a Punycode text decodes to.
bool QelPunycodeDecodeLabel(CQelString text, CQelString& result);
