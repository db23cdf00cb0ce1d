#pragma once
// The error family. Every failure the library reports leaves its routine as
// an XVRKError (or a class derived from it), thrown by value and caught by
// reference. An error is a handle to a shared, reference-counted
// implementation holding the message and, by kind, a code, a second value
// and the socket that failed; copies share the message. Handles are copied
// and assigned under the error lock, so a copy may be taken from a place
// that another thread replaces.
//
// Socket errors own the socket they name: when the last copy goes, the
// socket is deleted unless the catcher took it back with ResetSock. The
// socket classes live above this library (foundation/net), so the errors
// hold the socket through a forward-declared pointer and delete it, and
// call its error hook, through the function pointers that foundation/net
// installs with QelInstallSocketHooks.
//
// XVRKSubstError and XVRKSubstSockErrorEx are scope objects: while one
// lives, Winsock errors of a given code built in its thread carry its
// owner's message.

#include <cstdint>

#include "foundation/core/QelString.h"

class CQelSocket;
class CQelTcpSocket;

class XVRKBaseError {};

class XVRKError : public XVRKBaseError {
public:
    class XVRKBaseErrorImp : public CQelReference {
    public:
        // The message, or null.
        virtual const char* GetMsg() const { return nullptr; }
    };

    XVRKError() = default;
    // Takes over the caller's reference.
    explicit XVRKError(XVRKBaseErrorImp* imp) : m_Imp(imp) {}
    XVRKError(const XVRKError& other);
    XVRKError(XVRKError&& other) noexcept : m_Imp(other.m_Imp) { other.m_Imp = nullptr; }
    XVRKError& operator=(const XVRKError& other);
    virtual ~XVRKError();

    // Replaces the message of every copy (null clears it); false when the
    // error has no message implementation or the copy failed.
    bool SetMsg(const char* text);
    // The message, or null (also when the error has no implementation).
    const char* GetMsg() const { return m_Imp ? m_Imp->GetMsg() : nullptr; }
    XVRKBaseErrorImp* GetImp() const { return m_Imp; }

protected:
    XVRKBaseErrorImp* m_Imp = nullptr;
};

// --- implementations ------------------------------------------------------

class XVRKErrMsgImp : public XVRKError::XVRKBaseErrorImp {
public:
    explicit XVRKErrMsgImp(const char* text = nullptr);
    ~XVRKErrMsgImp() override;
    const char* GetMsg() const override { return m_Msg; }
    // false when the copy could not be made (the message is then null).
    bool SetMsg(const char* text);
    // The message becomes text followed by the old message; unchanged when
    // the joined text cannot be made.
    void AddPrefix(const char* text);

private:
    char* m_Msg = nullptr;
};

class XVRKErrnoImp : public XVRKErrMsgImp {
public:
    explicit XVRKErrnoImp(int32_t err);
    int32_t m_Errno;
};

class XVRKGetLastErrorImp : public XVRKErrMsgImp {
public:
    // A code of -1 reads the thread's last error; place may be null.
    XVRKGetLastErrorImp(int32_t code, const char* place);
    int32_t m_Code;
};

class XVRKWsaErrImp : public XVRKErrMsgImp {
public:
    // A code of -1 reads the thread's Winsock last error.
    XVRKWsaErrImp(int32_t code, int32_t kind);
    int32_t m_Code;
    int32_t m_Kind;
};

class XVRKSockErrImp : public XVRKWsaErrImp {
public:
    XVRKSockErrImp(const char* place, CQelSocket* socket, const char* host, int32_t code, int32_t kind);
    ~XVRKSockErrImp() override;
    CQelSocket* m_Socket;
};

class XVRKSockCloseImp : public XVRKError::XVRKBaseErrorImp {
public:
    explicit XVRKSockCloseImp(CQelTcpSocket* socket) : m_Socket(socket) {}
    ~XVRKSockCloseImp() override;
    const char* GetMsg() const override { return ""; }
    CQelTcpSocket* m_Socket;
};

class XVRKRasErrorImp : public XVRKErrMsgImp {
public:
    // "Error code=%d (%s)" with the dial-up layer's text, or "Unknown error".
    XVRKRasErrorImp(int32_t code, const char* systemText);
    int32_t m_Code;
};

// --- handles --------------------------------------------------------------

class XVRKErrMsg : public XVRKError {
public:
    explicit XVRKErrMsg(const char* text);
    ~XVRKErrMsg() override = default;
};

class XVRKErrno : public XVRKError {
public:
    XVRKErrno(); // the calling thread's errno
    explicit XVRKErrno(int32_t err);
    ~XVRKErrno() override = default;
    int32_t GetErrno() const;
};

class XVRKLastError : public XVRKError {
public:
    XVRKLastError(); // the calling thread's last error
    explicit XVRKLastError(int32_t code);
    XVRKLastError(const char* place, int32_t code);
    ~XVRKLastError() override = default;
    XVRKLastError(const XVRKLastError&) = default;
    XVRKLastError& operator=(const XVRKLastError&) = default;
    // 0 for an error without implementation.
    int32_t GetCode() const;

protected:
    explicit XVRKLastError(XVRKBaseErrorImp* imp) : XVRKError(imp) {}
};

class XVRKWsaErr : public XVRKError {
public:
    XVRKWsaErr(); // the thread's Winsock last error, kind -1
    explicit XVRKWsaErr(int32_t code);
    ~XVRKWsaErr() override = default;
    // The kind value: above 0 for a failed name resolution.
    int32_t GetValue() const;
    int32_t GetCode() const;

protected:
    explicit XVRKWsaErr(XVRKBaseErrorImp* imp) : XVRKError(imp) {}
};

class XVRKSockErr : public XVRKWsaErr {
public:
    // A code of -1 reads the thread's Winsock last error; socket and host may
    // be null. The error owns the socket.
    XVRKSockErr(const char* place, CQelSocket* socket = nullptr, const char* host = nullptr,
                int32_t code = -1, int32_t kind = 0);
    ~XVRKSockErr() override = default;
    CQelSocket* GetSock() const;
    // Takes the socket back out of the error (every copy) without deleting it.
    void ResetSock();
};

class XVRKSockDnsErr : public XVRKSockErr {
public:
    XVRKSockDnsErr(const char* place, CQelSocket* socket, const char* host);
    ~XVRKSockDnsErr() override = default;
};

class XVRKSockClose : public XVRKError {
public:
    explicit XVRKSockClose(CQelTcpSocket* socket);
    ~XVRKSockClose() override = default;
    CQelTcpSocket* GetSock() const;
    void ResetSock();
};

class XVRKRasError : public XVRKError {
public:
    XVRKRasError(int32_t code, const char* systemText);
    ~XVRKRasError() override = default;
    int32_t GetCode() const;
};

// --- the socket layer's hooks -----------------------------------------------

struct QelSocketHooks {
    void (*m_DeleteSocket)(CQelSocket* socket) = nullptr;       // through its virtual destructor
    void (*m_DeleteTcpSocket)(CQelTcpSocket* socket) = nullptr; // the same for a TCP socket
    void (*m_SocketErrorHook)(CQelSocket* socket) = nullptr;    // the socket's error hook
};
void QelInstallSocketHooks(const QelSocketHooks& hooks);

// --- message substitutions -----------------------------------------------

// Registers msg as the message of Winsock errors with the code key built in
// this thread (every thread with allThreads); the newest registration wins.
bool QelPushSubstMsg(const XVRKError& msg, int32_t key, bool allThreads);
// Removes this thread's newest registration for key; false when none.
bool QelPopSubstMsg(int32_t key);

class XVRKSubstError {
public:
    // Registers msg for key in this thread while the object lives.
    XVRKSubstError(const XVRKError& msg, int32_t key);
    virtual ~XVRKSubstError();
    XVRKSubstError(const XVRKSubstError&) = delete;
    XVRKSubstError& operator=(const XVRKSubstError&) = delete;
    bool IsActive() const { return m_Active; }

protected:
    XVRKSubstError() = default;
    int32_t m_Key = 0;
    bool m_Active = false;
};

// Gives the next socket error of this thread raised with code -1 the text as
// its message: registers it for key -2 and sets the thread's Winsock last
// error to -2.
class XVRKSubstSockErrorEx : public XVRKSubstError {
public:
    explicit XVRKSubstSockErrorEx(const char* text);
};
