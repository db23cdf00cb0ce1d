#pragma once
// Blocking, file-like access to one TCP connection for threads that are not
// socket threads. The file never touches a socket: the connection lives on a
// socket thread of its own (a CQelFileSockThread) that the process-wide
// CQelTcpFileMainThread makes for it. The caller and the socket side meet in
// the shared record below, changed only under the global named lock; the
// socket side sets m_Event after every change.

#include <cstdint>
#include <string>

#include "foundation/core/QelEvent.h"
#include "foundation/core/QelString.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSockThread.h"

class CQelTcpFileConnection;
class CQelTcpFileServer;
class CQelTcpFileMainThread;

// Bits of CQelTcpFile::m_Flags, set by the socket side.
enum : uint32_t {
    eTcpFileRecvDone = 0x1,
    eTcpFileSendDone = 0x2,
    eTcpFilePeerClosed = 0x4,
    eTcpFileError = 0x8,
    eTcpFileGone = 0x10,
    eTcpFileConnected = 0x20,
    eTcpFileMade = 0x80,
    eTcpFileRecvIdle = 0x100,
    eTcpFileSendIdle = 0x200,
    eTcpFileOpDone = 0x1000,
};

class CQelTcpFile {
public:
    // Bit 31 of a Read's total time-out: return as soon as data has come.
    static constexpr int32_t kFirstData = int32_t(0x80000000u);
    static constexpr int32_t kRecvAreaSize = 102400;

    // A closed file; Open makes the connection.
    explicit CQelTcpFile(bool throwErrors);
    // Opens at once; when that raises, the file is closed and the error passes on.
    CQelTcpFile(const CQelString& host, int32_t port, bool throwErrors);
    ~CQelTcpFile();
    CQelTcpFile(const CQelTcpFile&) = delete;
    CQelTcpFile& operator=(const CQelTcpFile&) = delete;

    // Connects to the host text (a ":port" in it wins over the port). A text
    // "|[+][a.b.c.d:]port[r]" listens instead (r: reuse the address); with
    // "+" it waits for one connection and goes on with it.
    bool Open(const CQelString& host, int32_t port);
    // Takes over a connected handle; the file owns it from then on.
    bool Open(int handle);
    // Listens on port and the local address (host order, 0 = any).
    bool Listen(uint16_t port, uint32_t ip, bool reuse);
    // The next accepted handle, or -1 after the time-out (-1 = none), an
    // error, or without a server. The caller owns the handle.
    int Accept(int32_t timeoutMs);
    // Up to n bytes; the total time-out (-1 none) may carry kFirstData; -1
    // when nothing was read and the connection is closed or failed.
    int32_t Read(void* buffer, int32_t n, int32_t totalAndFlags, int32_t idleMs);
    // Bytes sent (fewer after a time-out); -1 without an open connection.
    int32_t Write(const CQelString& text, int32_t totalMs, int32_t idleMs);
    // Ends the connection and waits until its socket object is gone; false
    // when nothing was open.
    bool Close();
    // While the event is signalled the connection ends with an interrupt
    // error; the socket side looks at it every periodMs.
    void SetInterruptEvent(CQelEvent* event, int32_t periodMs);

    // --- shared record (global named lock) -----------------------------------
    CQelEvent m_Event{true, false};
    CQelEvent* m_InterruptEvent = nullptr;
    int32_t m_InterruptPeriod = 1000;
    XVRKSockErr* m_Error = nullptr;
    bool m_Throw;
    uint32_t m_Flags = 0;
    int32_t m_RecvCount = 0;
    int32_t m_SentCount = 0;
    CQelTcpFileConnection* m_Conn = nullptr;
    CQelTcpFileServer* m_Server = nullptr;
    CQelString m_Name;
    int32_t m_Port = 0;
    int m_Socket = -1;
    uint16_t m_ListenPort = 0;
    uint32_t m_ListenAddress = 0;
    bool m_ReuseAddress = false;
    // Where the server puts an accepted connection for Accept.
    int m_AcceptedHandle = -1;
    uint32_t m_AcceptedIp = 0;
    int32_t m_AcceptedPort = 0;
    std::string m_Carry;
    std::string m_RecvArea;
    int32_t m_RecvState = -100;
    uint32_t m_LocalIp = 0, m_PeerIp = 0;
    uint16_t m_LocalPort = 0, m_PeerPort = 0;

    // Stores a copy of the error, replacing any stored one (lock held).
    void StoreError(const XVRKSockErr& e);
    // Fails the running operation with the error and wakes the caller (lock held).
    void FailOperation(const XVRKSockErr& e);
    // When the caller's interrupt event is set: fails the operation with
    // "<owner>: Interrupt event occured" and answers true (lock held).
    bool FailIfInterrupted(const char* owner);

private:
    using Task = void (*)(CQelTcpFile*, CQelTcpFileMainThread*);
    static void ConnectTask(CQelTcpFile* f, CQelTcpFileMainThread* t);
    static void TakeOverTask(CQelTcpFile* f, CQelTcpFileMainThread* t);
    static void ListenTask(CQelTcpFile* f, CQelTcpFileMainThread* t);
    enum TaskKind { eConnectTask, eTakeOverTask, eListenTask };
    static void RunTask(CQelTcpFile* f, CQelTcpFileMainThread* t, TaskKind kind);
    bool OpenListening(const CQelString& text, int32_t port);

    bool Fail(const char* place, int32_t code);
    bool PostTask(Task task);
    bool WaitOpened();
    // Waits until one of the bits is set (true) or the object is gone (false).
    bool WaitFor(uint32_t bits);
    bool RaiseStored();
    bool ErrorCheck(bool raise);
    void StartReceive(int32_t wanted, int32_t total, int32_t idle);
    int32_t WaitReceive(int32_t timeoutMs, bool raise);
    int32_t MoveCarry(char* out, int32_t room);
};

// The process-wide thread that makes the socket threads of the files; the
// sockets library object builds it at start-up and deletes it at shut-down.
class CQelTcpFileMainThread : public CQelSockThread {
public:
    using Task = void (*)(CQelTcpFile*, CQelTcpFileMainThread*);
    CQelTcpFileMainThread(CQelSockThread* parent, bool start);
    ~CQelTcpFileMainThread() override;
    void Loop() override;
    // Posts the task; raises the thread's stop exception when it is stopping.
    bool AddTask(Task task, CQelTcpFile* file);

private:
    Task m_pTask = nullptr;
    CQelTcpFile* m_pTaskFile = nullptr;
    CQelEvent m_SlotFree{true, false};
    CQelEvent m_TaskPosted{true, false};
    int32_t m_nBaseKeepRunning;
};

// The socket thread of one file's connection; it ends when the connection
// goes and is reaped by the main thread.
class CQelFileSockThread : public CQelSockThread {
public:
    explicit CQelFileSockThread(CQelTcpFileMainThread* main);
    ~CQelFileSockThread() override;
    CQelDLink_pItem<CQelFileSockThread> m_Link{this};
};

// Asks every file socket thread to stop, without waiting for them.
void QelStopFileSockThreads();
