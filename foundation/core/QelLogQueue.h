#pragma once
// CQelLogQueue: log lines handed to one writer thread through a bounded
// queue, so that a thread that logs never waits for the write (a journal
// that is behind, a full pipe on standard error). A line that finds the
// queue full is dropped and counted; the writer reports the count in a line
// of its own once it catches up. Lines are written in the order they were
// pushed. After each write the writer gathers the lines of the next few
// milliseconds into one batch: while it gathers, a push wakes nobody (no
// system call, no context switch for the writer), unless the queue is half
// full; a flush or the end cuts the gathering short.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class CQelLogQueue {
public:
    // Writes one batch of whole lines; it may block (the writer thread waits
    // for it, nobody else does).
    using Writer = std::function<void(std::string_view)>;

    // At most maxLines entries and maxBytes bytes wait at any time; the
    // writer gathers for gatherMs after each write.
    CQelLogQueue(Writer writer, size_t maxLines, size_t maxBytes, int32_t gatherMs = kGatherMs);
    // Writes what waits, then ends the writer thread.
    ~CQelLogQueue();
    CQelLogQueue(const CQelLogQueue&) = delete;
    CQelLogQueue& operator=(const CQelLogQueue&) = delete;

    // How long the writer gathers lines after a write.
    static constexpr int32_t kGatherMs = 5;

    // Queues text (one or more lines, each with its line feed); false when
    // it was dropped (the queue full, or the queue stopped). With wake false
    // an idle writer is not woken, so the call makes no system call; a later
    // Wake (or push) has it written.
    bool Push(std::string text, bool wake = true);
    void Wake();
    // Waits until everything pushed before the call has been written, at
    // most timeoutMs (-1: without limit); false on the timeout.
    bool Flush(int32_t timeoutMs = -1);
    // The same, for a thread that faulted and may hold the queue's lock
    // itself: false at once when the lock is taken.
    bool FlushUnlessLocked(int32_t timeoutMs);
    // Lines dropped because the queue was full, since the start.
    uint64_t Dropped() const;

    // The writer thread's own lines: the report of dropped lines.
    static std::string DroppedLine(uint64_t lines);

private:
    void Run();
    bool FlushHeld(std::unique_lock<std::mutex>& hold, int32_t timeoutMs);
    // Under m_Lock: half the lines or half the bytes wait.
    bool Crowded() const { return m_Lines.size() * 2 >= m_MaxLines || m_Bytes * 2 >= m_MaxBytes; }

    Writer m_Writer;
    const size_t m_MaxLines, m_MaxBytes;
    const int32_t m_GatherMs;
    mutable std::mutex m_Lock;
    std::condition_variable m_Wake, m_Written;
    std::deque<std::string> m_Lines;
    size_t m_Bytes = 0;
    uint64_t m_Pushed = 0, m_Done = 0; // entries queued and entries written
    uint64_t m_Dropped = 0, m_Reported = 0;
    uint64_t m_FlushTarget = 0; // the entries a flush waits for
    bool m_bStop = false;
    bool m_bWriterIdle = false; // waiting for a line, not gathering
    std::thread m_Thread;
};
