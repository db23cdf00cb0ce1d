#pragma once
// CDnsLogListData: the DNS log, one row per resource record of a message the
// gateway's DNS responder handled, and a row naming the system's DNS servers
// (kind 7, one wide cell). Nine columns rendered from the record's fields;
// the masks and find see the cells' texts, and their row joined by blanks.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "gui/monitor/LogListData.h"

class CQelXmlNode;

struct CDnsLogRow {
    int64_t time = -1;
    int32_t user = -2;
    uint32_t source = 0, destination = 0;
    int32_t id = -1, code = -1, section = -1, n = -1, qtype = -1, qclass = -1, kind = -1;
    CQelString name, name2, name3;
    uint32_t addresses[4] = {};
};

class CDnsLogListData : public CZtLogList<CDnsLogRow> {
public:
    using CData = CDnsLogRow;
    enum : int32_t { eColumns = 9, eColResourceRecord = 8 };

    CDnsLogListData();
    // Fills a record from a block's row element; a row without "time" takes now.
    static CData FromRow(const CQelXmlNode& row, int64_t now);

    // Appends the record unless the masks suppress it or it cannot be
    // stored (false).
    bool AddRec(const CData& row);
    // The record's texts for the masks, rendered without the list's lock
    // (the User texts as UserText gives them), and whether the masks drop it.
    std::vector<CQelString> MaskTexts(const CData& row);
    bool Excluded(const CData& row) { return m_Masks.Match(MaskTexts(row)) < 0; }
    // A record already checked against the masks (Excluded): stored unless dropped.
    bool AddChecked(const CData& row, bool excluded) { return !excluded && StoreRow(row); }
    void SetColumnTitles();

    CQelString GetCellText(int row, int column) override;
    int TextColumnCount() const override { return eColumns; }
    void GetUnionRectOffset(int row, int column, int* columns, int* rows) override;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;

    // The background (0x00BBGGRR) of a kind's rows, -1 for none.
    static int32_t KindBackground(int32_t kind);
    CQelString CellText(const CData& row, int column);
};
