#pragma once
// File-name masks as the file finder uses them: "*" and "?" wildcards over
// characters, where "*.*" matches every name (also one without a dot) and
// "*." matches a name whose last part has no dot.

#include "foundation/core/QelString.h"

// True when the file name matches the mask; unless caseSensitive, Latin and
// Cyrillic letters match in either case (UTF-8 text).
bool QelMatchFileMask(CQelString name, CQelString mask, bool caseSensitive);
