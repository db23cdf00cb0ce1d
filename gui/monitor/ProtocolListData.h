#pragma once
// CProtocolListData: the GUI's common log, the service's log lines and the
// GUI's own trace lines, at most 10000 rows with their colours. Text the GUI
// appends is cut into lines at "\n" and "\r": a text without a final line
// feed leaves its row open for the next text, and a carriage return empties
// the open row (as on a terminal). The records of the service pass the
// exclude masks (one text, the line's); the GUI's own text does not.

#include <cstdint>
#include <memory>

#include "foundation/core/QelFormat.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelTscTimer.h"
#include "gui/monitor/LogListData.h"

struct CProtocolListRow {
    int64_t time = 0; // seconds since 1970; 0 or -1 shows no time
    int64_t hrt = 0;  // microseconds
    CQelString text;
    int32_t back = -1, textColor = -1; // 0x00BBGGRR or -1
};

class CProtocolListData : public CZtLogList<CProtocolListRow> {
public:
    using CData = CProtocolListRow;
    enum : int32_t { eColTime = 0, eColText = 1 };

    CProtocolListData();

    // One row of the service unless the masks suppress it (false). The row
    // number the link carries is not used. False also when the row could not
    // be stored; the list is then as it was.
    bool AddRec(const CData& row);
    // Appends the GUI's text line by line; the key of the last row written,
    // -1 when none.
    int32_t AddStringEx(const CQelString& text);
    int32_t Printf(const char* format, CQelFormatArgs args);
    template <typename... A>
    int32_t PrintfText(CQelFormatString<std::type_identity_t<A>...> format, const A&... args) {
        return Printf(format.Text(), QelFormatArgList(args...));
    }
    void SetColumnTitles();

    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    CQelString GetCellText(int row, int column) override;
    // Find looks at the text only.
    int TextColumnCount() const override { return 1; }
    bool RowMatchesFind(int row) override;
    CQelString SaveLine(int row) override;

    bool IsRelativeTime() const { return m_bRelativeTime; }
    void SetRelativeTime(bool on);
    // The font the page made; null draws in the list control's font.
    void SetFont(const QFont* font) { m_pFont = font; }
    const QFont* GetFont() const { return m_pFont; }
    bool NewRowPending() const { return m_bNewRowPending; }

    // The time source of the GUI's own lines (tests set it).
    static int64_t (*s_Now)();

private:
    CQelString TimeText(const CData& row) const;
    int64_t Hrt();

    bool m_bNewRowPending = true;
    bool m_bRelativeTime = false;
    const QFont* m_pFont = nullptr;
    std::unique_ptr<CQelTscTimer> m_pStopwatch;
};
