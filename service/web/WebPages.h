#pragma once
// What the web server puts into its pages: the content-type table, the
// request macro table with the eight standard macros, HTML escaping, and the
// folder listing page (with the optional "dir.html" template and the
// "description.txt" file of the folder).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The content type of a lower-case extension, or "text/plain".
const std::string& ZwContentType(const std::string& extension);

// The request macro table: 30 name and value slots applied in slot order.
struct SZwMacros {
    static constexpr int kSlots = 30;
    std::string m_Names[kSlots];
    std::string m_Values[kSlots];
    void Set(int slot, const std::string& name, const std::string& value) {
        m_Names[slot] = name;
        m_Values[slot] = value;
    }
    // Replaces every occurrence of every named slot in order.
    std::string Apply(std::string page) const;
};

// Writes the first min(count, 8) standard macros into names/values from slot first.
void ZwSubstituteMacros(SZwMacros* macros, int first, int count);
// The administrator contact text the configuration sets ({ADMINCONTACTS}).
void ZwSetAdminContacts(const std::string& text);
std::string ZwAdminContacts();

// Escapes '"', '&', '<', '>' and the bytes 0xAB and 0xBB; blanks as well
// when keepBlanks is false. With keepLinks, <a href="...">text</a> pieces
// keep their tags and only their text is escaped.
std::string ZwHtmlEscape(const std::string& text, bool blanksToo);
std::string ZwHtmlEscapeKeepLinks(const std::string& text, bool keepLinks);
// Percent-escapes everything but letters, digits and "-_.~/" (for links).
std::string ZwUrlEncode(const std::string& text);

struct SZwFileRec {
    std::string m_Name;
    int64_t m_Size = -1; // -1 a folder or unknown
    int64_t m_Time = -1; // seconds since 1970, -1 unknown
};
using ZwDescriptions = std::unordered_map<std::string, std::string>; // upper-cased name -> text

std::string ZwMakeDirListing(const std::vector<SZwFileRec>& records, const ZwDescriptions& descriptions);

// The folder listing page of a request path (ending in '/') under the site
// root, with the request macros applied to a "dir.html" template.
std::string ZwFolderListing(const std::string& root, const std::string& requestPath, const SZwMacros& macros);

// Reads a file whole, at most `most` bytes; false when it does not open.
bool ZwReadFile(const std::string& path, std::string* out, size_t most = 100000);
