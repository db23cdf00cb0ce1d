#include "service/vpn/core/VpnPortalKeys.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "foundation/core/QelLogging.h"

CVpnKeysRef::CVpnKeysRef(CVpnRsaKeys* keys) : m_p(keys) {
    if (m_p)
        m_p->AddRef();
}

CVpnKeysRef& CVpnKeysRef::operator=(const CVpnKeysRef& other) {
    if (other.m_p)
        other.m_p->AddRef();
    Reset();
    m_p = other.m_p;
    return *this;
}

void CVpnKeysRef::Reset() {
    if (m_p)
        m_p->Release();
    m_p = nullptr;
}

namespace {

// The key set in force and the generation thread that may fill it.
class CPortalKeys {
public:
    ~CPortalKeys() {
        m_Cancel = true;
        if (m_Thread.joinable())
            m_Thread.join();
        std::lock_guard<std::mutex> g(m_Lock);
        m_Keys.Reset();
    }
    CVpnKeysRef Get() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Keys;
    }
    void Set(CVpnRsaKeys* keys) {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Keys = CVpnKeysRef(keys);
        m_Changed.notify_all();
    }
    bool Ensure() {
        std::lock_guard<std::mutex> g(m_Lock);
        if (m_Keys || m_Running)
            return false;
        if (m_Thread.joinable())
            m_Thread.join(); // a finished earlier run
        m_Running = true;
        m_Thread = std::thread([this] { Generate(); });
        return true;
    }
    bool Wait(int32_t ms) {
        std::unique_lock<std::mutex> g(m_Lock);
        m_Changed.wait_for(g, std::chrono::milliseconds(ms), [this] { return bool(m_Keys) || !m_Running; });
        return bool(m_Keys);
    }

private:
    void Generate() {
        // the generation yields to everything else of the process
        ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 19);
        auto* keys = new CVpnRsaKeys;
        bool ok = false;
        try {
            ok = GenerateRsaKeyPair(*keys, [this](const CQelString&) { return !m_Cancel.load(); });
        } catch (...) {
            ok = false;
        }
        std::lock_guard<std::mutex> g(m_Lock);
        if (ok && !m_Keys) {
            m_Keys = CVpnKeysRef(keys);
            QelLogKindLine(2, "Web portal: an RSA key set was generated for the secure logon\n");
        } else if (!ok && !m_Cancel)
            QelLogKindLine(1, "Web portal: the RSA key set for the secure logon could not be generated\n");
        keys->Release();
        m_Running = false;
        m_Changed.notify_all();
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    CVpnKeysRef m_Keys;
    std::thread m_Thread;
    bool m_Running = false;
    std::atomic<bool> m_Cancel{false};
};

CPortalKeys& PortalKeys() {
    static CPortalKeys keys;
    return keys;
}

} // namespace

CVpnKeysRef VpnPortalKeys() {
    return PortalKeys().Get();
}

void VpnSetPortalKeys(CVpnRsaKeys* keys) {
    PortalKeys().Set(keys);
}

bool VpnEnsurePortalKeys() {
    return PortalKeys().Ensure();
}

bool VpnWaitPortalKeys(int32_t ms) {
    return PortalKeys().Wait(ms);
}

CVpnRsaTurns::CVpnRsaTurns(int32_t count) : m_Count(count < 1 ? 1 : count) {
    ::sem_init(&m_Sem, 0, unsigned(m_Count));
}

CVpnRsaTurns::~CVpnRsaTurns() {
    ::sem_destroy(&m_Sem);
}

bool CVpnRsaTurns::Take(int32_t ms) {
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += long(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (::sem_timedwait(&m_Sem, &until) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

void CVpnRsaTurns::Give() {
    ::sem_post(&m_Sem);
}

int32_t CVpnRsaTurns::Free() {
    int value = 0;
    ::sem_getvalue(&m_Sem, &value);
    return value;
}

CVpnRsaTurns& CVpnRsaTurns::Shared() {
    static CVpnRsaTurns turns([] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) != 0)
            return 1;
        return CPU_COUNT(&set);
    }());
    return turns;
}

namespace {
constexpr int32_t kBelowNormalNice = 10;
pid_t ThreadId() {
    return pid_t(::syscall(SYS_gettid));
}
} // namespace

int32_t CVpnLowPriority::Current() {
    errno = 0;
    int value = ::getpriority(PRIO_PROCESS, id_t(ThreadId()));
    return errno ? 0 : value;
}

CVpnLowPriority::CVpnLowPriority() {
    m_Old = Current();
    if (m_Old >= kBelowNormalNice)
        return; // already as low
    // raising the priority back needs the right to do so
    rlimit limit{};
    bool mayRestore =
        ::geteuid() == 0 || (::getrlimit(RLIMIT_NICE, &limit) == 0 && rlim_t(20 - m_Old) <= limit.rlim_cur);
    if (!mayRestore)
        return;
    m_Lowered = ::setpriority(PRIO_PROCESS, id_t(ThreadId()), kBelowNormalNice) == 0;
}

CVpnLowPriority::~CVpnLowPriority() {
    if (m_Lowered)
        ::setpriority(PRIO_PROCESS, id_t(ThreadId()), m_Old);
}
