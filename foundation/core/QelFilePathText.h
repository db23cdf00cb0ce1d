#pragma once
// Path texts as the file layer handles them inside: "/" separators, the
// table's spelling of the program folder's names, and the test for names of
// files that hold secrets.

#include <string>
#include <string_view>

// Every "\" becomes "/".
std::string QelSlashPath(std::string_view path);
// A relative path whose first part names one of the program folder's
// folders (or which is one of its files), ignoring case, gets the table's
// spelling of that part.
std::string QelCanonicalPath(std::string_view path);
// The last part of the path is one of the files that hold secrets.
bool QelIsSecretFileName(std::string_view path);
