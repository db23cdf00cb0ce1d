#pragma once
// CHttpProtocolListData: the HTTP log, one row per intercepted request, in 13
// columns. The service sends a record when a request starts (block 7) and
// updates for it while it is served (block 8); an update replaces the row in
// place (its URL, host and authorization kept). A request that keeps
// receiving updates after its row left the window of the newest 10000 rows
// stays pinned at the top of the list until two minutes after its last
// update; at most 9000 requests are tracked, the oldest dropped first. The
// tracking pass orders the tracked rows through two B-trees.

#include <cstdint>
#include <ctime>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "gui/monitor/LogListData.h"

class CQelXmlNode;

struct CHttpLogRow {
    int64_t time = int64_t(std::time(nullptr));
    CQelString Method, Url, Version, Host;
    uint32_t SourceIp = 0;
    int32_t SourcePort = 0;
    int32_t Id = -2;
    uint32_t DestinIp = 0;
    int32_t DestinPort = 0;
    int64_t SizeReq = -1, Size = -1;
    uint32_t Flags = 0;
    int32_t StatusCode = -1, CacheStatus = -1;
    uint32_t CacheStatusEx = 0;
    int32_t NewStatusCode = -1, SaveStatus = 0, Age = -1;
    int64_t EconomySend = 0, EconomyRecv = 0, ObjectLength = 0, ContentLength = 0;
    CQelString Authorization;
    int32_t recordNumber = 0;
    uint32_t updateTick = 0; // 0: none
};

class CHttpProtocolListData : public CZtLogListBase {
public:
    using CData = CHttpLogRow;
    struct sMapData {
        int32_t key = 0;
        uint32_t tick = 0;
    };
    enum : int32_t { eColumns = 13, eTrackingTimeoutMs = 120000 };

    CHttpProtocolListData();
    void SetColumnTitles();
    // A record from a block's row element (missing attributes keep the new
    // record's values).
    static CData FromRow(const CQelXmlNode& row);

    // A new request: the row key, -1 when the masks suppressed it or it
    // could not be stored (the list is then as it was).
    // excluded: the masks' verdict when the caller checked the record
    // already (Excluded, without the lock), -1 to check it here.
    int32_t AddRecEx(int32_t recordNumber, CData row, uint32_t tick, int excluded = -1);
    bool Excluded(const CData& row) { return m_Masks.Match(TextsOfRecord(row)) < 0; }
    // An update of a request: the row key, -1 for an unknown record.
    int32_t UpdateRecEx(int32_t recordNumber, CData row, uint32_t tick);
    // The tracking pass: mode -1 always, mode -2 only when as many records
    // are tracked as the row limit. True when the pinned rows changed.
    bool UpdateRecEx(int32_t mode);
    int32_t AddRec(const CData& row, int excluded = -1);
    // Changes the row in place: mask -1 takes the update but its URL, host
    // and authorization; another mask takes the fields its bits name.
    void UpdateRec(int32_t key, const CData& row, int32_t mask);

    // The cell of a display row; age: the update's age in ms, -1 for none
    // or a complete object. Column -1: the progress line.
    CQelString GetCellText(int row, int column, int32_t* age);
    CQelString GetCellText(int row, int column) override { return GetCellText(row, column, nullptr); }
    int TextColumnCount() const override { return eColumns; }
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    CQelString CellText(const CData& row, int column, uint32_t now, int32_t* age);

    // The row a display row shows (the pinned rows first); false and a new
    // record when there is none.
    bool CopyRow(int row, CData* out);
    int32_t KeyOf(int row) const;
    // The URL of a display row ("http://" host and path for a path).
    CQelString RowUrl(int row);

    const std::vector<int32_t>& Pinned() const { return m_Pinned; }
    uint64_t TrackedCount() const { return m_Updates.GetCount(); }
    uint64_t StoredCount() const { return m_Rows.GetCount(); }
    bool IsMapped(int32_t recordNumber) const { return m_Map.Find(recordNumber) == 0; }
    void SetTrackingTimeout(uint32_t ms) { m_nTimeout = ms; }

    // The tick source (tests replace it).
    static uint32_t (*s_Tick)();

    // The status text of a code: its table entry, or the code in decimal.
    static CQelString StatusText(int32_t code);
    static CQelString CacheText(const CData& row);
    static CQelString SaveText(const CData& row);
    static CQelString DurationText(int32_t seconds);

protected:
    virtual bool PutRow(int32_t key, const CData& row);

private:
    // The row is dropped from tracking: its record number leaves the map,
    // and its row the table when it lies outside the window.
    void DropTracked(int32_t recordNumber, int32_t key);
    std::vector<CQelString> TextsOfRecord(const CData& row);
    bool TrackingPass();

    CQelUnivHash_New<int32_t, sMapData> m_Map;
    CQelUnivHash_New<int32_t, uint32_t> m_Updates;
    CQelUnivHash_New<int32_t, CData> m_Rows;
    std::vector<int32_t> m_Pinned;
    uint32_t m_nTimeout = eTrackingTimeoutMs;
};
