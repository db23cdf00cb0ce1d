#pragma once
// The installer's file work, done so that a failure never leaves a half
// file in place and nothing it runs as root can be turned against the
// system: copies go to a temporary name beside the target, are checked for
// their whole length and synced, get their mode and are renamed over the
// old file; texts are written the same way; tree deletion never descends
// into a symbolic link (the link itself is removed); and a folder the
// service runs from is refused when anyone but root could write to it or to
// one of its parents. Failures answer false with a reason in *error.

#include <cstdint>
#include <string>
#include <sys/types.h>

// Copies source over target (missing parent folders made with mode 0755)
// with the given mode and the source's modification time.
bool ZtInstallCopyFile(const std::string& source, const std::string& target, mode_t mode, std::string* error);
// Writes text whole over path with the given mode.
bool ZtInstallWriteFile(const std::string& path, const std::string& text, mode_t mode, std::string* error);
// Reads up to limit bytes of a regular file (links not followed).
bool ZtInstallReadFile(const std::string& path, std::string& text, size_t limit, std::string* error);
// Makes the folder and its missing parents with the mode (an existing
// folder keeps its own mode).
bool ZtInstallMakeFolders(const std::string& path, mode_t mode, std::string* error);
// Copies every regular file below source to the same place below target,
// folders 0755; replace=false keeps files that exist. Links in the source
// are skipped, and at most maxDepth levels are descended.
bool ZtInstallCopyTree(const std::string& source, const std::string& target, bool replace, mode_t fileMode,
                       std::string* error, int maxDepth = 10);

// Removes path: a file or link is unlinked, a folder is emptied (never
// following a link inside it) and removed. A missing path is no error.
bool ZtInstallRemoveTree(const std::string& path, std::string* error);

// True when neither the folder nor any of its parents can be written by
// anyone but root: each is owned by root and has no group or other write
// bit, unless it is root-owned with the sticky bit (as /tmp), where only
// the owner of an entry may rename or remove it.
bool ZtInstallFolderIsSafe(const std::string& folder, std::string* reason);
