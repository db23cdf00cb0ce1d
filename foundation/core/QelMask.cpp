// File-name mask matching.

#include "foundation/core/QelMask.h"

#include "foundation/core/QelWildcard.h"

namespace {

// Runs of "*" become one, and "*.*" becomes "*", until nothing changes.
CQelString SimplifyMask(CQelString mask) {
    const CQelString star("*", 1), twoStars("**", 2), starDotStar("*.*", 3);
    for (int32_t before = -1; before != mask.Length();) {
        before = mask.Length();
        mask.Replace(twoStars, star);
        mask.Replace(starDotStar, star);
    }
    return mask;
}

// The mask "*.": walking back from the end, a "/" before any "." (or the
// start of the name) means the last part has no dot.
bool LastPartHasNoDot(const CQelString& name) {
    for (int32_t i = name.Length() - 1; i >= 0; --i) {
        char c = name.CStr()[i];
        if (c == '/')
            return true;
        if (c == '.')
            return false;
    }
    return true;
}

} // namespace

bool QelMatchFileMask(CQelString name, CQelString mask, bool caseSensitive) {
    mask = SimplifyMask(mask);
    if (!caseSensitive) {
        name = name.ToUpper(65001);
        mask = mask.ToUpper(65001);
    }
    if (mask == "*.")
        return LastPartHasNoDot(name);
    return QelWildcardMatchUtf8(name, mask);
}
