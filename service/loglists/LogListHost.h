#pragma once
// What the log lists need of the program they live in, installed at start
// (ZtSetLogListHost): the GUI link's notice to every connection, the user
// names of the daily file lines, the main object's notice that the pending
// file text wants writing, the SuppressLog setting, and the clocks. Without
// a host notices go nowhere, names are empty, SuppressLog is off and the
// platform's clocks run.
//
// CZtLogLimit: the SuppressLog limit of one or more operations: while the
// setting is on, at most one record per 4000 ms is taken.

#include <cstdint>
#include <map>
#include <vector>

#include "foundation/core/QelString.h"

class IZtLogListHost {
public:
    virtual ~IZtLogListHost() = default;
    // New or changed rows (4 common, 5 DNS, 6 FTP, 7 HTTP added, 8 HTTP row
    // value changed), after the list's own hold; the global lock may be held
    // by the caller's caller or not.
    virtual void NotifyAll(int32_t code, int32_t value);
    virtual CQelString GetUserName(int32_t userId);
    // The pending daily file texts passed 64 KiB (the main object's
    // notification 8).
    virtual void PostFileNotice();
    virtual bool SuppressLog();
    virtual uint32_t TickCount();
    virtual int64_t TimeNow(); // seconds since 1970
};
void ZtSetLogListHost(IZtLogListHost* host);
IZtLogListHost& ZtLogListHost();

class CZtLogLimit {
public:
    static constexpr int32_t kSpacingMs = 4000;
    // False when SuppressLog is on and the last accepted record is less than
    // 4000 ms old (signed 32-bit difference of tick counts).
    bool Accept();

private:
    uint32_t m_LastTick = 0;
};

// The daily file line's local time: "hh:mm:ss dd.mm.yyyy" (day as %2d), all
// fields 0 when the time cannot be converted.
CQelString ZtLogFileTime(int64_t time);

// Appends a daily file line to the pending text while it holds fewer than
// 204800 bytes; crossing 65536 bytes asks the main object to write it.
void ZtAppendPendingFileText(CQelString& pending, const CQelString& line);

// CZtPendingFileLines: the daily file lines a list keeps until the main
// object writes them, each with its user's name left out until then. The
// name comes from the users' table, which changes under the global lock: it
// is asked when the text is taken (under that lock), so that adding a row
// takes no lock but the list's own. Lines are kept while they hold fewer than
// 204800 bytes (the names not counted); crossing 65536 bytes asks the main
// object to write them.
class CZtPendingFileLines {
public:
    // The line before + name + after; true when the main object is to be
    // asked (PostFileNotice, after the list's hold).
    bool Append(CQelString before, int32_t userId, CQelString after);
    // The lines taken out, to be made into text after the list's hold.
    struct CLine {
        CQelString m_Before;
        int32_t m_UserId = -1;
        CQelString m_After;
    };
    std::vector<CLine> TakeLines();
    // The text of lines with the users' names (the caller holds the global lock).
    static CQelString Text(const std::vector<CLine>& lines);

private:
    std::vector<CLine> m_Lines;
    int32_t m_nBytes = 0;
};
