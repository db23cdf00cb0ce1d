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
#include <string_view>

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
// program that logs there. A thread that holds the global named lock writes
// its lines once it lets the lock go, in their order; written under the
// lock, the system call would lengthen every other thread's wait for it.
void QelWriteStderrLine(std::string_view text);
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
