#include "foundation/core/QelFilePathText.h"

#include "foundation/core/QelFileNames.h"
#include "foundation/core/QelStringEdit.h"

namespace {

template <size_t N> std::string_view Lookup(const std::string_view (&table)[N], std::string_view name) {
    for (std::string_view known : table)
        if (QelAsciiEqualNoCase(known, name))
            return known;
    return {};
}

} // namespace

std::string QelSlashPath(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::string QelCanonicalPath(std::string_view path) {
    std::string out = QelSlashPath(path);
    size_t skip = out.compare(0, 2, "./") == 0 ? 2 : 0;
    if (out.empty() || out[0] == '/')
        return out;
    size_t end = out.find('/', skip);
    std::string_view first(out.data() + skip, (end == std::string::npos ? out.size() : end) - skip);
    // A last part may be a file or a folder; a part before a "/" is a folder.
    std::string_view known =
        end == std::string::npos ? Lookup(g_QelCanonicalFiles, first) : std::string_view();
    if (known.empty())
        known = Lookup(g_QelCanonicalFolders, first);
    if (!known.empty())
        out.replace(skip, first.size(), known);
    return out;
}

bool QelIsSecretFileName(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return !Lookup(g_QelSecretFiles, name).empty();
}
