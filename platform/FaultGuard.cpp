#include "platform/FaultGuard.h"

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ucontext.h>

namespace {

struct Guard {
    sigjmp_buf m_Jump;
    PlatformFaultFilter m_Filter;
    void* m_Context;
    Guard* m_Outer;
};

thread_local Guard* t_Guard = nullptr;
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

uint32_t CodeOf(int sig, const siginfo_t* info) {
    switch (sig) {
    case SIGSEGV:
        return 0xC0000005;
    case SIGBUS:
        return info->si_code == BUS_ADRALN ? 0x80000002 : 0xC0000005;
    case SIGILL:
        return info->si_code == ILL_PRVOPC ? 0xC0000096 : 0xC000001D;
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV:
            return 0xC0000094;
        case FPE_INTOVF:
            return 0xC0000095;
        case FPE_FLTDIV:
            return 0xC000008E;
        case FPE_FLTOVF:
            return 0xC0000091;
        case FPE_FLTUND:
            return 0xC0000093;
        default:
            return 0xC0000094;
        }
    default:
        return 0;
    }
}

void OnFault(int sig, siginfo_t* info, void* uc) {
    Guard* g = t_Guard;
    if (g) {
        PlatformFaultRecord r;
        r.m_Code = CodeOf(sig, info);
#if defined(__x86_64__)
        auto* ctx = static_cast<ucontext_t*>(uc);
        r.m_Address = reinterpret_cast<const void*>(ctx->uc_mcontext.gregs[REG_RIP]);
        bool write = (ctx->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
        (void)uc;
        r.m_Address = info->si_addr;
        bool write = false;
#endif
        if (r.m_Code == 0xC0000005) {
            r.m_nParams = 2;
            r.m_Params[0] = write ? 1 : 0;
            r.m_Params[1] = reinterpret_cast<uintptr_t>(info->si_addr);
        }
        if (g->m_Filter(r, g->m_Context) == 1)
            siglongjmp(g->m_Jump, 1);
    }
    // Not handled: the default action ends the process. A real fault comes
    // again when the instruction is retried on return; one that another
    // process or thread sent (kill, tgkill) is raised again here.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    if (info->si_code <= 0)
        raise(sig);
}

void InstallOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_sigaction = OnFault;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        for (int s : kSignals)
            sigaction(s, &sa, nullptr);
    });
}

// The thread's own signal stack, so that a stack overflow still reaches the
// filter: made at the thread's first guarded call and kept until the thread
// ends (when the stack it replaced comes back), so that a guarded call makes
// no allocation and no system call for it; the frame threads make one for
// every drain of the engine's queue.
class CAltStack {
public:
    ~CAltStack() {
        if (m_bInstalled)
            sigaltstack(&m_Replaced, nullptr);
        free(m_pMemory);
    }
    void Install() {
        if (m_bInstalled || m_bFailed)
            return;
        m_pMemory = malloc(kSize);
        stack_t own{};
        own.ss_sp = m_pMemory;
        own.ss_size = kSize;
        m_bInstalled = m_pMemory && sigaltstack(&own, &m_Replaced) == 0;
        if (!m_bInstalled) { // not tried again for every call
            m_bFailed = true;
            free(m_pMemory);
            m_pMemory = nullptr;
        }
    }

private:
    static constexpr size_t kSize = 64 * 1024;
    void* m_pMemory = nullptr;
    stack_t m_Replaced{};
    bool m_bInstalled = false, m_bFailed = false;
};

thread_local CAltStack t_AltStack;

} // namespace

bool PlatformRunGuarded(void (*body)(void*), void* arg, PlatformFaultFilter filter, void* context) {
    InstallOnce();
    t_AltStack.Install();
    Guard g;
    g.m_Filter = filter;
    g.m_Context = context;
    g.m_Outer = t_Guard;
    auto restore = [&] { t_Guard = g.m_Outer; };
    volatile bool handled = false;
    if (sigsetjmp(g.m_Jump, 1) == 0) {
        t_Guard = &g;
        try {
            body(arg);
        } catch (...) {
            restore(); // a C++ exception passes on to the caller
            throw;
        }
    } else {
        handled = true;
    }
    restore();
    return handled;
}
