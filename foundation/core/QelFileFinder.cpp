#include "foundation/core/QelFileFinder.h"

#include <string>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelFilePathText.h"

namespace {

CQelString Text(const std::string& s) {
    return CQelString(s.data(), int32_t(s.size()));
}

bool IsAbsolute(const CQelString& pattern) {
    return pattern.Length() > 0 && pattern.CStr()[0] == '/';
}

} // namespace

CQelFileFinder::CQelFileFinder(const CQelString& folder, const CQelString& pattern, int32_t depth)
    : m_Folder(CQelFile::NormalizePath(folder)), m_Pattern(CQelFile::NormalizePath(pattern)), m_Depth(depth) {
    CQelString search("*.*");
    if (!Recursive() && !IsAbsolute(m_Pattern)) {
        search = m_Pattern;
        m_Pattern = CQelString("*/") + m_Pattern;
    }
    OpenSearch(Text(std::string(m_Folder.View()) + "/" + std::string(search.View())));
}

CQelFileFinder::CQelFileFinder(const CQelString& path, int32_t depth) : m_Depth(depth) {
    std::string p = QelSlashPath(path.View());
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        m_Folder = CQelString(".");
        m_Pattern = Text("*/" + p);
    } else {
        m_Folder = Text(slash == 0 ? std::string("/") : p.substr(0, slash));
        m_Pattern = Text(p);
    }
    std::string folder(m_Folder.View());
    OpenSearch(Recursive() ? Text((folder == "/" ? "" : folder) + "/*.*") : Text(p));
}

CQelFileFinder::~CQelFileFinder() {
    delete m_pChild;
    PlatformCloseFolder(m_pSearch);
}

void CQelFileFinder::OpenSearch(const CQelString& searchText) {
    std::string text = QelCanonicalPath(searchText.View());
    size_t slash = text.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    m_NameMask = Text(slash == std::string::npos ? text : text.substr(slash + 1));
    m_pSearch = PlatformOpenFolder(folder);
    // The entry found by opening the search is the first one returned.
    if (m_pSearch && !FindNext()) {
        PlatformCloseFolder(m_pSearch);
        m_pSearch = nullptr;
    }
}

bool CQelFileFinder::FindNext() {
    while (PlatformNextEntry(m_pSearch, &m_Find.entry)) {
        const std::string& name = m_Find.entry.name;
        if (Text(name).MatchMask(m_NameMask, 0))
            return true;
    }
    return false;
}

bool CQelFileFinder::Next(Entry& entry) {
    if (Recursive() && m_pChild) {
        if (m_pChild->Next(entry))
            return true;
        delete m_pChild;
        m_pChild = nullptr;
    }
    if (!m_pSearch)
        return false;
    if (m_bFirstPending) {
        m_bFirstPending = false;
    } else if (!FindNext()) {
        PlatformCloseFolder(m_pSearch);
        m_pSearch = nullptr;
        return false;
    }
    const PlatformFolderEntry& found = m_Find.entry;
    entry.m_pFind = &m_Find;
    entry.m_Size = found.info.size;
    entry.m_WriteTime = found.info.writeSec;
    entry.m_Type = eTypeOther;
    if (found.infoValid && found.info.isFolder) {
        entry.m_Type = found.name == "." ? eTypeDot : found.name == ".." ? eTypeDotDot : eTypeFolder;
    } else if (found.infoValid) {
        entry.m_Type = eTypeFile;
    }
    std::string folder(m_Folder.View());
    entry.m_Path = Text((folder == "/" ? "" : folder) + "/" + found.name);
    if (entry.m_Type == eTypeFolder && Recursive() && !found.info.isLink)
        m_pChild = new CQelFileFinder(entry.m_Path, m_Pattern, m_Depth - 1);
    entry.m_FileTime = 0;
    if (m_TimeMode & 3) {
        int32_t micro = 0;
        int64_t seconds = CQelFile::GetFileTime(entry.m_Path, &micro, false);
        if (seconds == -1) {
            entry.m_FileTime = -1;
        } else {
            entry.m_FileTime = ((seconds + 11644473600) * 1000000 + micro) * 10;
            entry.m_WriteTime = seconds;
        }
    }
    return true;
}

bool CQelFileFinder::Match(Entry& entry) {
    CQelString pattern = CQelFile::UpperPath(m_Pattern, 1);
    while (Next(entry)) {
        int bit = entry.m_Type == eTypeOther ? 31 : entry.m_Type;
        if (!((m_FileTypeMask >> bit) & 1))
            continue;
        if (CQelFile::UpperPath(entry.m_Path, 1).MatchMask(pattern, 0))
            return true;
    }
    return false;
}

CQelString CQelFileFinder::GetEntryName(const Entry& entry) {
    int32_t slash = entry.m_Path.ReverseFind('/');
    return slash < 0 ? entry.m_Path : entry.m_Path.Mid(slash + 1);
}
