#pragma once
// The code pages of the site's own text files (the access files and the
// folder descriptions): a file that is UTF-8 (with or without its byte-order
// mark) is read as it stands, a UTF-16 file by its mark, and any other file
// is taken as windows-1251 and converted to UTF-8, so names and rules
// written in either form compare with the request's UTF-8 paths and the
// accounts' UTF-8 user names. Also the case folding of names in paths:
// Latin and Cyrillic letters, in UTF-8.

#include <string>

// The file's bytes as UTF-8 text.
std::string ZwSiteTextToUtf8(const std::string& bytes);
// The file read whole as UTF-8 text; empty when it does not open.
std::string ZwReadSiteText(const std::string& path);
// Whether the bytes are well-formed UTF-8.
bool ZwIsUtf8(const std::string& bytes);
// The name folded for a comparison without regard to case: the Latin
// letters and the Cyrillic ones (Ё and ё too) in lower case.
std::string ZwFoldName(const std::string& name);
