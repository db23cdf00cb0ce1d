// The exclude-mask lists: reading the list file when it changed and the
// first-deciding-line rule.

#include "gui/monitor/ProtocolMasksList.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelWildcard.h"
#include "gui/shell/GuiSharedData.h"
#include "platform/Paths.h"

CProtocolMasksList::TickSource CProtocolMasksList::s_Tick = &GuiTickCount;
std::atomic<CProtocolMasksList::MatchHook> CProtocolMasksList::s_MatchHook{nullptr};

namespace {

bool IsAscii(const CQelString& text) {
    for (char c : text.View())
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Matching compares UTF-16 units; for ASCII texts and masks those are the
// bytes, so the byte form gives the same answer without the conversions.
bool MaskMatches(const CQelString& text, bool textAscii, const CQelString& mask, bool maskAscii) {
    return textAscii && maskAscii ? QelWildcardMatch(text, mask) : QelWildcardMatchUtf8(text, mask);
}

} // namespace

CProtocolMasksList::CProtocolMasksList() = default;

void CProtocolMasksList::SetFile(const CQelString& fileName, int32_t recheckMs) {
    std::lock_guard<std::mutex> hold(m_Mutex);
    m_nLastCheck = 0;
    m_FileName = fileName;
    m_nRecheck = recheckMs;
}

CQelString CProtocolMasksList::GetFileName() const {
    std::lock_guard<std::mutex> hold(m_Mutex);
    return m_FileName;
}

void CProtocolMasksList::ClearLastCheck() {
    std::lock_guard<std::mutex> hold(m_Mutex);
    m_nLastCheck = 0;
}

void CProtocolMasksList::ReadIfDue() {
    const uint32_t now = s_Tick();
    if (m_nLastCheck != 0 && (m_nRecheck <= 0 || int32_t(now - m_nLastCheck) <= m_nRecheck))
        return;
    // 0 marks "never": a tick of 0 counts as 1
    m_nLastCheck = now != 0 ? now : 1;
    struct stat st {};
    int64_t sec = -1, usec = 0, size = -1;
    if (::stat(m_FileName.Terminated().CStr(), &st) == 0) {
        sec = st.st_mtim.tv_sec;
        usec = st.st_mtim.tv_nsec / 1000;
        size = st.st_size;
    }
    if (sec == m_nFileSec && usec == m_nFileUsec && size == m_nFileSize)
        return;
    m_nFileSec = sec;
    m_nFileUsec = usec;
    m_nFileSize = size;
    m_nCount = 0;
    if (size < 0)
        return;
    std::vector<CQelString> lines;
    ZtReadMaskFileLines(m_FileName, lines);
    for (const CQelString& line : lines) {
        if (line.Length() < 2)
            continue;
        if (size_t(m_nCount) >= m_Masks.size()) {
            m_Masks.resize(m_nCount + 1);
            m_Status.resize(m_nCount + 1);
            m_Ascii.resize(m_nCount + 1);
        }
        m_Status[m_nCount] = line.View()[0];
        m_Masks[m_nCount] = line.Mid(1);
        m_Ascii[m_nCount] = IsAscii(m_Masks[m_nCount]);
        ++m_nCount;
    }
}

int CProtocolMasksList::Match(const CQelString* texts, int count) {
    if (MatchHook hook = s_MatchHook.load(std::memory_order_relaxed))
        hook(*this);
    std::lock_guard<std::mutex> hold(m_Mutex);
    if (m_FileName.Length() == 0)
        return 0;
    ReadIfDue();
    CQelString joined;
    if (count > 1) {
        std::string all;
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                all += ' ';
            all += texts[i].View();
        }
        joined = CQelString(all.data(), int32_t(all.size()));
    }
    const bool joinedAscii = IsAscii(joined);
    std::vector<bool> ascii(size_t(count > 0 ? count : 0));
    for (int t = 0; t < count; ++t)
        ascii[size_t(t)] = IsAscii(texts[t]);
    for (int32_t i = 0; i < m_nCount; ++i) {
        const char status = m_Status[i];
        const CQelString& mask = m_Masks[i];
        const bool maskAscii = m_Ascii[i];
        if (MaskMatches(joined, joinedAscii, mask, maskAscii)) {
            if (status == '+')
                return 1;
            if (status != ' ')
                return -1;
        }
        for (int t = 0; t < count; ++t) {
            if (!MaskMatches(texts[t], ascii[size_t(t)], mask, maskAscii))
                continue;
            if (status == '+')
                return 1;
            if (status != ' ')
                return -1;
        }
    }
    return 0;
}

CQelString ZtMonitorProgramPath(const char* relative) {
    std::string path = PlatformProgramFolder();
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += relative;
    return CQelString(path.data(), int32_t(path.size()));
}

bool ZtReadMaskFileLines(const CQelString& fileName, std::vector<CQelString>& lines) {
    lines.clear();
    std::string all;
    try {
        CQelFile file(fileName, "R|SrSw", false);
        if (!file.IsOpen())
            return false;
        char buffer[16384];
        for (;;) {
            const int32_t got = file.Read(buffer, int32_t(sizeof buffer));
            if (got <= 0)
                break;
            all.append(buffer, size_t(got));
        }
    } catch (...) {
        return false;
    }
    // CR, LF and CR LF each end a line; a line keeps at most 65536 bytes
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find_first_of("\r\n", at);
        const size_t stop = end == std::string::npos ? all.size() : end;
        const size_t length = std::min<size_t>(stop - at, 65536);
        lines.emplace_back(all.data() + at, int32_t(length));
        if (end == std::string::npos)
            break;
        at = end + 1;
        if (all[end] == '\r' && at < all.size() && all[at] == '\n')
            ++at;
    }
    return true;
}
