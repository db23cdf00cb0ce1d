#include "driver/BindingList.h"

#include <fstream>
#include <set>
#include <sstream>

namespace {

// Linux interface names: 1 to 15 bytes, no '/', no blanks, not "." or "..".
bool IsInterfaceName(const std::string& n) {
    if (n.empty() || n.size() > 15 || n == "." || n == "..")
        return false;
    for (unsigned char c : n)
        if (c <= ' ' || c == '/' || c == ':' || c >= 0x7F)
            return false;
    return true;
}

} // namespace

bool ZtParseBindingList(const std::string& text, std::vector<CZtBindingEntry>& out, std::string* error) {
    std::vector<CZtBindingEntry> entries;
    std::set<std::string> names;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        CZtBindingEntry entry;
        std::string extra;
        if (!(words >> entry.m_Lower) || entry.m_Lower[0] == '#')
            continue;
        auto fail = [&](const std::string& what) {
            if (error)
                *error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (!(words >> entry.m_Tap))
            return fail("a TAP name must follow \"" + entry.m_Lower + "\"");
        if (words >> extra && extra[0] != '#')
            return fail("unexpected \"" + extra + "\"");
        if (!entry.IsVirtual() && !IsInterfaceName(entry.m_Lower))
            return fail("\"" + entry.m_Lower + "\" is not an interface name");
        if (!IsInterfaceName(entry.m_Tap) || entry.m_Tap == "-")
            return fail("\"" + entry.m_Tap + "\" is not an interface name");
        for (const std::string* n : {&entry.m_Lower, &entry.m_Tap})
            if (*n != "-" && !names.insert(*n).second)
                return fail("\"" + *n + "\" is named twice");
        entries.push_back(entry);
    }
    out = std::move(entries);
    return true;
}

bool ZtReadBindingList(const std::string& path, std::vector<CZtBindingEntry>& out, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        if (error)
            *error = "cannot read the binding list " + path;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::string why;
    if (!ZtParseBindingList(text.str(), out, &why)) {
        if (error)
            *error = path + ", " + why;
        return false;
    }
    return true;
}
