// The dial-up keeper's two HTTP clients: the Internet connection check (one
// HEAD or GET to a configured URL; any answer counts) and the dynamic-DNS
// update after a dial (over HTTP or HTTPS to the configured server, with the
// account in a Basic authorisation that is never logged).
#include <memory>

#include "foundation/core/QelIp.h"
#include "foundation/net/QelHttpParser.h"
#include "foundation/net/QelTcpFile.h"
#include "foundation/net/ZTNotify.h"
#include "service/host/AutoDialRasThread.h"
#include "service/host/HostLog.h"
#include "service/host/TlsChannel.h"

namespace {

CQelString TrimLeft(const CQelString& s) {
    int32_t i = 0;
    while (i < s.Length() && (s[i] == ' ' || s[i] == '\t'))
        i++;
    return s.Mid(i);
}

bool StartsWithNoCase(const CQelString& s, const char* prefix) {
    for (int32_t i = 0; prefix[i]; i++) {
        if (i >= s.Length() || std::toupper(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    }
    return true;
}

// An endpoint "http://host[:port]" or "https://host[:port]".
struct SEndpoint {
    bool m_Tls = false;
    CQelString m_Host; // without the port
    int32_t m_Port = 80;
};

bool ParseEndpoint(CQelString text, SEndpoint& out) {
    text = TrimLeft(text);
    if (StartsWithNoCase(text, "HTTPS://")) {
        out.m_Tls = true;
        out.m_Port = 443;
        text = text.Mid(8);
    } else if (StartsWithNoCase(text, "HTTP://")) {
        text = text.Mid(7);
    } else {
        return false;
    }
    int32_t slash = text.FindChar('/');
    if (slash >= 0)
        text = text.Left(slash);
    int32_t colon = text.FindChar(':');
    if (colon >= 0) {
        out.m_Port = std::atoi(text.Mid(colon + 1).CStr());
        text = text.Left(colon);
    }
    out.m_Host = text;
    return out.m_Host.Length() > 0 && out.m_Port > 0 && out.m_Port < 65536;
}

} // namespace

int32_t CQelAutoDialRasThread::CheckConnection(CQelString url) {
    CQelString method = "HEAD";
    url = TrimLeft(url);
    if (StartsWithNoCase(url, "HEAD ")) {
        url = url.Mid(5);
    } else if (StartsWithNoCase(url, "GET ")) {
        method = "GET";
        url = url.Mid(4);
    }
    url = TrimLeft(url);
    if (!StartsWithNoCase(url, "HTTP://"))
        return 0;
    url = url.Mid(7);
    int32_t slash = url.FindChar('/');
    CQelString host = slash < 0 ? url : url.Left(slash);
    CQelString path = slash < 0 ? CQelString("/") : url.Mid(slash);
    if (host.Length() == 0 || path.Length() == 0)
        return 0;
    CQelString request =
        CQelString::Format("%S %S HTTP/1.1\r\nHost: %S\r\nUser-Agent: Zeltrane connection "
                           "checker\r\nCache-control: no-cache\r\nPragma: no-cache\r\nConnection: "
                           "close\r\n\r\n",
                           method, path, host);
    HostLog(0, "Checking Internet connection by sending request to %S...\n", host);
    try {
        CQelTcpFile file(true);
        file.SetInterruptEvent(&m_WakeEvent, 1000);
        file.Open(host, m_CheckPort);
        int32_t sent = file.Write(request, 300000, 120000);
        if (sent < request.Length()) {
            HostLog(1, "Checking Internet connection error: %d of %d bytes of request are sent\n", sent,
                    request.Length());
            return -1;
        }
        CQelHttpParser parser(20);
        std::unique_ptr<char[]> buffer(new char[65536]);
        for (;;) {
            int32_t n = file.Read(buffer.get(), 65536, int32_t(0x800493E0u), 120000);
            if (n < 0) {
                HostLog(1, "Checking Internet connection: receive error\n");
                return -1;
            }
            if (n == 0) {
                HostLog(1, "Checking Internet connection: time out\n");
                HostLog(1, "HttpStatusCode: %d, %d bytes are received\n", -1, 0);
                return -1;
            }
            CQelString m = method;
            if (parser.Parse(m, buffer.get(), n, 65536) == 1) {
                HostLog(
                    2,
                    "Connection to the Internet server %S is alive, http status code %d returned, responce "
                    "with %d payload data is received\n",
                    host, parser.ResStatus(), parser.ResBody().Length());
                return 1;
            }
        }
    } catch (const XVRKError& e) {
        HostLog(1, "error: %s\n", e.GetMsg() ? e.GetMsg() : "");
    } catch (const char* text) {
        HostLog(1, "error: %s\n", text);
    } catch (...) {
        HostLog(1, "unknown error\n");
    }
    return -1;
}

namespace {

// Acts on a complete answer of the dynamic-DNS server.
void HandleDnsAnswer(CQelAutoDialRasThread& keeper, int32_t status, CQelString body) {
    if (status == 200) {
        for (const char* prefix : {"good ", "nochg "}) {
            if (!body.View().starts_with(prefix))
                continue;
            CQelString rest = TrimLeft(body.Mid(int32_t(std::strlen(prefix))));
            uint32_t ip = 0;
            if (QelParseIpAt(rest, ip, "\r\n\t ") > 0)
                PostZTNotify(39, CQelString::Format("%s%I", prefix, ip));
        }
        if (body.View().starts_with("ok: ")) {
            int32_t eq = body.FindChar('=');
            uint32_t ip = 0;
            if (eq >= 0 && QelParseIpAt(body.Mid(eq + 1), ip, "\r\n\t ") > 0)
                PostZTNotify(39, CQelString::Format("good %I", ip));
        }
        if (body.View().starts_with("abuse"))
            PostZTNotify(39, CQelString("abuse"));
        CQelString text = body.Length() > 256 ? body.Left(256) + "..." : body;
        char* p = text.MakePrivate();
        for (int32_t i = 0; p && i < text.Length(); i++)
            if (static_cast<unsigned char>(p[i]) < 32 && p[i] != '\r' && p[i] != '\n')
                p[i] = '_';
        keeper.LogEvent(6, text);
    }
    body.Replace("\r\n", "\n");
    body.Replace("\r", "\n");
    HostLog(0, "Zeltrane Dynamic DNS update http status code: %d\n", status);
    HostLog(0, "Zeltrane Dynamic DNS update data received:\n%S\n", body);
}

} // namespace

int32_t CQelAutoDialRasThread::UpdateDynamicDns(const CQelString& user, const CQelString& password,
                                                const CQelString& host) {
    if (user.Length() == 0 || host.Length() == 0) {
        HostLog(0, "Skipping DynamicDNSUpdate: DynamicDNSUserName ==  || DynamicDNSHostName ==  .\n");
        return 0;
    }
    SEndpoint server;
    if (!ParseEndpoint(m_DnsServer, server)) {
        HostLog(0, "Skipping DynamicDNSUpdate: no Dynamic DNS update server is set "
                   "(AutoDialZeltraneDynamicDNSServer)\n");
        return 0;
    }
    CQelString credentials = (user + ":" + password).ToBase64();
    CQelString request =
        CQelString::Format("%S /dyndns/update.cgi?hostname=%S&TimeToLive=240000 HTTP/1.1\r\nHost: "
                           "%S\r\nAuthorization: Basic %S\r\nUser-Agent: Zeltrane Dynamic DNS "
                           "updater\r\nConnection: close\r\n\r\n",
                           CQelString("GET"), host.UrlEncode(), server.m_Host, credentials);
    for (int attempt = 0; attempt < 3; attempt++) {
        HostLog(0, "Connecting to Zeltrane Dynamic DNS update server %S:%d...\n", server.m_Host,
                server.m_Port);
        try {
            CQelTcpFile file(true);
            file.SetInterruptEvent(&m_WakeEvent, 1000);
            file.Open(server.m_Host, server.m_Port);
            std::unique_ptr<CZtTlsChannel> tls;
            if (server.m_Tls) {
                tls = std::make_unique<CZtTlsChannel>(file, 60000, 30000);
                if (!tls->Handshake(server.m_Host.CStr(), m_DnsCaFile.CStr())) {
                    HostLog(1, "Zeltrane Dynamic DNS updater error: %s\n", tls->Error().c_str());
                    return -1; // a refused certificate is not retried
                }
            }
            int32_t sent = tls ? tls->Write(request) : file.Write(request, 300000, 120000);
            if (sent < request.Length()) {
                HostLog(1, "Zeltrane Dynamic DNS updater error: %d of %d bytes are sent\n", sent,
                        request.Length());
                continue;
            }
            CQelHttpParser parser(20);
            std::unique_ptr<char[]> buffer(new char[20480]);
            for (;;) {
                int32_t n = tls ? tls->Read(buffer.get(), 20480)
                                : file.Read(buffer.get(), 20480, int32_t(0x8000EA60u), 30000);
                CQelString method = "GET";
                if (n < 0) {
                    // a close ends a body that the close delimits
                    CQelString header, body;
                    int32_t status = -1;
                    if (parser.IsComplete(header, body, status) == 3) {
                        HandleDnsAnswer(*this, status, body);
                        return 1;
                    }
                    HostLog(1, "Zeltrane Dynamic DNS updater receive error\n");
                    break;
                }
                if (n == 0) {
                    HostLog(1, "Zeltrane Dynamic DNS updater: time out\n");
                    return -1;
                }
                if (parser.Parse(method, buffer.get(), n, 65536) == 1) {
                    HandleDnsAnswer(*this, parser.ResStatus(), parser.ResBody());
                    return 1;
                }
            }
        } catch (const XVRKSockErr& e) {
            HostLog(1, "error: %s\n", e.GetMsg() ? e.GetMsg() : "");
            continue;
        } catch (const XVRKError& e) {
            HostLog(1, "error: %s\n", e.GetMsg() ? e.GetMsg() : "");
            return -1;
        } catch (const char* text) {
            HostLog(1, "Error: %s\n", text);
            return -1;
        } catch (...) {
            HostLog(1, "unknown error\n");
            return -1;
        }
    }
    return -1;
}
