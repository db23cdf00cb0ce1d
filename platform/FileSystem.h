#pragma once
// Stands for the Windows services on names of files and folders: attributes,
// size and times of a named file, creating and removing folders and files,
// replacing a file by another, the current folder and listing a folder (the
// find-first/find-next search, without its pattern: callers filter the
// entries). Paths are Linux paths ("/" separators). Failures answer false and
// leave the reason in the thread's last error (platform/LastError.h).
// Also the folders that stand for the Windows and system folders, and the
// system time in the resolution that file times use.

#include <cstdint>
#include <string>

struct PlatformFileInfo {
    bool isFolder = false;
    bool isFile = false; // a regular file
    int64_t size = 0;
    int64_t writeSec = 0; // last write, seconds since 1970
    int32_t writeNsec = 0;
    int64_t accessSec = 0;
    int64_t changeSec = 0;
    bool isLink = false; // in a folder listing: the entry itself is a symbolic link
};

// Follows symbolic links.
bool PlatformGetFileInfo(const std::string& path, PlatformFileInfo* info);
bool PlatformMakeFolder(const std::string& path);
bool PlatformRemoveFile(const std::string& path);
bool PlatformRemoveFolder(const std::string& path); // an empty folder
// Puts from in the place of to at once, replacing it; both in one file system.
bool PlatformReplaceFile(const std::string& from, const std::string& to);
// Both names lead to one file (the same device and inode).
bool PlatformSameFile(const std::string& a, const std::string& b);
// Makes a rename in the folder durable.
bool PlatformSyncFolder(const std::string& folder);
bool PlatformGetCurrentFolder(std::string* folder);
bool PlatformSetCurrentFolder(const std::string& folder);
// "/etc" and "/usr/lib": where this system keeps what Windows keeps in its
// own folder and in its system folder.
std::string PlatformWindowsFolder();
std::string PlatformSystemFolder();
// Wall-clock time in microseconds since 1970.
int64_t PlatformWallMicroseconds();

// The last error says the name exists already.
bool PlatformErrorIsExists(int code);

// One entry of a folder listing: its name ("." and ".." included) and what
// the listing knows of it without a further look-up.
struct PlatformFolderEntry {
    std::string name;
    PlatformFileInfo info;
    bool infoValid = false;
};

// An open listing; null when the folder cannot be listed.
struct PlatformFolderList;
PlatformFolderList* PlatformOpenFolder(const std::string& folder);
// False when no entry is left.
bool PlatformNextEntry(PlatformFolderList* list, PlatformFolderEntry* entry);
void PlatformCloseFolder(PlatformFolderList* list);
