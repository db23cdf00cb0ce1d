#include "service/tcpfilter/ftp/ZTFtpFilter.h"

#include "platform/Clock.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/FilterLines.h"
#include "service/tcpfilter/FilterLog.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/ftp/FtpCommandLog.h"

CZTFtpFilter::CZTFtpFilter(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record)
    : Base(thread, ip, port, record) {
    m_pData->m_pEngine = m_pHost->Engine();
}

int32_t CZTFtpFilter::Notify_Error2() {
    return EndUnlessWatched("CZTFtpFilter::Notify_Error()");
}

void CZTFtpFilter::Handles(int32_t* client, int32_t* server) {
    CZTFtpFilter* other = m_pOtherSide;
    int32_t mine = int32_t(GetSocket()), theirs = other ? int32_t(other->GetSocket()) : -1;
    *client = m_bServerSide ? theirs : mine;
    *server = m_bServerSide ? mine : theirs;
}

template <class Handle> bool CZTFtpFilter::ProcessLines(Handle handle) {
    char* in = Input();
    int32_t& len = InputLength();
    const bool wasFull = len >= kBufSize;
    CZtLineFrame f = ZtFrameLines(
        in, &len, kZtMaxLine, m_Status == 3, [this] { return kBufSize - m_WLen; }, handle);
    if (f.m_nConsumed == 0 && f.m_nCut == 0)
        return false;
    if (wasFull && m_pOtherSide && !m_pOtherSide->m_bEof)
        m_pOtherSide->SetFdMode(eRead);
    SetFdMode(eWrite);
    return true;
}

bool CZTFtpFilter::ProcessClientData() {
    return ProcessLines([this](const char* line, int32_t length) { ClientLine(line, length); });
}

bool CZTFtpFilter::ProcessServerData() {
    return ProcessLines([this](const char* line, int32_t length) { ServerLine(line, length); });
}

void CZTFtpFilter::LogCommand(const CZtFtpLine& l, const char* line) {
    int32_t client, server;
    Handles(&client, &server);
    const uint32_t serverIp = m_pInfo->ServerIp();
    const int32_t serverPort = m_pInfo->ServerPort();
    CQelString text = serverPort == 21
                          ? CQelString::Format("(%d,%d) ftp: %I ", client, server, serverIp)
                          : CQelString::Format("(%d,%d) ftp: %I:%d ", client, server, serverIp, serverPort);
    // a password never reaches the log: the PASS line ends after its word
    text += CQelString(line, l.m_bPass ? 4 : l.m_TextLength);
    ZtFilterLog(3, "%s\n", text.CStr());
    CFtpCommandRow row;
    row.m_Time = PlatformTimeNow();
    row.m_Command = CQelString(line, l.m_WordLength);
    if (!l.m_bPass)
        row.m_Parameter = CQelString(line + l.m_ParamStart, l.m_TextLength - l.m_ParamStart);
    {
        CQelGlobalHold hold("CZTFtpFilter::LogCommand()");
        row.m_ClientIp = m_pInfo->m_Side[0].m_Key.ip_a;
        row.m_UserId = m_pInfo->m_Rule.UserId;
    }
    row.m_ServerIp = serverIp;
    row.m_ServerPort = serverPort;
    if (IZtFtpCommandLog* log = m_pHost->m_pFtpCommandLog)
        log->AddRec(row);
}

void CZTFtpFilter::ClientLine(const char* line, int32_t length) {
    const CZtFtpLine l = ZtFtpClientLine(line, length);
    switch (l.m_Kind) {
    case EZtFtpLine::eLogged:
        LogCommand(l, line);
        AppendOutput(line, length);
        return;
    case EZtFtpLine::ePort:
    case EZtFtpLine::eEprt: {
        const bool extended = l.m_Kind == EZtFtpLine::eEprt;
        ZtFilterLog(3, "FTP: %s command for %s\n", extended ? "EPRT" : "PORT",
                    ZtEndpointText(l.m_Ip, l.m_Port).CStr());
        if (l.m_Ip != m_pInfo->m_Side[0].m_Key.ip_a)
            ZtFilterLog(0, "FTP: FXP mode\n");
        uint32_t ip;
        uint16_t port;
        if (AddMap(m_pData, l.m_Ip, l.m_Port, false, &ip, &port)) {
            ZtFilterLog(5, "FTP: out %s command : %s\n", extended ? "EPRT" : "PORT",
                        ZtEndpointText(ip, port).CStr());
            char out[64];
            AppendOutput(out, extended ? ZtFtpEprtLine(out, ip, port) : ZtFtpPortLine(out, ip, port));
            return;
        }
        break;
    }
    case EZtFtpLine::eBadPort:
    case EZtFtpLine::eBadEprt:
        break;
    case EZtFtpLine::eEprtNet:
        // only IPv4 crosses the gateway: the client may ask again with PORT or net 1
        if (CZTFtpFilter* client = m_pOtherSide) {
            if (client->AppendOutput(kZtFtpEprtNetRefused, int32_t(sizeof kZtFtpEprtNetRefused - 1)) > 0)
                client->SetFdMode(eWrite);
        }
        ZtFilterLog(1, "FTP: EPRT for another network protocol than IPv4 refused\n");
        return;
    default:
        AppendOutput(line, length);
        return;
    }
    // refused: the client hears why, the server hears nothing
    CZTFtpFilter* client = m_pOtherSide;
    if (!client)
        return;
    if (client->AppendOutput(kZtFtpPortRefused, int32_t(sizeof kZtFtpPortRefused - 1)) > 0)
        client->SetFdMode(eWrite);
    ZtFilterLog(1, "FTP: 500 Zeltrane: Illegal IP or PORT range rejected or map error.\n");
}

void CZTFtpFilter::ServerLine(const char* line, int32_t length) {
    const CZtFtpLine l = ZtFtpServerLine(line, length);
    if (l.m_Kind == EZtFtpLine::eCopy) {
        AppendOutput(line, length);
        return;
    }
    if (l.m_Kind == EZtFtpLine::e229) {
        // the data connection goes to the address the client connected to
        int32_t client, server;
        Handles(&client, &server);
        ZtFilterLog(3, "(%d,%d) FTP: 229 Entering Extended Passive Mode for port %d\n", client, server,
                    int32_t(l.m_Port));
        uint32_t ip, connectedTo;
        uint16_t port;
        {
            CQelGlobalHold hold("CZTFtpFilter::ServerLine()");
            connectedTo = m_pInfo->m_Side[0].m_Key.ip_b;
        }
        if (AddMap(m_pData, m_pInfo->ServerIp(), l.m_Port, true, &ip, &port)) {
            if (ip == connectedTo) {
                ZtFilterLog(5, "(%d,%d) out FTP: 229 Entering Extended Passive Mode : %s\n", client, server,
                            ZtEndpointText(ip, port).CStr());
                char out[64];
                AppendOutput(out, ZtFtpExtendedPassiveLine(out, port));
                return;
            }
            // the reply cannot name another address: the client is to use PASV
            ZtFilterLog(1, "(%d,%d) FTP: 229 would need the address %I\n", client, server, ip);
            RemoveMap(m_pData);
        }
    }
    if (l.m_Kind == EZtFtpLine::e227) {
        int32_t client, server;
        Handles(&client, &server);
        ZtFilterLog(3, "(%d,%d) FTP: 227 Entering Passive Mode() for %s\n", client, server,
                    ZtEndpointText(l.m_Ip, l.m_Port).CStr());
        if (l.m_Ip != m_pInfo->ServerIp())
            ZtFilterLog(1, "(%d,%d) FTP: FXP mode\n", client, server);
        uint32_t ip;
        uint16_t port;
        if (AddMap(m_pData, l.m_Ip, l.m_Port, true, &ip, &port)) {
            ZtFilterLog(5, "(%d,%d) out FTP: 227 Entering Passive Mode() : %s\n", client, server,
                        ZtEndpointText(ip, port).CStr());
            char out[64];
            AppendOutput(out, ZtFtpPassiveLine(out, ip, port));
            return;
        }
    }
    AppendOutput(kZtFtpPasvRefused, int32_t(sizeof kZtFtpPasvRefused - 1));
    ZtFilterLog(1, "FTP: 500 Zeltrane: Syntax error in server reply for PASV or map error.\n");
}

bool CZTFtpFilter::AddMap(CFtpPairData* data, uint32_t ip, uint16_t port, bool passive, uint32_t* outIp,
                          uint16_t* outPort) {
    RemoveMap(data);
    IZtTcpEngine* engine = m_pHost->Engine();
    CQelGlobalHold hold("CZTFtpFilter::AddMap()");
    CExpectedConnection& e = data->m_Map;
    const CTcpConnInfo2& r = *m_pInfo;
    const RuleMatchInfo& rule = r.m_Rule;
    const uint32_t client = r.m_Side[0].m_Key.ip_a, connectedTo = r.m_Side[0].m_Key.ip_b;
    const uint32_t server = r.ServerIp(), source = r.m_Side[1].m_Key.ip_a;
    e.m_bPassive = passive ? 1 : 0;
    e.m_RealIp = ip;
    e.m_RealPort = port;
    e.m_PoolPort = -1;
    e.m_Key.port_a = 0;
    bool fromPool = false;
    if (passive) {
        e.m_Key.ip_a = client;
        if (ip != server && m_EnableFXP != 1) {
            // a third host would get an opening toward the client: refused as a bad reply
            ZtFilterLog(1, "FTP: 227 names %I, not the server %I, and m_EnableFXP(%d) != 1\n", ip, server,
                        int32_t(m_EnableFXP));
            return false;
        }
        if (rule.ReverseNat) {
            uint32_t adapterIp;
            if (!engine->GetAdapterIp(rule.SourceAdapterName, &adapterIp)) {
                ZtFilterLog(0, "GetAdapterByName(%S) returns NULL\n", rule.SourceAdapterName);
                return false;
            }
            e.m_Key.ip_b = adapterIp;
            fromPool = true;
        } else if (rule.RedirectIpSet && ip == rule.RedirectIp && ip != connectedTo) {
            e.m_Key.ip_b = connectedTo;
            fromPool = true;
        } else {
            e.m_Key.ip_b = ip;
            e.m_Key.port_b = port;
        }
    } else {
        e.m_Key.ip_a = server;
        // only with FXP on may a PORT name a passive endpoint of another server
        CTcpConnInfo2* earlier = m_EnableFXP == 1 ? engine->FindExpected({client, ip, 0, port}) : nullptr;
        if (earlier && earlier->m_Rule.ProtocolName == "FTP") {
            ZtFilterLog(
                5, "FTP port for previously set of PASV mode detected - passing command unchanged as FXP\n");
            *outIp = ip;
            *outPort = port;
            return true;
        }
        if (ip != client) {
            ZtFilterLog(0, "Ip(%I) != m_pInfo->s.k0.IPs(%I) && m_EnableFXP(%d) != 1\n", ip, client,
                        int32_t(m_EnableFXP));
            return false;
        }
        if (port < 1024) {
            ZtFilterLog(0, "Port(%d) < 1024\n", int32_t(port));
            return false;
        }
        if (source == client && !rule.NatSet) {
            e.m_Key.ip_b = ip;
            e.m_Key.port_b = port;
        } else {
            e.m_Key.ip_b = source;
            fromPool = true;
        }
    }
    if (fromPool) {
        e.m_PoolPort = engine->AllocDataPort();
        if (e.m_PoolPort < 0) {
            ZtFilterLog(1, "FTP: no free port in the data-connection pool\n");
            return false;
        }
        e.m_Key.port_b = uint16_t(e.m_PoolPort);
    }
    if (!engine->AddExpected(e.m_Key, m_pInfo)) {
        e.FreePoolPort(engine);
        return false;
    }
    ZtFilterLog(3, "Added map %s\n", ZtKeyText(e.m_Key).CStr());
    e.m_bRegistered = 1;
    *outIp = e.m_Key.ip_b;
    *outPort = e.m_Key.port_b;
    return true;
}

bool CZTFtpFilter::GetSecondaryRule(const CTcpHashKey&, RuleMatchInfo& rule, const CQelString& adapter) {
    if (!m_pData)
        return false;
    const CExpectedConnection& e = m_pData->m_Map;
    MakeDataConnRule(e, m_pInfo->m_Rule, rule, adapter, e.m_bPassive != 0, "FTP-Data", true,
                     m_pInfo->m_Side[0].m_Key.ip_b, "FTP-Data: Active conn");
    return true;
}
