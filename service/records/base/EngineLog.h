#pragma once
// The engine's log lines: a line of kind 1 to 7 is written under that kind's
// colour (1 errors and drops, 2 successes, 3 address resolution, 5 details);
// kind 0 keeps the colour in force. Lines go to the library's log sink,
// which the service (or a test host) installs.
//
// ZeLog(kind, format, args...) is a macro, so that a line the level does not
// write costs two loads: neither its arguments (connection texts, rule texts)
// are evaluated nor the line formatted, except for the common log list (the
// GUI's log page), which takes such lines within its budget of lines a
// second (QelLogListTake). Errors and refusals (1) are written
// from the errors level up, successes (2) from the decisions level (the
// default) up; address resolution (3), details (5) and the lines that keep
// the colour (0) only at the details level. Below the details level each
// call site writes at most a burst of 100 lines and then 20 a second (the
// packet paths count what they drop themselves), so that a sender cannot
// make the engine write without limit; the next line a site writes tells
// how many of its lines were held back. At the details level, which an
// administrator asks for, every line is written, bounded only by the log
// writer's queue, which a packet thread holding the global lock reaches only
// after it lets the lock go (see QelWriteStderrLine).
//
// A packet thread that decides on a connection under the global lock keeps
// a small record of the decision's line instead of its text
// (ZeLogDecision, PacketLog.h), and the line is formatted and written once
// the thread lets the lock go (CZePacketLock). While a thread keeps such
// records, its other lines are formatted at once but kept behind them, so
// that its lines keep their order.

#include <memory>
#include <vector>

#include "foundation/core/QelLogRateLimit.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Lock.h"
#include "platform/Clock.h"

constexpr EQelLogLevel ZeLogLevelOf(unsigned kind) {
    return kind == 1 ? EQelLogLevel::eErrors : kind == 2 ? EQelLogLevel::eDecisions : EQelLogLevel::eDetails;
}

inline bool ZeLogOn(unsigned kind) {
    return QelLogOn(ZeLogLevelOf(kind));
}

// Whether the call site (its format text) may write a line now; a line that
// may tells how many were held back before it.
inline bool ZeLogAllowed(unsigned kind, const char* site) {
    if (QelLogOn(EQelLogLevel::eDetails))
        return true;
    uint64_t held = 0;
    if (!QelLogRateLimit().Allow(reinterpret_cast<uintptr_t>(site), PlatformTickCount(), &held))
        return false;
    if (held)
        QelLogKindPrintf(kind, "(%D lines like the next were not written: too many at once)\n",
                         int64_t(held));
    return true;
}

// --- lines kept until the global lock is let go

// A line's text made when it is written (a decision's, PacketLog.h).
class IZeKeptText {
public:
    virtual ~IZeKeptText() = default;
    virtual CQelString Text() const = 0;
};
// A kept line: formatted already, or its text made when it is written.
struct CZeKeptLine {
    unsigned m_Kind = 0;
    CQelString m_Line;
    std::unique_ptr<IZeKeptText> m_pText;
};
// At most this many lines wait for one release; a holder that logs more
// writes them all at once, under the lock, as a thread that keeps none.
inline constexpr size_t kZeMaxKeptLines = 256;
inline thread_local std::vector<CZeKeptLine> t_ZeKeptLines;
// Whether the calling thread keeps lines until it lets the global lock go.
inline thread_local bool t_bZeKeepsLines = false;

inline void ZeWriteKeptLine(const CZeKeptLine& k) {
    try {
        QelLogKindLine(k.m_Kind, k.m_pText ? k.m_pText->Text() : k.m_Line);
    } catch (...) {
    }
}
// Writes the kept lines, in their order: only once the caller has let the
// global lock go, unless evenUnderTheLock.
inline void ZeWriteKeptLines(bool evenUnderTheLock) {
    if (t_ZeKeptLines.empty() || (!evenUnderTheLock && g_QelGlobalLock->HeldByCaller()))
        return;
    std::vector<CZeKeptLine> due;
    due.swap(t_ZeKeptLines);
    t_bZeKeepsLines = false;
    for (const CZeKeptLine& k : due)
        ZeWriteKeptLine(k);
}
// Keeps the line behind the thread's kept lines while it holds the global
// lock; writes them all, and it, at once when it does not, or when too many
// wait.
inline void ZeKeepLine(CZeKeptLine line) {
    if (g_QelGlobalLock->HeldByCaller() && t_ZeKeptLines.size() < kZeMaxKeptLines) {
        t_ZeKeptLines.push_back(std::move(line));
        t_bZeKeepsLines = true;
        return;
    }
    ZeWriteKeptLines(true);
    ZeWriteKeptLine(line);
}

template <typename... A>
void ZeLogLine(unsigned kind, CQelFormatString<std::type_identity_t<A>...> format, const A&... args) {
    if (!ZeLogAllowed(kind, format.Text()))
        return;
    if (!t_bZeKeepsLines)
        return QelLogKindPrintf<A...>(kind, format, args...);
    try {
        CQelString line;
        QelVFormat(line, -1, "unknown", format.Text(), QelFormatArgList(args...));
        ZeKeepLine(CZeKeptLine{kind, std::move(line), nullptr});
    } catch (...) {
    }
}

#define ZeLog(kind, ...)                                                                                     \
    do {                                                                                                     \
        if (ZeLogOn(kind))                                                                                   \
            ZeLogLine(kind, __VA_ARGS__);                                                                    \
        else if (QelLogListTake())                                                                           \
            QelLogKindListPrintf(kind, __VA_ARGS__);                                                         \
    } while (0)

// A line of a kind's colour that only the details level writes: the second
// line of a decision already logged.
#define ZeLogDetail(kind, ...)                                                                               \
    do {                                                                                                     \
        if (QelLogOn(EQelLogLevel::eDetails))                                                                \
            ZeLogLine(kind, __VA_ARGS__);                                                                    \
        else if (QelLogListTake())                                                                           \
            QelLogKindListPrintf(kind, __VA_ARGS__);                                                         \
    } while (0)
