#include "service/vpn/VpnKeyThreads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/core/QelLogging.h"
#include "service/config/TrString.h"
#include "service/vpn/Vpn.h"
#include "service/vpn/VpnServices.h"

void VpnStatusText(const char* text) {
    QelLockedAssignText(nullptr, CQelString(TrString(text, "vpn")));
}

void VpnLowerThreadForGood() {
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 19);
}

namespace {
int32_t OwnNice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
}
} // namespace

CGenVpnRsaKeysThread::CGenVpnRsaKeysThread(CVpn& vpn) : m_Vpn(vpn) {}

CGenVpnRsaKeysThread::~CGenVpnRsaKeysThread() {
    StopAndWait();
}

int32_t CGenVpnRsaKeysThread::Sleep(int32_t timeoutMs) {
    if (timeoutMs == 0) {
        if (StopEvent().IsSet())
            throw eExitThread{};
        return 258;
    }
    return CQelThread::Sleep(timeoutMs);
}

int32_t CGenVpnRsaKeysThread::Run() {
    QelSetThreadName(-1, "CGenVpnRsaKeys");
    VpnLowerThreadForGood();
    m_Nice = OwnNice();
    m_Start.Set();
    CPlatformEvent* events[2] = {&StopEvent(), &m_Start};
    for (;;) {
        int32_t woke = PlatformWaitAny(events, 2, -1);
        if (StopEvent().IsSet() || woke < 0)
            return 0;
        if (woke == 1) {
            m_Start.Reset();
            Generate();
            m_Done.Set();
        }
    }
}

void CGenVpnRsaKeysThread::Generate() {
    CVpnRsaKeys* keys = new CVpnRsaKeys();
    // A stop request cancels the generation at its next progress report;
    // the report after the cancel is the generation's last status.
    bool cancelled = false;
    auto progress = [this, &cancelled](const CQelString& status) {
        if (!cancelled) {
            try {
                Sleep(0);
            } catch (const eExitThread&) {
                cancelled = true;
                return false;
            }
        }
        QelLockedAssignText(nullptr, status);
        return !cancelled;
    };
    keys->m_Generated = GenerateRsaKeyPair(*keys, progress);
    if (keys->m_Generated) {
        m_Vpn.PutRsaKeysInForce(keys);
        keys->Release();
        m_Generated++;
        ZtVpnHost().Notify(1);
    } else {
        keys->Release();
        m_Failed++;
    }
}

CRsaKeysTestThread::CRsaKeysTestThread(CVpn& vpn, CVpnRsaKeys* keys) : m_Vpn(vpn), m_Keys(keys) {}

CRsaKeysTestThread::~CRsaKeysTestThread() {
    StopAndWait();
    if (m_Keys)
        m_Keys->Release();
}

int32_t CRsaKeysTestThread::Run() {
    QelSetThreadName(-1, "CRsaKeysTest");
    VpnLowerThreadForGood();
    CQelString error;
    if (TestRsaKeyPair(*m_Keys, &error)) {
        m_Vpn.PutRsaKeysInForce(m_Keys);
        VpnStatusText("RSA keys are loaded successfully");
        m_Passed = true;
    } else {
        LogPrintf(nullptr, "%s\n", error);
        VpnStatusText("RSA keys are failed to test");
    }
    m_Keys->Release();
    m_Keys = nullptr;
    if (!StopEvent().IsSet())
        ZtVpnHost().Notify(2);
    return 0;
}
