#include "service/loglists/ProtocolListData.h"

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"

int64_t CProtocolListData::Hrt() {
    if (!m_pTimer) {
        m_pTimer = std::make_unique<CQelTscTimer>(CQelTscTimer::Global());
        return 0;
    }
    return int64_t(m_pTimer->Elapsed(1000000));
}

int32_t CProtocolListData::AddStringEx(const CQelString& text) {
    static CQelString* const name = QelInternString("CProtocolListData::AddStringEx()");
    CQelWin32Locker locker(g_QelGlobalLock, name ? *name : CQelString("CProtocolListData::AddStringEx()"));
    locker.Lock(-1);
    const int64_t t = ZtLogListHost().TimeNow();
    BeginUpdate();
    int32_t last = -1;
    try {
        const std::string_view all = text.View();
        size_t at = 0;
        while (at < all.size()) {
            const size_t end = all.find_first_of("\r\n", at);
            const bool cut = end != std::string_view::npos;
            const std::string_view segment = all.substr(at, cut ? end - at : std::string_view::npos);
            const LogColorPair colours = GetLogColor();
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
                                        colours.m_Back, colours.m_Text});
                }
                m_bNewestComplete = cut;
            }
            at = cut ? end + 1 : all.size();
        }
    } catch (...) {
        // an allocation failure loses the row; the update ends all the same
    }
    EndUpdate();
    ZtLogListHost().NotifyAll(4, 0);
    locker.UnLock();
    return last;
}

bool CProtocolListData::TakeByLimit() {
    CQelWin32Locker locker(g_QelGlobalLock, "CProtocolListData::Printf()");
    locker.Lock(-1);
    const bool take = m_Limit.Accept();
    locker.UnLock();
    return take;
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
