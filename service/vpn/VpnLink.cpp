#include "service/vpn/VpnLink.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Lock.h"
#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "foundation/crypto/CryptRandom.h"
#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Wipe.h"
#include "foundation/net/QelFdSockets.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/SocketsClock.h"
#include "platform/EventLog.h"
#include "platform/LastError.h"
#include "service/vpn/VpnClientProxy.h"
#include "service/vpn/VpnPrimaryProcessing.h"
#include "service/vpn/VpnServices.h"
#include "service/vpn/core/VpnPortalKeys.h"

namespace {

constexpr int32_t kRsaTurnWaitMs = 20000;
constexpr size_t kOverflowChunk = 64 * 1024; // copied out of the overflow per send

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

VpnKey FreshKey() {
    VpnKey k{};
    do
        CQelGostCipher::RandomKey(k.data());
    while (AllZero(k.data(), k.size()));
    return k;
}

void WipeTable(std::map<int32_t, VpnKey>& table) {
    for (auto& [id, key] : table)
        QelWipe(key.data(), key.size());
    table.clear();
}

} // namespace

int32_t VpnDecipherLoginInTurn(CVpnRsaKeys* keys, const uint8_t* payload, size_t size, CVpnLoginBlock& block,
                               CVpnLoginBlock::EParse* parse) {
    if (!keys || !keys->IsComplete()) {
        if (keys)
            keys->Release();
        return eVpnErrorNoRsaKeys;
    }
    bool deciphered = false;
    {
        CVpnRsaTurn turn(CVpnRsaTurns::Shared(), kRsaTurnWaitMs);
        if (turn.Held()) {
            CVpnLowPriority low;
            deciphered = VpnDecipherLogin(*keys, payload, size, block, parse);
        }
    }
    keys->Release();
    if (deciphered)
        return -1;
    LogPrintf(nullptr, "RSA Decrypt error\n");
    return eVpnErrorCannotDecipher;
}

void VpnLogLoginNotPermitted(const std::string& login) {
    const CQelString text = CQelString::Format(
        "CPrimaryVpn: received valid authentication request from user %S, but login is not allowed because "
        "it's user settings are not permit the vpn access\n",
        CQelString(login.c_str()));
    LogPrintf(nullptr, "%S", text);
    VpnLog("%S", text);
}

void VpnLogUserLoggedIn(const std::string& login) {
    const CQelString name(login.c_str());
    LogPrintf(nullptr, "CPrimaryVpn: user %S is logged in\n", name);
    VpnLog("CPrimaryVpn: user %S is logged in\n", name);
}

// --- the lock -------------------------------------------------------------

CVpnHold::CVpnHold(CQelWin32Lock* lock) : m_pLock(lock) {
    Take();
}

CVpnHold::~CVpnHold() {
    Release();
}

void CVpnHold::Take() {
    if (m_pLock && !m_bHeld) {
        m_pLock->Lock(-1);
        m_bHeld = true;
    }
}

void CVpnHold::CopyOutside(bool let, void* to, const void* from, size_t n) {
    if (let)
        Release();
    memcpy(to, from, n);
    if (let)
        Take();
}

void CVpnHold::Release() {
    if (m_pLock && m_bHeld) {
        m_pLock->UnLock();
        m_bHeld = false;
    }
}

// --- what the three links share --------------------------------------------

CVpnLink::CVpnLink(CQelFdSockets* set, CQelWin32Lock* lock, const char* className, std::string_view greeting)
    : CQelTcpSocket(set), m_pLock(lock), m_pClassName(className), m_NameText(className),
      m_nSendSalt(VpnRandomSalt()), m_Output(greeting) {
    for (int32_t i = 0; i < kTimers; i++) {
        m_Timers[i].m_pOwner = this;
        m_Timers[i].m_nNumber = i;
        m_Timers[i].Attach(m_pSet);
    }
}

CVpnLink::~CVpnLink() {
    for (auto& t : m_Timers)
        t.Detach();
}

void CVpnLink::SetTimerPeriods(int64_t handshake, int64_t keepAlive, int64_t idle) {
    m_nHandshakeMicros = handshake;
    m_nKeepAliveMicros = keepAlive;
    m_nIdleMicros = idle;
}

uint32_t CVpnLink::NextSalt() {
    m_nSendSalt = VpnNextSalt(m_nSendSalt);
    return m_nSendSalt;
}

bool CVpnLink::StopRequested() const {
    return m_pSet && m_pSet->m_pOwner && m_pSet->m_pOwner->m_bShutdown;
}

bool CVpnLink::DatagramTarget(int32_t receiver, sVpnDatagramTarget* target) {
    CVpnHold hold(m_pLock);
    // as in Send: behind a waiting overflow nothing goes by UDP
    if (m_Output.OverflowSize() != 0 || (ReceiverFlags(receiver) & eVpnTcpOnly))
        return false;
    CVpnUdpServer* udp = SideUdpServer();
    if (!udp)
        return false;
    target->m_pOut = udp->DatagramOut();
    target->m_Ip = m_nPeerAddress;
    target->m_Port = m_nPeerUdpPort;
    return true;
}

bool CVpnLink::Send(const uint8_t* begin, const uint8_t* end, bool force) {
    if (!begin || begin >= end)
        return false;
    CVpnHold hold(m_pLock);
    // behind a waiting overflow nothing goes by UDP either, so order holds
    if (m_Output.OverflowSize() == 0 && VpnIsDataRange(begin, end)) {
        const int32_t receiver = VpnRecord(const_cast<uint8_t*>(begin)).ReceiverId();
        const uint32_t flags = ReceiverFlags(receiver);
        if (begin[0] == eVpnBroadcast && (flags & eVpnNoBroadcasts)) {
            LogPrintf(nullptr, "blocked broadcast vpn packet in %s::Send()\n", m_pClassName);
            return false;
        }
        if (!(flags & eVpnTcpOnly)) {
            if (CVpnUdpServer* udp = SideUdpServer()) {
                // a failed datagram counts as not sent; it is not put on TCP instead
                udp->SendDatagram(begin, size_t(end - begin), m_nPeerAddress, m_nPeerUdpPort);
                return false;
            }
        }
    }
    switch (m_Output.Queue(begin, end, force)) {
    case CVpnLinkOutput::eQueued:
        break;
    case CVpnLinkOutput::eDropped:
        return false;
    case CVpnLinkOutput::eOverflowFull:
        CloseSoon("Output overflow: the peer does not read");
        return false;
    }
    m_Timers[eOutputTimer].SetTimer(1, 2);
    return true;
}

void CVpnLink::CloseSoon(const char* why) {
    const char* none = nullptr;
    if (why)
        m_pCloseReason.compare_exchange_strong(none, why);
    m_Timers[eCloseTimer].SetTimer(1, 2);
}

void CVpnLink::CloseAfterFlush() {
    {
        CVpnHold hold(m_pLock);
        m_bCloseAfterFlush = true;
    }
    m_Timers[eOutputTimer].SetTimer(1, 2);
}

void CVpnLink::Close(const char* why) {
    {
        CVpnHold hold(m_pLock);
        m_pClosedBy = why;
    }
    RaiseError(why);
}

int32_t CVpnLink::Notify_Write() {
    for (;;) {
        if (StopRequested())
            return 0;
        std::string copy;
        const char* from;
        size_t length;
        {
            CVpnHold hold(m_pLock);
            if (m_Output.Empty()) {
                const bool close = m_bCloseAfterFlush;
                hold.Release();
                if (close)
                    Close("fFlushEndExit");
                return eDisableWrite;
            }
            const std::string_view pending = m_Output.Pending();
            if (m_Output.Waiting() > m_Output.OverflowSize()) {
                // the buffer's unsent bytes stay where they are while the lock
                // is let go: senders only append behind them
                from = pending.data();
                length = pending.size();
            } else {
                // the overflow may move as it grows: send from a copy
                copy.assign(pending.substr(0, kOverflowChunk));
                from = copy.data();
                length = copy.size();
            }
        }
        const int32_t n = CQelTcpSocket::Send(from, int32_t(length));
        CVpnHold hold(m_pLock);
        if (n <= 0) {
            m_Output.Compact();
            return 0;
        }
        m_Output.Sent(size_t(n));
        OnSentBytes(size_t(n));
    }
}

int32_t CVpnLink::Notify_Read() {
    const size_t room = m_Input.Room();
    if (room == 0)
        return eDisableRead;
    m_Scratch.resize(room);
    int32_t n;
    try {
        n = Recv(m_Scratch.data(), int32_t(room));
    } catch (XVRKSockErr& e) {
        const bool wouldBlock = e.GetSock() == this && PlatformWsaGetLastError() == kQelWsaEWouldBlock;
        if (e.GetSock() == this)
            e.ResetSock(); // the error below owns the socket now
        if (wouldBlock)
            return 0;
        Close("Error");
    }
    if (IsRecvClosed(n)) {
        OnPeerClosed();
        RaiseClose();
    }
    ProcessInput(reinterpret_cast<const uint8_t*>(m_Scratch.data()), size_t(n));
    return 0;
}

void CVpnLink::ProcessInput(const uint8_t* data, size_t size) {
    const size_t before = TakeBeforeRecords(data, size);
    data += before;
    size -= before;
    VpnRecord record(nullptr);
    do {
        const size_t taken = m_Input.Append(data, size);
        data += taken;
        size -= taken;
        while (m_Input.Next(&record))
            OnRecord(record);
    } while (size > 0);
}

int32_t CVpnLink::Notify_Error() {
    char place[64];
    std::snprintf(place, sizeof place, "%s::Notify_Error():", m_pClassName);
    XVRKSockErr error(place);
    const char* text = error.GetMsg() ? error.GetMsg() : place;
    LogPrintf(nullptr, "%s\n", text);
    OnSocketError(text);
    Close("Error");
}

void CVpnLink::OnTimer(int32_t number) {
    switch (number) {
    case eCloseTimer: {
        const char* why = m_pCloseReason.load();
        Close(why ? why : "OnTimer(0)");
    }
    case eOutputTimer: {
        m_Timers[eOutputTimer].Stop();
        bool waiting;
        {
            CVpnHold hold(m_pLock);
            waiting = !m_Output.Empty() || m_bCloseAfterFlush;
        }
        if (waiting)
            SetFdMode(eWrite);
        return;
    }
    case eLoginDelayTimer: {
        m_Timers[eLoginDelayTimer].Stop();
        std::vector<uint8_t> answer;
        bool close;
        {
            CVpnHold hold(m_pLock);
            answer.swap(m_HeldAnswer);
            close = m_bCloseAfterHeld;
        }
        if (!answer.empty())
            Send(answer.data(), answer.data() + answer.size(), true);
        QelWipe(answer.data(), answer.size());
        if (close)
            CloseAfterFlush();
        return;
    }
    case eIdleTimer:
        // the other end fell silent (gone without a FIN, or its path lost)
        LogPrintf(nullptr, "%s: nothing received for %d s, the link ends\n", m_NameText.c_str(),
                  int32_t(m_nIdleMicros / kSecond));
        Close("OnTimer(12)");
    default:
        return;
    }
}

void CVpnLink::HoldFailedLoginAnswer(const uint8_t* answer, size_t size, int32_t addressFailures,
                                     int64_t unit) {
    // a wrong password is answered late, later the more the address failed,
    // and the link ends after a few: guessing costs time and connections
    int32_t failures;
    int64_t delay;
    {
        CVpnHold hold(m_pLock);
        failures = ++m_nLoginFailures;
        if (addressFailures <= 0)
            addressFailures = failures;
        m_bCloseAfterHeld = VpnFailedLoginEndsLink(failures, addressFailures);
        m_HeldAnswer.assign(answer, answer + size);
        delay = VpnFailedLoginDelay(failures, addressFailures, unit);
    }
    LogPrintf(nullptr, "%s: failed login %d (%d from the address)\n", m_NameText.c_str(), failures,
              addressFailures);
    m_Timers[eLoginDelayTimer].SetTimer(delay, 1);
}

// --- the server-side links ---------------------------------------------------

namespace {

// The accepted link's name, for the log and the link list.
std::string AcceptName(CQelTcpSocket* s, const char* role, uint32_t ip, int32_t port) {
    const CQelString name = CQelString::Format("Zeltrane %s %s VPN Server: Accept from: %I:%d->%d",
                                               kVpnVersionText, role, ip, port, s->GetLocalPort());
    return std::string(name.View());
}

} // namespace

CPrimaryVpn::CPrimaryVpn(CQelFdSockets* set, CQelWin32Lock* lock, IVpnPrimarySide* side)
    : CVpnLink(set, lock, "CPrimaryVpn", VpnGreeting(true)), m_pSide(side) {}

CPrimaryVpn::~CPrimaryVpn() {
    CVpnHold hold(m_pLock);
    if (m_pSide)
        m_pSide->OnLinkGone(this);
    if (m_pLoginKeys)
        m_pLoginKeys->Release();
    m_pLoginKeys = nullptr;
    WipeTable(m_KeysA);
    WipeTable(m_KeysB);
}

void CVpnLink::TakeAccepted(uint32_t ip, int32_t port, const char* role) {
    {
        // senders read the address under the lock
        CVpnHold hold(m_pLock);
        m_nPeerAddress = ip;
        m_nPeerPort = port;
    }
    if (StopRequested())
        Close("Stop");
    m_NameText = AcceptName(this, role, ip, port);
    bool admitted;
    {
        CVpnHold hold(m_pLock);
        admitted = Admit(ip);
    }
    if (!admitted) {
        LogPrintf(nullptr, "%s: refused, too many connections wait for a login\n", m_NameText.c_str());
        Close("Too many connections wait for a login");
    }
    LogPrintf(nullptr, "%s\n", m_NameText.c_str());
}

int32_t CPrimaryVpn::Notify_Accepted(uint32_t ip, int32_t port) {
    TakeAccepted(ip, port, "Primary");
    m_Timers[eIdleTimer].SetTimer(m_nIdleMicros, 1);
    // records keep a link alive, but only a login lets it live past this
    m_Timers[ePreLoginTimer].SetTimer(m_nPreLoginMicros, 1);
    return eRead | eWrite | eWatchClose;
}

void CPrimaryVpn::OnTimer(int32_t number) {
    switch (number) {
    case ePreLoginTimer:
        LogPrintf(nullptr, "%s: no login within its time\n", m_NameText.c_str());
        Close("No login within its time");
        return;
    case eNoticeTimer:
        m_Timers[eNoticeTimer].Stop();
        SendLoginNotify();
        return;
    case eKeepAliveTimer:
        SendKeepAlive();
        return;
    case eUpdateKeysTimer:
        m_Timers[eUpdateKeysTimer].Stop();
        SendUpdateKeys();
        return;
    case eTxKeysTimer:
        m_Timers[eTxKeysTimer].Stop();
        OnTxKeysDone();
        return;
    case eRelayedAnswerTimer:
        m_Timers[eRelayedAnswerTimer].Stop();
        SendDueRelayedAnswers();
        return;
    default:
        CVpnLink::OnTimer(number);
    }
}

CVpnRsaKeys* CPrimaryVpn::TakeLoginKeys() {
    if (m_pLoginKeys)
        m_pLoginKeys->AddRef();
    return m_pLoginKeys;
}

bool CPrimaryVpn::HoldRelayedAnswer(std::vector<uint8_t> answer, int64_t delay) {
    int64_t wait;
    {
        CVpnHold hold(m_pLock);
        if (m_RelayedHeld.size() >= kMostHeldRelayedAnswers) {
            QelWipe(answer.data(), answer.size());
            return false;
        }
        const int64_t now = QelSocketsLibNow();
        m_nRelayedDue = std::max(m_nRelayedDue, now) + delay;
        m_RelayedHeld.emplace_back(m_nRelayedDue, std::move(answer));
        wait = m_RelayedHeld.front().first - now;
    }
    m_Timers[eRelayedAnswerTimer].SetTimer(std::max<int64_t>(wait, 1), 1);
    return true;
}

void CPrimaryVpn::SendDueRelayedAnswers() {
    std::vector<std::vector<uint8_t>> due;
    int64_t next = 0;
    {
        CVpnHold hold(m_pLock);
        const int64_t now = QelSocketsLibNow();
        while (!m_RelayedHeld.empty() && m_RelayedHeld.front().first <= now) {
            due.push_back(std::move(m_RelayedHeld.front().second));
            m_RelayedHeld.pop_front();
        }
        if (!m_RelayedHeld.empty())
            next = std::max<int64_t>(m_RelayedHeld.front().first - now, 1);
    }
    for (std::vector<uint8_t>& answer : due) {
        Send(answer.data(), answer.data() + answer.size(), true);
        QelWipe(answer.data(), answer.size());
    }
    if (next > 0)
        m_Timers[eRelayedAnswerTimer].SetTimer(next, 1);
}

void CPrimaryVpn::SendKeepAlive() {
    uint8_t buffer[kVpnHeaderSize];
    VpnRecord k(buffer);
    k.Clear();
    {
        CVpnHold hold(m_pLock);
        uint8_t keyNo = 0, maxKeyNo = 0, current = 0;
        if (m_pSide)
            m_pSide->GetKeyNumbers(&keyNo, &maxKeyNo, &current);
        k.SetMaxKeyNo(maxKeyNo);
        k.SetReceiverId(m_nUserId);
    }
    k.SetKind(eVpnKeepAliveToClient);
    k.SetKeyNo(0xFF);
    k.SetSenderId(kVpnServerId);
    Send(buffer, buffer + sizeof buffer, true);
}

void CPrimaryVpn::OnRecord(VpnRecord record) {
    // a member that sends anything is alive
    m_Timers[eIdleTimer].SetTimer(m_nIdleMicros, 0);
    switch (record.Kind()) {
    case eVpnGetPublicKey:
        AnswerPublicKey(record);
        return;
    case eVpnLogin:
        AnswerLogin(record);
        return;
    default:
        break;
    }
    if (m_pSide)
        m_pSide->OnRecord(this, record);
}

const VpnKey* CPrimaryVpn::LinkKey(int32_t id, bool tableB) const {
    const std::map<int32_t, VpnKey>& table = tableB ? m_KeysB : m_KeysA;
    auto it = table.find(id);
    return it == table.end() ? nullptr : &it->second;
}

void CPrimaryVpn::AnswerPublicKey(VpnRecord request) {
    {
        CVpnHold hold(m_pLock);
        if (++m_nChallenges > CVpnChallenges::kMostPerLink) {
            hold.Release();
            LogPrintf(nullptr, "%s: too many public key requests, the link ends\n", m_NameText.c_str());
            Close("Too many public key requests");
        }
    }
    uint8_t buffer[kVpnHeaderSize + 2 * CVpnRsaKeys::kNumberBytes];
    VpnRecord answer(buffer);
    answer.Clear();
    answer.SetKind(eVpnPublicKey);
    int32_t length = 0;
    {
        CVpnHold hold(m_pLock);
        uint8_t keyNo = 0, maxKeyNo = 0, current = 0;
        if (m_pSide)
            m_pSide->GetKeyNumbers(&keyNo, &maxKeyNo, &current);
        answer.SetKeyNo(keyNo);
        answer.SetMaxKeyNo(maxKeyNo);
        // the login that follows is deciphered with the set whose key went out,
        // whatever set is made in between
        if (m_pLoginKeys)
            m_pLoginKeys->Release();
        m_pLoginKeys = m_pSide ? m_pSide->TakeKeySet() : nullptr;
        m_nChallenge = m_pSide ? m_pSide->IssueChallenge() : VpnRandomSalt();
        m_bChallengeSent = true;
        if (m_pLoginKeys && m_pLoginKeys->HasPublicKey()) {
            m_pLoginKeys->GetPublicBytes(answer.Payload());
            length = 2 * CVpnRsaKeys::kNumberBytes;
        }
        answer.SetSalt(m_nChallenge);
    }
    answer.SetSenderId(kVpnServerId);
    answer.SetReceiverId(request.SenderId());
    answer.SetLength(length);
    Send(buffer, buffer + kVpnHeaderSize + length, true);
}

void CPrimaryVpn::SendLoginError(int32_t receiver, uint32_t code) {
    uint8_t buffer[kVpnHeaderSize];
    VpnRecord answer(buffer);
    answer.Clear();
    answer.SetKind(eVpnLoginError);
    answer.SetSenderId(kVpnServerId);
    answer.SetReceiverId(receiver);
    answer.SetSalt(code);
    Send(buffer, buffer + kVpnHeaderSize, true);
}

void CPrimaryVpn::AnswerLogin(VpnRecord request) {
    const int32_t receiver = request.SenderId();
    CVpnRsaKeys* keys;
    {
        CVpnHold hold(m_pLock);
        if (AnswerHeld()) {
            // another guess before the answer to the last one went out
            hold.Release();
            LogPrintf(nullptr, "%s: login while a failed login is answered\n", m_NameText.c_str());
            Close("Login while a failed login is answered");
            return;
        }
        keys = m_pLoginKeys;
        if (keys)
            keys->AddRef();
    }
    CVpnLoginBlock block;
    CVpnLoginBlock::EParse parse = CVpnLoginBlock::eShort;
    const int32_t error =
        VpnDecipherLoginInTurn(keys, request.Payload(), size_t(request.Length()), block, &parse);
    if (error >= 0) {
        SendLoginError(receiver, uint32_t(error));
        return;
    }

    CVpnLoginResult result;
    result.m_Id = -1;
    result.m_ServerId = kVpnServerId;
    bool closeAfter = false;
    bool loggedIn = false;
    bool failed = false;
    uint32_t challenge;
    bool challengeSent;
    {
        CVpnHold hold(m_pLock);
        challenge = m_nChallenge;
        challengeSent = m_bChallengeSent;
    }
    if (!challengeSent || VpnRecord::LoadBe32(block.m_Challenge) != challenge) {
        result.m_Code = eVpnLoginChallengeMismatch;
        closeAfter = true;
    } else if (parse != CVpnLoginBlock::eWhole) {
        result.m_Code = eVpnLoginOk;
    } else {
        int32_t id = -1;
        const int64_t address = m_pSide ? m_pSide->CheckLogin(block.m_Login, block.m_Password, &id) : 0;
        if (address < 0) {
            VpnLogLoginNotPermitted(block.m_Login);
            result.m_Code = eVpnLoginNotPermitted;
        } else if (address == 0) {
            result.m_Code = eVpnLoginOk;
            failed = true;
        } else {
            CVpnHold hold(m_pLock);
            if (m_bLoggedIn || !m_pSide->LogIn(this, id, uint32_t(address), block.m_Flags, block.m_Ranges)) {
                result.m_Code = eVpnLoginRefused;
                closeAfter = true;
            } else {
                VpnKey session;
                memcpy(session.data(), block.m_SessionKey, session.size());
                m_KeysA[id] = session;
                m_KeysB[id] = FreshKey();
                QelWipe(session.data(), session.size());
                m_bLoggedIn = true;
                m_nUserId = id;
                loggedIn = true;
                m_Timers[ePreLoginTimer].Stop();
                result.m_Id = id;
                result.m_Address = uint32_t(address);
                result.m_Code = eVpnLoginOk;
            }
        }
    }

    uint8_t buffer[kVpnHeaderSize + kVpnLoginResultSize];
    VpnRecord answer(buffer);
    answer.Clear();
    answer.SetKind(eVpnLoginResult);
    answer.SetSenderId(kVpnServerId);
    answer.SetReceiverId(receiver);
    {
        CVpnHold hold(m_pLock);
        if (m_pSide)
            m_pSide->GetKeyNumbers(&result.m_KeyNo, &result.m_MaxKeyNo, &result.m_CurrentKeyNo);
        if (loggedIn && result.m_KeyNo != result.m_MaxKeyNo)
            memcpy(result.m_NextKey, m_KeysB[result.m_Id].data(), sizeof result.m_NextKey);
        answer.SetSalt(NextSalt());
    }
    answer.SetKeyNo(result.m_KeyNo);
    answer.SetMaxKeyNo(result.m_MaxKeyNo);
    result.Encode(answer.Payload());
    SealVpnRecord(buffer, buffer + sizeof buffer, block.m_SessionKey, -1);
    QelWipe(result.m_NextKey, sizeof result.m_NextKey);
    if (loggedIn) {
        VpnLogUserLoggedIn(block.m_Login);
        m_Timers[eKeepAliveTimer].SetTimer(m_nKeepAliveMicros, 1);
    }
    if (failed) {
        int32_t fromAddress;
        {
            CVpnHold hold(m_pLock);
            fromAddress = m_pSide ? m_pSide->CountLoginFailure(m_nPeerAddress) : 0;
        }
        HoldFailedLoginAnswer(buffer, sizeof buffer, fromAddress, m_nLoginDelayMicros);
        QelWipe(buffer, sizeof buffer);
        return;
    }
    Send(buffer, buffer + sizeof buffer, true);
    QelWipe(buffer, sizeof buffer);
    if (closeAfter)
        CloseAfterFlush();
}

void CPrimaryVpn::SendUserGone(const std::vector<int32_t>& ids, int32_t departedId) {
    // One record per server on the way, nested: the record for the server on
    // this link carries the record for the next server inwards after the
    // departed id, and so on. Each server takes off its own record and passes
    // the rest on towards the member, so servers behind other secondary
    // servers hear of the departure too.
    constexpr size_t kOne = kVpnHeaderSize + 4;
    constexpr size_t kMost = kVpnHeaderSize + 0xFFFF;
    CVpnHold hold(m_pLock);
    uint8_t keyNo = 0, maxKeyNo = 0, current = 0;
    if (m_pSide)
        m_pSide->GetKeyNumbers(&keyNo, &maxKeyNo, &current);
    const std::map<int32_t, VpnKey>& table = current == keyNo ? m_KeysA : m_KeysB;
    std::vector<const VpnKey*> keys;
    for (int32_t id : ids) {
        auto it = table.find(id);
        if (it == table.end() || (keys.size() + 1) * kOne > kMost)
            break;
        keys.push_back(&it->second);
    }
    std::vector<uint8_t> buffer(keys.size() * kOne);
    // sealed from the innermost outwards, each around the records after it
    for (size_t i = keys.size(); i-- > 0;) {
        VpnRecord r(buffer.data() + i * kOne);
        r.Clear();
        r.SetKind(eVpnUserGone);
        r.SetKeyNo(current);
        r.SetMaxKeyNo(maxKeyNo);
        r.SetSenderId(kVpnAllMembers);
        r.SetReceiverId(ids[i]);
        r.SetSalt(NextSalt());
        VpnRecord::StoreBe32(r.Payload(), uint32_t(departedId));
        // the integrity value covers the nested records; only Time and the
        // departed id are enciphered, the nested records travel as they are
        const size_t length = buffer.size() - i * kOne - kVpnHeaderSize;
        SealVpnRecord(r.Data(), r.Data() + kOne, keys[i]->data(), int32_t(length));
    }
    hold.Release();
    if (!buffer.empty())
        Send(buffer.data(), buffer.data() + buffer.size(), true);
}

CSecondaryVpn::CSecondaryVpn(CQelFdSockets* set, CQelWin32Lock* lock, IVpnSecondarySide* side)
    : CVpnLink(set, lock, "CSecondaryVpn", VpnGreeting(false)), m_nChallenge(VpnRandomSalt()), m_pSide(side) {
}

CSecondaryVpn::~CSecondaryVpn() {
    CVpnHold hold(m_pLock);
    if (m_pSide)
        m_pSide->OnLinkGone(this);
}

int32_t CSecondaryVpn::Notify_Accepted(uint32_t ip, int32_t port) {
    TakeAccepted(ip, port, "Secondary");
    m_Timers[eIdleTimer].SetTimer(m_nIdleMicros, 1);
    // keep-alives keep a link alive, but only a login lets it live past this
    bool established;
    {
        CVpnHold hold(m_pLock);
        established = m_nState == eEstablished;
    }
    if (!established)
        m_Timers[ePreLoginTimer].SetTimer(m_nPreLoginMicros, 1);
    return eRead | eWrite | eWatchClose;
}

void CSecondaryVpn::StartKeepAlive(int32_t peerId) {
    {
        CVpnHold hold(m_pLock);
        m_nPeerId = peerId;
    }
    m_Timers[ePreLoginTimer].Stop();
    m_Timers[eKeepAliveTimer].SetTimer(m_nKeepAliveMicros, 2);
}

void CSecondaryVpn::OnTimer(int32_t number) {
    if (number == ePreLoginTimer) {
        LogPrintf(nullptr, "%s: no login within its time\n", m_NameText.c_str());
        Close("No login within its time");
    }
    if (number != eKeepAliveTimer) {
        CVpnLink::OnTimer(number);
        return;
    }
    uint8_t buffer[kVpnHeaderSize];
    VpnRecord k(buffer);
    k.Clear();
    {
        CVpnHold hold(m_pLock);
        int32_t ownId = 0;
        uint8_t maxKeyNo = 0;
        if (!m_pSide || !m_pSide->GetClientIds(&ownId, &maxKeyNo))
            return; // no VPN client: nothing to speak for
        k.SetSenderId(ownId);
        k.SetMaxKeyNo(maxKeyNo);
        k.SetReceiverId(m_nPeerId);
    }
    k.SetKind(eVpnKeepAliveToClient);
    k.SetKeyNo(0xFF);
    Send(buffer, buffer + sizeof buffer, true);
}

void CSecondaryVpn::OnRecord(VpnRecord record) {
    if (record.Kind() == eVpnKeepAliveToServer)
        m_Timers[eIdleTimer].SetTimer(m_nIdleMicros, 0);
    if (m_pSide)
        m_pSide->OnRecord(this, record);
}

// --- the client ------------------------------------------------------------------

CVpnClient::CVpnClient(CQelFdSockets* set, CQelWin32Lock* lock, IVpnClientSide* side,
                       const SVpnClientSettings& settings)
    : CVpnLink(set, lock, "CVpnClient", settings.m_ProxyRequest), m_pSide(side), m_Settings(settings) {
    m_nPeerUdpPort = kVpnServerPort;
    m_bViaProxy = !m_Settings.m_ProxyRequest.empty();
    // the request holds the proxy's credentials: the link keeps no copy
    QelWipe(m_Settings.m_ProxyRequest.data(), m_Settings.m_ProxyRequest.size());
    m_Settings.m_ProxyRequest.clear();
    Register();
}

CVpnClient::~CVpnClient() {
    PlatformReportEvent("ZTSvc", ePlatformEventInformation, 0, 0, "CVpnClient::~CVpnClient()");
    if (m_bReportDisconnect)
        QelLockedAssignText(nullptr, CQelString("VPN Client: disconnected"));
    CVpnHold hold(m_pLock);
    if (CVpnClientUdpServer* udp = m_pUdp) {
        m_pUdp = nullptr;
        udp->SetOwner(nullptr);
        udp->SetReader(nullptr);
        delete udp;
    }
    if (m_pSide)
        m_pSide->OnClientGone(this, m_bCountFailure);
    QelWipe(m_KeyA.data(), m_KeyA.size());
    QelWipe(m_KeyB.data(), m_KeyB.size());
    QelWipe(m_Settings.m_Password.data(), m_Settings.m_Password.size());
}

int32_t CVpnClient::Notify_Connected(uint32_t ip, int32_t port, const char*) {
    {
        CVpnHold hold(m_pLock);
        m_nPeerAddress = m_nServerAddress = ip;
        m_nPeerPort = m_nServerPort = port;
    }
    // Through a proxy the link is established once the proxy has answered:
    // a proxy that never does, or refuses, leads to the normal retry.
    if (!m_bViaProxy)
        m_bCountFailure = false;
    const CQelString name =
        CQelString::Format("VPN Client: connected to %S (%I:%d)", m_Settings.m_Server, ip, port);
    m_NameText = std::string(name.View());
    LogPrintf(nullptr, "%S\n", name);
    QelLockedAssignText(nullptr, name);
    uint32_t localIp = 0, peerIp = 0;
    int32_t localPort = 0, peerPort = 0;
    GetAddresses(&localIp, &localPort, &peerIp, &peerPort);
    CVpnClientUdpServer* udp = nullptr;
    try {
        udp = new CVpnClientUdpServer(m_pSet, m_Settings.m_UdpPort, localIp, m_pLock);
    } catch (...) {
        Close("UDP client creation error");
    }
    {
        CVpnHold hold(m_pLock);
        m_pUdp = udp;
        udp->SetOwner(this);
        udp->SetReader(this);
    }
    const int64_t handshake = m_bViaProxy && m_Settings.m_ProxyWaitMicros < m_nHandshakeMicros
                                  ? m_Settings.m_ProxyWaitMicros
                                  : m_nHandshakeMicros;
    m_Timers[eHandshakeTimer].SetTimer(handshake, 1);
    m_Timers[eKeepAliveTimer].SetTimer(m_nKeepAliveMicros, 1);
    m_Timers[eIdleTimer].SetTimer(m_nIdleMicros, 1);
    return eRead | eWrite | eWatchClose;
}

void CVpnClient::OnUdpServerGone(CVpnUdpServer* server) {
    if (server == m_pUdp)
        m_pUdp = nullptr;
    // the client ends on its own thread rather than inside another socket's
    // destructor, which may run while the set tears its sockets down
    CloseSoon("UDP server gone");
}

CVpnUdpServer* CVpnClient::SideUdpServer() {
    return m_pUdp;
}

void CVpnClient::OnVpnDatagram(uint8_t* data, size_t, uint32_t, int32_t) {
    if (m_pSide)
        m_pSide->OnRecord(this, VpnRecord(data), true);
}

void CVpnClient::OnVpnBurst(bool begin) {
    if (m_pSide)
        m_pSide->OnDatagramBurst(begin);
}

bool CVpnClient::TakeProxyAnswer() {
    int32_t code = 0;
    switch (VpnTakeProxyAnswer(m_Greeting, &code)) {
    case EVpnProxyAnswer::eMore:
        return false;
    case EVpnProxyAnswer::eRefused: {
        const CQelString text =
            code == -2 ? CQelString("The answer of the vpn proxy is too long")
                       : CQelString::Format("Wrong status code (%D) in vpn proxy connection", int64_t(code));
        LogPrintf(nullptr, "%S\n", text);
        // the reason lives as long as the link
        m_CloseText = std::string(text.View());
        Close(m_CloseText.c_str());
    }
    case EVpnProxyAnswer::eTaken:
        break;
    }
    m_bProxyAnswered = true;
    m_bCountFailure = false;
    return true;
}

size_t CVpnClient::TakeBeforeRecords(const uint8_t* data, size_t size) {
    if (m_eState != eWaitingGreeting)
        return 0;
    m_Greeting.append(reinterpret_cast<const char*>(data), size);
    if (m_bViaProxy && !m_bProxyAnswered && !TakeProxyAnswer())
        return size;
    std::string line;
    switch (VpnTakeGreeting(m_Greeting, &line)) {
    case EVpnGreeting::eMore:
        return size;
    case EVpnGreeting::eBad:
        Close("Bad greeting");
    case EVpnGreeting::eTaken:
        break;
    }
    LogPrintf(nullptr, "Remote server string: %s\n", line.c_str());
    // what followed the line in this read is records
    const size_t rest = m_Greeting.size();
    m_Greeting.clear();
    {
        CVpnHold hold(m_pLock);
        m_eState = eGreetingTaken;
    }
    // from the greeting on, the end of the link counts as a failure again
    m_bCountFailure = true;
    m_Timers[eHandshakeTimer].SetTimer(m_nHandshakeMicros, 0);
    SendVpnControl(0);
    return size - rest;
}

void CVpnClient::SendVpnControl(int32_t kind) {
    if (kind == 0) {
        uint8_t buffer[kVpnHeaderSize];
        VpnRecord r(buffer);
        r.Clear();
        r.SetKind(eVpnGetPublicKey);
        r.SetSenderId(kVpnNewClientId);
        r.SetReceiverId(kVpnServerId);
        Send(buffer, buffer + sizeof buffer, true);
        return;
    }
    if (kind != 2)
        return;
    CVpnLoginBlock block;
    CVpnRsaKeys serverKey;
    {
        CVpnHold hold(m_pLock);
        const VpnKey session = FreshKey();
        m_KeyA = session;
        memcpy(block.m_SessionKey, session.data(), sizeof block.m_SessionKey);
        memcpy(block.m_Challenge, m_Challenge, sizeof block.m_Challenge);
        if (m_pSide) {
            const CVpnRsaKeys& key = m_pSide->ServerPublicKey();
            serverKey.m_N = key.m_N;
            serverKey.m_E = key.m_E;
        }
        // a new account may come from another thread (TryNewLogin)
        block.m_Login = m_Settings.m_Login;
        block.m_Password = m_Settings.m_Password;
    }
    block.m_Flags = m_Settings.m_Flags;
    block.m_Ranges = m_Settings.m_Ranges;
    const std::vector<uint8_t> sealed = VpnEncipherLogin(serverKey, block);
    if (sealed.empty() || sealed.size() > size_t(kVpnMaxPayload))
        Close("RSA encrypt error");
    std::vector<uint8_t> buffer(kVpnHeaderSize + sealed.size());
    VpnRecord r(buffer.data());
    r.Clear();
    r.SetKind(eVpnLogin);
    r.SetSenderId(kVpnNewClientId);
    r.SetReceiverId(kVpnServerId);
    uint32_t salt = 0;
    QelGenRandom(&salt, sizeof salt);
    r.SetSalt(salt);
    r.SetLength(int32_t(sealed.size()));
    memcpy(r.Payload(), sealed.data(), sealed.size());
    Send(buffer.data(), buffer.data() + buffer.size(), true);
}

void CVpnClient::SendRelayedUsersGone(const std::vector<int32_t>& ids) {
    if (ids.empty())
        return;
    const size_t most = (64 * 1024 - kVpnHeaderSize) / 4;
    const size_t n = ids.size() < most ? ids.size() : most;
    std::vector<uint8_t> buffer(kVpnHeaderSize + 4 * n);
    VpnRecord r(buffer.data());
    r.Clear();
    r.SetKind(eVpnRelayedUsersGone);
    r.SetReceiverId(kVpnServerId);
    for (size_t i = 0; i < n; i++)
        VpnRecord::StoreBe32(r.Payload() + 4 * i, uint32_t(ids[i]));
    VpnKey key;
    {
        CVpnHold hold(m_pLock);
        if (m_eState != eLoggedIn)
            return;
        key = m_CurrentKeyNo == m_KeyNo ? m_KeyA : m_KeyB;
        r.SetKeyNo(m_CurrentKeyNo);
        r.SetMaxKeyNo(m_MaxKeyNo);
        r.SetSenderId(m_nOwnId);
        r.SetSalt(NextSalt());
    }
    if (AllZero(key.data(), key.size()))
        return;
    SealVpnRecord(buffer.data(), buffer.data() + buffer.size(), key.data(), -1);
    QelWipe(key.data(), key.size());
    Send(buffer.data(), buffer.data() + buffer.size(), true);
}

void CVpnClient::OnRecord(VpnRecord record) {
    switch (record.Kind()) {
    case eVpnPublicKey:
        OnPublicKey(record);
        return;
    case eVpnLoginResult:
        OnLoginResult(record);
        return;
    case eVpnLoginError:
        OnLoginError(record);
        return;
    case eVpnKeepAliveToClient:
        m_Timers[eIdleTimer].SetTimer(m_nIdleMicros, 0);
        break;
    default:
        break;
    }
    if (m_pSide)
        m_pSide->OnRecord(this, record, false);
}

void CVpnClient::OnPublicKey(VpnRecord record) {
    m_Timers[eHandshakeTimer].Stop();
    const uint32_t challenge = record.Salt();
    CVpnRsaKeys received;
    const bool got = record.Length() == 2 * CVpnRsaKeys::kNumberBytes && challenge != 0 &&
                     received.SetPublicBytes(record.Payload(), record.Length()) && received.HasPublicKey();
    bool configured = false, differs = false;
    {
        CVpnHold hold(m_pLock);
        memcpy(m_Challenge, record.Data() + 13, sizeof m_Challenge);
        m_eState = ePublicKeyReceived;
        if (m_pSide) {
            const CVpnRsaKeys& key = m_pSide->ServerPublicKey();
            configured = key.HasPublicKey();
            if (got) {
                m_pSide->SetReceivedServerKey(received);
                differs = !configured || key.m_N != received.m_N || key.m_E != received.m_E;
            }
        }
    }
    if (challenge == 0 || (!configured && !got)) {
        LogPrintf(nullptr, "No Public Key Loaded\n");
        Close("No Public Key Loaded");
    }
    if (differs) {
        // the administrator is asked to accept the server's new key first
        if (m_pSide)
            m_pSide->Notify(3);
        return;
    }
    bool havePassword;
    {
        CVpnHold hold(m_pLock);
        havePassword = !m_Settings.m_Password.empty();
    }
    if (havePassword)
        SendVpnControl(2);
    else if (m_pSide)
        m_pSide->Notify(4);
}

bool CVpnClient::TryNewLogin(const std::string& login, const std::string& password) {
    if (m_eState != ePublicKeyReceived && m_eState != eRefused)
        return false;
    QelWipe(m_Settings.m_Password.data(), m_Settings.m_Password.size());
    m_Settings.m_Login = login;
    m_Settings.m_Password = password;
    // the login is sealed and sent on the link's own thread
    m_Timers[eNewLoginTimer].SetTimer(1, 2);
    return true;
}

void CVpnClient::OnLoginResult(VpnRecord record) {
    if (record.Length() < kVpnLoginResultMin)
        Close("Short login result");
    VpnKey key;
    EState state;
    {
        CVpnHold hold(m_pLock);
        key = m_KeyA;
        state = m_eState;
    }
    const int32_t n = CheckVpnRecord(record.Data(), key.data(), -1, m_Salts);
    QelWipe(key.data(), key.size());
    if (n < 0) {
        LogPrintf(nullptr, "Gost decrypt error\n");
        if (state != eLoggedIn)
            Close("Gost decrypt error");
        return;
    }
    CVpnLoginResult result;
    bool hasNextKey = false;
    if (!result.Decode(record.Payload(), size_t(n), &hasNextKey))
        Close("Short login result");
    if (result.m_Address == 0) {
        {
            CVpnHold hold(m_pLock);
            m_eState = eRefused;
        }
        if (m_pSide && result.m_Code == eVpnLoginOk)
            m_pSide->Notify(4);
        else if (m_pSide && result.m_Code == eVpnLoginNotPermitted)
            m_pSide->Notify(40);
        return;
    }
    CVpnHold hold(m_pLock);
    m_eState = eLoggedIn;
    m_KeyNo = result.m_KeyNo;
    m_MaxKeyNo = result.m_MaxKeyNo;
    m_CurrentKeyNo = result.m_CurrentKeyNo;
    m_nServerId = result.m_ServerId;
    m_nOwnId = result.m_Id;
    m_nAddress = result.m_Address;
    if (hasNextKey)
        memcpy(m_KeyB.data(), result.m_NextKey, m_KeyB.size());
    if (m_pSide)
        m_pSide->OnLoggedIn(this, result);
}

void CVpnClient::OnLoginError(VpnRecord record) {
    m_bCountFailure = false;
    // the error stays the status text: the link's end must not replace it
    // with a bare "disconnected"
    m_bReportDisconnect = false;
    const char* text = record.Salt() == eVpnErrorNoRsaKeys ? "Server has no RSA keys"
                       : record.Salt() == eVpnErrorCannotDecipher
                           ? "Server can not decrypt login request by RSA"
                           : "Unknown login error";
    QelLockedAssignText(nullptr, CQelString(text));
    LogPrintf(nullptr, "%s\n", text);
    if (m_pSide)
        m_pSide->Notify(7);
    Close(text);
}

void CVpnClient::SendKeepAlive() {
    uint8_t buffer[kVpnHeaderSize];
    VpnRecord k(buffer);
    k.Clear();
    k.SetKind(eVpnKeepAliveToServer);
    k.SetKeyNo(0xFF);
    {
        CVpnHold hold(m_pLock);
        k.SetMaxKeyNo(m_MaxKeyNo);
        k.SetSenderId(m_nOwnId);
        k.SetReceiverId(m_nServerId);
    }
    Send(buffer, buffer + sizeof buffer, true);
}

void CVpnClient::OnTimer(int32_t number) {
    switch (number) {
    case eHandshakeTimer:
        Close("OnTimer(1)");
    case eKeepAliveTimer:
        SendKeepAlive();
        return;
    case eNewLoginTimer:
        m_Timers[eNewLoginTimer].Stop();
        SendVpnControl(2);
        return;
    default:
        CVpnLink::OnTimer(number);
    }
}

void CVpnClient::OnPeerClosed() {
    const CQelString text = CQelString::Format("VPN Client: disconnected from %S", m_Settings.m_Server);
    QelLockedAssignText(nullptr, text);
    m_bReportDisconnect = false;
}

void CVpnClient::OnSocketError(const char* text) {
    QelLockedAssignText(nullptr, CQelString(text));
    m_bReportDisconnect = false;
}
