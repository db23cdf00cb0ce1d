#pragma once
// Stands for appending a crash report to a file of the program's log folder
// (CreateFile with OPEN_ALWAYS, then writing at the end) in a form safe
// against planted links: the folder is made when missing (mode 0700) and
// opened without following a symbolic link, and the file inside it is opened
// without following one either. Only system calls that a fault handler may
// make are used (no allocation).

#include <cstddef>

// Appends to folder/name, creating the file (0600) when missing; false when
// the folder or the file is a link, or anything else failed.
bool PlatformAppendNoFollow(const char* folder, const char* name, const void* bytes, size_t length);
// Writes a new file folder/name; false when the name exists already.
bool PlatformWriteNewNoFollow(const char* folder, const char* name, const void* bytes, size_t length);
