#include "service/loglists/ProtocolListData.h"

#include <vector>

#include "foundation/core/QelLogging.h"

int64_t CProtocolListData::Hrt() {
    if (!m_pTimer) {
        m_pTimer = std::make_unique<CQelTscTimer>(CQelTscTimer::Global());
        return 0;
    }
    return int64_t(m_pTimer->Elapsed(1000000));
}

int32_t CProtocolListData::AddLocked(const CQelString& text, std::vector<CData>& dropped) {
    const int64_t t = ZtLogListHost().TimeNow();
    const LogColorPair colours = GetLogColor();
    int32_t last = -1;
    CHold hold(*this);
    BeginUpdate();
    try {
        const std::string_view all = text.View();
        size_t at = 0;
        while (at < all.size()) {
            const size_t end = all.find_first_of("\r\n", at);
            const bool cut = end != std::string_view::npos;
            const std::string_view segment = all.substr(at, cut ? end - at : std::string_view::npos);
            const int32_t newest = First() + GetRowCount() - 1;
            if (cut && all[end] == '\r') {
                // a carriage return starts the open row over
                if (!m_bNewestComplete) {
                    if (CData* row = Row(newest)) {
                        *row = CData{t, Hrt(), CQelString(), colours.m_Back, colours.m_Text};
                        last = newest;
                    }
                }
            } else {
                CData* open = m_bNewestComplete ? nullptr : Row(newest);
                if (open) {
                    open->text += CQelString(segment.data(), int32_t(segment.size()));
                    open->bc = colours.m_Back;
                    open->tc = colours.m_Text;
                    last = newest;
                } else {
                    last = AddRow(CData{t, Hrt(), CQelString(segment.data(), int32_t(segment.size())),
                                        colours.m_Back, colours.m_Text},
                                  false, &dropped);
                }
                m_bNewestComplete = cut;
            }
            at = cut ? end + 1 : all.size();
        }
    } catch (...) {
        // an allocation failure loses the row; the update ends all the same
    }
    EndUpdate();
    return last;
}

int32_t CProtocolListData::AddStringEx(const CQelString& text) {
    std::vector<CData> dropped; // the rows a full window let go, freed after the hold
    const int32_t last = AddLocked(text, dropped);
    ZtLogListHost().NotifyAll(4, 0);
    return last;
}

bool CProtocolListData::TakeByLimit() {
    CHold hold(*this);
    return m_Limit.Accept();
}

int32_t CProtocolListData::Printf(const char* format, CQelFormatArgs args) {
    try {
        if (!TakeByLimit())
            return -1;
        CQelString line;
        QelVFormat(line, -1, "unknown", format, args);
        return AddStringEx(line);
    } catch (...) {
        return -1;
    }
}

int32_t CProtocolListData::PrintfLayout(const char* format, const CQelString& layout, CQelFormatArgs args) {
    try {
        if (!TakeByLimit())
            return -1;
        CQelString line;
        QelVFormatPositional(line, -1, "unknown", format, layout, args);
        return AddStringEx(line);
    } catch (...) {
        return -1;
    }
}
