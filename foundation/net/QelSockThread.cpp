#include "foundation/net/QelSockThread.h"

#include <new>

#include "foundation/core/XVRKError.h"
#include "platform/Thread.h"

namespace {
int32_t g_QelSockThreadCount = 0;
}

CQelSockThread::CQelSockThread(CQelSockThread* parent) : m_pParent(parent) {
    m_pSockets = new (std::nothrow) CQelFdSockets(this);
    if (!m_pSockets)
        throw 0;
    CQelGlobalHold hold("CQelSockThread::CQelSockThread()");
    m_nNumber = ++g_QelSockThreadCount;
    if (m_pParent) {
        m_pParent->m_Children.AddTail(this);
        ++m_pParent->m_nChildren;
    }
}

CQelSockThread::~CQelSockThread() {
    PostCommand(-1, this, 0);
    StopAndWait();
    {
        CQelGlobalHold hold("CQelSockThread::~CQelSockThread()");
        if (m_pParent) {
            CQelDList<CQelThread>::Unlink(this);
            --m_pParent->m_nChildren;
        }
    }
    m_pSockets->DeleteAllSockets();
    CQelGlobalHold hold("CQelSockThread::~CQelSockThread()");
    delete m_pSockets;
    m_pSockets = nullptr;
    while (SCmd* c = m_Commands.GetHead()) {
        CQelDList<SCmd>::Unlink(c);
        delete c;
    }
}

CQelSockThread* CQelSockThread::NewThread() {
    return new (std::nothrow) CQelSockThread(this);
}

void CQelSockThread::PostCommand(SCmd* cmd) {
    if (!cmd)
        return;
    {
        CQelGlobalHold hold("CQelSockThread::PostCommand()");
        m_Commands.AddTail(cmd);
        ++m_nCommandsWaiting;
    }
    Wake();
}

void CQelSockThread::PostCommand(int32_t code, CQelSockThread* thread, int64_t value) {
    auto* cmd = new (std::nothrow) SCmd;
    if (!cmd)
        return;
    cmd->m_nCode = code;
    cmd->m_pThread = thread;
    cmd->m_nValue = value;
    PostCommand(cmd);
}

int32_t CQelSockThread::IncKeepRunning() {
    CQelGlobalHold hold("CQelSockThread::IncKeepRunning()");
    return ++m_nKeepRunning;
}

int32_t CQelSockThread::DecKeepRunning() {
    CQelGlobalHold hold("CQelSockThread::DecKeepRunning()");
    return --m_nKeepRunning;
}

void CQelSockThread::Shutdown(SCmd*) {
    m_bShutdown = 1;
    m_pSockets->DeleteAllSockets();
}

void CQelSockThread::Loop() {
    while (Pass()) {
    }
}

bool CQelSockThread::Pass() {
    while (m_nCommandsWaiting.load() > 0) {
        SCmd* cmd;
        {
            CQelGlobalHold hold("CQelSockThread::Pass()");
            cmd = m_Commands.GetHead();
            if (cmd) {
                CQelDList<SCmd>::Unlink(cmd);
                --m_nCommandsWaiting;
            }
        }
        if (!cmd)
            break;
        if (cmd->m_nCode == 1 && cmd->m_pThread) {
            cmd->m_pThread->StopAndWait();
            delete cmd->m_pThread;
        } else if (cmd->m_nCode == -1) {
            Shutdown(cmd);
        }
        delete cmd;
    }
    // Read without the lock: a thread serving a listener passes here for
    // every connection it accepts.
    if (m_nKeepRunning.load() <= 0 && m_nChildren.load() == 0) {
        if (m_bShutdown || m_pSockets->GetSocketsCount() == 0)
            return false;
        Sleep(0);
    }
    if (m_pSockets->Select() < 0)
        throw XVRKSockErr("Select()", nullptr, nullptr, -1, 0);
    m_pSockets->RunDue();
    return true;
}

int32_t CQelSockThread::RunLoop() {
    try {
        Loop();
    } catch (const char*) {
        return 1;
    } catch (const CQelString&) {
        return 1;
    } catch (const XVRKError&) {
        return 2;
    } catch (const eExitThread&) {
        return 4;
    } catch (...) {
        return 3;
    }
    return 0;
}

int32_t CQelSockThread::Run() {
    PlatformSetThreadName(0, "CQelSockThread");
    int32_t code = RunLoop();
    if (m_pParent)
        m_pParent->PostCommand(1, this, 0);
    return code;
}
