// The common log's rows: the service's records, the GUI's own text cut into
// lines, the Time and Text cells and the saved line.

#include "gui/monitor/ProtocolListData.h"

#include <cstdio>
#include <ctime>

#include <QFont>
#include <QPainter>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWildcard.h"
#include "gui/shell/GuiSharedData.h"
#include "service/config/TrString.h"

namespace {

int64_t WallClockNow() {
    return int64_t(std::time(nullptr));
}

} // namespace

int64_t (*CProtocolListData::s_Now)() = &WallClockNow;

CProtocolListData::CProtocolListData() {
    m_pModule = "ProtocolPage";
    SetSize(2, 0);
    SetColumnTitles();
}

void CProtocolListData::SetColumnTitles() {
    SetColumnTitle(eColTime, CQelString(TrString("Time", m_pModule)));
    SetColumnTitle(eColText, CQelString(TrString("Text", m_pModule)));
}

int64_t CProtocolListData::Hrt() {
    if (!m_pStopwatch) {
        m_pStopwatch = std::make_unique<CQelTscTimer>(CQelTscTimer::Global());
        return 0;
    }
    return int64_t(m_pStopwatch->Elapsed(1000000));
}

bool CProtocolListData::AddRec(const CData& row) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    if (m_Masks.Match(&row.text, 1) < 0)
        return false;
    if (!StoreRow(row))
        return false;
    m_bNewRowPending = true;
    return true;
}

int32_t CProtocolListData::AddStringEx(const CQelString& text) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    const int64_t now = s_Now();
    int32_t last = -1;
    const std::string_view all = text.View();
    size_t at = 0;
    while (at < all.size()) {
        const size_t end = all.find_first_of("\r\n", at);
        const bool cut = end != std::string_view::npos;
        const std::string_view piece = all.substr(at, cut ? end - at : std::string_view::npos);
        const LogColorPair colours = GetLogColor();
        const int32_t newest = m_nBase + GetRowCount() - 1;
        if (cut && all[end] == '\r') {
            // a carriage return empties the open line; its own text goes
            if (!m_bNewRowPending) {
                if (CData* open = LastRow()) {
                    *open = CData{now, Hrt(), CQelString(), colours.m_Back, colours.m_Text};
                    RowChanged(GetRowCount() - 1);
                    last = newest;
                }
            }
        } else {
            CData* open = m_bNewRowPending ? nullptr : LastRow();
            const CQelString part(piece.data(), int32_t(piece.size()));
            if (open != nullptr) {
                open->text += part;
                open->back = colours.m_Back;
                open->textColor = colours.m_Text;
                RowChanged(GetRowCount() - 1);
                last = newest;
            } else if (StoreRow(CData{now, Hrt(), part, colours.m_Back, colours.m_Text})) {
                last = m_nBase + GetRowCount() - 1;
            } else {
                break;
            }
            m_bNewRowPending = cut;
        }
        at = cut ? end + 1 : all.size();
    }
    Redraw();
    return last;
}

int32_t CProtocolListData::Printf(const char* format, CQelFormatArgs args) {
    try {
        CQelString line;
        QelVFormat(line, -1, "unknown", format, args);
        return AddStringEx(line);
    } catch (...) {
        return -1;
    }
}

void CProtocolListData::SetRelativeTime(bool on) {
    {
        CQelMLLLockHolder hold(this, __FILE__, __LINE__);
        m_bRelativeTime = on;
    }
    Redraw();
}

CQelString CProtocolListData::TimeText(const CData& row) const {
    if (row.time == 0 || row.time == -1)
        return CQelString();
    if (m_bRelativeTime) {
        char text[48];
        std::snprintf(text, sizeof text, "%04lld.%06lld", (long long)(row.hrt / 1000000),
                      (long long)(row.hrt % 1000000));
        return CQelString(text);
    }
    return QelFormatDate(row.time, 0) + " " + QelFormatTime(row.time);
}

CQelString CProtocolListData::GetCellText(int row, int column) {
    CData copy;
    CopyRow(row, &copy);
    if (column == eColTime)
        return TimeText(copy);
    if (column == eColText)
        return copy.text;
    return CQelString();
}

bool CProtocolListData::RowMatchesFind(int row) {
    CData copy;
    CopyRow(row, &copy);
    return m_FindText.Length() == 0 || copy.text.View().find(m_FindText.View()) != std::string_view::npos ||
           QelWildcardMatchUtf8(copy.text, m_FindText);
}

CQelString CProtocolListData::SaveLine(int row) {
    CData copy;
    CopyRow(row, &copy);
    // the text's line breaks would forge lines of the file
    const CQelString text = CleanField(copy.text);
    char head[96];
    std::snprintf(head, sizeof head, "[%d+%d=%d] ", row, m_nBase, row + m_nBase);
    char colours[32];
    std::snprintf(colours, sizeof colours, " #%08X #%08X ", uint32_t(copy.back), uint32_t(copy.textColor));
    return CQelString(head) + QelFormatDate(copy.time, 0) + " " + QelFormatTime(copy.time) + colours + text;
}

void CProtocolListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    CData copy;
    CQelString text;
    {
        CQelMLLLockHolder hold(this, __FILE__, __LINE__);
        CopyRow(row, &copy);
        text = column == eColTime ? TimeText(copy) : column == eColText ? copy.text : CQelString();
    }
    const QFont previous = dc.font();
    if (m_pFont != nullptr)
        dc.setFont(*m_pFont);
    if (!selected) {
        if (copy.back != -1)
            dc.fillRect(cell, QColor(copy.back & 0xFF, (copy.back >> 8) & 0xFF, (copy.back >> 16) & 0xFF));
        if (copy.textColor != -1)
            dc.setPen(
                QColor(copy.textColor & 0xFF, (copy.textColor >> 8) & 0xFF, (copy.textColor >> 16) & 0xFF));
    }
    DrawCellText(dc, cell, text);
    dc.setFont(previous);
}
