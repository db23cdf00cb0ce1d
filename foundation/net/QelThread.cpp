#include "foundation/net/QelThread.h"

#include <cstdio>

#include "platform/ThreadId.h"
#include "platform/WaitResult.h"

namespace {

std::atomic<int32_t> g_DestroyWaitMs{CQelThread::kDestroyWaitMs};

void LogToStderr(const char* line) {
    std::fputs(line, stderr);
}

std::atomic<CQelThread::LogHook> g_LogHook{&LogToStderr};

} // namespace

CQelThread::CQelThread() = default;

CQelThread::~CQelThread() {
    m_StopEvent.Set();
    if (!m_Thread.IsStarted())
        return;
    if (!m_Thread.WaitFinished(g_DestroyWaitMs.load())) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "CQelThread: thread %d still running %d ms after it was told to stop; waiting on\n",
                      int(ThreadId()), int(g_DestroyWaitMs.load()));
        g_LogHook.load()(line);
        m_Thread.WaitFinished(-1);
    }
}

bool CQelThread::Start() {
    if (!m_Thread.Start(&CQelThread::Entry, this))
        return false;
    m_ThreadId.store(int32_t(m_Thread.Id()), std::memory_order_relaxed);
    return true;
}

void CQelThread::Entry(void* self) {
    auto* thread = static_cast<CQelThread*>(self);
    thread->m_ThreadId.store(int32_t(PlatformCurrentThreadId()), std::memory_order_relaxed);
    int32_t code = -1;
    try {
        code = thread->Run();
    } catch (...) {
        // Any exception, eExitThread included, ends only this thread.
        code = -1;
    }
    thread->m_ExitCode.store(code);
}

bool CQelThread::Stop(int32_t timeoutMs) {
    m_StopEvent.Set();
    if (!m_Thread.IsStarted())
        return false;
    return m_Thread.WaitFinished(timeoutMs);
}

bool CQelThread::WaitFinished(int32_t timeoutMs) {
    return m_Thread.WaitFinished(timeoutMs);
}

int CQelThread::StopAndWait() {
    m_StopEvent.Set();
    m_Thread.WaitFinished(-1);
    return 0;
}

int32_t CQelThread::Sleep(int32_t timeoutMs) {
    int32_t result = m_StopEvent.Wait(timeoutMs);
    if (result != kPlatformWaitTimeout)
        throw eExitThread();
    return result;
}

void CQelThread::SetDestroyWaitMs(int32_t ms) {
    g_DestroyWaitMs.store(ms);
}

void CQelThread::SetLogHook(LogHook hook) {
    g_LogHook.store(hook ? hook : &LogToStderr);
}

void QelSetThreadName(int32_t threadId, const char* name) {
    PlatformSetThreadName(threadId == -1 ? 0 : uint32_t(threadId), name);
}
