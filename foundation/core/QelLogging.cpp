#include "foundation/core/QelLogging.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/core/QelWin32Lock.h"

namespace {

std::atomic<int32_t> g_LogBack{-1};
std::atomic<int32_t> g_LogText{-1};
std::atomic<QelLogSink> g_LogSink{nullptr};

constexpr int32_t kKindColors[] = {0xAAAAFF, 0xAAFFAA, 0xFFAAAA, 0x64FFFF, 0x00AAFF, 0xAAFF00, 0xFFAA00};

} // namespace

int32_t QelLogKindColor(unsigned kind) {
    return kind >= 1 && kind <= 7 ? kKindColors[kind - 1] : -1;
}

LogColorPair GetLogColor() {
    return LogColorPair{g_LogBack.load(), g_LogText.load()};
}

LogColorPair SetLogColorRgb(LogColorPair& saved, int32_t back, int32_t text) {
    QelNamedLock(g_QelGlobalLock, -1);
    saved = GetLogColor();
    g_LogBack = back;
    g_LogText = text;
    return saved;
}

LogColorPair SetLogColor(LogColorPair& saved, unsigned kind) {
    return SetLogColorRgb(saved, QelLogKindColor(kind), -1);
}

void RestoreLogColor(const LogColorPair& saved) {
    g_LogBack = saved.m_Back;
    g_LogText = saved.m_Text;
    QelNamedUnLock(g_QelGlobalLock);
}

void QelSetLogSink(QelLogSink sink) {
    g_LogSink = sink;
}

namespace {

std::mutex g_StderrLock;
thread_local std::string t_HeldLines; // written when the global lock is let go

void WriteStderr(std::string_view a, std::string_view b) {
    std::lock_guard<std::mutex> hold(g_StderrLock);
    for (std::string_view part : {a, b})
        if (!part.empty())
            std::fwrite(part.data(), 1, part.size(), stderr);
    std::fflush(stderr);
}

void WriteHeldLines(void*) {
    std::string lines;
    lines.swap(t_HeldLines);
    WriteStderr(lines, {});
}

} // namespace

void QelWriteStderrLine(std::string_view text) {
    std::string_view end = !text.empty() && text.back() == '\n' ? "" : "\n";
    if (!g_QelGlobalLock->HeldByCaller())
        return WriteStderr(text, end);
    if (t_HeldLines.empty())
        QelAfterGlobalUnlock(WriteHeldLines, nullptr);
    t_HeldLines.append(text).append(end);
}

int32_t QelLogLine(CProtocolListData* list, const CQelString& line) {
    QelLogSink sink = g_LogSink.load();
    return sink ? sink(list, line) : -1;
}
