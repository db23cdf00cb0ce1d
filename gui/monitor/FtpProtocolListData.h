#pragma once
// CFtpProtocolListData: the FTP log, one row per FTP command that the
// service's FTP filter saw, in six columns; rows are never updated.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "gui/monitor/LogListData.h"

class CQelXmlNode;

struct CFtpLogRow {
    int64_t time = 0;
    CQelString command, parameter;
    uint32_t source = 0;
    int32_t user = -2;
    uint32_t destination = 0;
    int32_t port = 0;
};

class CFtpProtocolListData : public CZtLogList<CFtpLogRow> {
public:
    using CData = CFtpLogRow;
    enum : int32_t { eColumns = 6 };

    CFtpProtocolListData();
    // A record from a block's row element; the time is now unless it has one.
    static CData FromRow(const CQelXmlNode& row, int64_t now);

    bool AddRec(const CData& row);
    // As the DNS list's: the masks' texts without the lock, and the add of a checked record.
    std::vector<CQelString> MaskTexts(const CData& row);
    bool Excluded(const CData& row) { return m_Masks.Match(MaskTexts(row)) < 0; }
    bool AddChecked(const CData& row, bool excluded) { return !excluded && StoreRow(row); }
    void SetColumnTitles();
    CQelString GetCellText(int row, int column) override;
    int TextColumnCount() const override { return eColumns; }
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    CQelString CellText(const CData& row, int column);
};
