#pragma once
// Stands for Windows threads: CreateThread, waiting on a thread handle with a
// time-out, the thread id, and the debugger's thread names (here the kernel's
// thread name, pthread_setname_np, at most 15 bytes). A thread is started
// once; its end can be awaited any number of times, from any thread, with a
// time-out. The object must outlive the thread: the destructor waits for a
// thread still running.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>

#include "platform/ThreadId.h"

class CPlatformThread {
public:
    CPlatformThread() = default;
    ~CPlatformThread();
    CPlatformThread(const CPlatformThread&) = delete;
    CPlatformThread& operator=(const CPlatformThread&) = delete;

    // Runs body(arg) on a new thread with the default stack size; false when
    // no thread could be made or one was already started.
    bool Start(void (*body)(void*), void* arg);
    bool IsStarted() const { return m_Started; }
    // True when the thread has ended (or none was started) within the time;
    // -1 waits without limit.
    bool WaitFinished(int32_t timeoutMs);
    // The kernel's id of the thread, 0 before Start.
    uint32_t Id() const { return m_Id.load(std::memory_order_relaxed); }

private:
    static void* Entry(void* self);
    void Reap(); // joins the ended thread once, under m_Mutex

    pthread_t m_Thread{};
    bool m_Started = false;
    bool m_Joined = false;
    bool m_Finished = false;
    std::atomic<uint32_t> m_Id{0};
    void (*m_Body)(void*) = nullptr;
    void* m_Arg = nullptr;
    std::mutex m_Mutex;
    std::condition_variable m_Ended;
};

// Names the thread (id 0: the calling thread); false when the system refuses.
bool PlatformSetThreadName(uint32_t threadId, const char* name);
// The kernel's name of the thread (id 0: the calling thread); empty when unknown.
std::string PlatformGetThreadName(uint32_t threadId);
