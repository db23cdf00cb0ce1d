#include "service/tcpfilter/EnumConn.h"

#include <utility>

#include "foundation/net/QelSocket.h"
#include "foundation/net/QelTcpShaper.h"
#include "platform/Clock.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"

namespace {
constexpr uint32_t kHiddenAfterMs = 10000;

// Counts and rates of one side: from the live socket, else the record's.
void SideValues(CZTTcpFilterBase* filter, int64_t storedSent, int64_t storedReceived, bool swap,
                int64_t* counts, int32_t* rates, uint8_t* connected) {
    if (filter) {
        filter->GetStatistics(&counts[0], &counts[1], &rates[0], &rates[1], true);
        *connected = 1;
    } else {
        counts[0] = storedSent;
        counts[1] = storedReceived;
        rates[0] = storedSent == -1 ? -1 : 0;
        rates[1] = storedReceived == -1 ? -1 : 0;
    }
    if (swap) {
        std::swap(counts[0], counts[1]);
        std::swap(rates[0], rates[1]);
    }
}

CTcpConnInfo2* FindLive(CZtFilterHost* host, const CTcpConnInfo2* record, int32_t serverSocket,
                        int64_t stamp) {
    CTcpConnInfo2* found = nullptr;
    host->Engine()->ForEachConnection([&](CTcpConnInfo2* r) {
        if (r == record)
            found = r;
    });
    if (!found)
        return nullptr;
    CEnumConn fresh(found, host->Engine());
    if (fresh.m_hServerSocket != serverSocket || fresh.m_TimeCnt64 != stamp)
        return nullptr;
    return found;
}
} // namespace

CEnumConn::CEnumConn(CTcpConnInfo2* r, IZtTcpEngine* engine) : m_pRecord(r), m_hServerSocket(-1) {
    if (!r)
        return;
    m_hServerSocket = r->m_hServerSocket;
    m_TimeCnt64 = r->m_nCreationStamp;
    m_UserId = r->m_Rule.UserId;
    m_FirstDirection = r->m_nFirstDirection;
    m_ProtocolName = r->m_Rule.ProtocolName;
    m_RuleName = r->m_Rule.RuleName;
    m_Blocks[0] = r->m_Side[0].m_Key;
    m_Blocks[1] = r->m_Side[0].m_KeyRewritten;
    m_Blocks[2] = r->m_Side[1].m_Key;
    m_Blocks[3] = r->m_Side[1].m_KeyRewritten;
    m_StartTime = r->m_nCreationTime;
    m_EndTime = r->m_nEndTime;
    m_IsVisible = 1;
    m_Directions[0] = r->m_Side[0].m_bDirection ? 0 : 1;
    m_Directions[1] = r->m_Side[0].m_bFlag2;
    m_Directions[2] = r->m_Side[1].m_bFlag2 ? 0 : 1;
    m_Directions[3] = r->m_Side[1].m_bDirection;

    uint32_t seen[8];
    for (int32_t i = 0; i < 8; i++) {
        const CTcpHashKey& b = m_Blocks[i / 2];
        seen[i] = i % 2 ? b.ip_b : b.ip_a;
        bool earlier = false;
        for (int32_t j = 0; j < i; j++)
            earlier |= seen[j] == seen[i];
        if (seen[i] != 0 && !earlier)
            m_DnsNames[i] = engine->GetDnsName(seen[i]);
    }

    const bool swap0 = r->m_Side[0].m_bDirection != 0, swap1 = r->m_Side[1].m_bDirection != 0;
    SideValues(r->m_pClientFilter, r->m_nClientSent, r->m_nClientReceived, swap0, m_Counts, m_Rates,
               &m_IsConnected0);
    SideValues(r->m_pServerFilter, r->m_nServerSent, r->m_nServerReceived, swap1, m_Counts + 2, m_Rates + 2,
               &m_IsConnected1);
    CZTTcpFilterBase* sides[2] = {r->m_pClientFilter, r->m_pServerFilter};
    for (int32_t s = 0; s < 2; s++) {
        if (!sides[s])
            continue;
        CQelString send = GetShaperDisplayName(sides[s]->m_SendShaper.m_Shaper, engine);
        CQelString recv = GetShaperDisplayName(sides[s]->m_RecvShaper.m_Shaper, engine);
        if (r->m_Side[s].m_bDirection)
            std::swap(send, recv);
        m_ShaperNames[2 * s] = send;
        m_ShaperNames[2 * s + 1] = recv;
    }
    if (!r->m_pClientFilter && !r->m_pServerFilter && PlatformTickCount() - r->m_nLastUse > kHiddenAfterMs)
        m_IsVisible = 0;
    for (int32_t s = 0; s < 2; s++) {
        for (int32_t g = 0; g < 2; g++) {
            int64_t* out = m_Stats + 10 * s + 5 * g;
            const int64_t* in = r->m_Stats[s] + 5 * g;
            for (int32_t k = 0; k < 5; k++)
                out[k] = in[k];
            if (r->m_Side[s].m_bDirection)
                std::swap(out[2], out[3]);
        }
    }
}

CQelString GetShaperDisplayName(const CQelTcpShaper* shaper, IZtTcpEngine* engine) {
    if (!shaper)
        return CQelString();
    CQelString own;
    switch (shaper->m_Type) {
    case 0:
        own = shaper->m_Name;
        break;
    case 1:
        own = CQelString::Format("user(%S)", engine->GetUserName(shaper->m_UserId));
        break;
    case 2:
        own = CQelString::Format("auto(%S)", engine->GetUserName(shaper->m_UserId));
        break;
    default:
        break;
    }
    CQelString parent = GetShaperDisplayName(shaper->m_Shaper, engine);
    if (parent.Length() == 0)
        return own;
    return parent + "." + own;
}

void EnumTcpConnections(CZtFilterHost* host, std::vector<CEnumConn>& rows) {
    CQelGlobalHold hold("EnumTcpConnections()");
    host->Engine()->ForEachConnection([&](CTcpConnInfo2* r) {
        CEnumConn row(r, host->Engine());
        if (row.m_IsVisible)
            rows.push_back(std::move(row));
    });
}

bool KillTcpConnection(CZtFilterHost* host, const CTcpConnInfo2* record, int32_t serverSocket,
                       int64_t stamp) {
    CQelGlobalHold hold("KillTcpConnection()");
    CTcpConnInfo2* r = FindLive(host, record, serverSocket, stamp);
    if (!r || (!r->m_pServerFilter && !r->m_pClientFilter))
        return false;
    for (CZTTcpFilterBase* f : {r->m_pServerFilter, r->m_pClientFilter}) {
        if (f)
            f->CloseSoon();
    }
    return true;
}

bool SetTcpConnectionSpeed(CZtFilterHost* host, const CTcpConnInfo2* record, int32_t serverSocket,
                           int64_t stamp, int32_t first, int32_t second, int32_t fixed) {
    CQelGlobalHold hold("SetTcpConnectionSpeed()");
    CTcpConnInfo2* r = FindLive(host, record, serverSocket, stamp);
    if (!r || (!r->m_pServerFilter && !r->m_pClientFilter))
        return false;
    for (CZTTcpFilterBase* f : {r->m_pServerFilter, r->m_pClientFilter}) {
        if (f)
            f->SetConnectionSpeed(first, second, fixed);
    }
    return true;
}

void CloseAllTcpFilterConnections(CZtFilterHost* host) {
    CQelGlobalHold hold("CloseAllTcpFilterConnections()");
    host->Engine()->ForEachConnection([&](CTcpConnInfo2* r) {
        for (CZTTcpFilterBase* f : {r->m_pServerFilter, r->m_pClientFilter}) {
            if (f)
                f->CloseSoon();
        }
    });
}
