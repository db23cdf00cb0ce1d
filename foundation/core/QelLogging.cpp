#include "foundation/core/QelLogging.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/core/QelLogQueue.h"
#include "foundation/core/QelWin32Lock.h"
#include "platform/Clock.h"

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

// Standard error is written by one thread of its own; the queue holds at
// most 8192 entries and 4 MiB, some seconds of the busiest log.
constexpr size_t kQueueLines = 8192, kQueueBytes = 4u << 20;
// A holder of the global lock keeps at most this much until it lets go.
constexpr size_t kHeldBytes = 1u << 20;

// Standard error is unbuffered: one write per batch.
void WriteStderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::atomic<CQelLogQueue*> g_pStderrQueue{nullptr};

void FlushAtExit() {
    QelFlushStderrLog(2000);
}

CQelLogQueue& StderrQueue() {
    // Never destroyed: lines of the last static destructors still find it.
    static CQelLogQueue* queue = [] {
        auto* q = new CQelLogQueue(WriteStderr, kQueueLines, kQueueBytes);
        g_pStderrQueue = q;
        std::atexit(FlushAtExit);
        return q;
    }();
    return *queue;
}

thread_local std::string t_HeldLines; // handed on when the global lock is let go
thread_local uint64_t t_HeldDropped = 0;

void PushHeldLines(void*) {
    std::string lines;
    lines.swap(t_HeldLines);
    if (t_HeldDropped) {
        lines += CQelLogQueue::DroppedLine(t_HeldDropped);
        t_HeldDropped = 0;
    }
    StderrQueue().Push(std::move(lines));
}

} // namespace

void QelWriteStderrLine(std::string_view text) {
    std::string_view end = !text.empty() && text.back() == '\n' ? "" : "\n";
    if (!g_QelGlobalLock->HeldByCaller()) {
        std::string line;
        line.reserve(text.size() + end.size());
        line.append(text).append(end);
        StderrQueue().Push(std::move(line));
        return;
    }
    if (t_HeldLines.empty() && !t_HeldDropped)
        QelAfterGlobalUnlock(PushHeldLines, nullptr);
    if (t_HeldLines.size() + text.size() + 1 > kHeldBytes) {
        ++t_HeldDropped;
        return;
    }
    t_HeldLines.append(text).append(end);
}

bool QelFlushStderrLog(int32_t timeoutMs) {
    CQelLogQueue* queue = g_pStderrQueue.load();
    return !queue || queue->Flush(timeoutMs);
}

bool QelFlushStderrLogAtFault(int32_t timeoutMs) {
    CQelLogQueue* queue = g_pStderrQueue.load();
    return !queue || queue->FlushUnlessLocked(timeoutMs);
}

uint64_t QelStderrLinesDropped() {
    CQelLogQueue* queue = g_pStderrQueue.load();
    return queue ? queue->Dropped() : 0;
}

std::atomic<QelLogSink> g_QelLogListSink{nullptr};

namespace {
// The list-only lines of the current second: the second's number in the
// high half, the lines taken in the low half.
std::atomic<uint64_t> g_ListWindow{0};
} // namespace

void QelSetLogListSink(QelLogSink sink) {
    g_QelLogListSink = sink;
}

bool QelLogListBudget() {
    const uint64_t second = PlatformTickCount() / 1000;
    uint64_t window = g_ListWindow.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t next = (window >> 32) == second ? window + 1 : (second << 32) | 1;
        if ((next & 0xFFFFFFFFu) > kQelLogListOnlyPerSecond)
            return false;
        if (g_ListWindow.compare_exchange_weak(window, next, std::memory_order_relaxed))
            return true;
    }
}

int32_t QelLogListLine(CProtocolListData* list, const CQelString& line) {
    QelLogSink sink = g_QelLogListSink.load();
    return sink ? sink(list, line) : -1;
}

void QelLogKindListLine(unsigned kind, const CQelString& line) {
    if (kind == 0) {
        QelLogListLine(nullptr, line);
        return;
    }
    CQelLogColorScope scope(kind);
    QelLogListLine(nullptr, line);
}

void QelLogKindLine(unsigned kind, const CQelString& line) {
    if (kind == 0) {
        QelLogLine(nullptr, line);
        return;
    }
    CQelLogColorScope scope(kind);
    QelLogLine(nullptr, line);
}

std::atomic<int32_t> g_QelLogLevel{int32_t(EQelLogLevel::eDetails)};

void QelSetLogLevel(EQelLogLevel level) {
    g_QelLogLevel = int32_t(level);
}

EQelLogLevel QelGetLogLevel() {
    return EQelLogLevel(g_QelLogLevel.load());
}

namespace {
const char* const kLevelNames[] = {"errors", "decisions", "details"};
}

bool QelParseLogLevel(std::string_view text, EQelLogLevel* level) {
    for (int32_t i = 0; i < 3; ++i) {
        std::string_view name = kLevelNames[i];
        bool same = text.size() == name.size();
        for (size_t j = 0; same && j < name.size(); ++j)
            same = std::tolower(static_cast<unsigned char>(text[j])) == name[j];
        if (same || text == std::to_string(i + 1)) {
            *level = EQelLogLevel(i + 1);
            return true;
        }
    }
    return false;
}

const char* QelLogLevelName(EQelLogLevel level) {
    int32_t i = int32_t(level);
    return i >= 1 && i <= 3 ? kLevelNames[i - 1] : "details";
}

int32_t QelLogLine(CProtocolListData* list, const CQelString& line) {
    QelLogSink sink = g_LogSink.load();
    return sink ? sink(list, line) : -1;
}
