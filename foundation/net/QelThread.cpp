#include "foundation/net/QelThread.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>
#include <vector>

#include "platform/ThreadId.h"
#include "platform/WaitResult.h"

namespace {

std::atomic<int32_t> g_DestroyWaitMs{CQelThread::kDestroyWaitMs};

void LogToStderr(const char* line) {
    std::fputs(line, stderr);
}

std::atomic<CQelThread::LogHook> g_LogHook{&LogToStderr};

// The threads' stacks, kept for reuse: a stack the system's thread library
// made for itself is given back page by page when its thread ends, and on a
// busy server (a thread per connection) the address-space changes that this
// makes every processor's translation cache drop cost more than the work
// itself. A stack of our own is left as it is when its thread ends, and the
// next thread takes it. Only the first few kept keep their pages: when a
// burst of threads ends (a flood of connections), the rest give theirs back
// to the system and keep only the mapping, so that the memory the burst took
// comes back.
class CStackPool {
public:
    static constexpr size_t kGuard = 64 * 1024;
    static constexpr size_t kKeptWarm = 32;
    static constexpr size_t kKeptMost = 512;

    CStackPool() {
        rlimit l{};
        size_t size = 8 << 20;
        if (::getrlimit(RLIMIT_STACK, &l) == 0 && l.rlim_cur != RLIM_INFINITY && l.rlim_cur >= (1 << 20))
            size = size_t(l.rlim_cur);
        m_Size = (size + kGuard + 4095) & ~size_t(4095);
    }
    // A stack (its lowest address, a guard below its usable part), null when none can be made.
    void* Take() {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            if (!m_Free.empty()) {
                void* stack = m_Free.back();
                m_Free.pop_back();
                return stack;
            }
        }
        void* p = ::mmap(nullptr, m_Size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        ::mprotect(p, kGuard, PROT_NONE);
        return p;
    }
    // Once its thread is joined.
    void Give(void* stack) {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            if (m_Free.size() < kKeptWarm) {
                m_Free.push_back(stack);
                return;
            }
        }
        ::madvise(static_cast<char*>(stack) + kGuard, m_Size - kGuard, MADV_DONTNEED);
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            if (m_Free.size() < kKeptMost) {
                m_Free.push_back(stack);
                return;
            }
        }
        ::munmap(stack, m_Size);
    }
    size_t Size() const { return m_Size; }

private:
    size_t m_Size = 0;
    std::mutex m_Lock;
    std::vector<void*> m_Free;
};

CStackPool& Stacks() {
    static CStackPool* pool = new CStackPool; // never destroyed: threads may end after exit begins
    return *pool;
}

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
    void* stack = Stacks().Take();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack)
        pthread_attr_setstack(&attr, static_cast<char*>(stack) + CStackPool::kGuard,
                              Stacks().Size() - CStackPool::kGuard);
    const int rc = pthread_create(&m_Handle, &attr, &CQelThread::Entry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        if (stack)
            Stacks().Give(stack);
        return false;
    }
    m_Stack = stack;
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
        if (m_Stack)
            Stacks().Give(m_Stack); // the thread is gone: its stack may serve the next
        m_Stack = nullptr;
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
