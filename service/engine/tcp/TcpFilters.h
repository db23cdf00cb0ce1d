#pragma once
// IZeTcpFilters: what the TCP path of the engine asks of the TCP
// interception (service/tcpfilter), whose headers it does not include: the
// hand-over of an admitted connection to a filter thread, the rule of a
// connection a filter announced (FTP data, IRC DCC), the ready
// congestion-control relays and the address and port pairs of their pools,
// a connection taken back from its filter thread before its filter is made,
// and whether the filter host runs. The filters' glue (tcp/FilterHostLink.cpp)
// installs its implementation with the TCP handler, before the engine starts;
// until then the TCP path sees no filters: no host, no announced connection,
// no relay, and a connection handed over ends at once.
//
// Every call is made with the global lock held.

#include <cstdint>
#include <optional>

#include "foundation/core/QelString.h"
#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"

class CQelXmlDocument;
class CTcpConnInfo2;
struct CTcpHashData;

// A ready relay link as the TCP path reads it; it holds while the global
// lock it was found under is held.
struct CZeRelayLink {
    const CQelXmlDocument* m_pAlgorithms = nullptr; // the relay's algorithms
    uint32_t m_Ip = 0, m_Ip2 = 0;                   // where its servers listen (2: for the connect side)
    uint32_t m_HostOnlyIp = 0, m_HostOnlyIp2 = 0;   // its host-only addresses (likewise)
    bool m_bProxy = false;                          // it connects to the server itself
};

// The two pools of relay pairs: the accept way (the client's side steered to
// a relay's accept server) and the connect way (the relay's onward connection).
enum class EZeRelayWay { eAccept, eConnect };

class IZeTcpFilters {
public:
    virtual ~IZeTcpFilters() = default;

    // The entry found for the first frame after admission: the connection
    // goes to the least loaded filter thread, or ends in state 4 with its
    // count released and the error logged or counted.
    virtual void Connect(const CTcpHashData& entry) = 0;
    // A new SYN (source, destination, source port, destination port) looked
    // up among the connections the filters announced: true when the
    // announcing filter gave the rule; false leaves it to the rules.
    virtual bool FindSecondaryRule(const CTcpHashKey& syn, RuleMatchInfo& rule,
                                   const CQelString& adapter) = 0;
    // The ready relay link of that name; none when no such link is ready.
    virtual std::optional<CZeRelayLink> FindReadyRelay(const CQelString& name) = 0;
    // The relay pools installed as the ones the rule-match records give their pairs back to.
    virtual void InstallRelayPools() = 0;
    // A free pair of the way's pool entered for the record; false (logged) when none was found.
    virtual bool AllocRelayPair(EZeRelayWay way, uint32_t* ip, uint16_t* port, CTcpConnInfo2* record) = 0;
    // A record handed to a filter thread (m_pThread set) taken out of the
    // queue of its thread's server sockets manager; true when it waited there
    // for its filter.
    virtual bool RemoveWaitingConnection(CTcpConnInfo2* record) = 0;
    // Whether the filter host runs (its filter servers started).
    virtual bool HostRuns() = 0;
    // The connection taken out of the connection counters once, by the engine the host serves.
    virtual void UncountConnection(RuleMatchInfo& rule, const char* place) = 0;
};

// The filters the TCP path uses: the installed ones, else none.
IZeTcpFilters& ZeTcpFilters();
// Installs the filters (null: none), before the engine starts.
void ZeSetTcpFilters(IZeTcpFilters* filters);
