#pragma once
// CQelLogQueue: log lines handed to one writer thread through a bounded
// queue, so that a thread that logs never waits for the write (a journal
// that is behind, a full pipe on standard error). A line that finds the
// queue full is dropped and counted; the writer reports the count in a line
// of its own once it catches up. Lines are written in the order they were
// pushed.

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

    // At most maxLines entries and maxBytes bytes wait at any time.
    CQelLogQueue(Writer writer, size_t maxLines, size_t maxBytes);
    // Writes what waits, then ends the writer thread.
    ~CQelLogQueue();
    CQelLogQueue(const CQelLogQueue&) = delete;
    CQelLogQueue& operator=(const CQelLogQueue&) = delete;

    // Queues text (one or more lines, each with its line feed); false when
    // it was dropped (the queue full, or the queue stopped). With wake false
    // the writer is not woken, so the call makes no system call; a later
    // Wake (or push) has it written.
    bool Push(std::string text, bool wake = true);
    void Wake();
    // Waits until everything pushed before the call has been written, at
    // most timeoutMs (-1: without limit); false on the timeout.
    bool Flush(int32_t timeoutMs = -1);
    // Lines dropped because the queue was full, since the start.
    uint64_t Dropped() const;

    // The writer thread's own lines: the report of dropped lines.
    static std::string DroppedLine(uint64_t lines);

private:
    void Run();

    Writer m_Writer;
    const size_t m_MaxLines, m_MaxBytes;
    mutable std::mutex m_Lock;
    std::condition_variable m_Wake, m_Written;
    std::deque<std::string> m_Lines;
    size_t m_Bytes = 0;
    uint64_t m_Pushed = 0, m_Done = 0; // entries queued and entries written
    uint64_t m_Dropped = 0, m_Reported = 0;
    bool m_bStop = false;
    std::thread m_Thread;
};
