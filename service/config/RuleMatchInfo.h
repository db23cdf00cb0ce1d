#pragma once
// RuleMatchInfo: what matching a packet or connection against the firewall
// rules decided, kept in every connection record and read for every later
// decision (allow or deny, redirection, translation, journal, shaper, filter,
// congestion-control relay, TTL). The defaults stand for "no rule matched":
// the default rule blocks. The engine writes the adapter names and the user id
// before matching; connection counting keeps its state here too.
//
// CCRedirectEntry: one side of a hand-over to a congestion-control relay. The
// TCP path fills it and sets Taken when it took an (address, port) pair from a
// relay pool; the entry gives the pair back when it is destroyed. A copy of a
// taken entry reads the same (Taken included) but does not own the pair: only
// the entry that took it gives it back, once, so a copy that outlives or dies
// before its original never frees a pair that a record still holds.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"

struct CCRedirectEntry {
    // kind 1 selects the first relay address pool, 0 the second.
    explicit CCRedirectEntry(uint8_t kind);
    // Copies every field, Taken included; the copy of a taken entry borrows
    // its pair (it never gives it back).
    CCRedirectEntry(const CCRedirectEntry& other);
    // Gives this entry's own pair back first, then copies as above.
    CCRedirectEntry& operator=(const CCRedirectEntry& other);
    // Gives PoolIp/PoolPort back to the pool of Kind when Taken is set and
    // the pair is this entry's own.
    ~CCRedirectEntry();

    // The pair taken from the pool for this entry: Taken set, owned here.
    void Take(uint32_t ip, uint16_t port);
    // Active with a pair that is not the pool's (a proxying relay's real
    // destination): Taken set, never given back.
    void TakeForeign(uint32_t ip, uint16_t port);
    // Gives an owned pair back now and clears Taken (a borrowed one is only
    // forgotten); the other fields stay.
    void ReleasePair();
    // Whether the pair of a taken entry is this entry's own.
    bool OwnsPair() const { return Taken && !m_bBorrowed; }

    CQelString Algorithm;  // the rule's congestion-control setting
    uint8_t Taken = 0;     // a pair is held from a pool
    uint8_t Kind;          // 1 the first relay pool, 0 the second
    CQelString RelayName;  // what follows the last zero byte of Algorithm
    CQelString CcName;     // what precedes it: the relay's algorithm
    uint32_t RelayIp = 0;  // the relay's address
    uint32_t RelayIp2 = 0; // a second relay address, 0 when none
    uint16_t RelayPort = 0;
    uint32_t PoolIp = 0; // the pair taken from the pool
    uint16_t PoolPort = 0;
    int32_t AdapterIndex = -1; // the adapter towards the relay, -1 when none
    uint8_t SrcMac[6] = {};    // that adapter's hardware address
    uint8_t DstMac[6] = {};    // the next hop's hardware address
    uint32_t NextHop = 0;      // a next hop still to be resolved, 0 when resolved

private:
    void Hold(uint32_t ip, uint16_t port, bool borrowed);
    uint8_t m_bBorrowed = 0; // copied from a taken entry: the pair is another's
};

struct RuleMatchInfo {
    RuleMatchInfo();
    RuleMatchInfo(const RuleMatchInfo& other) = default;
    RuleMatchInfo& operator=(const RuleMatchInfo& other) = default;
    ~RuleMatchInfo() = default;

    // Verdict values of the rule's "Action"; 2 also means that no rule matched.
    enum : int32_t { eAllow = 0, eDeny = 1, eDefault = 2 };

    int32_t Verdict = eDefault;
    uint32_t UserLookupIp = 0; // the engine's address for user look-ups
    uint8_t HasJournal = 0;    // the rule has a "Journal"
    uint8_t JournalIfaceNotPrimary = 1;
    uint8_t RedirectIpSet = 0;
    uint8_t RedirectPortSet = 0;
    uint8_t NatSet = 0;
    uint8_t NatIpValid = 0;
    uint8_t XmitToAdapterSet = 0;
    uint8_t KeepSourceAdapter = 0;
    uint8_t HasFilter = 0;
    uint8_t ShaperLevelNotPrimary = 1;
    uint8_t Bidirectional = 1;
    uint8_t UserOnFinalIp = 0;
    uint8_t ValidUserOnFinalIp = 0;
    uint8_t ReverseNat = 0;
    CQelString RuleName;     // "Default blocking rule"
    CQelString ProtocolName; // "Unknown (not matched by any rule)"
    CQelXmlNode FilterData;  // the filter's data element, null when none
    CQelString JournalName;
    CQelString XmitToAdapter;
    CQelString KeepAdapter;
    CQelString BroadcastRetranslateTo;
    CQelString Filter;
    CQelString Shaper;
    uint32_t RedirectIp = 0;
    int32_t RedirectPort = -1;
    uint32_t NatIp = 0;
    uint32_t GatewayIp = 0;
    uint32_t SourceAdapterIndex = 0; // the engine's adapter numbers
    uint32_t DestinationAdapterIndex = 0;
    CQelString SourceAdapterName; // written by the engine before matching
    CQelString DestinationAdapterName;
    int32_t UserId = -1; // written by the engine; -1 no user
    uint8_t CloseOnUserChange = 1;
    uint8_t Counted = 0; // connection counting
    int32_t CountedUserId = -2;
    CQelString CountedRuleName;
    CQelString UncountReason;
    uint32_t VpnBroadcastDup = 0x300; // "VPN" 0x100, "LAN" 0x200, else 0x300
    int32_t SplitterIndex = -1;       // the position in the rule's splitter group
    uint8_t AntiSynFlood = 0;
    int32_t NewTtl = -1;
    CCRedirectEntry CCPrimary{1};
    CCRedirectEntry CCSecondary{0};
};

// The defaults of RuleName and ProtocolName.
inline constexpr const char kZtDefaultRuleName[] = "Default blocking rule";
inline constexpr const char kZtUnmatchedProtocolName[] = "Unknown (not matched by any rule)";
