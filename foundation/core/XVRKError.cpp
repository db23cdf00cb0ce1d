#include "foundation/core/XVRKError.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <utility>

#include "foundation/core/QelGlobalLocks.h"
#include "foundation/core/QelWin32Lock.h"
#include "foundation/core/QelWinsockErrors.h"
#include "platform/LastError.h"
#include "platform/ThreadId.h"

namespace {

std::atomic<void (*)(CQelSocket*)> g_DeleteSocket{nullptr};
std::atomic<void (*)(CQelTcpSocket*)> g_DeleteTcpSocket{nullptr};
std::atomic<void (*)(CQelSocket*)> g_SocketErrorHook{nullptr};

constexpr uint32_t kAllThreads = 0xFFFFFFFFu;

char* CopyText(const char* text) {
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

// One registered substitution.
struct SubstMsgErr {
    XVRKError m_Error;
    int32_t m_Key;
    uint32_t m_Thread;
};

// The process-wide substitution list, newest first, under a lock of its
// own. Made on first use and kept to the end, so errors built during exit
// still find it.
struct CSubstList {
    CQelWin32Lock m_Lock{false};
    std::list<SubstMsgErr> m_Entries;
};

CSubstList& SubstList() {
    static CSubstList* s_List = new CSubstList;
    return *s_List;
}

// The message of the substitution for code in this thread: true when one
// applies (*text then null, empty or the message).
bool FindSubst(int32_t code, std::string* text, bool* isNull) {
    CSubstList& list = SubstList();
    uint32_t self = PlatformCurrentThreadId();
    bool found = false;
    list.m_Lock.Lock(-1);
    for (const SubstMsgErr& entry : list.m_Entries) {
        if (entry.m_Key != code || (entry.m_Thread != self && entry.m_Thread != kAllThreads))
            continue;
        found = true;
        const char* msg = entry.m_Error.GetMsg();
        *isNull = entry.m_Error.GetImp() && !msg;
        *text = msg ? msg : "";
        break;
    }
    list.m_Lock.UnLock();
    return found;
}

std::string Printf(const char* format, int32_t value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

std::string CodeMessage(int32_t code, const std::string& systemText) {
    return "Error code=" + std::to_string(code) + " (" + (systemText.empty() ? "Unknown error" : systemText) +
           ")";
}

} // namespace

// --- handle ---------------------------------------------------------------

XVRKError::XVRKError(const XVRKError& other) {
    QelErrorLock();
    m_Imp = other.m_Imp;
    if (m_Imp)
        m_Imp->AddRef();
    QelErrorUnlock();
}

XVRKError& XVRKError::operator=(const XVRKError& other) {
    QelErrorLock();
    XVRKBaseErrorImp* old = m_Imp;
    m_Imp = other.m_Imp;
    if (m_Imp)
        m_Imp->AddRef();
    if (old)
        old->Release();
    QelErrorUnlock();
    return *this;
}

XVRKError::~XVRKError() {
    if (m_Imp)
        m_Imp->Release();
}

bool XVRKError::SetMsg(const char* text) {
    auto* imp = dynamic_cast<XVRKErrMsgImp*>(m_Imp);
    return imp && imp->SetMsg(text);
}

// --- implementations ------------------------------------------------------

XVRKErrMsgImp::XVRKErrMsgImp(const char* text) : m_Msg(CopyText(text)) {}

XVRKErrMsgImp::~XVRKErrMsgImp() {
    std::free(m_Msg);
}

bool XVRKErrMsgImp::SetMsg(const char* text) {
    std::free(m_Msg);
    m_Msg = CopyText(text);
    return !text || m_Msg;
}

void XVRKErrMsgImp::AddPrefix(const char* text) {
    size_t a = text ? std::strlen(text) : 0;
    size_t b = m_Msg ? std::strlen(m_Msg) : 0;
    char* joined = static_cast<char*>(std::malloc(a + b + 1));
    if (!joined)
        return;
    if (a)
        std::memcpy(joined, text, a);
    if (b)
        std::memcpy(joined + a, m_Msg, b);
    joined[a + b] = 0;
    std::free(m_Msg);
    m_Msg = joined;
}

XVRKErrnoImp::XVRKErrnoImp(int32_t err) : m_Errno(err) {
    if (err == 0) {
        SetMsg("");
        return;
    }
    std::string text = PlatformErrnoText(err);
    SetMsg(text.empty() ? Printf("errno = %d", err).c_str() : text.c_str());
}

XVRKGetLastErrorImp::XVRKGetLastErrorImp(int32_t code, const char* place)
    : m_Code(code == -1 ? PlatformGetLastError() : code) {
    if (m_Code != 0)
        SetMsg(CodeMessage(m_Code, PlatformErrnoText(m_Code)).c_str());
    if (place) {
        AddPrefix(" ");
        AddPrefix(place);
    }
}

XVRKWsaErrImp::XVRKWsaErrImp(int32_t code, int32_t kind)
    : m_Code(code == -1 ? PlatformWsaGetLastError() : code), m_Kind(kind) {
    if (m_Code == kQelWsaNoData)
        m_Kind = 1;
    std::string subst;
    bool isNull = false;
    if (FindSubst(m_Code, &subst, &isNull)) {
        SetMsg(isNull ? nullptr : subst.c_str());
        return;
    }
    if (m_Code == kQelWsaClosedByPeer) {
        SetMsg("Connection is closed by remote host");
        return;
    }
    const char* name = QelWinsockErrorName(m_Code);
    std::string system = QelWinsockSystemText(m_Code);
    if (!system.empty())
        SetMsg((name ? std::string(name) + " - " + system : system).c_str());
    else if (name)
        SetMsg(name);
    else
        SetMsg(m_Code == 0 ? "" : Printf("Winsock error %d", m_Code).c_str());
}

XVRKSockErrImp::XVRKSockErrImp(const char* place, CQelSocket* socket, const char* host, int32_t code,
                               int32_t kind)
    : XVRKWsaErrImp(code, kind), m_Socket(socket) {
    std::string prefix =
        host ? std::string(host) + ":" + (place ? place : "") + " " : std::string(place ? place : "") + " ";
    AddPrefix(prefix.c_str());
    if (auto hook = g_SocketErrorHook.load(); hook && socket)
        hook(socket);
}

XVRKSockErrImp::~XVRKSockErrImp() {
    if (auto deleter = g_DeleteSocket.load(); deleter && m_Socket)
        deleter(m_Socket);
}

XVRKSockCloseImp::~XVRKSockCloseImp() {
    if (auto deleter = g_DeleteTcpSocket.load(); deleter && m_Socket)
        deleter(m_Socket);
}

XVRKRasErrorImp::XVRKRasErrorImp(int32_t code, const char* systemText) : m_Code(code) {
    if (code != 0)
        SetMsg(CodeMessage(code, systemText ? systemText : "").c_str());
}

// --- handles --------------------------------------------------------------

namespace {

template <typename Imp, typename... Args> Imp* Make(Args&&... args) {
    return new (std::nothrow) Imp(std::forward<Args>(args)...);
}

} // namespace

XVRKErrMsg::XVRKErrMsg(const char* text) : XVRKError(Make<XVRKErrMsgImp>(text)) {}

XVRKErrno::XVRKErrno() : XVRKError(Make<XVRKErrnoImp>(int32_t(errno))) {}

XVRKErrno::XVRKErrno(int32_t err) : XVRKError(Make<XVRKErrnoImp>(err)) {}

int32_t XVRKErrno::GetErrno() const {
    auto* imp = dynamic_cast<XVRKErrnoImp*>(m_Imp);
    return imp ? imp->m_Errno : 0;
}

XVRKLastError::XVRKLastError() : XVRKLastError(-1) {}

XVRKLastError::XVRKLastError(int32_t code)
    : XVRKError(Make<XVRKGetLastErrorImp>(code == -1 ? PlatformGetLastError() : code, nullptr)) {}

XVRKLastError::XVRKLastError(const char* place, int32_t code)
    : XVRKError(Make<XVRKGetLastErrorImp>(code == -1 ? PlatformGetLastError() : code, place)) {}

int32_t XVRKLastError::GetCode() const {
    auto* imp = dynamic_cast<XVRKGetLastErrorImp*>(m_Imp);
    return imp ? imp->m_Code : 0;
}

XVRKWsaErr::XVRKWsaErr() : XVRKError(Make<XVRKWsaErrImp>(-1, -1)) {}

XVRKWsaErr::XVRKWsaErr(int32_t code) : XVRKError(Make<XVRKWsaErrImp>(code, -1)) {}

int32_t XVRKWsaErr::GetValue() const {
    auto* imp = dynamic_cast<XVRKWsaErrImp*>(m_Imp);
    return imp ? imp->m_Kind : 0;
}

int32_t XVRKWsaErr::GetCode() const {
    auto* imp = dynamic_cast<XVRKWsaErrImp*>(m_Imp);
    return imp ? imp->m_Code : 0;
}

XVRKSockErr::XVRKSockErr(const char* place, CQelSocket* socket, const char* host, int32_t code, int32_t kind)
    : XVRKWsaErr(Make<XVRKSockErrImp>(place, socket, host, code, kind)) {}

CQelSocket* XVRKSockErr::GetSock() const {
    auto* imp = dynamic_cast<XVRKSockErrImp*>(m_Imp);
    return imp ? imp->m_Socket : nullptr;
}

void XVRKSockErr::ResetSock() {
    if (auto* imp = dynamic_cast<XVRKSockErrImp*>(m_Imp))
        imp->m_Socket = nullptr;
}

XVRKSockDnsErr::XVRKSockDnsErr(const char* place, CQelSocket* socket, const char* host)
    : XVRKSockErr(place, socket, host, -1, 1) {}

XVRKSockClose::XVRKSockClose(CQelTcpSocket* socket) : XVRKError(Make<XVRKSockCloseImp>(socket)) {}

CQelTcpSocket* XVRKSockClose::GetSock() const {
    auto* imp = dynamic_cast<XVRKSockCloseImp*>(m_Imp);
    return imp ? imp->m_Socket : nullptr;
}

void XVRKSockClose::ResetSock() {
    if (auto* imp = dynamic_cast<XVRKSockCloseImp*>(m_Imp))
        imp->m_Socket = nullptr;
}

XVRKRasError::XVRKRasError(int32_t code, const char* systemText)
    : XVRKError(Make<XVRKRasErrorImp>(code, systemText)) {}

int32_t XVRKRasError::GetCode() const {
    auto* imp = dynamic_cast<XVRKRasErrorImp*>(m_Imp);
    return imp ? imp->m_Code : 0;
}

void QelInstallSocketHooks(const QelSocketHooks& hooks) {
    g_DeleteSocket = hooks.m_DeleteSocket;
    g_DeleteTcpSocket = hooks.m_DeleteTcpSocket;
    g_SocketErrorHook = hooks.m_SocketErrorHook;
}

// --- substitutions --------------------------------------------------------

bool QelPushSubstMsg(const XVRKError& msg, int32_t key, bool allThreads) {
    CSubstList& list = SubstList();
    uint32_t thread = allThreads ? kAllThreads : PlatformCurrentThreadId();
    bool pushed = true;
    list.m_Lock.Lock(-1);
    try {
        list.m_Entries.push_front(SubstMsgErr{msg, key, thread});
    } catch (const std::bad_alloc&) {
        pushed = false;
    }
    list.m_Lock.UnLock();
    return pushed;
}

bool QelPopSubstMsg(int32_t key) {
    CSubstList& list = SubstList();
    uint32_t self = PlatformCurrentThreadId();
    bool removed = false;
    list.m_Lock.Lock(-1);
    for (auto it = list.m_Entries.begin(); it != list.m_Entries.end(); ++it) {
        if (it->m_Key == key && (it->m_Thread == self || it->m_Thread == kAllThreads)) {
            list.m_Entries.erase(it);
            removed = true;
            break;
        }
    }
    list.m_Lock.UnLock();
    return removed;
}

XVRKSubstError::XVRKSubstError(const XVRKError& msg, int32_t key) {
    if (QelPushSubstMsg(msg, key, false)) {
        m_Key = key;
        m_Active = true;
    }
}

XVRKSubstError::~XVRKSubstError() {
    if (m_Active)
        QelPopSubstMsg(m_Key);
}

XVRKSubstSockErrorEx::XVRKSubstSockErrorEx(const char* text) {
    if (QelPushSubstMsg(XVRKErrMsg(text), -2, false)) {
        m_Key = -2;
        m_Active = true;
        PlatformWsaSetLastError(-2);
    }
}
