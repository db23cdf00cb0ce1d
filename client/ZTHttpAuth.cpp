// The client's logon session over the gateway's secure portal.
#include "client/ZTHttpAuth.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "client/ClientConfig.h"
#include "client/ClientShared.h"
#include "client/ClientTexts.h"
#include "client/ZTMsgUdpServ.h"
#include "foundation/core/QelEncoding.h"
#include "foundation/core/XVRKError.h"
#include "foundation/crypto/CryptRandom.h"
#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Wipe.h"
#include "foundation/net/QelFdSockets.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/SocketsClock.h"
#include "gui/shell/ShellHelpers.h"
#include "service/vpn/core/VpnRecord.h"

namespace {

const char* const kModule = "ZTHttpAuth";
const char kKeepAlivePayload[] = "KeepAlive/Ping";
std::atomic<int32_t> g_MessagePort{kZTMessagePort};

std::string Attr(const CQelXmlElement& e, const char* name) {
    return std::string(e.GetAttribute(CQelString(name)).View());
}

// A hexadecimal text as a number of half its length in bytes; false when it
// is not hexadecimal.
bool ReadHex(const std::string& text, LongInt2& out) {
    out.Reinit(int32_t(text.size() / 2 + 1));
    if (text.empty())
        return true;
    return out.FromHex(text.c_str()) >= 0;
}

// Equal as numbers: high zero bytes do not count.
bool SameNumber(const LongInt2& a, const LongInt2& b) {
    const int32_t n = a.GetByteLength();
    return n == b.GetByteLength() && std::memcmp(a.GetData(), b.GetData(), size_t(n)) == 0;
}

bool IsDottedIp(const std::string& text) {
    in_addr a{};
    return !text.empty() && ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

std::string Dotted(uint32_t ip) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{htonl(ip)};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace

void CZTHttpAuth::SetMessagePort(int32_t port) {
    g_MessagePort = port;
}

int32_t CZTHttpAuth::MessagePort() {
    return g_MessagePort.load();
}

CZTHttpAuth::CZTHttpAuth(CQelSockThread* thread, const CQelXmlElement& connection, int32_t mode)
    : CQelTcpSocket(thread->GetSockets()), m_Mode(mode) {
    m_Name = Attr(connection, "Name");
    const std::string address = Attr(connection, "Address"), port = Attr(connection, "Port");
    m_Server = port.empty() ? address : address + ":" + port;
    CQelString login, password;
    CZTClientConfig::ReadLogin(connection, &login, &password);
    m_Login.assign(login.CStr(), size_t(login.Length()));
    m_Password.assign(password.CStr(), size_t(password.Length()));
    if (password.Length() > 0)
        QelWipe(password.MakePrivate(), size_t(password.Length()));
    m_StartPage = Attr(connection, "StartupPage");
    if (m_Mode != eLoadKey && (!ReadHex(Attr(connection, "n"), m_N) || !ReadHex(Attr(connection, "e"), m_E)))
        throw CQelString("the stored public key is not hexadecimal");
    const std::string gateway = Attr(connection, "Gateway");
    if (IsDottedIp(gateway))
        MakeRoute(gateway);
    m_Description = "Connection to " + m_Server;
    for (auto& t : m_Timers)
        t.Attach(m_pSet);
    m_pSet->AddSocket(this, eRead | eWrite | eWatchClose);
    SetFdMode(eRead | eWrite | eWatchClose);
    SetStatusText(ZTFill(ZTTr("Connecting to %1...", kModule), {m_Server}));
    // the connect and the login page are answered within the answer time too
    m_Timers[eAnswerTimer].SetTimer(kZTAnswerMicros, 1);
    Connect(m_Server.c_str(), kZTClientDefaultPort);
}

CZTHttpAuth::~CZTHttpAuth() {
    for (auto& t : m_Timers)
        t.Detach();
    QelWipe(m_SessionKey, sizeof m_SessionKey);
    QelWipe(m_Password.data(), m_Password.size());
    std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
    ::PostAuthMessage(m_bQuiet ? eAuthQuietEnd : eAuthClosed);
    if (g_pClientDlg) {
        if (g_pClientDlg->m_pSession == this)
            g_pClientDlg->m_pSession = nullptr;
        if (g_pClientDlg->m_pReceiver)
            g_pClientDlg->m_pReceiver->CloseNow();
    }
}

void CZTHttpAuth::MakeRoute(const std::string& gateway) {
    // one step: the old default route stays until the new one replaces it
    const CQelString command(("ip route replace default via " + gateway + " metric 20").c_str());
    const char* place = "Error creating process";
    const char* layout = "%1\nCommand line: %2";
    const char* caption = "Create process error";
    if (::geteuid() == 0)
        CreateProcessAndWait(command, 30000, true, nullptr, place, layout, caption);
    else
        RunProgram(command, 30000, true, nullptr, place, layout, caption);
}

void CZTHttpAuth::End(const std::string& text) {
    RaiseError(text.c_str());
}

void CZTHttpAuth::AdvanceCounter() {
    m_Counter = VpnNextSalt(m_Counter);
}

int64_t CZTHttpAuth::KeepAliveDueIn() const {
    const CQelSocketTimer& t = m_Timers[eKeepAliveTimer];
    return t.IsEnabled() ? t.GetDueTime() - QelSocketsLibNow() : -1;
}

void CZTHttpAuth::LogoutNow() {
    m_Timers[eLogoutTimer].SetTimer(1, 2);
}

int32_t CZTHttpAuth::Notify_Connected(uint32_t ip, int32_t port, const char* text) {
    m_ConnectedText = ZTFill(ZTTr("Connected to %1 (%2:%3)", kModule),
                             {text ? text : m_Server, Dotted(ip), std::to_string(port)});
    SetStatusText(m_ConnectedText);
    SendRequest();
    return eRead | eWrite | eWatchClose;
}

void CZTHttpAuth::SendRequest() {
    uint32_t value = 0;
    QelGenRandom(&value, sizeof value);
    char rnd[16];
    std::snprintf(rnd, sizeof rnd, "rnd=%08x", value);
    std::string method, path, extra, body, connection = "Connection: Keep-Alive\r\n";
    if (m_State == 1 || m_State == 2) {
        method = "POST";
        path = "/login2";
        if (!m_Body.empty())
            body = m_Body + "&" + rnd;
        extra = "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n";
    } else {
        method = "GET";
        path = m_State == -1 ? "/logout2" : "/Login2.html";
        if (m_State == -1)
            connection = "Connection: close\r\n";
        path += std::string("?") + rnd;
    }
    m_Send += method + " " + path +
              " HTTP/1.1\r\nAccept: */*\r\nAccept-Language: ru\r\nAccept-Encoding: deflate\r\n"
              "User-Agent: ZeltraneClient/1.0\r\nHost: " +
              m_Server + "\r\n" + extra + connection + "\r\n" + body;
    QelWipe(m_Body.data(), m_Body.size());
    m_Body.clear();
    if (m_State != -1)
        m_Timers[eAnswerTimer].SetTimer(kZTAnswerMicros, 1);
    SetFdMode(eWrite);
    WakeThread();
}

int32_t CZTHttpAuth::Notify_Write() {
    while (!m_Send.empty()) {
        const int32_t n = Send(m_Send.data(), int32_t(m_Send.size()));
        if (n <= 0)
            break;
        m_Send.erase(0, size_t(n));
    }
    return m_Send.empty() ? eDisableWrite : 0;
}

int32_t CZTHttpAuth::Notify_Read() {
    static thread_local char buffer[65536];
    const int32_t n = Recv(buffer, sizeof buffer);
    if (IsRecvClosed(n)) {
        const std::string text = ZTTr("Connection is closed", kModule);
        SetStatusText(text);
        End(text);
    }
    if (n == 0)
        return 0;
    m_Receive.append(buffer, size_t(n));
    ParseReply();
    return 0;
}

int32_t CZTHttpAuth::Notify_Error() {
    XVRKSockErr e("Error:", nullptr, nullptr, -1, 0);
    const std::string text = e.GetMsg() ? e.GetMsg() : "";
    if (!text.empty())
        SetStatusText(text);
    End(text);
}

void CZTHttpAuth::ParseReply() {
    // every complete reply in the buffer, one after the other
    for (;;) {
        if (m_Receive.size() > size_t(kZTReplyMost)) {
            SetStatusText("Too big answer (> 200KB)");
            End("Too big answer (> 200KB)");
        }
        const size_t end = m_Receive.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        const size_t headSize = end + 4;
        std::string lower = m_Receive.substr(0, headSize);
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        long long length = 0;
        const size_t at = lower.find("\r\ncontent-length: ");
        if (at != std::string::npos) {
            length = std::strtoll(lower.c_str() + at + 18, nullptr, 10);
            if (length < 0) {
                SetStatusText(ZTTr("Error", kModule));
                End("Error");
            }
        }
        if (length > kZTReplyMost || headSize + size_t(length) > size_t(kZTReplyMost)) {
            SetStatusText("Too big answer (> 200KB)");
            End("Too big answer (> 200KB)");
        }
        if (m_Receive.size() < headSize + size_t(length))
            return;
        const std::string head = m_Receive.substr(0, headSize);
        const std::string body = m_Receive.substr(headSize, size_t(length));
        m_Receive.erase(0, headSize + size_t(length));
        m_Timers[eAnswerTimer].Stop();
        m_nReplies++;
        HandleReply(head, body);
    }
}

void CZTHttpAuth::HandleReply(const std::string& head, const std::string& body) {
    if (m_State == 0) {
        HandleLoginPage(body);
        return;
    }
    const size_t lineEnd = head.find("\r\n");
    const size_t first = head.find(' ');
    const size_t second = first == std::string::npos ? first : head.find(' ', first + 1);
    if (lineEnd == std::string::npos || first == std::string::npos || second == std::string::npos ||
        second > lineEnd) {
        SetStatusText("Header error");
        End("Header error");
    }
    const std::string code = head.substr(first + 1, second - first - 1);
    if (code != "200") {
        if (m_State == 1 && code == "404") {
            ::PostAuthMessage(eAuthBadLogin);
            SetStatusText(ZTTr("Bad Login", kModule));
            m_bQuiet = true;
            End("Bad Login");
        }
        if (m_State == 1 || m_State == 2) {
            SetStatusText(ZTTr("Status <> 200", kModule));
            End("Status <> 200");
        }
        return; // the logout's answer: the gateway closes next
    }
    if (m_State == 1) {
        SetStatusText(m_ConnectedText + ZTTr(", login is successful", kModule));
        if (!m_StartPage.empty())
            ::PostAuthMessage(eAuthOpenStartPage);
        m_Timers[eKeepAliveTimer].SetTimer(1, 2);
    }
}

void CZTHttpAuth::HandleLoginPage(const std::string& body) {
    const char* const labels[3] = {"RSA.n=", "RSA.e=", "Salt="};
    std::string texts[3];
    LongInt2 n(1), e(1), salt(1);
    LongInt2* numbers[3] = {&n, &e, &salt};
    for (int i = 0; i < 3; i++) {
        const size_t at = body.find(labels[i]);
        const size_t start = at == std::string::npos ? at : at + std::strlen(labels[i]);
        const size_t br = at == std::string::npos ? at : body.find("<br>", start);
        if (br == std::string::npos || !ReadHex(body.substr(start, br - start), *numbers[i]) || br == start) {
            SetStatusText(labels[i]);
            End(labels[i]);
        }
        texts[i] = body.substr(start, br - start);
    }
    if (m_Mode == eLoadKey) {
        {
            std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
            if (g_pClientDlg) {
                g_pClientDlg->m_KeyExchange.SetAttribute(CQelString("n"), CQelString(texts[0].c_str()));
                g_pClientDlg->m_KeyExchange.SetAttribute(CQelString("e"), CQelString(texts[1].c_str()));
            }
        }
        ::PostAuthMessage(eAuthKeyLoaded);
        SetStatusText(ZTTr("Rsa Key are updated", kModule));
        m_bQuiet = true;
        End("Rsa Key are updated");
    }
    if (!SameNumber(n, m_N) || !SameNumber(e, m_E)) {
        ::PostAuthMessage(eAuthKeyMismatch);
        SetStatusText(ZTTr("Rsa public key mismatch", kModule));
        m_bQuiet = true;
        End("Rsa public key mismatch");
    }
    if (texts[2].size() != 8) {
        SetStatusText("Salt size mismatch");
        End("Salt size mismatch");
    }
    m_Counter = uint32_t(std::strtoul(texts[2].c_str(), nullptr, 16));
    CQelGostCipher::RandomKey(m_SessionKey);

    std::string block(4, '\0');
    VpnRecord::StoreBe32(reinterpret_cast<uint8_t*>(block.data()), m_Counter);
    block.append(reinterpret_cast<const char*>(m_SessionKey), sizeof m_SessionKey);
    block += char(uint8_t(m_Login.size()));
    block += m_Login;
    block += char(uint8_t(m_Password.size()));
    block += m_Password;
    LongInt2 cipher(1);
    const int32_t size =
        m_N.RsaEncrypt(m_E, block.data(), int32_t(block.size()), cipher, uint32_t(std::time(nullptr)));
    QelWipe(block.data(), block.size());
    QelWipe(m_Password.data(), m_Password.size());
    m_Password.clear();
    if (size < 0) {
        SetStatusText("RSAEncrypt() error");
        End("RSAEncrypt() error");
    }
    m_Body = "Code=" + std::string(QelBytesToHex(cipher.GetData(), size).View());
    AdvanceCounter();
    m_State = 1;
    SendRequest();
}

void CZTHttpAuth::OnTimer(int32_t number) {
    if (number == eAnswerTimer) {
        m_Timers[eAnswerTimer].Stop();
        SetStatusText("TimeOut");
        End("TimeOut");
    }
    if (number == eLogoutTimer) {
        m_Timers[eLogoutTimer].Stop();
        if (m_State == -1) {
            SetStatusText("TimeOut");
            m_bQuiet = true;
            End("TimeOut");
        }
        m_Timers[eLogoutTimer].SetTimer(kZTLogoutMicros, 1);
        m_Timers[eKeepAliveTimer].Stop(); // no keep-alive follows the logout
        m_Timers[eAnswerTimer].Stop();
        m_State = -1;
        SendRequest();
        return;
    }
    if (m_State == -1 || m_State == 0) {
        m_Timers[eKeepAliveTimer].Stop();
        return;
    }
    m_Timers[eKeepAliveTimer].SetTimer(kZTKeepAliveMicros, 1);
    const uint32_t sequence = ++g_KeepAliveSequence;
    uint8_t record[kVpnHeaderSize + 14] = {};
    VpnRecord r(record);
    r.SetSalt(m_Counter);
    std::memcpy(r.Payload(), kKeepAlivePayload, 14);
    SealVpnRecordAt(record, record + sizeof record, m_SessionKey, 14, sequence);
    m_Body = "KeepAlive=" + std::string(QelBytesToHex(record, int32_t(sizeof record)).View());
    AdvanceCounter();
    const int32_t old = m_State;
    m_State = 2;
    ::PostAuthMessage(eAuthStateChanged);
    SendRequest();
    if (old != 1)
        return;
    std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
    if (!g_pClientDlg || g_pClientDlg->m_pReceiver)
        return;
    try {
        g_pClientDlg->m_pReceiver = new CZTMsgUdpServ(m_pSet, MessagePort());
    } catch (XVRKSockErr& e) {
        e.ResetSock(); // the half-made receiver is gone with its constructor
    } catch (...) {
    }
}

void CZTHttpAuth::OnServerMessage(const uint8_t* data, int32_t length) {
    if (length <= kVpnHeaderSize || m_State < 2)
        return;
    if ((data[3] << 8 | data[4]) + kVpnHeaderSize != length)
        return;
    // each message is taken once and in its order: a salt at or before the
    // last one taken is a repeat
    const uint32_t salt = VpnRecord::LoadBe32(data + 13);
    if (salt == 0 || (m_LastMessageSalt != 0 && int32_t(salt - m_LastMessageSalt) <= 0))
        return;
    std::string copy(reinterpret_cast<const char*>(data), size_t(length));
    auto* p = reinterpret_cast<uint8_t*>(copy.data());
    if (OpenVpnRecord(p, m_SessionKey, -1) < 0)
        return;
    m_LastMessageSalt = salt;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char f[6][16];
    std::snprintf(f[0], sizeof f[0], "%2d", local.tm_mday);
    std::snprintf(f[1], sizeof f[1], "%02d", local.tm_mon + 1);
    std::snprintf(f[2], sizeof f[2], "%04d", local.tm_year + 1900);
    std::snprintf(f[3], sizeof f[3], "%02d", local.tm_hour);
    std::snprintf(f[4], sizeof f[4], "%02d", local.tm_min);
    std::snprintf(f[5], sizeof f[5], "%02d", local.tm_sec);
    const std::string heading = ZTFill(ZTTr("%1.%2.%3 %4:%5:%6 - received message from server:\n\n", kModule),
                                       {f[0], f[1], f[2], f[3], f[4], f[5]});
    const std::string text = copy.substr(kVpnHeaderSize);
    QelWipe(p, copy.size());
    // the keep-alive moves the counter on: the same message is not taken twice
    OnTimer(eKeepAliveTimer);
    if (g_pClientDlg) {
        g_pClientDlg->m_ServerMessage = heading + text;
        ::PostAuthMessage(eAuthMessage);
    }
}
