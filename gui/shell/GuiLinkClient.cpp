#include "gui/shell/GuiLinkClient.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"
#include "platform/LastError.h"
#include "service/config/TrString.h"
#include "service/guilink/wire/GuiHandshake.h"

namespace {

// The client's texts are translated under its own module name.
const char* const kModule = "GuiClient";

} // namespace

CQelSockThread* GuiLinkThread = nullptr;
CGuiClient* GuiLinkClient = nullptr;
CQelString GuiLinkCaption, GuiLinkErrorText, GuiConfigText;
EGuiLinkFailure GuiLinkFailure = eGuiLinkFailNone;
CQelEvent GuiLoginEvent(true, false);

CQelString GuiLinkCaptionFor(const CQelString& host, int32_t port) {
    if (host == "127.0.0.1" && port == CGuiClient::kDefaultPort)
        return CQelString("");
    if (host.FindChar(':') >= 0)
        return host;
    return CQelString::Format("%S:%d", host, port);
}

CQelString GuiLinkFailureText(EGuiLinkFailure failure, const CQelString& endpoint, const char* detail) {
    const char* format = nullptr;
    switch (failure) {
    case eGuiLinkFailNone:
        return CQelString("");
    case eGuiLinkFailRefused:
        format = "Connection refused by %1: the Zeltrane firewall service is not running";
        break;
    case eGuiLinkFailNoAnswer:
        format = "No answer from %1";
        break;
    case eGuiLinkFailAuthentication:
        format = "Authentication failed: the service at %1 refused this GUI's link secret";
        break;
    case eGuiLinkFailVersion:
        format = "Authentication failed: the service at %1 speaks another version of the link";
        break;
    case eGuiLinkFailClosed:
        format = "The service at %1 closed the link";
        break;
    case eGuiLinkFailProtocol:
        format = "The service at %1 sent data the GUI cannot read (%2)";
        break;
    case eGuiLinkFailUnresolved:
        format = "The host name of %1 cannot be resolved";
        break;
    case eGuiLinkFailOther:
        format = "The link to %1 failed: %2";
        break;
    }
    return CQelString::FormatPositional("%S%S", CQelString(TrString(format, kModule)), endpoint,
                                        CQelString(detail ? detail : ""));
}

void GuiLinkSetFailure(EGuiLinkFailure failure, const CQelString& endpoint, const char* detail) {
    GuiLinkFailure = failure;
    GuiLinkErrorText = GuiLinkFailureText(failure, endpoint, detail);
}

CGuiClient::CGuiClient(CQelFdSockets* set, const CQelString& host, int32_t port, const uint8_t secret[32])
    : CQelTcpSocket(set), m_Link(secret), m_Host(host), m_nPort(port) {
    m_Name = CQelString::Format("Zeltrane GUI client connection to %S", host);
    const int32_t numbers[3] = {0, 1, 4};
    for (int32_t n : numbers) {
        m_Timers[n].m_pOwner = this;
        m_Timers[n].m_nNumber = n;
        m_Timers[n].Attach(set);
    }
    {
        CGuiDataLock hold("CGuiClient::CGuiClient()");
        GuiLinkCaption = GuiLinkCaptionFor(host, port);
    }
    set->AddSocket(this, eRead | eWrite | eWatchClose);
    SetFdMode(eRead | eWrite | eWatchClose);
    const CQelString text = host.Terminated();
    Connect(text.CStr(), port);
}

CGuiClient::~CGuiClient() {
    {
        CGuiDataLock hold("CGuiClient::~CGuiClient()");
        if (GuiLinkClient == this) {
            GuiLinkClient = nullptr;
            // the commands that wait for replies hear that none will come
            GuiFailWaitingReplies();
            NotifyMainSheet(eGuiNotifyLinkLost);
            GuiLoginEvent.Set();
        }
    }
    for (auto& t : m_Timers)
        t.Detach();
}

CQelString CGuiClient::Endpoint() const {
    return CQelString::Format("%S:%d", m_Host, m_nPort);
}

void CGuiClient::Fail(EGuiLinkFailure failure, const char* detail) {
    CGuiDataLock hold("CGuiClient::Fail()");
    if (m_bFailed)
        return;
    m_bFailed = true;
    GuiLinkSetFailure(failure, Endpoint(), detail);
}

void CGuiClient::Close(const char* place) {
    LogPrintf(nullptr, "CGuiClient::CloseByException(%s)\n", place);
    RaiseError(place);
}

int32_t CGuiClient::Notify_Connected(uint32_t, int32_t, const char*) {
    m_Timers[4].SetTimer(kHandshakeMicros, 1);
    return eRead | eWrite | eWatchClose;
}

int32_t CGuiClient::Notify_Read() {
    m_ReadBuffer.resize(kGuiReadChunk);
    int32_t n;
    try {
        n = Recv(m_ReadBuffer.data(), int32_t(kGuiReadChunk));
    } catch (XVRKSockErr& e) {
        const int32_t code = PlatformWsaGetLastError();
        const bool wouldBlock = e.GetSock() == this && code == kQelWsaEWouldBlock;
        if (e.GetSock() == this)
            e.ResetSock();
        if (wouldBlock)
            return 0;
        LogPrintf(nullptr, "CGuiClient::Notify_Read(): close\n");
        FailWithSocketError(code);
        Close("Close");
    }
    if (IsRecvClosed(n)) {
        LogPrintf(nullptr, "CGuiClient::Notify_Read(): close\n");
        Fail(eGuiLinkFailClosed);
        Close("Close");
    }
    CGuiClientLink::Blocks blocks;
    std::string send, fault;
    // the link is the socket thread's own: the blocks are split and
    // deciphered without GuiDataLock
    const CGuiClientLink::EState before = m_Link.State();
    const bool ok = m_Link.Receive(m_ReadBuffer.data(), size_t(n), &blocks, &send, &fault);
    GuiLinkStep("deciphered", 0);
    if (!send.empty()) {
        // the handshake's answer goes out before any queued block
        m_Write += send;
        m_Timers[1].SetTimer(1, 2);
    }
    if (before == CGuiClientLink::eAwaitingKey && m_Link.State() != CGuiClientLink::eAwaitingKey) {
        m_Timers[4].Stop();
        CGuiDataLock hold("CGuiClient::Notify_Read()");
        m_bKeyed = true;
    }
    for (auto& b : blocks)
        OnBlock(b.first, b.second);
    if (!ok) {
        const bool handshake = fault == CGuiHandshake::GuiCheckText(CGuiHandshake::eGuiCheckSize) ||
                               fault == CGuiHandshake::GuiCheckText(CGuiHandshake::eGuiCheckFailed);
        if (handshake) {
            Fail(fault == CGuiHandshake::GuiCheckText(CGuiHandshake::eGuiCheckSize)
                     ? eGuiLinkFailVersion
                     : eGuiLinkFailAuthentication);
            LogPrintf(nullptr, "CGuiClient::OnBlockReceived(): %s\n", fault.c_str());
            Close("Authentification failure");
        }
        if (fault == "Unknown block")
            LogPrintf(nullptr, "CGuiClient::OnBlockReceived(): Unknown block\n");
        Fail(eGuiLinkFailProtocol, fault.c_str());
        Close(fault.c_str());
    }
    return 0;
}

void CGuiClient::OnBlock(uint32_t type, std::string& body) {
    if (type == eGuiBlockConfig) {
        CQelString text(body.data(), int32_t(body.size()));
        CGuiDataLock hold("CGuiClient::OnBlockReceived() - 1");
        std::swap(GuiConfigText, text);
        GuiLoginEvent.Set();
        NotifyMainSheet(eGuiNotifyLinkUp);
        return;
    }
    if (!GuiDispatchBlock(type, body)) {
        LogPrintf(nullptr, "CGuiClient::OnBlockReceived(): Unknown block n = %d\n", int32_t(type));
        Fail(eGuiLinkFailProtocol, "Unknown block");
        Close("Unknown block");
    }
}

bool CGuiClient::QueueBlock(uint32_t type, std::string body) {
    if (!m_bKeyed || (type != eGuiBlockNewConfig && type != eGuiBlockCommands))
        return false;
    try {
        m_Queue.emplace_back(type, std::move(body));
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_Timers[1].SetTimer(1, 2);
    return true;
}

void CGuiClient::FrameQueued() {
    CGuiClientLink::Blocks queued;
    {
        CGuiDataLock hold("CGuiClient::Notify_Write()");
        queued.swap(m_Queue);
    }
    for (auto& b : queued) {
        try {
            m_Write += m_Link.Frame(b.first, b.second);
        } catch (const std::bad_alloc&) {
            LogPrintf(nullptr, "CGuiClient::Notify_Write(): no memory to send block %d\n", int32_t(b.first));
        }
        std::string().swap(b.second);
    }
}

int32_t CGuiClient::Notify_Write() {
    FrameQueued();
    size_t sent = 0;
    try {
        while (sent < m_Write.size()) {
            const size_t left = std::min<size_t>(m_Write.size() - sent, 1 << 20);
            const int32_t n = Send(m_Write.data() + sent, int32_t(left));
            if (n <= 0)
                break;
            sent += size_t(n);
        }
    } catch (XVRKSockErr& e) {
        const int32_t code = PlatformWsaGetLastError();
        if (e.GetSock() == this)
            e.ResetSock();
        FailWithSocketError(code);
        Close("Error");
    }
    m_Write.erase(0, sent);
    return m_Write.empty() ? eDisableWrite : eWrite;
}

void CGuiClient::FailWithSocketError(int32_t code) {
    switch (QelWsaToErrno(code)) {
    case ECONNREFUSED:
        Fail(eGuiLinkFailRefused);
        return;
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
        Fail(eGuiLinkFailNoAnswer);
        return;
    case ECONNRESET:
    case EPIPE:
        Fail(eGuiLinkFailClosed);
        return;
    default:
        break;
    }
    if (code == kQelWsaClosedByPeer) {
        Fail(eGuiLinkFailClosed);
        return;
    }
    std::string text = QelWinsockSystemText(code);
    if (text.empty())
        text = "error " + std::to_string(code);
    Fail(eGuiLinkFailOther, text.c_str());
}

int32_t CGuiClient::Notify_Error() {
    FailWithSocketError(PlatformWsaGetLastError());
    CQelString message;
    {
        CGuiDataLock hold("CGuiClient::Notify_Error()");
        message = GuiLinkErrorText;
    }
    LogPrintf(nullptr, "CGuiClient::Notify_Error(): %S\n", message);
    Close("Error");
}

void CGuiClient::OnTimer(int32_t number) {
    switch (number) {
    case 0:
        Close("OnTimer(0)");
    case 1: {
        m_Timers[1].Stop();
        bool any;
        {
            CGuiDataLock hold("CGuiClient::OnTimer()");
            any = !m_Queue.empty();
        }
        any = any || !m_Write.empty();
        if (any)
            SetFdMode(eWrite);
        break;
    }
    case 4:
        Fail(eGuiLinkFailNoAnswer);
        Close("TimeOut(timer 4)");
    default:
        break;
    }
}

bool GuiLinkStart(const CQelString& host, int32_t port, const uint8_t secret[32], CQelString* error) {
    auto* thread = new CQelSockThread();
    CGuiClient* client = nullptr;
    try {
        client = new CGuiClient(thread->GetSockets(), host, port, secret);
    } catch (const XVRKError&) {
        {
            CGuiDataLock hold("GuiLinkStart()");
            GuiLinkSetFailure(eGuiLinkFailUnresolved, CQelString::Format("%S:%d", host, port));
            if (error)
                *error = GuiLinkErrorText;
        }
        delete thread;
        return false;
    }
    {
        CGuiDataLock hold("GuiLinkStart()");
        GuiLoginEvent.Reset();
        GuiLinkClient = client;
        GuiLinkThread = thread;
    }
    if (!thread->Start()) {
        {
            CGuiDataLock hold("GuiLinkStart() - 2");
            GuiLinkThread = nullptr;
        }
        delete client;
        delete thread;
        if (error)
            *error = "The link thread cannot start";
        return false;
    }
    return true;
}

void GuiLinkStop() {
    CQelSockThread* thread;
    {
        CGuiDataLock hold("GuiLinkStop()");
        if (GuiLinkClient)
            GuiLinkClient->CloseSoon();
        thread = GuiLinkThread;
    }
    if (!thread)
        return;
    thread->PostCommand(-1, thread, 0);
    const bool finished = thread->WaitFinished(10000);
    {
        CGuiDataLock hold("GuiLinkStop() - 2");
        GuiLinkThread = nullptr;
    }
    // a thread still running keeps its object: deleting it would pull its
    // sockets from under it
    if (!finished) {
        LogPrintf(nullptr, "GuiLinkStop(): the link thread did not end within 10 s\n");
        return;
    }
    delete thread;
}

bool GuiLinkRunning() {
    CQelSockThread* thread;
    {
        CGuiDataLock hold("GuiLinkRunning()");
        thread = GuiLinkThread;
        if (!thread)
            return false;
        if (GuiLinkClient)
            return true;
    }
    return !thread->WaitFinished(0);
}

bool SendBlock(uint32_t type, const CQelString& body) {
    CGuiDataLock hold("SendBlock()");
    if (!GuiLinkClient)
        return false;
    return GuiLinkClient->QueueBlock(type, std::string(body.View()));
}
