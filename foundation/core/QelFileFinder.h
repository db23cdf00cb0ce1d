#pragma once
// CQelFileFinder: lists the entries of a folder whose full paths match a
// wildcard pattern, optionally through its subfolders (a folder comes before
// its contents). Paths use "/". Symbolic links to folders are listed but not
// entered, so a link back up the tree cannot make the walk endless.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "platform/FileSystem.h"

class CQelFileFinder {
public:
    enum {
        eTypeDot = 1,
        eTypeDotDot = 2,
        eTypeFolder = 3,
        eTypeFile = 4,
        eTypeOther = 255,
    };

    // What the listing knows of the current entry.
    struct FindRecord {
        PlatformFolderEntry entry;
    };

    struct Entry {
        int32_t m_Type = 0;
        CQelString m_Path; // folder, "/", name
        int64_t m_Size = 0;
        int64_t m_WriteTime = 0; // seconds since 1970
        const FindRecord* m_pFind = nullptr;
        int64_t m_FileTime = 0; // 100-ns units since 1601; 0 time mode off, -1 unreadable
    };

    // depth > 1: also subfolders, each with depth - 1; < 0: without limit;
    // 0 or 1: this folder only.
    CQelFileFinder(const CQelString& folder, const CQelString& pattern, int32_t depth);
    // A path whose last part is the pattern.
    CQelFileFinder(const CQelString& path, int32_t depth);
    ~CQelFileFinder();
    CQelFileFinder(const CQelFileFinder&) = delete;
    CQelFileFinder& operator=(const CQelFileFinder&) = delete;

    // The next entry; false when none is left.
    bool Next(Entry& entry);
    // The next entry whose type is let through by m_FileTypeMask and whose
    // path matches the pattern, ignoring case.
    bool Match(Entry& entry);
    static CQelString GetEntryName(const Entry& entry);

    CQelString m_Folder;
    CQelString m_Pattern;
    int32_t m_Depth;
    FindRecord m_Find;
    int32_t m_TimeMode = 1;
    uint32_t m_FileTypeMask = 0xFFFFFFFF;

private:
    bool Recursive() const { return m_Depth > 1 || m_Depth < 0; }
    void OpenSearch(const CQelString& searchText);
    bool FindNext();

    PlatformFolderList* m_pSearch = nullptr;
    CQelString m_NameMask; // the search text's last part; entries must match it
    bool m_bFirstPending = true;
    CQelFileFinder* m_pChild = nullptr;
};
