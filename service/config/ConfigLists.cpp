// List files: host and URL lists named by the HTTP cache settings, loaded
// into hash tables, matched by dot-boundary suffixes and path prefixes, and
// reloaded when their modification time or size changes.
#include "foundation/core/QelFile.h"
#include "foundation/core/QelIp.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "service/config/Config.h"

namespace {

// A list file larger than this is refused unread.
constexpr int64_t kMaxListBytes = 512 * 1024 * 1024;

int32_t CountChar(const CQelString& text, char c) {
    int32_t n = 0;
    for (int32_t i = 0; i < text.Length(); ++i)
        n += text[i] == c;
    return n;
}

// The host part of an entry or URL: the text before its first "/", the
// whole text when there is none or it begins with "/".
CQelString HostPart(const CQelString& text) {
    int32_t slash = text.FindChar('/');
    return slash <= 0 ? text : text.Left(slash);
}

CQelString ResolvePath(const CQelString& name) {
    if (name.Length() > 0 && (name[0] == '/' || name[0] == '\\'))
        return name;
    return CQelFile::GetExeDirectory() + name;
}

} // namespace

CConfig::FileList::FileList(const CQelString& fileName, int32_t kind) : m_FileName(fileName), m_Kind(kind) {
    CQelString path = ResolvePath(fileName);
    try {
        m_ModSeconds = CQelFile::GetFileTime(path, &m_ModMicroseconds, true);
        m_Size = CQelFile::Length(path, true);
        if (m_Size < 0 || m_Size > kMaxListBytes)
            throw XVRKErrMsg(CQelString::Format("%S: the list is too large", path).CStr());
        CQelFile file(path, "R|SrSw+convert_to_utf8", true);
        CQelString text;
        file.ReadString(text, int32_t(m_Size), 1);
        m_Text = text;
    } catch (const XVRKError& e) {
        LogPrintf(nullptr, "XVRKFile2Error: %s\n", e.GetMsg() ? e.GetMsg() : "");
        throw;
    }
    m_Text.Replace("\r\n", "\n");
    m_Text.Replace("\n\r", "\n");
    m_Text.Replace("\r", "\n");
    m_Text = m_Text.ToLower(-2);

    int32_t start = 0;
    for (int32_t end = m_Text.FindCharFrom(0, '\n'); end >= 0;
         start = end + 1, end = m_Text.FindCharFrom(start, '\n')) {
        int32_t length = end - start;
        while (length > 0 && m_Text[start + length - 1] == '/')
            --length;
        if (length <= 0)
            continue;
        CQelString line = m_Text.Mid(start, length);
        CQelString host = HostPart(line);
        int32_t labels = CountChar(host, '.') + 1;
        if (labels > m_MaxLabels)
            m_MaxLabels = labels;
        if (line.FindChar('/') > 0) {
            int32_t depth = CountChar(line, '/');
            int32_t* known = m_HostDepth.Lookup(host);
            if (!known)
                m_HostDepth.Add(host, depth, 1);
            else if (*known < depth)
                *known = depth;
            if (depth > m_MaxDepth)
                m_MaxDepth = depth;
        }
        if (m_Entries.Add(line, 1, 0) == 0)
            ++m_Count;
    }
}

int32_t CConfig::FileList::Match(const CQelString& host, const CQelString& url, uint32_t ip) {
    int32_t value = 0;
    if (m_Kind == eHostList) {
        CQelString h = host.ToLower(-2);
        int32_t pos = h.Length();
        for (int32_t step = 0; step < m_MaxLabels; ++step) {
            int32_t dot = pos > 0 ? h.ReverseFindCharFrom(pos - 1, '.') : -1;
            CQelString suffix = dot < 0 ? h : h.Mid(dot + 1);
            if (m_Entries.Find(suffix, &value) == 0)
                return value;
            if (dot < 0)
                break;
            pos = dot;
        }
    } else {
        CQelString u = url.ToLower(-2);
        int32_t hostEnd = u.FindChar('/');
        if (hostEnd < 0)
            hostEnd = u.Length();
        int32_t pos = hostEnd;
        for (int32_t step = 0; step < m_MaxLabels; ++step) {
            int32_t dot = pos > 0 ? u.ReverseFindCharFrom(pos - 1, '.') : -1;
            int32_t from = dot < 0 ? 0 : dot + 1;
            CQelString t = u.Mid(from);
            int32_t depth = 0;
            m_HostDepth.Find(u.Mid(from, hostEnd - from), &depth);
            int32_t slash = -1;
            for (int32_t k = 0; k <= depth; ++k) {
                slash = t.FindCharFrom(slash + 1, '/');
                CQelString prefix = slash < 0 ? t : t.Left(slash);
                if (m_Entries.Find(prefix, &value) == 0)
                    return value;
                if (slash < 0)
                    break;
            }
            if (dot < 0)
                break;
            pos = dot;
        }
    }
    if (ip == 0)
        return 0;
    char text[kQelIpTextSize];
    CQelString dotted(QelIpToString(text, ip));
    int32_t slash = url.FindChar('/');
    return Match(dotted, slash < 0 ? dotted : dotted + url.Mid(slash), 0);
}

// Read without the global lock (the store's own lock keeps other applies
// out, and only an apply changes the table): a list that is new or whose file
// changed is read into the staging table; an unchanged one is left as it is.
void CConfig::StageListFile(const CQelString& name, int32_t kind, StagedLists& staged) {
    // A list is read from the program folder or a folder below it.
    if (CQelString fault = CQelFile::ConfiguredNameFault(name, true); fault.Length()) {
        LogPrintf(nullptr, "List file %S is refused: %S\n", name, fault);
        return;
    }
    for (const auto& s : staged)
        if (s.first == name)
            return;
    FileList* old = nullptr;
    bool known = m_FileLists.Find(name, &old) == 0;
    CQelString path = ResolvePath(name);
    if (known && old->m_Kind == kind) {
        int32_t micro = 0;
        int64_t seconds = CQelFile::GetFileTime(path, &micro, false);
        if (seconds == old->m_ModSeconds && micro == old->m_ModMicroseconds &&
            CQelFile::Length(path, false) == old->m_Size)
            return;
    }
    if (known)
        LogPrintf(nullptr, "%S - is changed, reloading...\n", name);
    else
        LogPrintf(nullptr, "Loading list %S...\n", name);
    try {
        staged.emplace_back(name, std::make_unique<FileList>(name, kind));
    } catch (...) {
    }
}

void CConfig::StageListFiles(const CQelXmlNode& root, StagedLists& staged) {
    const CXmlNames& n = m_Names;
    CQelXmlNode section = root.IsNull() ? CQelXmlNode() : root.FindChild(n.HttpCache);
    for (CQelXmlNode cache = section.IsNull() ? CQelXmlNode() : section.FindChild(n.Cache); !cache.IsNull();
         cache = cache.NextWithSameName()) {
        for (CQelXmlNode list = cache.FindChild(n.UrlList); !list.IsNull(); list = list.NextWithSameName()) {
            for (CQelXmlNode c = list.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling()) {
                if (c.GetName() == n.DomainListFromFile)
                    StageListFile(c.GetAttribute(n.DomainListFromFile_DomainFileName), FileList::eHostList,
                                  staged);
                else if (c.GetName() == n.UrlListFromFile)
                    StageListFile(c.GetAttribute(n.UrlListFromFile_UrlFileName), FileList::eUrlList, staged);
            }
        }
    }
}

// Under the global lock; cannot fail. The lists replaced take the staged
// ones' places, so that the caller frees them after the lock is released
// (the look-ups use a list only under the lock).
void CConfig::InstallListFiles(StagedLists& staged) {
    for (auto& s : staged) {
        FileList* old = nullptr;
        bool known = m_FileLists.Find(s.first, &old) == 0;
        m_FileLists.Add(s.first, s.second.release(), 1);
        s.second.reset(known ? old : nullptr);
    }
}

int32_t CConfig::IsInFileList(const CQelString& list, const CQelString& host, const CQelString& url,
                              uint32_t ip) {
    CQelString u = url;
    static const char* const kSchemes[] = {"http://", "https://", "ftp://"};
    bool cut = false;
    for (const char* scheme : kSchemes) {
        CQelString s(scheme);
        if (u.Left(s.Length()) == s) {
            u = u.Mid(s.Length());
            cut = true;
            break;
        }
    }
    if (!cut) {
        int32_t mark = u.Find("://");
        if (mark >= 0 && mark < 20)
            u = u.Mid(mark + 3);
    }
    FileList* file = nullptr;
    if (m_FileLists.Find(list, &file) != 0)
        return 0;
    return file->Match(host, u, ip) ? 1 : 0;
}
