#pragma once
// Logging helpers: the colour pair that the next lines of the common log
// carry, and the printf of one line into a log list.
//
// A colour scope takes the global named lock, sets the pair and, when left,
// restores the previous pair and releases the lock, so a line written
// inside a scope always carries that scope's colours. Scopes nest on one
// thread. Every scope must be left on every path: CQelLogColorScope does it.
//
// The log list itself (CProtocolListData) belongs to the service. The
// library hands every formatted line to the log sink that the service
// installs with QelSetLogSink; without a sink a line is dropped (-1).

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/core/QelFormat.h"
#include "foundation/core/QelString.h"

class CProtocolListData;

// Background and text colour, each 0x00BBGGRR or -1 for the default.
struct LogColorPair {
    int32_t m_Back = -1;
    int32_t m_Text = -1;
    bool operator==(const LogColorPair&) const = default;
};

// The background of a message kind 1 to 7 (1, light red, marks errors); -1
// for any other kind.
int32_t QelLogKindColor(unsigned kind);

// Takes the global named lock (without limit), saves the current pair in
// saved and sets the kind's background with the default text colour.
LogColorPair SetLogColor(LogColorPair& saved, unsigned kind);
LogColorPair SetLogColorRgb(LogColorPair& saved, int32_t back, int32_t text);
// Puts the saved pair back and releases the global named lock.
void RestoreLogColor(const LogColorPair& saved);
// The current pair, which the log list stores with every row it adds.
LogColorPair GetLogColor();

// A colour scope that is left also when an exception passes.
class CQelLogColorScope {
public:
    explicit CQelLogColorScope(unsigned kind) { SetLogColor(m_Saved, kind); }
    CQelLogColorScope(int32_t back, int32_t text) { SetLogColorRgb(m_Saved, back, text); }
    ~CQelLogColorScope() { RestoreLogColor(m_Saved); }
    CQelLogColorScope(const CQelLogColorScope&) = delete;
    CQelLogColorScope& operator=(const CQelLogColorScope&) = delete;

private:
    LogColorPair m_Saved;
};

// Adds one formatted line to the log list: the result of the list's add, or
// -1 when the line was dropped.
using QelLogSink = int32_t (*)(CProtocolListData* list, const CQelString& line);
void QelSetLogSink(QelLogSink sink);
// Writes a line to the standard error stream, with a line feed at its end
// when it has none, whole among the lines of other threads: the sink of a
// program that logs there. The line goes to one writer thread through a
// bounded queue (CQelLogQueue), so that no caller waits for the write (a
// journal that is behind stops nothing); a line that finds the queue full
// is dropped and counted. A thread that holds the global named lock hands
// its lines on once it lets the lock go, in their order, so that no system
// call is made under the lock.
void QelWriteStderrLine(std::string_view text);
// Waits until the lines written so far are on standard error, at most
// timeoutMs (-1 without limit); false on the timeout. Runs at exit too.
bool QelFlushStderrLog(int32_t timeoutMs = -1);
// The same for a thread that faulted (the process ends after it): the lines
// its writer still gathers reach standard error unless the faulting thread
// holds the queue's lock (then nothing is waited for).
bool QelFlushStderrLogAtFault(int32_t timeoutMs);
// Lines standard error lost because its writer was behind.
uint64_t QelStderrLinesDropped();
int32_t QelLogLine(CProtocolListData* list, const CQelString& line);

// Formats the arguments by the format (the formatter's conversions, checked
// against the argument types) and adds the line to the list; -1 when it was
// not added.
template <typename... A>
int32_t LogPrintf(CProtocolListData* list, CQelFormatString<std::type_identity_t<A>...> format,
                  const A&... args) {
    try {
        CQelString line;
        QelVFormat(line, -1, "unknown", format.Text(), QelFormatArgList(args...));
        return QelLogLine(list, line);
    } catch (...) {
        return -1;
    }
}

// --- levels: how much of the log reaches standard error (the journal)

// Errors and refusals only; the decisions an administrator reads (the
// connections allowed and refused, errors, the service's own events: the
// default of the service); or every detail of the packet paths and filters
// as well. Lists the GUI reads get their rows at every level: the level
// governs the lines for the sink, and the common log list takes the lines
// below it through its own sink (below).
enum class EQelLogLevel : int32_t { eErrors = 1, eDecisions = 2, eDetails = 3 };

extern std::atomic<int32_t> g_QelLogLevel; // details unless a program sets it
inline bool QelLogOn(EQelLogLevel level) {
    return int32_t(level) <= g_QelLogLevel.load(std::memory_order_relaxed);
}
void QelSetLogLevel(EQelLogLevel level);
EQelLogLevel QelGetLogLevel();
// "errors", "decisions" or "details" (any case), or the number 1 to 3.
bool QelParseLogLevel(std::string_view text, EQelLogLevel* level);
const char* QelLogLevelName(EQelLogLevel level);

// --- lines below the level, for the common log list
// The level keeps lines from standard error only: the common log list (the
// GUI's log page) shows every line of the service at every level. A line
// the level does not write goes to the list sink alone, at most
// kQelLogListOnlyPerSecond such lines a second over the process (the rest
// are not formatted), so that a busy packet path costs the list little.
// A program without a list sink formats none of them.
inline constexpr uint32_t kQelLogListOnlyPerSecond = 100;
void QelSetLogListSink(QelLogSink sink);
extern std::atomic<QelLogSink> g_QelLogListSink;
bool QelLogListBudget();
// Whether a line below the level is to be formatted for the list now.
inline bool QelLogListTake() {
    return g_QelLogListSink.load(std::memory_order_relaxed) != nullptr && QelLogListBudget();
}
int32_t QelLogListLine(CProtocolListData* list, const CQelString& line);
template <typename... A>
int32_t LogListPrintf(CProtocolListData* list, CQelFormatString<std::type_identity_t<A>...> format,
                      const A&... args) {
    try {
        CQelString line;
        QelVFormat(line, -1, "unknown", format.Text(), QelFormatArgList(args...));
        return QelLogListLine(list, line);
    } catch (...) {
        return -1;
    }
}

// LogPrintf of a detail line: below the details level the line reaches the
// common log list only (within its budget); otherwise neither are the
// arguments evaluated nor the line formatted.
#define LogDetailPrintf(...)                                                                                 \
    (QelLogOn(EQelLogLevel::eDetails) ? LogPrintf(__VA_ARGS__)                                               \
     : QelLogListTake()               ? LogListPrintf(__VA_ARGS__)                                           \
                                      : int32_t(-1))

// --- lines of a kind, formatted outside the colour scope

// Hands a formatted line of a kind to the sink: kind 1 to 7 under that
// kind's colour, 0 under the colour in force.
void QelLogKindLine(unsigned kind, const CQelString& line);
// The same for a line below the level: to the list sink only.
void QelLogKindListLine(unsigned kind, const CQelString& line);
template <typename... A>
void QelLogKindListPrintf(unsigned kind, CQelFormatString<std::type_identity_t<A>...> format,
                          const A&... args) {
    try {
        CQelString line;
        QelVFormat(line, -1, "unknown", format.Text(), QelFormatArgList(args...));
        QelLogKindListLine(kind, line);
    } catch (...) {
    }
}
// Formats a line of a kind (see QelLogKindLine) and hands it to the sink.
// The line is formatted outside the colour scope, so a thread that does not
// hold the global named lock formats without it; a holder's line reaches
// standard error only once it lets go (QelWriteStderrLine).
template <typename... A>
void QelLogKindPrintf(unsigned kind, CQelFormatString<std::type_identity_t<A>...> format, const A&... args) {
    try {
        CQelString line;
        QelVFormat(line, -1, "unknown", format.Text(), QelFormatArgList(args...));
        QelLogKindLine(kind, line);
    } catch (...) {
    }
}
