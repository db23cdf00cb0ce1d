#pragma once
// CHttpProtocolListData: the HTTP request log, one row per request the HTTP
// filter handled. A row keeps changing after it was added (status, cache
// decision, sizes) through UpdateRec; a row that was updated is in progress
// and stays addressable after it fell out of the window, until it has had
// no update for 120 s or the ageing trims it: once 9000 rows are in
// progress, the least recently updated go down to 7000, so that the adds
// between two trims walk none of them. New rows notify code 7, changed rows
// code 8 with the row's number (after the list's hold). Each row also makes
// a line of the daily HTTP log file, kept pending with its user's name
// asked when the main object takes the text.
//
// A row's SizeReq and Size (the bytes read from the client and given to it)
// are known only when its request ends (EndRequest). No update flag names
// them: the row's change notice sends the row to the GUIs whole, sizes and
// all, in their stream of changed rows, where each row carries its current
// values.
//
// Update flags (UpdateRec), the fields each one carries:
//   0x1 StatusCode, 0x2 CacheStatus, 0x4 EconomySend and EconomyRecv,
//   0x8 ObjectLength, 0x10 none (only recorded), 0x20 SaveStatus,
//   0x40 ContentLength, 0x80 NewStatusCode, 0x100 CacheStatusEx,
//   0x200 EconomySend and EconomyRecv added (and 0x4 recorded),
//   0x400 ObjectLength added (and 0x8 recorded), 0x1000 Version, 0x2000 Age,
//   0x4000 Method; every update ORs its flags into Flags. Flags -1 replace the
//   whole row but its Url and Authorization.

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "service/loglists/LogListHost.h"
#include "service/loglists/LogWindow.h"

// The fields of a row that its daily file line shows.
struct CHttpLineFields {
    int64_t time = 0;
    CQelString Method, Url, Version, Host;
    uint32_t SourceIp = 0;
    int32_t SourcePort = 0;
    int32_t Id = -1;
    uint32_t DestinIp = 0;
    int32_t DestinPort = 0;
    int64_t SizeReq = -1, Size = -1;
};

struct CHttpLogRow : CHttpLineFields {
    int32_t Flags = 0;
    int32_t StatusCode = 0, CacheStatus = 0, CacheStatusEx = 0, NewStatusCode = 0, SaveStatus = 0, Age = 0;
    int64_t EconomySend = 0, EconomyRecv = 0, ObjectLength = 0, ContentLength = -1;
    CQelString Authorization; // the scheme and user name only (ZtHttpLogAuthorization)
};

// What a request's daily file line needs, kept while the request runs when
// its sizes are known only at its end: the line's texts, addresses, user id
// and sizes, without the rest of the row.
struct CHttpFileLine : CHttpLineFields {
    CHttpFileLine() = default;
    explicit CHttpFileLine(const CHttpLogRow& row) : CHttpLineFields(row) {}
    explicit CHttpFileLine(CHttpLogRow&& row) : CHttpLineFields(std::move(row)) {} // takes the row's texts
};

class CHttpProtocolListData : public CZtLogWindow<CHttpLogRow> {
public:
    using CData = CHttpLogRow;
    static constexpr int32_t kInProgressTimeoutMs = 120000;
    static constexpr int32_t kKept = kCapacity - kCapacity / 10;        // the count that starts a trim
    static constexpr int32_t kLowMark = kCapacity - kCapacity * 3 / 10; // what a trim leaves

    // The SuppressLog limit (shared with UpdateRec; dropped: -1), the add,
    // then the ageing (-2); the row's number.
    int32_t AddRec(const CData& row);
    // The same add without the daily file line: a filter that knows the
    // request's byte counts only at its end writes the line then
    // (EndRequest), with them.
    int32_t AddRecWithoutFileLine(const CData& row);
    // The end of a request whose row was added without its file line, in one
    // hold: the SuppressLog limit, then the update merged as UpdateRec does
    // (flags 0: none) and the line's sizes stored in the row, which is in
    // progress from the tick on; and, whatever the limit, the line (its sizes
    // as given) pending for the daily file. -1 dropped by the limit, 1 the
    // row took them, 0 it is gone.
    int32_t EndRequest(int32_t number, const CData& update, int32_t flags, const CHttpFileLine& line,
                       uint32_t tick);
    // The SuppressLog limit (dropped: -1), the merge; a merged row is in
    // progress from the tick on. 1 merged, 0 not.
    int32_t UpdateRec(int32_t number, const CData& update, int32_t flags, uint32_t tick);
    int32_t AddRecOrig(const CData& row);
    bool UpdateRecOrig(int32_t number, const CData& update, int32_t flags);
    // Ages the in-progress rows: timeout -2 only once 9000 are in progress
    // (then 120 s), -1 120 s, else the time-out in ms; 9000 or more left
    // after the time-out are trimmed to the 7000 most recently updated. True
    // when the count of those kept changed.
    bool Age(int32_t timeout);

    // The pending daily file text with the users' names, emptied (the
    // global lock held, which the names need).
    CQelString TakeFileText();
    // With the list's lock held (or a single thread).
    bool InProgress(int32_t number) const { return m_InProgress.Find(number) == 0; }
    // A snapshot.
    int32_t InProgressCount() const { return m_nInProgress.load(std::memory_order_relaxed); }
    static CQelString FileLine(const CData& row, const CQelString& userName);
    // The daily file line around the user's name, of a whole row or of
    // what a running request keeps of it.
    static CQelString FileLineBefore(const CHttpLineFields& row);
    static CQelString FileLineAfter(const CHttpLineFields& row);

private:
    bool InWindow(int32_t number) const { return number - First() >= 0 && number - First() < GetRowCount(); }
    // The row leaves with its in-progress entry when outside the window.
    void Forget(int32_t number, std::vector<CData>* dropped);
    // The add with the daily file line (unless told not), the ageing when asked.
    int32_t Add(const CData& row, bool age, bool fileLine = true);
    bool AgeLocked(int32_t timeout, std::vector<CData>* dropped);
    // sizes: also the request's SizeReq and Size, which no flag names.
    bool MergeLocked(int32_t number, const CData& update, int32_t flags,
                     const CHttpFileLine* sizes = nullptr);
    void InProgressFrom(int32_t number, uint32_t tick);

    CQelUnivHash_New<int32_t, int64_t> m_InProgress{16};
    int32_t m_nKept = 0;
    std::atomic<int32_t> m_nInProgress{0};
    CZtPendingFileLines m_PendingFile;
    CZtLogLimit m_Limit;
};

// What the HTTP log keeps of a request's Authorization value: the scheme, and
// for Basic the user name without the password; never a credential.
CQelString ZtHttpLogAuthorization(const CQelString& value);
