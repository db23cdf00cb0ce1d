#include "foundation/net/QelTcpFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

#include "foundation/net/QelSocketsLibrary.h"
#include "foundation/net/QelTcpFileConnection.h"
#include "foundation/net/QelTcpFileServer.h"
#include "platform/Clock.h"

namespace {
CQelDList<CQelDLink_pItem<CQelFileSockThread>> g_FileSockThreads;

int32_t LowBits(int32_t v) {
    return int32_t(uint32_t(v) & 0x7fffffffu);
}
} // namespace

// --- main thread and file socket threads ---------------------------------------

CQelFileSockThread::CQelFileSockThread(CQelTcpFileMainThread* main) : CQelSockThread(main) {
    CQelGlobalHold hold("CQelFileSockThread::CQelFileSockThread()");
    g_FileSockThreads.AddTail(&m_Link);
}

CQelFileSockThread::~CQelFileSockThread() {
    {
        CQelGlobalHold hold("CQelFileSockThread::~CQelFileSockThread()");
        CQelDList<CQelDLink_pItem<CQelFileSockThread>>::Unlink(&m_Link);
    }
    PostCommand(-1, this, 0);
    StopAndWait();
}

void QelStopFileSockThreads() {
    CQelGlobalHold hold("QelStopFileSockThreads()");
    for (auto* l = g_FileSockThreads.GetHead(); l; l = g_FileSockThreads.GetNext(l)) {
        l->m_pItem->StopEvent().Set();
        l->m_pItem->PostCommand(-1, l->m_pItem, 0);
    }
}

CQelTcpFileMainThread::CQelTcpFileMainThread(CQelSockThread* parent, bool start) : CQelSockThread(parent) {
    m_nBaseKeepRunning = m_nKeepRunning;
    if (start)
        Start();
}

CQelTcpFileMainThread::~CQelTcpFileMainThread() {
    StopEvent().Set();
    m_SlotFree.Set();
    m_TaskPosted.Set(); // the loop sees the stop at once instead of after its wait
    QelStopFileSockThreads();
    Stop(10000);
    StopAndWait();
    // children the loop did not reap any more: stopped above, deleted here
    for (;;) {
        CQelThread* child;
        {
            CQelGlobalHold hold("CQelTcpFileMainThread::~CQelTcpFileMainThread()");
            child = m_Children.GetHead();
        }
        if (!child)
            break;
        child->StopAndWait();
        delete child;
    }
}

bool CQelTcpFileMainThread::AddTask(Task task, CQelTcpFile* file) {
    IncKeepRunning();
    try {
        for (bool posted = false; !posted;) {
            Sleep(0);
            if (!m_SlotFree.Wait(1000))
                continue;
            CQelGlobalHold hold("CQelTcpFileMainThread::AddTask()");
            Sleep(0);
            if (!m_pTask) {
                m_pTask = task;
                m_pTaskFile = file;
                m_SlotFree.Reset();
                m_TaskPosted.Set();
                posted = true;
            }
        }
    } catch (...) {
        DecKeepRunning();
        throw;
    }
    DecKeepRunning();
    return true;
}

void CQelTcpFileMainThread::Loop() {
    IncKeepRunning();
    m_pSockets->SetWaitTimeout(0, 10000);
    m_SlotFree.Set();
    try {
        while (Pass()) {
            {
                CQelGlobalHold hold("CQelTcpFileMainThread::Loop()");
                if (m_nKeepRunning <= m_nBaseKeepRunning + 1 && m_Commands.IsEmpty())
                    Sleep(0);
            }
            if (!m_TaskPosted.Wait(1000))
                continue;
            m_TaskPosted.Reset();
            Task task;
            CQelTcpFile* file;
            bool stopping = false;
            {
                CQelGlobalHold hold("CQelTcpFileMainThread::Loop()");
                try {
                    Sleep(0);
                } catch (const eExitThread&) {
                    stopping = true;
                }
                task = m_pTask;
                file = m_pTaskFile;
                m_pTask = nullptr;
            }
            if (task)
                task(file, stopping ? nullptr : this);
            m_SlotFree.Set();
            if (stopping)
                break;
        }
    } catch (...) {
    }
    DecKeepRunning();
    try {
        Pass();
    } catch (...) {
    }
}

// --- the file ------------------------------------------------------------------

CQelTcpFile::CQelTcpFile(bool throwErrors) : m_Throw(throwErrors) {}

CQelTcpFile::CQelTcpFile(const CQelString& host, int32_t port, bool throwErrors) : m_Throw(throwErrors) {
    try {
        Open(host, port);
    } catch (...) {
        Close();
        throw;
    }
}

CQelTcpFile::~CQelTcpFile() {
    Close();
    m_InterruptEvent = nullptr;
    if (m_Socket >= 0)
        ::close(m_Socket);
}

void CQelTcpFile::StoreError(const XVRKSockErr& e) {
    delete m_Error;
    m_Error = new XVRKSockErr(e);
}

void CQelTcpFile::FailOperation(const XVRKSockErr& e) {
    StoreError(e);
    m_Flags |= eTcpFileError;
    m_Event.Set();
}

bool CQelTcpFile::FailIfInterrupted(const char* owner) {
    if (!m_InterruptEvent || !m_InterruptEvent->Wait(0))
        return false;
    FailOperation(
        XVRKSockErr((std::string(owner) + ": Interrupt event occured").c_str(), nullptr, nullptr, 0, 0));
    return true;
}

bool CQelTcpFile::Fail(const char* place, int32_t code) {
    if (m_Throw)
        throw XVRKSockErr(place, nullptr, nullptr, code, 0);
    return false;
}

bool CQelTcpFile::PostTask(Task task) {
    CQelTcpFileMainThread* main;
    {
        CQelGlobalHold hold("CQelTcpFile::PostTask()");
        main = g_pQelSocketsLibrary ? g_pQelSocketsLibrary->FileMainThread() : nullptr;
        if (main)
            main->IncKeepRunning();
    }
    if (!main)
        return false;
    try {
        main->AddTask(task, this);
    } catch (...) {
        main->DecKeepRunning();
        throw;
    }
    main->DecKeepRunning();
    return true;
}

void CQelTcpFile::RunTask(CQelTcpFile* f, CQelTcpFileMainThread* main, TaskKind kind) {
    bool takeOver = kind == eTakeOverTask;
    CQelFileSockThread* thread = main ? new (std::nothrow) CQelFileSockThread(main) : nullptr;
    if (!thread) {
        CQelGlobalHold hold("CQelTcpFile::RunTask()");
        f->m_Flags |= eTcpFileGone;
        f->m_Event.Set();
        return;
    }
    try {
        CQelTcpFileConnection* c = nullptr;
        CQelTcpFileServer* server = nullptr;
        if (kind == eListenTask) {
            server = new CQelTcpFileServer(thread->GetSockets(), f->m_ListenPort, f->m_ListenAddress, f,
                                           f->m_ReuseAddress);
        } else if (takeOver) {
            c = new CQelTcpFileConnection(thread->GetSockets(), f->m_Socket, f);
            f->m_Socket = -1;
        } else {
            c = new CQelTcpFileConnection(thread->GetSockets(), f->m_Name, f->m_Port, f);
        }
        {
            CQelGlobalHold hold("CQelTcpFile::RunTask()");
            f->m_Conn = c;
            f->m_Server = server;
            f->m_Flags |= eTcpFileMade;
            f->m_Event.Set();
        }
        if (!thread->Start())
            throw XVRKSockErr("Create thread error", nullptr, nullptr, -1, 0);
    } catch (XVRKSockErr& e) {
        e.ResetSock(); // the socket goes with its thread below, never with the error
        if (takeOver && f->m_Socket >= 0) {
            ::close(f->m_Socket);
            f->m_Socket = -1;
        }
        {
            CQelGlobalHold hold("CQelTcpFile::RunTask()");
            f->StoreError(e);
            f->m_Flags |= eTcpFileError | eTcpFileGone;
            f->m_Event.Set();
        }
        delete thread;
    } catch (...) {
        {
            CQelGlobalHold hold("CQelTcpFile::RunTask()");
            f->m_Flags |= eTcpFileGone;
            f->m_Event.Set();
        }
        delete thread;
    }
}

void CQelTcpFile::ConnectTask(CQelTcpFile* f, CQelTcpFileMainThread* t) {
    RunTask(f, t, eConnectTask);
}

void CQelTcpFile::TakeOverTask(CQelTcpFile* f, CQelTcpFileMainThread* t) {
    RunTask(f, t, eTakeOverTask);
}

void CQelTcpFile::ListenTask(CQelTcpFile* f, CQelTcpFileMainThread* t) {
    RunTask(f, t, eListenTask);
}

bool CQelTcpFile::Open(const CQelString& host, int32_t port) {
    Close();
    if (host.Length() > 0 && host.CStr()[0] == '|')
        return OpenListening(host, port);
    m_Name = host;
    m_Port = port;
    m_Event.Reset();
    if (!PostTask(&ConnectTask))
        return Fail("Sockets library is not initialized", 0);
    return WaitOpened();
}

bool CQelTcpFile::Open(int handle) {
    if (m_Conn || m_Server)
        Close();
    m_Event.Reset();
    m_Socket = handle;
    if (!PostTask(&TakeOverTask)) {
        ::close(m_Socket);
        m_Socket = -1;
        return Fail("Sockets library is not initialized", 0);
    }
    return WaitOpened();
}

bool CQelTcpFile::OpenListening(const CQelString& text, int32_t port) {
    // sscanf reads to a zero, and the text may be a shared substring; an
    // empty text has no leading character to step over
    const CQelString own = text.Terminated();
    const char* p = own.CStr() + (own.Length() > 0 ? 1 : 0);
    bool acceptOne = *p == '+';
    if (acceptOne)
        p++;
    uint32_t ip = 0;
    unsigned a, b, c, d;
    int used = 0;
    if (std::sscanf(p, "%u.%u.%u.%u:%n", &a, &b, &c, &d, &used) == 4 && used > 0 && a < 256 && b < 256 &&
        c < 256 && d < 256) {
        ip = (a << 24) | (b << 16) | (c << 8) | d;
        p += used;
    }
    int n = 0;
    if (std::sscanf(p, "%d%n", &port, &n) == 1)
        p += n;
    bool reuse = *p == 'r';
    if (!Listen(uint16_t(port), ip, reuse) || !acceptOne)
        return m_Server != nullptr;
    int h = Accept(-1);
    if (h < 0)
        return false;
    return Open(h); // closes the server first
}

bool CQelTcpFile::Listen(uint16_t port, uint32_t ip, bool reuse) {
    if (m_Conn || m_Server)
        Close();
    m_ListenPort = port;
    m_ListenAddress = ip;
    m_ReuseAddress = reuse;
    m_Event.Reset();
    if (!PostTask(&ListenTask))
        return false;
    return WaitOpened();
}

int CQelTcpFile::Accept(int32_t timeoutMs) {
    if (!ErrorCheck(true))
        return -1;
    {
        CQelGlobalHold hold("CQelTcpFile::Accept()");
        if (!m_Server)
            return -1;
        m_Server->RequestAccept(&m_AcceptedHandle, &m_AcceptedIp, &m_AcceptedPort, timeoutMs);
    }
    for (;;) {
        {
            CQelGlobalHold hold("CQelTcpFile::Accept()");
            if (m_Flags & eTcpFileOpDone) {
                m_Flags &= ~(eTcpFileOpDone | eTcpFileRecvDone);
                if (m_Flags == 0)
                    m_Event.Reset();
                int h = m_AcceptedHandle;
                m_AcceptedHandle = -1;
                return h;
            }
            m_Event.Reset();
        }
        if (!ErrorCheck(true))
            return -1;
        m_Event.Wait(1000);
    }
}

bool CQelTcpFile::WaitFor(uint32_t bits) {
    for (;;) {
        {
            CQelGlobalHold hold("CQelTcpFile::WaitFor()");
            if (m_Flags & bits)
                return true;
            if (m_Flags & (eTcpFileGone | eTcpFileError))
                return false;
            m_Event.Reset();
        }
        m_Event.Wait(1000);
    }
}

bool CQelTcpFile::RaiseStored() {
    std::unique_ptr<XVRKSockErr> e;
    {
        CQelGlobalHold hold("CQelTcpFile::RaiseStored()");
        e.reset(m_Error);
        m_Error = nullptr;
        m_Flags &= ~eTcpFileError;
    }
    if (!e)
        return Fail("CQelTcpFile::Open(): Unknown error", 0);
    if (m_Throw)
        throw XVRKSockErr(*e);
    return false;
}

bool CQelTcpFile::WaitOpened() {
    // the object is made (or making it failed), then connected (or it failed)
    for (;;) {
        {
            CQelGlobalHold hold("CQelTcpFile::WaitOpened()");
            if (m_Flags & (eTcpFileMade | eTcpFileGone))
                break;
            m_Event.Reset();
        }
        m_Event.Wait(1000);
    }
    if (WaitFor(eTcpFileConnected))
        return true;
    return RaiseStored();
}

bool CQelTcpFile::ErrorCheck(bool raise) {
    std::unique_ptr<XVRKSockErr> e;
    bool ok = true;
    {
        CQelGlobalHold hold("CQelTcpFile::ErrorCheck()");
        if (m_Flags & (eTcpFileError | eTcpFileGone)) {
            ok = false;
            if (raise && m_Throw && m_Error) {
                e.reset(m_Error);
                m_Error = nullptr;
                m_Flags &= ~eTcpFileError;
            }
        }
        if (ok && ((m_Flags & eTcpFilePeerClosed) || (!m_Conn && !m_Server))) {
            ok = false;
            if (raise && m_Throw)
                e = std::make_unique<XVRKSockErr>("CQelTcpFile: ", nullptr, nullptr, 9999, 0);
        }
        if (!ok && !e && raise && m_Throw && (m_Flags & eTcpFileGone))
            e = std::make_unique<XVRKSockErr>("CQelTcpFile: ", nullptr, nullptr, 9999, 0);
    }
    if (e)
        throw XVRKSockErr(*e);
    return ok;
}

void CQelTcpFile::StartReceive(int32_t wanted, int32_t total, int32_t idle) {
    if (m_RecvState != -100)
        return;
    if (int32_t(m_RecvArea.size()) < kRecvAreaSize)
        m_RecvArea.resize(size_t(kRecvAreaSize));
    m_RecvCount = 0;
    if (!ErrorCheck(false))
        return;
    CQelGlobalHold hold("CQelTcpFile::StartReceive()");
    if (m_Conn && m_Conn->StartRecv(m_RecvArea.data(), std::min(wanted, kRecvAreaSize), total, idle))
        m_RecvState = -1;
}

int32_t CQelTcpFile::WaitReceive(int32_t timeoutMs, bool raise) {
    if (m_RecvState == -100)
        return -2;
    if (m_RecvState != -1)
        return -10;
    uint32_t limit = uint32_t(LowBits(timeoutMs));
    uint32_t start = PlatformTickCount();
    for (bool first = true;; first = false) {
        uint32_t spent = PlatformTickCount() - start;
        if (!first && spent >= limit)
            return -100;
        m_Event.Wait(int32_t(std::min<uint32_t>(limit - std::min(spent, limit), 1000)));
        bool failed = false;
        {
            CQelGlobalHold hold("CQelTcpFile::WaitReceive()");
            bool peerClosed = (m_Flags & eTcpFilePeerClosed) && !(m_Flags & (eTcpFileError | eTcpFileGone));
            if ((m_Flags & eTcpFileRecvDone) || peerClosed) {
                bool idle = m_Flags & eTcpFileRecvIdle;
                m_Flags &= ~(eTcpFileRecvDone | eTcpFileRecvIdle);
                if (!(m_Flags & eTcpFileSendDone))
                    m_Flags &= ~eTcpFileOpDone;
                if (m_Flags == 0)
                    m_Event.Reset();
                int32_t count = m_RecvCount;
                m_Carry.append(m_RecvArea.data(), size_t(count));
                m_RecvCount = 0;
                m_RecvState = -100;
                return idle && count == 0 ? -1 : count;
            }
            if ((m_Flags & (eTcpFileError | eTcpFileGone)) || (!m_Conn && !m_Server)) {
                m_RecvState = -100;
                failed = true;
            } else {
                m_Event.Reset();
            }
        }
        if (failed) {
            ErrorCheck(raise);
            return -10;
        }
    }
}

int32_t CQelTcpFile::MoveCarry(char* out, int32_t room) {
    int32_t n = std::min<int32_t>(room, int32_t(m_Carry.size()));
    if (n > 0) {
        std::memcpy(out, m_Carry.data(), size_t(n));
        m_Carry.erase(0, size_t(n));
    }
    return n;
}

int32_t CQelTcpFile::Read(void* buffer, int32_t n, int32_t f, int32_t idle) {
    char* out = static_cast<char*>(buffer);
    bool firstData = f != -1 && (uint32_t(f) & 0x80000000u);
    int32_t limit = (f == -1 || f == -2) ? -1 : LowBits(f);
    if (n <= 0)
        return 0;
    if (firstData && !m_Carry.empty())
        return MoveCarry(out, n);
    if (n > int32_t(m_Carry.size()))
        StartReceive(n - int32_t(m_Carry.size()), f, idle);
    else if (m_RecvState == -1)
        WaitReceive(0, false);
    uint32_t start = PlatformTickCount();
    int32_t moved = 0;
    bool finished = false;
    for (;;) {
        moved += MoveCarry(out + moved, n - moved);
        if ((finished && firstData) || moved == n || m_RecvState != -1)
            break;
        int32_t got = WaitReceive(-1, true);
        finished = true;
        int32_t missing = n - moved - int32_t(m_Carry.size());
        int32_t spent = int32_t(PlatformTickCount() - start);
        if (missing > 0 && got > 0 && !firstData && (limit < 0 || spent < limit)) {
            StartReceive(missing, limit < 0 ? -1 : limit - spent, idle);
            continue;
        }
        moved += MoveCarry(out + moved, n - moved);
        break;
    }
    if (moved == 0)
        return ErrorCheck(true) ? 0 : -1;
    return moved;
}

int32_t CQelTcpFile::Write(const CQelString& text, int32_t totalMs, int32_t idleMs) {
    m_SentCount = 0;
    if (!ErrorCheck(true))
        return -1;
    {
        CQelGlobalHold hold("CQelTcpFile::Write()");
        if (!m_Conn || !m_Conn->StartSend(std::string(text.View()), totalMs, idleMs))
            return -1;
    }
    for (;;) {
        {
            CQelGlobalHold hold("CQelTcpFile::Write()");
            if (((m_Flags & eTcpFileOpDone) && (m_Flags & eTcpFileSendDone)) ||
                (m_Flags & eTcpFilePeerClosed)) {
                m_Flags &= ~(eTcpFileSendDone | eTcpFileSendIdle);
                if (!(m_Flags & eTcpFileRecvDone))
                    m_Flags &= ~eTcpFileOpDone;
                if (m_Flags == 0)
                    m_Event.Reset();
                return m_SentCount;
            }
            m_Event.Reset();
        }
        if (!ErrorCheck(true))
            return -1;
        m_Event.Wait(1000);
    }
}

bool CQelTcpFile::Close() {
    {
        CQelGlobalHold hold("CQelTcpFile::Close()");
        m_LocalIp = m_PeerIp = 0;
        m_LocalPort = m_PeerPort = 0;
        m_Carry.clear(); // bytes of this connection never reach the next one
        m_RecvState = -100;
        if (!m_Conn && !m_Server) {
            m_Flags = 0;
            delete m_Error;
            m_Error = nullptr;
            m_Event.Reset();
            return false;
        }
        m_Flags &= ~eTcpFileGone;
        m_Event.Reset();
        if (m_Conn)
            m_Conn->Close();
        else
            m_Server->Close();
    }
    for (;;) {
        {
            CQelGlobalHold hold("CQelTcpFile::Close()");
            if (m_Flags & eTcpFileGone)
                break;
            m_Event.Reset();
        }
        m_Event.Wait(1000);
    }
    CQelGlobalHold hold("CQelTcpFile::Close()");
    m_Flags = 0;
    delete m_Error;
    m_Error = nullptr;
    return true;
}

void CQelTcpFile::SetInterruptEvent(CQelEvent* event, int32_t periodMs) {
    CQelGlobalHold hold("CQelTcpFile::SetInterruptEvent()");
    m_InterruptEvent = event;
    m_InterruptPeriod = periodMs;
    if (m_Conn)
        m_Conn->RearmInterrupt();
    if (m_Server)
        m_Server->RearmInterrupt();
}
