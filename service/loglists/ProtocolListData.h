#pragma once
// CProtocolListData: the common log, every log line of the service as a row
// with its time, its microseconds since the log's first line and the colour
// pair its log colour scope had set. Text is cut into lines at "\n" and
// "\r": a text without a final line feed leaves its last row open for the
// next text, and a carriage return starts the open row over (as a
// terminal's progress line does). Each add notifies the GUI link (code 4)
// after the list's hold.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/core/QelFormat.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelTscTimer.h"
#include "service/loglists/LogListHost.h"
#include "service/loglists/LogWindow.h"

struct CProtocolListRow {
    int64_t time = 0;
    int64_t hrt = 0;
    CQelString text;
    int32_t bc = -1;
    int32_t tc = -1;
};

class CProtocolListData : public CZtLogWindow<CProtocolListRow> {
public:
    using CData = CProtocolListRow;

    // Appends the text (above); the number of the last row made or changed,
    // -1 when none.
    int32_t AddStringEx(const CQelString& text);
    // The SuppressLog limit, then the formatted text through AddStringEx;
    // -1 when dropped or on an error.
    int32_t Printf(const char* format, CQelFormatArgs args);
    int32_t PrintfLayout(const char* format, const CQelString& layout, CQelFormatArgs args);
    // The newest row takes no more text (it ended with a line feed).
    bool NewestComplete() const { return m_bNewestComplete; }

private:
    // AddStringEx under the list's hold, the rows let go moved to dropped.
    int32_t AddLocked(const CQelString& text, std::vector<CData>& dropped);
    int64_t Hrt();
    // The SuppressLog limit shared by Printf and PrintfLayout.
    bool TakeByLimit();

    bool m_bNewestComplete = true;
    std::unique_ptr<CQelTscTimer> m_pTimer; // from the first line on
    CZtLogLimit m_Limit;
};

template <typename... A>
int32_t LogPrintfLayout(CProtocolListData* list, CQelPositionalFormat<std::type_identity_t<A>...> format,
                        const CQelString& layout, const A&... args) {
    return list ? list->PrintfLayout(format.Text(), layout, QelFormatArgList(args...)) : -1;
}
