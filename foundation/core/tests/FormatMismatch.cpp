// Compiled by the build's tests, not linked: with ZT_FORMAT_CASE unset every
// call is well-typed and the file compiles; each case number makes one call
// whose argument does not suit its literal format, which must not compile.
#include "foundation/core/QelFormat.h"

#include <cstdint>

CQelString Lines(int64_t big, const CQelString& name, const char16_t* wide) {
    CQelString out = CQelString::Format("%D %S %lS %d", big, name, wide, 7);
    QelSprintf(out, "%s%d", "a", 1);
    out += CQelString::FormatPositional("%s%d", "%2%1", "a", 1);
#if ZT_FORMAT_CASE == 1
    out += CQelString::Format("%d", big); // 64-bit value for a 32-bit conversion
#elif ZT_FORMAT_CASE == 2
    QelSprintf(out, "%s", name, 5); // one argument too many
#elif ZT_FORMAT_CASE == 3
    out += CQelString::FormatPositional("%S%d", "%1", wide, 1); // wide text for %S
#elif ZT_FORMAT_CASE == 4
    out += CQelString::Format("%d %d", 1); // one argument missing
#endif
    return out;
}
