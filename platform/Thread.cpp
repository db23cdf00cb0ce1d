#include "platform/Thread.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

CPlatformThread::~CPlatformThread() {
    WaitFinished(-1);
}

bool CPlatformThread::Start(void (*body)(void*), void* arg) {
    std::unique_lock<std::mutex> hold(m_Mutex);
    if (m_Started)
        return false;
    m_Body = body;
    m_Arg = arg;
    m_Finished = false;
    if (pthread_create(&m_Thread, nullptr, &CPlatformThread::Entry, this) != 0)
        return false;
    m_Started = true;
    // The id is known once the thread runs; Start answers after that.
    m_Ended.wait(hold, [this] { return m_Id != 0; });
    return true;
}

void* CPlatformThread::Entry(void* self) {
    auto* thread = static_cast<CPlatformThread*>(self);
    {
        std::lock_guard<std::mutex> hold(thread->m_Mutex);
        thread->m_Id.store(PlatformCurrentThreadId(), std::memory_order_relaxed);
    }
    thread->m_Ended.notify_all();
    thread->m_Body(thread->m_Arg);
    {
        std::lock_guard<std::mutex> hold(thread->m_Mutex);
        thread->m_Finished = true;
        // Notify under the lock: a waiter may destroy the object as soon as
        // it sees the thread finished.
        thread->m_Ended.notify_all();
    }
    return nullptr;
}

void CPlatformThread::Reap() {
    if (m_Started && m_Finished && !m_Joined) {
        pthread_join(m_Thread, nullptr);
        m_Joined = true;
    }
}

bool CPlatformThread::WaitFinished(int32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(m_Mutex);
    if (!m_Started)
        return true;
    auto finished = [this] { return m_Finished; };
    if (timeoutMs < 0)
        m_Ended.wait(hold, finished);
    else if (!m_Ended.wait_for(hold, std::chrono::milliseconds(timeoutMs), finished))
        return false;
    Reap();
    return true;
}

bool PlatformSetThreadName(uint32_t threadId, const char* name) {
    char shortName[16] = {};
    std::strncpy(shortName, name ? name : "", sizeof shortName - 1);
    if (threadId == 0 || threadId == PlatformCurrentThreadId())
        return pthread_setname_np(pthread_self(), shortName) == 0;
    std::ofstream comm("/proc/self/task/" + std::to_string(threadId) + "/comm");
    comm << shortName;
    return bool(comm.flush());
}

std::string PlatformGetThreadName(uint32_t threadId) {
    if (threadId == 0)
        threadId = PlatformCurrentThreadId();
    std::ifstream comm("/proc/self/task/" + std::to_string(threadId) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}
