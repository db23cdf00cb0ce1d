#pragma once
// Stands for a file whose access list names the administrators: a small
// file written whole (a temporary file, synced and renamed over the old
// one) with mode 0640, owned by the writing user and by a named group (the
// administrators' group) when that group exists, else by the writer's own
// group. It reads the file back only while no one outside the owner and
// the group may reach it. It does not make the group.

#include <string>

// Writes the bytes; false with the reason. *grouped tells whether the named
// group exists and got the file.
bool PlatformWriteGroupFile(const std::string& path, const std::string& bytes, const char* group,
                            bool* grouped, std::string* error);

enum EPlatformGroupRead {
    ePlatformGroupReadOk,
    ePlatformGroupReadMissing,
    ePlatformGroupReadOpen,   // others than the owner and the group may reach it
    ePlatformGroupReadFailed, // cannot be read (a reason is given)
};
// Reads the whole file (at most 4096 bytes).
EPlatformGroupRead PlatformReadGroupFile(const std::string& path, std::string* bytes, std::string* error);
