#pragma once
// CProtocolMasksList: one log view's exclude masks. The list file holds one
// line per mask: a status character ("+" Allow, "-" Supress, " " Comment)
// and a wildcard pattern matched against the whole of a text. A record's
// texts are matched line by line in file order; the first Allow or Supress
// line that matches decides. The file is looked at no more than once per
// re-check interval and read again only when its time or size changed.
// Every operation takes the list's own lock, an innermost one: the lists
// call it holding GuiDataLock, the link's thread without it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/core/QelString.h"

class CProtocolMasksList {
public:
    // The tick source (milliseconds, wrapping); tests replace it.
    using TickSource = uint32_t (*)();
    // Called with the list at the start of each match, before its lock
    // (tests see where matches are made); null unless a test sets one.
    using MatchHook = void (*)(const CProtocolMasksList& list);

    CProtocolMasksList();

    // Points the list at a file; the next Match reads it.
    void SetFile(const CQelString& fileName, int32_t recheckMs);
    CQelString GetFileName() const;
    // The next Match looks at the file again at once (after the editor saved).
    void ClearLastCheck();
    // 1 when an Allow line decides, -1 a Supress line, 0 none (or no file).
    // With several texts the joined text (texts and single blanks) is tried
    // against each line first.
    int Match(const CQelString* texts, int count);
    int Match(const std::vector<CQelString>& texts) { return Match(texts.data(), int(texts.size())); }
    int32_t MaskCount() const {
        std::lock_guard<std::mutex> hold(m_Mutex);
        return m_nCount;
    }

    static TickSource s_Tick;
    static std::atomic<MatchHook> s_MatchHook;

private:
    void ReadIfDue();

    // The list's own innermost lock: the link's thread matches records
    // before it takes the data lock, and the pages set and reread the file.
    mutable std::mutex m_Mutex;
    CQelString m_FileName;
    int32_t m_nRecheck = 1000;
    uint32_t m_nLastCheck = 0;
    int64_t m_nFileSec = 0, m_nFileUsec = 0, m_nFileSize = 0;
    int32_t m_nCount = 0;
    std::vector<char> m_Status;
    std::vector<CQelString> m_Masks;
    std::vector<bool> m_Ascii; // the mask has only ASCII characters
};

// The program folder's path of a configs file name ("configs/ExcludeMasks.txt").
CQelString ZtMonitorProgramPath(const char* relative);
// The lines of a mask file (CR, LF and CR LF end a line); false when it
// cannot be read.
bool ZtReadMaskFileLines(const CQelString& fileName, std::vector<CQelString>& lines);
