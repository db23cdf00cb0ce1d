#pragma once
// CQelThread, the base of every long-lived thread: the object owns a stop
// event and the thread. The owner sets the stop event and waits; the body
// notices it in its waits (Sleep throws eExitThread once it is set) and ends.
//
// Owners stop their threads and wait for them before the derived part of the
// object is destroyed (a derived destructor calls StopAndWait): the base
// destructor can only stop a thread whose body may still be running on the
// derived part. When it finds one still running after 10 s it logs that and
// goes on waiting, so the object's memory is never freed under a live thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>

#include "foundation/core/QelDList.h"
#include "platform/Event.h"
#include "platform/Thread.h"

// Thrown by CQelThread::Sleep when the thread is told to stop.
struct eExitThread {};

class CQelThread : public CQelDLink {
public:
    static constexpr uint32_t kNoPoint = 0xaa5555aa;
    static constexpr int32_t kStillActive = 259; // the exit code of a running thread
    static constexpr int32_t kDestroyWaitMs = 10000;

    CQelThread();
    virtual ~CQelThread();
    CQelThread(const CQelThread&) = delete;
    CQelThread& operator=(const CQelThread&) = delete;

    // The thread body; its result is the thread's exit code. An exception
    // that leaves it ends the thread with exit code -1.
    virtual int32_t Run() = 0;
    // Sets the stop event and waits for the thread: true when it ended in
    // time; false without a thread.
    virtual bool Stop(int32_t timeoutMs);
    // Waits on the stop event: 258 when the time passed; throws eExitThread
    // when the event is set or the wait fails.
    virtual int32_t Sleep(int32_t timeoutMs);

    // Starts the thread at Run; false when none could be made (or one was).
    // It does not wait for the new thread to run.
    bool Start();
    // True when the thread ended in time, or there is none.
    bool WaitFinished(int32_t timeoutMs);
    // Sets the stop event and waits without limit; answers 0.
    int StopAndWait();

    // The thread's kernel id, -1 before Start; right after Start it waits the
    // moment until the new thread has told it.
    int32_t ThreadId() const;
    // kStillActive while the thread runs (or before it ran), then its exit code.
    int32_t ExitCode() const { return m_ExitCode.load(); }
    // For bodies that wait on other objects as well.
    CPlatformEvent& StopEvent() { return m_StopEvent; }

    // The wait of the base destructor after which it logs a thread still
    // running; tests shorten it.
    static void SetDestroyWaitMs(int32_t ms);
    // Where that line goes; null restores the standard error stream.
    using LogHook = void (*)(const char* line);
    static void SetLogHook(LogHook hook);

    // Progress marker that a body may set for crash reports.
    std::atomic<uint32_t> m_Point{kNoPoint};

private:
    static void* Entry(void* self);
    bool IsStarted() const;

    // The thread: started once, joined once after it ended; the state under
    // m_Mutex, changes told through m_Changed.
    pthread_t m_Handle{};
    bool m_Started = false;
    bool m_Finished = false;
    bool m_Joined = false;
    void* m_Stack = nullptr; // the stack from the pool, given back once joined
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    // written by the thread itself before its body runs, read by any thread
    std::atomic<int32_t> m_ThreadId{-1};
    CPlatformEvent m_StopEvent{true, false};
    std::atomic<int32_t> m_ExitCode{kStillActive};
};

// Names a thread for debuggers and system tools (-1: the calling thread);
// the system keeps the first 15 bytes.
void QelSetThreadName(int32_t threadId, const char* name);
