#pragma once
// CSelectYMDHListData: the traffic table of one level of the report wizard
// (years, months, days, hours or the journal's periods). It holds the
// service's records keyed by (period start, user), one row per period of
// the span in which a selected user has a record and a total row, the cell
// texts with their kinds, and the exports: aligned text, comma-separated
// with or without zero traffic, and the workbook.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelMLLDataInterface.h"

class CSelectYMDHListData : public CQelMLLDataInterface {
public:
    enum EKind : int {
        eKindNone = -1,
        eKindTime = 0,
        eKindLabel,
        eKindAddress,
        eKindNumber,
        eKindEmptyNumber
    };
    enum EExport : int { eAligned = 0, eComma = 1, eCommaZero = 2 };

    struct CKey {
        int64_t m_Time = 0; // the period's start; 0 for the users' totals
        int32_t m_UserId = 0;
        bool operator==(const CKey&) const = default;
    };
    struct CData {
        uint32_t m_Ip = 0; // 0: none
        int64_t m_In = 0, m_Out = 0;
    };

    // mode: 'y', 'm', 'd', 'h' or '.'
    explicit CSelectYMDHListData(char mode);

    char Mode() const { return m_cMode; }
    // The column 0 title of the mode ("Year", "Month", ...).
    static const char* FirstColumnTitle(char mode);

    // Drops rows and records; one group of four columns per user, in order.
    void SetUserColumns(const std::vector<int32_t>& ids, const std::vector<std::string>& names);
    void ClearRecords();
    // A repeated key keeps its first value.
    void AddRecord(const CKey& key, const CData& data);
    // The "rec" children of a reply; now stands for a missing time.
    void ReadReply(const CQelXmlNode& root, int64_t now);
    // One row per unit of the span with a record of a selected user, then
    // the total row when there is a row.
    void BuildRows(int64_t start, int64_t end);
    // The period start of a row, 0 for the total row and rows outside.
    int64_t RowTime(int row) const;
    int UserCount() const { return int(m_Ids.size()); }

    std::string GetCellText(int row, int column, int* kind) const;
    int GetColumnKind(int column) const;
    std::string GetExportColumnTitle(int column, int mode) const;
    std::string GetExportCellText(int row, int column, int mode, int* kind) const;

    // The text export (UTF-8 with a byte-order mark, "\r\n" lines) to a file
    // that replaces the path only when it was written whole.
    bool WriteText(int mode, const std::string& path, std::string* error) const;
    // The workbook: the span's heading, the titles, the table.
    bool WriteWorkbook(const std::string& path, const std::string& heading, std::string* error) const;

    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;

private:
    struct CKeyHash {
        size_t operator()(const CKey& k) const {
            return std::hash<int64_t>()(k.m_Time * 1000003 + k.m_UserId);
        }
    };
    const CData* Find(int64_t time, int32_t user) const;
    std::string PeriodText(int64_t t) const;

    char m_cMode;
    std::unordered_map<CKey, CData, CKeyHash> m_Records;
    std::vector<int64_t> m_RowTimes;
    std::vector<int32_t> m_Ids;
};
