#pragma once
// URL and form coding: decoding of URLs and submitted form texts, escaping of
// texts for HTML pages and encoding of file names into links. Texts are bytes;
// the encoders keep UTF-8 sequences together. The member forms are declared
// with CQelString: FormDecode, HtmlEscape, UrlEncode.

#include "foundation/core/QelString.h"

// "+" to a blank, "%hh" to its byte; a "%" without two hex digits is kept.
CQelString QelUrlDecode(CQelString text);
