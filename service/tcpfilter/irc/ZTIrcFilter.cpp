#include "service/tcpfilter/irc/ZTIrcFilter.h"

#include <unordered_map>

#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/FilterLines.h"
#include "service/tcpfilter/FilterLog.h"
#include "service/tcpfilter/TcpEngine.h"

namespace {
// The pair data of every IRC connection by its record, under the global lock.
std::unordered_map<CTcpConnInfo2*, CIrcPairData*>& PairsByRecord() {
    static std::unordered_map<CTcpConnInfo2*, CIrcPairData*> pairs;
    return pairs;
}
} // namespace

CIrcPairData::CIrcPairData(CTcpConnInfo2* record) : m_pInfo(record) {
    CQelGlobalHold hold("CIrcPairData::CIrcPairData()");
    PairsByRecord()[record] = this;
}

CIrcPairData::~CIrcPairData() {
    RemoveMap();
    CQelGlobalHold hold("CIrcPairData::~CIrcPairData()");
    auto it = PairsByRecord().find(m_pInfo);
    if (it != PairsByRecord().end() && it->second == this)
        PairsByRecord().erase(it);
}

CIrcPairData* CIrcPairData::Find(CTcpConnInfo2* record) {
    auto it = PairsByRecord().find(record);
    if (it == PairsByRecord().end())
        return nullptr;
    it->second->AddRef();
    return it->second;
}

CZTIrcFilter::CZTIrcFilter(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record)
    : Base(thread, ip, port, record) {
    m_pData->m_pEngine = m_pHost->Engine();
}

int32_t CZTIrcFilter::Notify_Error2() {
    return EndUnlessWatched("CZTIrcFilter::Notify_Error()");
}

bool CZTIrcFilter::ProcessLines(bool serverToClient) {
    char* in = Input();
    int32_t& len = InputLength();
    const bool wasFull = len >= kBufSize;
    auto handle = [&](const char* line, int32_t length) {
        CZtDccLine dcc;
        if (!ZtDccParse(line, length, &dcc)) {
            AppendOutput(line, length);
            return;
        }
        uint32_t ip = dcc.m_Ip;
        uint16_t port = dcc.m_Port;
        if (ProcessDcc(m_pData, &ip, &port, serverToClient) != 0)
            return; // not registered: the offer is not passed on
        char out[kZtDccLineRoom];
        AppendOutput(out, ZtDccRebuild(line, dcc, ip, port, out));
    };
    CZtLineFrame f = ZtFrameLines(
        in, &len, kReserve, m_Status == 3, [this] { return kBufSize - m_WLen; }, handle);
    if (f.m_nConsumed == 0 && f.m_nCut == 0)
        return false;
    if (wasFull && m_pOtherSide && !m_pOtherSide->m_bEof)
        m_pOtherSide->SetFdMode(eRead);
    SetFdMode(eWrite);
    return true;
}

int32_t CZTIrcFilter::ProcessDcc(CIrcPairData* data, uint32_t* ip, uint16_t* port, bool serverToClient) {
    const uint32_t a = *ip;
    const uint16_t p = *port;
    CExpectedConnection& e = data->m_Map;
    ZtFilterLog(3, "%s DCC request for %s\n", serverToClient ? "S->C" : "C->S", ZtEndpointText(a, p).CStr());
    if (serverToClient && e.m_bRegistered && e.m_Key.ip_a == 0 && e.m_Key.port_a == 0 && a == e.m_Key.ip_b &&
        p == e.m_Key.port_b) {
        // the local client's own offer came back: it is reached directly
        *ip = e.m_RealIp;
        *port = e.m_RealPort;
        ZtFilterLog(0, "IRC loopback redirect to %s\n", ZtEndpointText(*ip, *port).CStr());
        return 0;
    }
    if (!serverToClient) {
        // the local client offers: only its own address, and no privileged
        // port, or an outside host would be let in to any internal endpoint
        uint32_t client;
        {
            CQelGlobalHold hold("CZTIrcFilter::ProcessDcc()");
            client = m_pInfo->m_Side[0].m_Key.ip_a;
        }
        if (a != client) {
            ZtFilterLog(1, "IRC: DCC offer for %s refused: not the client's address %I\n",
                        ZtEndpointText(a, p).CStr(), client);
            return -1;
        }
        if (p < 1024) {
            ZtFilterLog(1, "IRC: DCC offer for %s refused: port below 1024\n", ZtEndpointText(a, p).CStr());
            return -1;
        }
    }
    data->RemoveMap();
    IZtTcpEngine* engine = m_pHost->Engine();
    CQelGlobalHold hold("CZTIrcFilter::ProcessDcc()");
    e.m_PoolPort = -1;
    e.m_RealIp = a;
    e.m_RealPort = p;
    e.m_Key.ip_a = 0;
    e.m_Key.port_a = 0;
    const uint32_t client = m_pInfo->m_Side[0].m_Key.ip_a, source = m_pInfo->m_Side[1].m_Key.ip_a;
    bool added = false;
    if (serverToClient) {
        e.m_Key.ip_b = a;
        e.m_Key.port_b = p;
        if (CTcpConnInfo2* other = engine->FindExpected({0, a, 0, p});
            other && other->m_Rule.Filter == "IRC") {
            if (CIrcPairData* peer = CIrcPairData::Find(other)) {
                // an offer of another local client, who is reached directly
                *ip = peer->m_Map.m_RealIp;
                *port = peer->m_Map.m_RealPort;
                peer->Release();
                ZtFilterLog(1, "IRC: Pair != NULL\n");
                return 0;
            }
        }
        e.m_Key.ip_a = client;
        if (engine->AddExpected(e.m_Key, m_pInfo)) {
            ZtFilterLog(2, "Added map %s\n", ZtKeyText(e.m_Key).CStr());
            added = true;
        }
    } else {
        bool ok = true;
        if (source == client) {
            e.m_Key.ip_b = a;
            e.m_Key.port_b = p;
        } else {
            e.m_Key.ip_b = source;
            e.m_PoolPort = engine->AllocDataPort();
            if (e.m_PoolPort < 0) {
                ZtFilterLog(1, "IRC: no free port in the data-connection pool\n");
                ok = false;
            }
            e.m_Key.port_b = uint16_t(e.m_PoolPort);
        }
        if (ok && engine->AddExpected(e.m_Key, m_pInfo)) {
            *ip = e.m_Key.ip_b;
            *port = e.m_Key.port_b;
            ZtFilterLog(3, "Added map %s\n", ZtKeyText(e.m_Key).CStr());
            added = true;
        }
    }
    if (added) {
        e.m_bRegistered = 1;
        return 0;
    }
    e.FreePoolPort(engine);
    ZtFilterLog(1, "IRC:Error\n");
    return -1;
}

bool CZTIrcFilter::GetSecondaryRule(const CTcpHashKey&, RuleMatchInfo& rule, const CQelString& adapter) {
    if (!m_pData)
        return false;
    const CExpectedConnection& e = m_pData->m_Map;
    // An offer that reached the local client names an endpoint chosen
    // outside: the client's connection to it goes by the rules, as any other.
    if (e.m_Key.ip_a != 0)
        return false;
    MakeDataConnRule(e, m_pInfo->m_Rule, rule, adapter, false, "IRC-Data", false, 0, "IRC-Data: to client");
    return true;
}
