#include "foundation/core/QelLogQueue.h"

#include <algorithm>
#include <chrono>

#include "platform/StopSignal.h"

namespace {

uint64_t LinesIn(std::string_view text) {
    uint64_t n = uint64_t(std::count(text.begin(), text.end(), '\n'));
    return n ? n : 1;
}

} // namespace

CQelLogQueue::CQelLogQueue(Writer writer, size_t maxLines, size_t maxBytes, int32_t gatherMs)
    : m_Writer(std::move(writer)), m_MaxLines(maxLines), m_MaxBytes(maxBytes), m_GatherMs(gatherMs) {
    m_Thread = std::thread([this] { Run(); });
}

CQelLogQueue::~CQelLogQueue() {
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_bStop = true;
    }
    m_Wake.notify_one();
    m_Thread.join();
}

std::string CQelLogQueue::DroppedLine(uint64_t lines) {
    return "Log: " + std::to_string(lines) + " lines were not written (the log writer was behind)\n";
}

bool CQelLogQueue::Push(std::string text, bool wake) {
    if (text.empty())
        return true;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (m_bStop || m_Lines.size() >= m_MaxLines || m_Bytes + text.size() > m_MaxBytes) {
            m_Dropped += LinesIn(text);
            return false;
        }
        m_Bytes += text.size();
        m_Lines.push_back(std::move(text));
        ++m_Pushed;
        // a gathering writer takes the line with the others
        wake = wake && (m_bWriterIdle || Crowded());
    }
    if (wake)
        m_Wake.notify_one();
    return true;
}

void CQelLogQueue::Wake() {
    m_Wake.notify_one();
}

bool CQelLogQueue::Flush(int32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(m_Lock);
    return FlushHeld(hold, timeoutMs);
}

bool CQelLogQueue::FlushUnlessLocked(int32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(m_Lock, std::try_to_lock);
    return hold.owns_lock() && FlushHeld(hold, timeoutMs);
}

bool CQelLogQueue::FlushHeld(std::unique_lock<std::mutex>& hold, int32_t timeoutMs) {
    uint64_t target = m_Pushed;
    auto done = [&] { return m_Done >= target; };
    m_FlushTarget = std::max(m_FlushTarget, target);
    m_Wake.notify_one();
    if (timeoutMs < 0) {
        m_Written.wait(hold, done);
        return true;
    }
    return m_Written.wait_for(hold, std::chrono::milliseconds(timeoutMs), done);
}

uint64_t CQelLogQueue::Dropped() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Dropped;
}

void CQelLogQueue::Run() {
    // The writer may start before the main thread blocks the stop signals:
    // none of them may land here.
    PlatformBlockSignalsOfThisThread();
    std::unique_lock<std::mutex> hold(m_Lock);
    for (;;) {
        m_bWriterIdle = true;
        m_Wake.wait(hold, [&] { return m_bStop || !m_Lines.empty() || m_Dropped != m_Reported; });
        m_bWriterIdle = false;
        if (m_Lines.empty() && m_Dropped == m_Reported)
            return; // stopped, and everything written
        // One batch: the waiting lines in their order and, once none waits,
        // the count of the lines lost since the last report.
        std::string batch;
        uint64_t taken = 0;
        while (!m_Lines.empty() && batch.size() < 65536) {
            batch += m_Lines.front();
            m_Bytes -= m_Lines.front().size();
            m_Lines.pop_front();
            ++taken;
        }
        uint64_t lost = 0;
        if (m_Lines.empty()) {
            lost = m_Dropped - m_Reported;
            m_Reported = m_Dropped;
        }
        hold.unlock();
        if (lost)
            batch += DroppedLine(lost);
        m_Writer(batch);
        hold.lock();
        m_Done += taken;
        m_Written.notify_all();
        if (m_Lines.empty())
            m_Wake.wait_for(hold, std::chrono::milliseconds(m_GatherMs),
                            [&] { return m_bStop || m_FlushTarget > m_Done || Crowded(); });
    }
}
