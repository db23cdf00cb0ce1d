#include "service/tcpfilter/ZTTcpFilterBase.h"

#include <cstring>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "platform/Clock.h"
#include "platform/FileHandle.h"
#include "platform/LastError.h"
#include "service/shaper/ShaperConditions.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/TcpLogLine.h"
#include "service/tcpfilter/UdpServerSocketsManager.h"

namespace {
constexpr int32_t kWsaConnReset = 10054;
constexpr int32_t kWsaNotSock = 10038;

// Where a side's end waits for the timer starts a listener still owes it:
// process-wide, since the side is gone once the last start is counted. Only
// an end that finds a start owed takes them, and the listener that makes
// that end's last start.
std::mutex g_OwedStartsMutex;
std::condition_variable g_OwedStartsMade;
std::atomic<uint64_t> g_OwedStartWaits{0};
} // namespace

void CZTTcpFilterBase::MakeOwedTimerStart(int32_t wakeMode) {
    m_Timers[2].SetTimer(1, wakeMode);
    // the last touch of the side: it may go once it sees the count at 0
    if (m_nTimerStartsDue.fetch_sub(1, std::memory_order_acq_rel) != (1 | kEndWaits))
        return;
    // its end waits for this start: wake it (the lock orders the wake after
    // the end's look at the count)
    std::lock_guard<std::mutex> hold(g_OwedStartsMutex);
    g_OwedStartsMade.notify_all();
}

uint64_t CZTTcpFilterBase::OwedStartWaits() {
    return g_OwedStartWaits.load(std::memory_order_relaxed);
}

void CZTTcpFilterBase::InitCommon() {
    for (int32_t i = 0; i < 4; i++) {
        m_Timers[i].m_pOwner = this;
        m_Timers[i].m_nNumber = i;
    }
}

void CZTTcpFilterBase::FormatName(const char* kind, const CQelString& filter) {
    const char* name = filter.Length() > 0 ? filter.CStr() : "TCP proxy";
    m_Name = CQelString::Format("%s %s connection to %I:%d", name, kind, m_pInfo->ServerIp(),
                                int32_t(m_pInfo->ServerPort()));
}

CZTTcpFilterBase::CZTTcpFilterBase(CZtFilterSockThread* thread, uint32_t ip, int32_t port,
                                   CTcpConnInfo2* record)
    : CQelTcpSocket(thread->GetSockets()), m_pInfo(record), m_pHost(thread->m_pManager->m_pHost),
      m_pThread(thread), m_pManager(thread->m_pManager), m_bServerSide(1), m_ServerIp(ip),
      m_ServerPort(port) {
    InitCommon();
    Register();
    for (auto& t : m_Timers)
        t.Attach(m_pSet);
    m_Timers[3].SetTimer(kStatisticsMicros, 0);
}

// With the global lock held: a server side's part of its record's rule.
void CZTTcpFilterBase::TakeServerRule() {
    const CCRedirectEntry& relay = m_pInfo->m_Rule.CCSecondary;
    if (relay.Taken) {
        uint8_t header[12] = {};
        header[6] = uint8_t(relay.PoolIp >> 24), header[7] = uint8_t(relay.PoolIp >> 16);
        header[8] = uint8_t(relay.PoolIp >> 8), header[9] = uint8_t(relay.PoolIp);
        header[10] = uint8_t(relay.PoolPort >> 8), header[11] = uint8_t(relay.PoolPort);
        m_ConnectToHeader = CQelString(reinterpret_cast<const char*>(header), 12);
        m_bRemoteCcPending = 1;
    }
}

void CZTTcpFilterBase::StartConnect() {
    Connect(m_ServerIp, m_ServerPort);
}

void CZTTcpFilterBase::RecordServerSocket() {
    m_pInfo->m_hServerSocket = GetSocket();
    if (!m_pInfo->m_AllLink.IsLinked())
        m_pHost->Engine()->LinkAllConnections(m_pInfo);
}

CZTTcpFilterBase::CZTTcpFilterBase(CZTTcpFilterBase* serverSide)
    : CQelTcpSocket(serverSide->m_pSet, CQelHandleToCome{}), m_pInfo(serverSide->m_pInfo),
      m_pHost(serverSide->m_pHost), m_pThread(serverSide->m_pThread), m_pManager(serverSide->m_pManager),
      m_bServerSide(0) {
    InitCommon();
    int handle;
    CQelString filter;
    {
        CQelGlobalHold hold("CZTTcpFilterBase::CZTTcpFilterBase()");
        filter = m_pInfo->m_Rule.Filter;
        handle = m_pInfo->m_hAccepted;
        m_pInfo->m_hAccepted = -1;
    }
    FormatName("primary", filter);
    if (handle < 0)
        throw XVRKSockErr("CZTTcpFilterBase::CZTTcpFilterBase(): no accepted socket", nullptr, GetName(), 0,
                          0);
    SetSocket(handle);
    Register();
    for (auto& t : m_Timers)
        t.Attach(m_pSet);
    m_Timers[3].SetTimer(kStatisticsMicros, 0);
}

CZTTcpFilterBase::~CZTTcpFilterBase() {
    // the connection log line of the pair's last side, formatted after the hold
    std::optional<CTcpLogEntry> logEntry;
    int64_t endTime = 0;
    std::vector<std::unique_ptr<CQelUdpServerSocketsManager>> closed;
    // The side's own figures are read before the hold (only this thread
    // moves them); the hold puts them in the record, where others read them.
    CSideStatistics stats;
    ReadStatistics(true, &stats);
    int64_t sent, received;
    int32_t sendRate, recvRate;
    GetStatistics(&sent, &received, &sendRate, &recvRate, false);
    if (sent == 0 && sendRate < 0)
        sent = -1;
    if (received == 0 && recvRate < 0)
        received = -1;
    int accepted = -1; // a client socket never taken by a client side, closed after the hold
    bool userKnown = true;
    {
        CQelGlobalHold hold("CZTTcpFilterBase::~CZTTcpFilterBase() //CloseNow()");
        if (m_SendShaper.m_Shaper)
            m_SendShaper.m_Shaper->RemoveConnection(&m_SendShaper);
        if (m_RecvShaper.m_Shaper)
            m_RecvShaper.m_Shaper->RemoveConnection(&m_RecvShaper);
        StoreStatistics(stats);
        CTcpConnInfo2* r = m_pInfo;
        if (m_bAbandoned) {
            // never connected for its record: the record is not its to end
        } else if (m_bServerSide) {
            accepted = r->m_hAccepted;
            r->m_hAccepted = -1;
            r->m_nServerSent = sent;
            r->m_nServerReceived = received;
            if (r->m_pServerFilter == this)
                r->m_pServerFilter = nullptr;
        } else {
            r->m_nClientSent = sent;
            r->m_nClientReceived = received;
            r->m_bClientSideEnded = 1;
            if (r->m_pClientFilter == this)
                r->m_pClientFilter = nullptr;
        }
        if (!m_bAbandoned && !r->m_pServerFilter && !r->m_pClientFilter) {
            r->m_nEndTime = endTime = PlatformTimeNow();
            IZtTcpEngine* engine = m_pHost->Engine();
            engine->UncountConnection(r->m_Rule, "CZTTcpFilterBase::~CZTTcpFilterBase() //CloseNow()");
            engine->UnlinkFromList(r);
            // The record may go as soon as the lock is let go: the line takes
            // a copy. An unknown user's text is made after the hold.
            CQelString user;
            userKnown = engine->FindUserName(r->m_Rule.UserId, &user);
            logEntry = TcpLogEntryOf(*r, user);
            r->m_pFilterThread = nullptr;
            if (r->m_bEvicted)
                r->m_nState2 = 4;
            // A hand-over whose client was never accepted carried nothing: its
            // record goes on the short list, as an evicted one does.
            engine->MoveToRemoveList(r, r->m_bEvicted != 0 || !r->m_bAccepted);
            // the count without this side, whose socket leaves the thread
            // after this destructor
            m_pManager->UncountConnection();
            m_pManager->Recount(m_pSet && m_pSet->Contains(this) ? 1 : 0, &closed);
        }
    }
    if (accepted >= 0) {
        LogPrintf(nullptr, "client conn: CZTTcpFilterBase::~CZTTcpFilterBase(): closing socket %d\n",
                  int32_t(accepted));
        PlatformCloseFile(accepted);
    }
    closed.clear(); // their threads stopped and joined without the lock
    if (logEntry) {
        if (!userKnown)
            logEntry->m_User = CQelString::Format("Unknown user Id=%d", logEntry->m_UserId);
        m_pHost->AppendTcpLog(FormatTcpLogLine(*logEntry, endTime));
    }
    // a listener that found this side before the hold above may still be
    // about to start its timer 2: the side waits until it has
    if (m_nTimerStartsDue.load(std::memory_order_acquire) != 0) {
        std::unique_lock<std::mutex> hold(g_OwedStartsMutex);
        if ((m_nTimerStartsDue.fetch_or(kEndWaits, std::memory_order_acq_rel) & ~kEndWaits) != 0) {
            g_OwedStartWaits.fetch_add(1, std::memory_order_relaxed);
            g_OwedStartsMade.wait(hold, [this] {
                return (m_nTimerStartsDue.load(std::memory_order_acquire) & ~kEndWaits) == 0;
            });
        }
    }
    for (auto& t : m_Timers)
        t.Detach();
}

void CZTTcpFilterBase::LogLine(const char* text) {
    LogDetailPrintf(nullptr, "[%d] %s: %s\n", int32_t(GetSocket()), m_Name.CStr(), text);
}

int32_t CZTTcpFilterBase::Notify_Connected(uint32_t, int32_t, const char*) {
    uint32_t localIp, peerIp;
    int32_t localPort, peerPort;
    GetAddresses(&localIp, &localPort, &peerIp, &peerPort);
    m_bConnected = 1;
    if (m_ConnectToHeader.Length() == 0 && !m_bRemoteCcPending)
        return OnServerConnected();
    LogPrintf(nullptr, "CZTTcpFilterBase::Notify_Connected()\n");
    return eRead | eWrite | eWatchClose;
}

int32_t CZTTcpFilterBase::Notify_Error() {
    if (PlatformWsaGetLastError() == kWsaConnReset && !m_bServerSide) {
        // the line is formatted and written after the hold
        bool released = false, removed = false;
        int32_t left = -1;
        uint32_t client = 0;
        {
            CQelGlobalHold hold("CZTTcpFilterBase::Notify_Error()");
            if (m_pInfo->m_bSynCounted) {
                m_pInfo->m_bReleasedByReset = 1;
                removed = m_pHost->Engine()->ReleaseSynCount(m_pInfo, &left);
                client = m_pInfo->m_Side[0].m_Key.ip_a;
                m_pInfo->m_bSynCounted = 0;
                released = true;
            }
        }
        if (released)
            LogPrintf(nullptr, "%s\n",
                      CQelString::Format("g_AntiSynFlood1.Rem(%I) by RST (Read)- %s, xx = %d", client,
                                         removed ? "true" : "false", left)
                          .CStr());
    }
    return Notify_Error2();
}

int32_t CZTTcpFilterBase::Notify_Error2() {
    LogPrintf(nullptr, "CZTTcpFilterBase::Notify_Error2()\n");
    XVRKSockErr e("", nullptr, GetName(), -1, 0);
    LogPrintf(nullptr, "%s\n", e.GetMsg() ? e.GetMsg() : "");
    End("CZTTcpFilterBase::Notify_Error2()");
}

int32_t CZTTcpFilterBase::CheckNotSocket() {
    if (PlatformWsaGetLastError() == kWsaNotSock)
        LogPrintf(nullptr, "WSAENOTSOCK for socket [%d], %s\n", int32_t(GetSocket()), m_Name.CStr());
    return 0;
}

void CZTTcpFilterBase::OnTimer(int32_t number) {
    switch (number) {
    case 0:
        End("OnTimer(0)");
    case 1:
        End("OnTimer(1)");
    case 2:
        m_Timers[2].Stop();
        break;
    case 3:
        UpdateRates();
        // Nothing moved for a second: the rates read 0 (or none) until the
        // data path starts the timer again. A side with a shaper goes on: its
        // shaper's conditions read the side's rate history every second (a
        // side without one has no reader of it).
        if (!UpdateStatistics(false) && m_nSendRate <= 0 && m_nRecvRate <= 0)
            m_Timers[3].Stop();
        break;
    default:
        break;
    }
}

bool CZTTcpFilterBase::GetSecondaryRule(const CTcpHashKey&, RuleMatchInfo&, const CQelString&) {
    return false;
}

void CZTTcpFilterBase::ReadStatistics(bool final, CSideStatistics* stats) const {
    int64_t* block = stats->m_Block;
    for (int32_t i = 0; i < 4; i++) {
        block[i] = GetTimeMark(i);
        block[5 + i] = GetTimeBetween(-1, i, 1000000);
    }
    stats->m_bFinal = final;
    if (final) {
        block[4] = block[1];
        block[9] = block[6];
    }
}

void CZTTcpFilterBase::StoreStatistics(const CSideStatistics& stats) {
    int64_t* block = m_pInfo->m_Stats[m_bServerSide ? 1 : 0];
    for (int32_t i = 0; i < 10; i++) {
        if (stats.m_bFinal || (i != 4 && i != 9))
            block[i] = stats.m_Block[i];
    }
}

bool CZTTcpFilterBase::UpdateStatistics(bool final) {
    CSideStatistics stats;
    ReadStatistics(final, &stats);
    CQelGlobalHold hold("CZTTcpFilterBase::UpdateStatistics()");
    StoreStatistics(stats);
    return m_SendShaper.IsAttached() || m_RecvShaper.IsAttached();
}

void CZTTcpFilterBase::SetUrlAndHost(const CQelString& url, const CQelString& host, CQelString lowerUrl,
                                     CQelString lowerHost, CQelString wideUrl, CQelString wideHost,
                                     CQelString lowerWideUrl, CQelString lowerWideHost) {
    if (lowerHost.Length() == 0)
        lowerHost = host.ToLower(1251);
    if (lowerUrl.Length() == 0)
        lowerUrl = url.ToLower(65001);
    if (wideUrl.Length() == 0) {
        wideUrl = CQelString::Utf8ToUnicode(url, true);
        lowerWideUrl.Empty();
    }
    if (lowerWideUrl.Length() == 0)
        lowerWideUrl = CQelString::Utf8ToUnicode(lowerUrl, true);
    if (wideHost.Length() == 0) {
        wideHost = CQelString::Utf8ToUnicode(host, true);
        lowerWideHost.Empty();
    }
    if (lowerWideHost.Length() == 0)
        lowerWideHost = CQelString::Utf8ToUnicode(lowerHost, true);
    CQelGlobalHold hold("CZTTcpFilterBase::SetUrlAndHost()");
    m_Url = url, m_Host = host, m_LowerUrl = lowerUrl, m_LowerHost = lowerHost;
    m_WideUrl = wideUrl, m_WideHost = wideHost, m_LowerWideUrl = lowerWideUrl,
    m_LowerWideHost = lowerWideHost;
}

void CZTTcpFilterBase::SendSyn() {
    // one hold: the SYN is made for the listener in it, and goes to the
    // driver once it ends
    CQelGlobalHold hold("CZTTcpFilterBase::SendSyn()");
    m_pInfo->m_nState = CTcpConnInfo2::eStateSynReleased;
    m_pHost->Engine()->MoveToWaitForAccept(m_pInfo);
    std::vector<uint8_t> syn = std::move(m_pInfo->m_Syn);
    m_pInfo->m_Syn.clear();
    if (!syn.empty())
        m_pHost->Engine()->ReleaseSyn(m_pInfo, std::move(syn));
}

void CZTTcpFilterBase::SendReset() {
    std::vector<uint8_t> syn;
    {
        CQelGlobalHold hold("CZTTcpFilterBase::SendReset()");
        m_pInfo->m_nState = CTcpConnInfo2::eStateReset;
        if (m_pInfo->m_bFastPathRegistered && !m_pInfo->m_bFastPathWithdrawn) {
            m_pHost->Engine()->UnregisterFastPath(m_pInfo);
            m_pInfo->m_bFastPathWithdrawn = 1;
        }
        syn = std::move(m_pInfo->m_Syn);
        m_pInfo->m_Syn.clear();
    }
    if (!syn.empty())
        m_pHost->Engine()->RefuseSyn(m_pInfo, std::move(syn));
}

bool CZTTcpFilterBase::StartClientSide(CZTTcpFilterBase* client) {
    // The record takes its client filter in the hold that attaches the
    // client side's shapers.
    auto store = [&]() { client->AddShaper(); };
    try {
        client->SetFdMode(client->Notify_Accepted(0, 0));
    } catch (XVRKSockErr& e) {
        store();
        if (e.GetSock() == this)
            throw;
        return false;
    }
    store();
    return true;
}

// The new rate history (a block of 16 levels) is made before the lock is
// taken and put in place under it, where its readers look; the old one goes
// once the lock is let go.
void CZTTcpFilterBase::MakeHistory(CQelSocketRateHistory* history) const {
    history->Create(kQelRateLadderSizes, m_nSent, m_nReceived);
}

void CZTTcpFilterBase::AddShaper() {
    CQelSocketRateHistory history;
    MakeHistory(&history);
    CQelGlobalHold hold("CZTTcpFilterBase::AddShaper()");
    AddShaperLocked(history);
}

void CZTTcpFilterBase::AddShaperLocked(CQelSocketRateHistory& history) {
    if (m_bServerSide)
        TakeServerRule();
    else
        m_pInfo->m_pClientFilter = this;
    m_History.Swap(history);
    const RuleMatchInfo& rule = m_pInfo->m_Rule;
    bool carrier = rule.ShaperLevelNotPrimary ? !m_bServerSide : m_bServerSide;
    if (!carrier || !g_pQelSocketsLibrary || !g_pQelSocketsLibrary->IsReady())
        return;
    CQelTcpShaper *sendRoot = nullptr, *recvRoot = nullptr;
    g_pQelSocketsLibrary->ShaperThread().GetShaperPair(rule.Shaper, rule.UserId, &sendRoot, &recvRoot);
    bool swapped = m_pInfo->m_Side[m_bServerSide ? 1 : 0].m_bDirection != 0;
    CQelTcpShaper* forSend = swapped ? recvRoot : sendRoot;
    CQelTcpShaper* forRecv = swapped ? sendRoot : recvRoot;
    m_ShaperOrder = swapped ? 0 : 1;
    if (forSend)
        forSend->AddConnection(&m_SendShaper);
    if (forRecv)
        forRecv->AddConnection(&m_RecvShaper);
}

void CZTTcpFilterBase::ApplyShapers(CQelTcpShaper* shaper) {
    if (!g_pQelSocketsLibrary)
        return;
    ApplyShaperConditions(m_ShaperConnection, shaper, g_pQelSocketsLibrary->ShaperThread());
}

int32_t CZTTcpFilterBase::SetConnectionSpeed(int32_t first, int32_t second, int32_t fixed) {
    CQelGlobalHold hold("CZTTcpFilterBase::SetConnectionSpeed()");
    if (m_ShaperOrder != 0) {
        m_SendShaper.SetMaxSpeedLimit(first, fixed);
        m_RecvShaper.SetMaxSpeedLimit(second, fixed);
    } else {
        m_SendShaper.SetMaxSpeedLimit(second, fixed);
        m_RecvShaper.SetMaxSpeedLimit(first, fixed);
    }
    return (m_SendShaper.IsAttached() ? 1 : 0) + (m_RecvShaper.IsAttached() ? 1 : 0);
}

void CZTTcpFilterBase::ShutdownWrite() {
    if (m_bShutSent)
        return;
    m_bShutSent = 1;
    ShutdownSend();
}

// ---- the relayed-connect exchange: the header toward the relay, then its status
//
// On the connect way the side first sends the 12-byte header that tells the
// relay where to connect, then reads the relay's status: a 4-byte code (0
// connected) and, for another code, a 4-byte message length and the message.
// Only the status bytes are read, so relayed data behind them stays queued.

namespace {
constexpr int32_t kWsaConnRefused = 10061;
constexpr uint32_t kRemoteCcMessageLimit = 1024;
} // namespace

bool CZTTcpFilterBase::RemoteCcStatusComplete() const {
    if (m_RemoteCcRead < 4)
        return false;
    return m_RemoteCcCode == 0 ||
           (m_RemoteCcRead >= 8 && int64_t(m_RemoteCcRead) >= int64_t(m_RemoteCcMessageLength) + 8);
}

void CZTTcpFilterBase::FailRemoteCc(const CQelString& text) {
    // the socket error of this thread reads as the text while it is raised
    XVRKSubstSockErrorEx substitution(text.CStr());
    LogLine(text.CStr());
    throw XVRKSockErr(text.CStr(), this, GetName(), -1, 0);
}

int32_t CZTTcpFilterBase::RecvRemoteCc(void* into, int32_t length) {
    try {
        return Recv(into, length);
    } catch (XVRKSockErr& e) {
        if (e.GetSock() != this || PlatformWsaGetLastError() != kQelWsaEWouldBlock)
            throw;
        e.ResetSock();
        return 0;
    }
}

bool CZTTcpFilterBase::SendConnectToHeader() {
    if (m_ConnectToHeader.Length() == 0) {
        if (!m_bRemoteCcPending)
            return false;
        SetFdMode(eDisableWrite);
        return false;
    }
    int32_t n = Send(m_ConnectToHeader.CStr(), m_ConnectToHeader.Length());
    if (n > 0)
        m_ConnectToHeader = m_ConnectToHeader.Length() > n ? m_ConnectToHeader.Mid(n) : CQelString();
    if (m_ConnectToHeader.Length() > 0)
        return true;
    if (m_bRemoteCcPending && !RemoteCcStatusComplete())
        SetFdMode(eDisableWrite);
    else
        OnRemoteCcStatus();
    return true;
}

bool CZTTcpFilterBase::ReadRemoteCcStatus() {
    if (m_ConnectToHeader.Length() == 0 && !m_bRemoteCcPending)
        return false;
    if (m_RemoteCcRead < 4) {
        uint8_t code[4];
        int32_t n = RecvRemoteCc(code, 4 - m_RemoteCcRead);
        if (IsRecvClosed(n))
            FailRemoteCc("Unexpected close while CC connection connect status reading");
        for (int32_t i = 0; i < n; i++, m_RemoteCcRead++)
            m_RemoteCcCode = (m_RemoteCcCode << 8) | code[i];
    }
    if (m_RemoteCcRead >= 4 && m_RemoteCcRead < 8 && m_RemoteCcCode != 0) {
        uint8_t length[4];
        int32_t n = RecvRemoteCc(length, 8 - m_RemoteCcRead);
        if (IsRecvClosed(n))
            FailRemoteCc(CQelString::Format("Unexpected close while CC connection connect status error "
                                            "message reading, remote error code = %d",
                                            int32_t(m_RemoteCcCode)));
        for (int32_t i = 0; i < n; i++, m_RemoteCcRead++)
            m_RemoteCcMessageLength = (m_RemoteCcMessageLength << 8) | length[i];
        if (m_RemoteCcRead == 8 && m_RemoteCcMessageLength > kRemoteCcMessageLimit)
            FailRemoteCc(
                CQelString::Format("Remote CC connection connect returns too long error message (error "
                                   "code = %d, message length = %u)",
                                   int32_t(m_RemoteCcCode), m_RemoteCcMessageLength));
    }
    if (m_RemoteCcRead >= 8) {
        const int32_t rest = int32_t(m_RemoteCcMessageLength) + 8 - m_RemoteCcRead;
        if (rest <= 0) {
            SetFdMode(eDisableRead);
            if (RemoteCcStatusComplete())
                OnRemoteCcStatus();
            return true;
        }
        char text[kRemoteCcMessageLimit];
        int32_t n = RecvRemoteCc(text, rest);
        if (IsRecvClosed(n)) {
            PlatformWsaSetLastError(kWsaConnRefused);
            FailRemoteCc(
                CQelString::Format("Unexpected close while remote CC connection connect status error "
                                   "message reading. Error received %d (%S...)",
                                   int32_t(m_RemoteCcCode), m_RemoteCcMessage));
        }
        if (n > 0) {
            m_RemoteCcMessage += CQelString(text, n);
            m_RemoteCcRead += n;
        }
    }
    if (RemoteCcStatusComplete())
        OnRemoteCcStatus();
    else
        SetFdMode(eRead);
    return true;
}

void CZTTcpFilterBase::OnRemoteCcStatus() {
    const bool headerLeft = m_ConnectToHeader.Length() > 0;
    if (m_bRemoteCcPending && !RemoteCcStatusComplete()) {
        SetFdMode(headerLeft ? eRead | eWrite : eRead | eDisableWrite);
        return;
    }
    if (headerLeft) {
        SetFdMode(eWrite | eDisableRead);
        return;
    }
    if (m_bRemoteCcPending && m_RemoteCcCode != 0)
        FailRemoteCc(
            CQelString::Format("Remote CC: error %d: %S", int32_t(m_RemoteCcCode), m_RemoteCcMessage));
    m_bRemoteCcPending = 0;
    SetFdMode(OnServerConnected());
}
