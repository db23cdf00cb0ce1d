#pragma once
// CRuleTable: the firewall rules of one configuration compiled for matching.
// Built from a parsed document without the global lock, published by the
// store with that document, and read by any number of packet threads at once:
// matching reads only the table and needs no global lock. The run-time state
// a rule may also read (the gateway's own addresses, the system DNS servers)
// is the global lock's: a match takes the lock for that read alone. The
// accounts' logon by address is read from their snapshot, without the lock.
//
// What the table holds, each as the rule walk over the document reads it:
//  - address lists as sorted, merged address ranges (with the lists they name
//    folded in) and a flag for the gateway's own addresses;
//  - adapter lists as sets of interned adapter numbers;
//  - protocol definitions with their port and protocol-number ranges;
//  - users as id sets, time tables as per-field bit masks of their records,
//    evaluated against the injected clock;
//  - splitter groups (the members of each head, its position an atomic),
//    the 15-minute counters (kept by the store), the settings of every rule;
//  - the fixed addresses of the enabled users, their lists merged into one
//    set, which tells the logon by address without the global lock that
//    an address is surely no user's fixed address.
// An index by protocol and destination port gives the rules that can take a
// connection; only those are judged, in configuration order, so the first
// match in the document still wins and the rules that cannot match cost
// nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"
#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"

class CConfig;

class CRuleTable {
public:
    // Compiles the rules of a verified document; never throws for missing
    // or unreadable parts (they make their tests fail, as in the walk).
    static std::shared_ptr<CRuleTable> Compile(const CQelXmlDocument& document);
    CRuleTable(const CRuleTable&) = delete;
    CRuleTable& operator=(const CRuleTable&) = delete;
    ~CRuleTable();

    // The splitter positions live on the rule nodes between configurations
    // (a new document takes them over by rule name). Load reads them from the
    // compiled document's nodes before the table is published; Store writes
    // the table's positions back before the next document takes them over.
    // Both run under the global lock.
    void LoadSplitterPositions();
    void StoreSplitterPositions() const;

    // Matches a connection: the first rule that takes it fills the record;
    // none sets Verdict to eDefault. The 15-minute counters are the store's.
    void Match(int32_t protocol, const CTcpHashKey& key, RuleMatchInfo& match, CConfig& counters) const;

    // The number of rules that can match, and how many of them a connection
    // of that protocol word and destination port is judged against (for tests
    // and benchmarks).
    size_t RuleCount() const;
    size_t CandidateCount(int32_t protocol, uint16_t destinationPort) const;

    // False only when no enabled user of the document has the address among
    // its fixed addresses (CConfig::FindUserByFixedIp answers -1 for it);
    // true when one may have it, which only the document walk tells (the
    // first such user in document order counts, and its id may not be a
    // number). The users' lists are compiled as the rules' lists are, the
    // resolved addresses of their host names included, and the gateway's
    // own addresses ("FirewallIP") are the list its adapter table published
    // (OwnAddresses.h). Needs no lock.
    bool MayBeFixedAddress(uint32_t ip) const;

    struct SRange {
        int64_t m_Lo, m_Hi;
    };
    struct SAddressSet;
    struct SProtocol;
    struct SRuleProtocol;
    struct SSettings;
    struct SRule;
    struct STimeItem;
    struct SPortIndex;
    struct SContext;

private:
    CRuleTable();
    class CBuilder;
    class CNamedNodes;
    bool RuleMatches(const SRule& rule, int32_t protocol, const CTcpHashKey& key, RuleMatchInfo& match,
                     SContext& context, CConfig& counters) const;
    bool TimeTableActive(int32_t item, SContext& context) const;
    const SSettings& Effective(const SRule& rule, int32_t& position) const;
    template <class F> void ForEachCandidate(int32_t protocol, uint16_t destinationPort, F f) const;

    CQelXmlDocument m_Document;          // keeps the nodes the table hands out alive
    std::vector<std::string> m_Adapters; // interned adapter names, sorted
    std::vector<std::vector<uint64_t>> m_AdapterSets;
    std::vector<SAddressSet> m_AddressSets;
    std::vector<SProtocol> m_Protocols;
    std::vector<STimeItem> m_TimeItems;
    std::vector<SSettings> m_Settings; // one for every rule row, in row order
    std::vector<SRule> m_Rules;        // the rules that can match, in row order
    // The index: rules for every protocol, rules by IP protocol number
    // (below 256), and by destination port for ICMP, TCP and UDP.
    std::vector<int32_t> m_AnyProtocol;
    std::vector<std::vector<int32_t>> m_ByProtocol;
    std::unique_ptr<SPortIndex[]> m_Ports; // 0 ICMP, 1 TCP, 2 UDP
    // The splitter heads' positions (INT32_MIN: none yet) and their nodes.
    mutable std::unique_ptr<std::atomic<int32_t>[]> m_Positions;
    std::vector<CQelXmlNode> m_HeadNodes;
    CQelString m_DefaultCc;
    int32_t m_FixedAddresses = -1; // the users' fixed addresses in m_AddressSets, -1: none
};

// The comma list of N or N-M entries of a port list as ranges, as far as
// PortListContains reads it.
void PortListRanges(const CQelString& list, std::vector<CRuleTable::SRange>& out);
// One field of a time-table record holds the value (0 to 63).
bool TimeFieldMatches(const CQelString& field, int value);
