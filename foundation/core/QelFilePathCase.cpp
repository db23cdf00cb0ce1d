// Upper and lower case of paths, as the finder compares them.
#include "foundation/core/QelFile.h"

CQelString CQelFile::UpperPath(const CQelString& path, int flag) {
    return path.ToUpper(flag > 0 ? 65001 : -1);
}

CQelString CQelFile::LowerPath(const CQelString& path, int flag) {
    return path.ToLower(flag > 0 ? 65001 : -1);
}
