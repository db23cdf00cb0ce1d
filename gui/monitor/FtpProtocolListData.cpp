// The FTP log's cells and records.

#include "gui/monitor/FtpProtocolListData.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <QPainter>

#include "foundation/core/QelXmlNode.h"
#include "gui/shell/GuiSharedData.h"
#include "service/config/TrString.h"

CFtpProtocolListData::CFtpProtocolListData() {
    m_pModule = "FtpProtocolPage";
    SetSize(eColumns, 0);
    StoreColumnWidth(5, 300);
    SetColumnTitles();
}

void CFtpProtocolListData::SetColumnTitles() {
    static const char* const titles[eColumns] = {"Time",    "Source",      "User",
                                                 "Command", "Destination", "Parameter"};
    for (int c = 0; c < eColumns; ++c)
        SetColumnTitle(c, CQelString(TrString(titles[c], m_pModule)));
}

CFtpProtocolListData::CData CFtpProtocolListData::FromRow(const CQelXmlNode& e, int64_t now) {
    CData r;
    r.time = now;
    XmlGetAttrInt64(e, "time", &r.time);
    r.command = e.GetAttribute("Cmd");
    r.parameter = e.GetAttribute("Param");
    XmlGetAttrInt(e, "Id", &r.user);
    XmlGetAttrIp(e, "SourceIp", &r.source);
    XmlGetAttrIp(e, "DestinIp", &r.destination);
    XmlGetAttrInt(e, "DestinPort", &r.port);
    return r;
}

std::vector<CQelString> CFtpProtocolListData::MaskTexts(const CData& row) {
    std::vector<CQelString> texts;
    for (int c = 0; c < std::min(int(eColumns), 20); ++c)
        texts.push_back(CellText(row, c));
    return texts;
}

bool CFtpProtocolListData::AddRec(const CData& row) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    if (m_Masks.Match(TextsOf(row)) < 0)
        return false;
    return StoreRow(row);
}

CQelString CFtpProtocolListData::CellText(const CData& r, int column) {
    switch (column) {
    case 0:
        return ZtLocalTimeText(r.time);
    case 1:
        return ZtDottedIp(r.source);
    case 2:
        return UserText(r.user);
    case 3:
        return r.command;
    case 4: {
        if (r.port == 21)
            return ZtDottedIp(r.destination);
        char port[16];
        std::snprintf(port, sizeof port, ":%d", r.port);
        return ZtDottedIp(r.destination) + port;
    }
    case 5:
        return r.parameter;
    default:
        return CQelString();
    }
}

CQelString CFtpProtocolListData::GetCellText(int row, int column) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    CData copy;
    if (!CopyRow(row, &copy))
        copy.time = int64_t(std::time(nullptr));
    return CellText(copy, column);
}

void CFtpProtocolListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool /*selected*/) {
    DrawCellText(dc, cell, GetCellText(row, column));
}
