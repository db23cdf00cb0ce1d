#include "service/tcpfilter/EnumConn.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "foundation/net/QelSocket.h"
#include "foundation/net/QelTcpShaper.h"
#include "platform/Clock.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"

namespace {
constexpr uint32_t kHiddenAfterMs = 10000;
std::atomic<int64_t> g_LastNameLookupNs{0};
const CQelString kNoName;

// Appends the shaper's chain, leaf first: what its display name is made of.
void AppendChain(const CQelTcpShaper* shaper, std::vector<ZtShaperLink>& links) {
    for (const CQelTcpShaper* p = shaper; p; p = p->m_Shaper)
        links.push_back({p->m_Type, p->m_UserId, p->m_Type == 0 ? p->m_Name : CQelString()});
}

// The display name of a chain: each node's part (its name, "user(name)" or
// "auto(name)") after its parents' names and a "."; empty for no chain.
template <class UserName>
CQelString ChainName(const ZtShaperLink* links, int32_t depth, const UserName& userName) {
    CQelString name;
    for (int32_t i = depth - 1; i >= 0; i--) {
        CQelString own;
        switch (links[i].m_Type) {
        case 0:
            own = links[i].m_Name;
            break;
        case 1:
            own = CQelString::Format("user(%S)", userName(links[i].m_UserId));
            break;
        case 2:
            own = CQelString::Format("auto(%S)", userName(links[i].m_UserId));
            break;
        default:
            break;
        }
        name = name.Length() == 0 ? own : name + "." + own;
    }
    return name;
}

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
    CEnumConn fresh(found);
    if (fresh.m_hServerSocket != serverSocket || fresh.m_TimeCnt64 != stamp)
        return nullptr;
    return found;
}
} // namespace

// The names are taken by the (inline) copy of their handles: a reference
// count each, the cheapest step of the copy made under the lock. The record's
// fields are read by their own names, not by the filters' alias names: those
// are references kept at the record's end, so each costs one more load from
// another cache line before the field's own, under the lock.
CEnumConn::CEnumConn(CTcpConnInfo2* r) : CEnumConn(r, r ? QelSocketClockNow() : 0) {}

CEnumConn::CEnumConn(CTcpConnInfo2* r, int64_t now)
    : m_pRecord(r), m_hServerSocket(-1), m_ProtocolName(r ? r->m_Match.ProtocolName : kNoName),
      m_RuleName(r ? r->m_Match.RuleName : kNoName) {
    if (!r)
        return;
    m_hServerSocket = r->m_hServerSocket;
    m_TimeCnt64 = r->m_CreateCounter;
    m_UserId = r->m_Match.UserId;
    m_FirstDirection = r->m_Kind;
    m_Blocks[0] = r->m_Side[0].m_Key;
    m_Blocks[1] = r->m_Side[0].m_KeyRewritten;
    m_Blocks[2] = r->m_Side[1].m_Key;
    m_Blocks[3] = r->m_Side[1].m_KeyRewritten;
    m_StartTime = r->m_CreateTime;
    m_EndTime = r->m_CloseTime;
    m_IsVisible = 1;
    m_Directions[0] = r->m_Side[0].m_bDirection ? 0 : 1;
    m_Directions[1] = r->m_Side[0].m_bFlag2;
    m_Directions[2] = r->m_Side[1].m_bFlag2 ? 0 : 1;
    m_Directions[3] = r->m_Side[1].m_bDirection;

    const bool swap0 = r->m_Side[0].m_bDirection != 0, swap1 = r->m_Side[1].m_bDirection != 0;
    SideValues(r->m_pSideA, r->m_nClientSent, r->m_nClientReceived, swap0, m_Counts, m_Rates,
               &m_IsConnected0);
    SideValues(r->m_pSideB, r->m_nServerSent, r->m_nServerReceived, swap1, m_Counts + 2, m_Rates + 2,
               &m_IsConnected1);
    // A live side updates its block only while bytes move (an idle one
    // stops its timer): its times since the marks are taken now.
    const CZTTcpFilterBase* live[2] = {r->m_pSideA, r->m_pSideB};
    for (int32_t s = 0; s < 2; s++) {
        int64_t block[10];
        for (int32_t k = 0; k < 10; k++)
            block[k] = r->m_Stats[s][k];
        if (live[s])
            for (int32_t i = 0; i < 4; i++)
                block[5 + i] = block[i] > 0 && now >= block[i] ? now - block[i] : -1;
        for (int32_t g = 0; g < 2; g++) {
            int64_t* out = m_Stats + 10 * s + 5 * g;
            const int64_t* in = block + 5 * g;
            for (int32_t k = 0; k < 5; k++)
                out[k] = in[k];
            if (r->m_Side[s].m_bDirection)
                std::swap(out[2], out[3]);
        }
    }
}

CQelString GetShaperDisplayName(const CQelTcpShaper* shaper, IZtTcpEngine* engine) {
    std::vector<ZtShaperLink> links;
    AppendChain(shaper, links);
    return ChainName(links.data(), int32_t(links.size()),
                     [engine](int32_t userId) { return engine->GetUserName(userId); });
}

void CopyTcpConnections(CZtFilterHost* host, std::vector<CEnumConn>& rows, int64_t* longestHoldNs) {
    // one clock read for all rows
    const uint32_t now = PlatformTickCount();
    std::shared_ptr<std::vector<ZtShaperLink>> links;
    // A part's hold is timed from its first record to the end of its walk.
    int64_t partStart = 0, longest = 0, clock = 0;
    auto copy = [&](CTcpConnInfo2* r) {
        if (partStart == 0) {
            partStart = PlatformMeasureNanoseconds();
            clock = QelSocketClockNow(); // once a hold, for the rows' live times
        }
        CZTTcpFilterBase* sides[2] = {r->m_pSideA, r->m_pSideB};
        if (!sides[0] && !sides[1]) {
            if (now - r->m_LastUseTick > kHiddenAfterMs)
                return;
            rows.emplace_back(r, clock);
            return;
        }
        CEnumConn& row = rows.emplace_back(r, clock);
        if (!links) {
            links = std::make_shared<std::vector<ZtShaperLink>>();
            links->reserve(256);
        }
        row.m_pShaperLinks = links;
        for (int32_t s = 0; s < 2; s++) {
            if (!sides[s])
                continue;
            const CQelTcpShaper* send = sides[s]->m_SendShaper.m_Shaper;
            const CQelTcpShaper* recv = sides[s]->m_RecvShaper.m_Shaper;
            if (r->m_Side[s].m_bDirection)
                std::swap(send, recv);
            for (int32_t k = 2 * s; k < 2 * s + 2; k++) {
                row.m_ShaperFirst[k] = int32_t(links->size());
                AppendChain(k == 2 * s ? send : recv, *links);
                row.m_ShaperDepth[k] = int32_t(links->size()) - row.m_ShaperFirst[k];
            }
        }
    };
    CZtConnectionWalk walk(host->Engine());
    for (bool more = true; more;) {
        partStart = 0;
        more = walk.Next(kTcpRowsPerHold, copy);
        if (partStart != 0)
            longest = std::max(longest, PlatformMeasureNanoseconds() - partStart);
    }
    if (longestHoldNs)
        *longestHoldNs = longest;
}

void FinishTcpConnections(CZtFilterHost* host, std::vector<CEnumConn>& rows) {
    // the distinct addresses and users of all rows, gathered without the lock
    std::vector<uint32_t> ips;
    std::vector<int32_t> users;
    ips.reserve(rows.size() * 8);
    for (const CEnumConn& row : rows) {
        // a row's levels repeat its addresses: each goes in once a row,
        // which halves the sort below
        uint32_t seen[8];
        int32_t distinct = 0;
        for (const CTcpHashKey& b : row.m_Blocks)
            for (uint32_t ip : {b.ip_a, b.ip_b}) {
                if (!ip || std::find(seen, seen + distinct, ip) != seen + distinct)
                    continue;
                seen[distinct++] = ip;
                ips.push_back(ip);
            }
        if (!row.m_pShaperLinks)
            continue;
        for (int32_t k = 0; k < 4; k++) {
            const ZtShaperLink* link = row.m_pShaperLinks->data() + row.m_ShaperFirst[k];
            for (int32_t i = 0; i < row.m_ShaperDepth[k]; i++) {
                if (link[i].m_Type == 1 || link[i].m_Type == 2)
                    users.push_back(link[i].m_UserId);
            }
        }
    }
    std::sort(ips.begin(), ips.end());
    ips.erase(std::unique(ips.begin(), ips.end()), ips.end());
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());

    // the look-ups, each name once, under the lock that guards the tables
    std::vector<CQelString> ipNames(ips.size()), userNames(users.size());
    int64_t held = 0;
    if (!ips.empty() || !users.empty()) {
        CQelGlobalHold hold("FinishTcpConnections()");
        const int64_t start = PlatformMeasureNanoseconds();
        IZtTcpEngine* engine = host->Engine();
        for (size_t i = 0; i < ips.size(); i++)
            ipNames[i] = engine->GetDnsName(ips[i]);
        for (size_t i = 0; i < users.size(); i++)
            userNames[i] = engine->GetUserName(users[i]);
        held = PlatformMeasureNanoseconds() - start;
    }
    g_LastNameLookupNs.store(held, std::memory_order_relaxed);

    auto ipName = [&](uint32_t ip) {
        return ipNames[size_t(std::lower_bound(ips.begin(), ips.end(), ip) - ips.begin())];
    };
    auto userName = [&](int32_t userId) {
        return userNames[size_t(std::lower_bound(users.begin(), users.end(), userId) - users.begin())];
    };
    for (CEnumConn& row : rows) {
        // each address named at its first place in the row only
        uint32_t seen[8];
        for (int32_t i = 0; i < 8; i++) {
            const CTcpHashKey& b = row.m_Blocks[i / 2];
            seen[i] = i % 2 ? b.ip_b : b.ip_a;
            bool earlier = false;
            for (int32_t j = 0; j < i; j++)
                earlier |= seen[j] == seen[i];
            if (seen[i] != 0 && !earlier)
                row.m_DnsNames[i] = ipName(seen[i]);
        }
        if (!row.m_pShaperLinks)
            continue;
        for (int32_t k = 0; k < 4; k++) {
            if (row.m_ShaperDepth[k] > 0)
                row.m_ShaperNames[k] = ChainName(row.m_pShaperLinks->data() + row.m_ShaperFirst[k],
                                                 row.m_ShaperDepth[k], userName);
            row.m_ShaperFirst[k] = row.m_ShaperDepth[k] = 0;
        }
        row.m_pShaperLinks.reset();
    }
}

int64_t LastTcpNameLookupNanoseconds() {
    return g_LastNameLookupNs.load(std::memory_order_relaxed);
}

void EnumTcpConnections(CZtFilterHost* host, std::vector<CEnumConn>& rows) {
    CopyTcpConnections(host, rows);
    FinishTcpConnections(host, rows);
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
