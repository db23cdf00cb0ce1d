#include "foundation/net/QelThread.h"

#include <chrono>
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
    if (!IsStarted())
        return;
    if (!WaitFinished(g_DestroyWaitMs.load())) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "CQelThread: thread %d still running %d ms after it was told to stop; waiting on\n",
                      int(ThreadId()), int(g_DestroyWaitMs.load()));
        g_LogHook.load()(line);
        WaitFinished(-1);
    }
}

bool CQelThread::Start() {
    std::lock_guard<std::mutex> hold(m_Mutex);
    if (m_Started)
        return false;
    if (pthread_create(&m_Handle, nullptr, &CQelThread::Entry, this) != 0)
        return false;
    m_Started = true;
    return true;
}

bool CQelThread::IsStarted() const {
    std::lock_guard<std::mutex> hold(m_Mutex);
    return m_Started;
}

int32_t CQelThread::ThreadId() const {
    int32_t id = m_ThreadId.load(std::memory_order_acquire);
    if (id != -1)
        return id;
    std::unique_lock<std::mutex> hold(m_Mutex);
    if (!m_Started)
        return -1;
    m_Changed.wait(hold, [this] { return m_ThreadId.load(std::memory_order_acquire) != -1; });
    return m_ThreadId.load(std::memory_order_acquire);
}

void* CQelThread::Entry(void* self) {
    auto* thread = static_cast<CQelThread*>(self);
    {
        std::lock_guard<std::mutex> hold(thread->m_Mutex);
        thread->m_ThreadId.store(int32_t(PlatformCurrentThreadId()), std::memory_order_release);
    }
    thread->m_Changed.notify_all();
    int32_t code = -1;
    try {
        code = thread->Run();
    } catch (...) {
        // Any exception, eExitThread included, ends only this thread.
        code = -1;
    }
    thread->m_ExitCode.store(code);
    {
        // told under the lock: a waiter may destroy the object as soon as it
        // sees the thread finished
        std::lock_guard<std::mutex> hold(thread->m_Mutex);
        thread->m_Finished = true;
        thread->m_Changed.notify_all();
    }
    return nullptr;
}

bool CQelThread::Stop(int32_t timeoutMs) {
    m_StopEvent.Set();
    if (!IsStarted())
        return false;
    return WaitFinished(timeoutMs);
}

bool CQelThread::WaitFinished(int32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(m_Mutex);
    if (!m_Started)
        return true;
    auto finished = [this] { return m_Finished; };
    if (timeoutMs < 0)
        m_Changed.wait(hold, finished);
    else if (!m_Changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), finished))
        return false;
    if (!m_Joined) {
        pthread_join(m_Handle, nullptr);
        m_Joined = true;
    }
    return true;
}

int CQelThread::StopAndWait() {
    m_StopEvent.Set();
    WaitFinished(-1);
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
