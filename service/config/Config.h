#pragma once
// CConfig: the service's store of its one configuration, the XML document
// kept in "ZT.xml" in the program folder, and the run-time tables derived
// from it: user ids and logins, connection limits and counters, 15-minute
// match counters, list files and HTTP disk caches. Applying a new document
// verifies it, carries the scheduled-task and splitter state over, makes it
// current and rebuilds what derives from it. The rules are compiled into a
// rule table (RuleTable.h) with each document and published with it: matching
// reads that table and needs no global lock.
//
// Every operation runs under the service's global lock (the callers hold it,
// or the operation takes it as its comment says), except rule matching and
// the steps of an apply named below. Lock order: the store's own lock before
// the global lock; the 15-minute counters' lock is taken last, alone.
//
// A file that exists but cannot be read or parsed is never overwritten: it is
// kept as "ZT.xml.bad", the failure is logged with its line and column, and
// Save refuses until a configuration is applied on purpose.
//
// Applying a configuration (SetConfig), under the store's own lock throughout
// (one apply at a time). Everything the new document derives is built from it
// alone without the global lock, into new tables (ConfigTables.h); one short
// hold swaps them in and does only what must see the old and the new state at
// once; the replaced tables are freed after it. Readers of the tables take
// the global lock, so none of them is inside a table that goes.
//  1. without the global lock: parse the text (Config.cpp), complete the document
//     (XmlConfigVerifier.cpp), read the list files it names that are new or changed
//     (ConfigLists.cpp), compile its rule table (RuleTable.cpp);
//  2. under a short hold, read the current document's scheduled-task state; then,
//     without the global lock, carry it over (Config.cpp), index the lists,
//     protocols, time tables, filters and rules by name (ConfigTables.cpp),
//     evaluate the time tables (ConfigRules.cpp), collect the journals, the users
//     with their logins and password digests (Config.cpp, ConfigUsers.cpp), the
//     rule limits, shaper macros and engine switches (Config.cpp), and write the
//     configuration text; a failure in 1 or 2 changes nothing;
//  3. refresh the system DNS servers (ConfigSystem.cpp, its own short hold);
//  4. under the global lock: carry the task state again if the scheduler moved on
//     since 2 (the text is written again then), the splitter positions over to the
//     new rules, swap the new document, text and tables in, install the lists read
//     in 1 (ConfigLists.cpp), and hand the new tables to the subsystems: journals,
//     accounts and MAC table, user and changed rule limits (ConfigLimits.cpp), shaper
//     trees (ConfigShapers.cpp), FixedIp misses, engine switches, named adapters
//     (ConfigSystem.cpp), the packet switches' snapshot (EngineSwitches.cpp); the
//     rule table takes the splitter positions over and is published. A failure
//     here swaps the old tables back and hands them to the subsystems again, so
//     the old state holds;
//  5. without the global lock: free what was replaced, apply the priority
//     (ConfigSystem.cpp);
//  6. under the store's own lock: DHCP servers and HTTP caches (Config.cpp); then the
//     relay links. Hooks of the subsystems above: ConfigHooks.h.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelKeyedHash.h"
#include "foundation/core/QelUnivHash_New.h"
#include "foundation/core/QelWin32Lock.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/net/QelTcpShaper.h"
#include "service/config/ConfigTables.h"
#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"
#include "service/config/XmlNames.h"

class IZtHttpCache;
class CRuleTable;

class CConfig {
public:
    // Connection count and limit of a user or a rule.
    struct ConnValMax {
        int32_t count = 0;
        int32_t max = 2147483647;
        int32_t users = 0;         // a rule's distinct counted users
        uint32_t lastAddition = 0; // tick count of the last count
    };
    struct UserAndRuleKey {
        CQelString m_RuleName;
        int32_t m_UserId = 0;
        uint32_t Hash() const { return m_RuleName.Hash() ^ uint32_t(m_UserId); }
        bool operator==(const UserAndRuleKey& o) const {
            return m_UserId == o.m_UserId && m_RuleName == o.m_RuleName;
        }
    };
    struct sCount15Key {
        CQelString m_RuleName;
        uint32_t m_SrcIp = 0;
        uint32_t m_DstIp = 0;
        uint32_t Hash() const;
        // The hash of the counters' table: the addresses are a sender's choice.
        uint32_t KeyedHash() const;
        bool operator==(const sCount15Key& o) const {
            return m_SrcIp == o.m_SrcIp && m_DstIp == o.m_DstIp && m_RuleName == o.m_RuleName;
        }
    };
    // The most address pairs the per-address 15-minute counters hold. A new
    // pair beyond it counts as over the rule's count (the rule matches), so
    // that a flood of pairs cannot slip under a counting rule.
    static constexpr uint64_t kCount15MaxKeys = 65536;
    struct sCount15 {
        int64_t m_Window = 0;
        int64_t m_Count = 0;
    };

    // One loaded host or URL list file.
    class FileList {
    public:
        enum : int32_t { eHostList = 0, eUrlList = 1 };
        // Loads the file; throws XVRKError when it cannot be opened or read.
        FileList(const CQelString& fileName, int32_t kind);
        // The value of the first entry found (1), or 0.
        int32_t Match(const CQelString& host, const CQelString& url, uint32_t ip);

        CQelString m_FileName;
        CQelString m_Text;
        int64_t m_ModSeconds = -1;
        int32_t m_ModMicroseconds = 0;
        int64_t m_Size = 0;
        int32_t m_MaxLabels = 0;
        int32_t m_MaxDepth = 0;
        int32_t m_Count = 0;
        int32_t m_Kind;
        CQelUnivHash_New_KeyIsClass<CQelString, int32_t> m_Entries{16};
        CQelUnivHash_New_KeyIsClass<CQelString, int32_t> m_HostDepth{16};
    };

    // Builds the store and reads "ZT.xml" from the program folder.
    CConfig();
    ~CConfig();
    CConfig(const CConfig&) = delete;
    CConfig& operator=(const CConfig&) = delete;

    // --- the store -----------------------------------------------------------
    // Applies a configuration given as text (document null) or as a parsed
    // document; true when the new document became current. Takes the locks.
    // Only a configuration applied on purpose (deliberate: a new one from the
    // administrator, or a file that loaded) lifts the protection of a file
    // that failed to load; the service's own re-apply of its document keeps it.
    bool SetConfig(const CQelString& text, CQelXmlDocument* document, bool force, bool deliberate = true);
    // Steps 1 to 5 (see above); the caller holds the store's lock, not the
    // global lock.
    bool SetConfigPrivate(const CQelString& text, CQelXmlDocument* document);
    // Hands what the current document derives to the subsystems (the end of
    // step 4), under the global lock; throws what the subsystems throw.
    void ApplyConfig();
    // The cache of that name with a reference added for the caller, or null.
    IZtHttpCache* GetHttpCache(const CQelString& name);
    // Writes the current document over "ZT.xml" (whole-file replace, mode
    // 0600); false when it failed, or when the file failed to load and no
    // configuration was applied since.
    bool Save();
    bool HasLoadFailed() const { return m_bLoadFailed; }
    const CQelXmlDocument& GetDocument() const { return m_Cfg; }
    const CQelString& GetConfigText() const { return m_CfgText; }
    const CXmlNames& Names() const { return m_Names; }

    // --- rule matching -------------------------------------------------------
    // Matches through the current rule table; needs no global lock.
    void MatchRules(int32_t protocol, const CTcpHashKey& key, RuleMatchInfo& match);
    // How many matches were made by a holder of the global lock: the packet
    // paths let it go for the match, so this stays 0 while they judge.
    uint64_t MatchesUnderGlobalLock() const {
        return m_MatchesUnderGlobalLock.load(std::memory_order_relaxed);
    }
    // The rule table of the current document (null before the first apply).
    std::shared_ptr<const CRuleTable> RuleTable() const;
    // The same match by walking the current document's rules, under the
    // global lock: the reference the compiled table is tested against.
    void MatchRulesInDocument(int32_t protocol, const CTcpHashKey& key, RuleMatchInfo& match);
    // Counts a match of a counting rule in the current 15-minute window
    // (per address pair or per rule); true from the (limit+1)-th on. Takes
    // the counters' own lock.
    bool Count15Passes(const CQelString& rule, bool perAddress, int32_t limit, const CTcpHashKey& key);
    bool RuleMatches(const CQelXmlNode& rule, int32_t protocol, const CTcpHashKey& key, RuleMatchInfo& match);
    void UpdateTimeTables(bool force);
    bool IsTimeTableActive(const CQelString& name);
    bool IsAdapterInList(const CQelString& adapter, const CQelString& list);
    bool IsIpInList(uint32_t ip, const CQelString& list, bool loopback);
    bool ProtocolMatches(const CQelString& name, int32_t protocol, uint16_t sourcePort,
                         uint16_t destinationPort, CQelXmlNode* definition);

    // --- connection counting and limits --------------------------------------
    void SetUserConnLimit(int32_t userId, int32_t limit);
    void SetRuleConnLimit(const CQelString& rule, int32_t limit);
    // 0 counted; 1 user limit; 2 rule limit; 3 both; 4 counted already.
    int32_t CountConnection(RuleMatchInfo& match, bool force);
    void UncountConnection(RuleMatchInfo& match, const CQelString& reason);
    // Takes the global lock.
    bool GetConnLimit(int32_t userId, int32_t* count = nullptr, int32_t* max = nullptr,
                      uint32_t* last = nullptr);
    bool GetRuleConnCounters(const CQelString& rule, int32_t* count = nullptr, int32_t* max = nullptr,
                             uint32_t* last = nullptr, int32_t* users = nullptr);

    // --- list files ----------------------------------------------------------
    int32_t IsInFileList(const CQelString& list, const CQelString& host, const CQelString& url, uint32_t ip);

    // --- users, logins and tariffs -------------------------------------------
    CQelString GetUserName(int32_t userId);
    // The login of a known id in *login; false, *login untouched, when unknown.
    bool FindUserLogin(int32_t userId, CQelString* login);
    int32_t GetUserIdByLogin(const CQelString& login);
    int32_t FindUserByFixedIp(uint32_t ip);
    // False only when FindUserByFixedIp surely answers -1 for the address,
    // from the current rule table's compiled fixed addresses (true before
    // the first apply). Needs no global lock.
    bool MayBeFixedIp(uint32_t ip) const;
    // The single addresses (not ranges, masks or the gateway's own) of the
    // fixed-address lists of the enabled users of that id, in list order and
    // each once: where the automatic logon by address logs the user on.
    void FixedAddressesOf(int32_t userId, std::vector<uint32_t>& out);
    void UncacheFixedIp(uint32_t ip, bool all);
    bool CheckPassword(const CQelXmlNode& user, const CQelString& password);
    void HashUserPassword(CQelXmlNode& user);
    uint32_t CheckVpnUser(const CQelString& login, const CQelString& password, int32_t* userId = nullptr,
                          bool* secondary = nullptr);
    int32_t SetBatchBalances();
    bool GetTrafficCost(const CQelString& scheme, int64_t time, int64_t& nextChange, double* in, double* out);
    // The first "User" of that login, or a null node.
    CQelXmlNode FindUserByLogin(const CQelString& login);
    int32_t GetFixedIpMissCount() const { return m_FixedIpMissCount; }
    uint64_t GetFixedIpMissTableSize() const { return m_FixedIpMisses.GetCount(); }

    // --- named interfaces ----------------------------------------------------
    void ResolveVpnAdapter();
    void ResolvePPPoEInterface();

    // --- shaper trees --------------------------------------------------------
    void ApplyShapers(const CQelXmlNode& lists, const CQelString* sources, const CQelString* replacements,
                      int32_t count);
    void LoadShaperChildren(CQelTcpShaper* parent, const CQelXmlNode& element, int32_t direction,
                            const CQelString* sources, const CQelString* replacements, int32_t count);

private:
    void ReadConfigFile();
    void RebuildDhcpServers();
    void RebuildHttpCaches();
    struct SCronCarry;
    void CollectUsers(CConfigTables& tables);
    void CollectRuleLimits(CConfigTables& tables);
    void CollectShapers(CConfigTables& tables);
    void ApplyTables(const std::vector<std::pair<CQelString, int32_t>>& ruleLimits);
    void ApplySettings(const CQelXmlNode& settings, CConfigTables& tables);
    using StagedLists = std::vector<std::pair<CQelString, std::unique_ptr<FileList>>>;
    void StageListFiles(const CQelXmlNode& root, StagedLists& staged);
    void StageListFile(const CQelString& name, int32_t kind, StagedLists& staged);
    void InstallListFiles(StagedLists& staged);
    bool ParseAndVerify(const CQelString& text, CQelXmlDocument* document, CQelXmlDocument& fresh);
    std::unique_ptr<CConfigTables> BuildTables(const CQelXmlDocument& fresh, SCronCarry& cron);
    bool SwapIn(std::unique_ptr<CConfigTables>& tables, SCronCarry& cron, StagedLists& lists,
                std::shared_ptr<CRuleTable>& table, std::shared_ptr<const CRuleTable>& retired);
    void Exchange(std::unique_ptr<CConfigTables>& tables);
    void CarrySplitterPositions(const CConfigTables& next);
    void EvaluateTimeTables(const CQelXmlNode& section, int64_t now);
    bool IsIpInListNode(uint32_t ip, CConfigTables::SIpList& list, bool loopback);
    void SingleAddressesOf(CConfigTables::SIpList& list, std::vector<uint32_t>& out);
    bool Counter15Passes(const CQelXmlNode& rule, const CTcpHashKey& key);
    CQelXmlNode Section(const CQelString& name) const;

    // The members in the order of the store's data model.
    CQelUnivHash_New_KeyIsClass<CQelString, FileList*> m_FileLists{16};
    int64_t m_LastTimeTableSecond = -1;
    CQelWin32Lock m_Lock;
    int32_t m_FixedIpMissCount = 0;
    CQelUnivHash_Keyed<uint32_t, char> m_FixedIpMisses{2048};
    CQelUnivHash_New<int32_t, ConnValMax> m_UserConn{16};
    CQelUnivHash_New_KeyIsClass<CQelString, ConnValMax> m_RuleConn{16};
    CQelUnivHash_New_KeyIsClass<UserAndRuleKey, int32_t> m_UserRuleConn{16};
    // The id and login tables live in the current tables (m_pTables).
    std::mutex m_Count15Mutex; // the two counter tables and their window
    CQelUnivHash_New_KeyIsClass<CQelString, sCount15> m_Count15ByRule{16};
    // Address pairs are a sender's choice: the table is keyed and bounded.
    CQelUnivHash_Keyed_KeyIsClass<sCount15Key, sCount15> m_Count15ByKey{16};
    int64_t m_Count15Window = 0;
    CXmlNames m_Names;
    CQelXmlDocument m_Cfg{CQelString("ZeltraneConfig")};
    CQelString m_CfgText;
    CQelUnivHash_New_KeyIsClass<CQelString, IZtHttpCache*> m_HttpCaches{16};
    uint32_t m_CreationTick;

    bool m_bLoadFailed = false;
    CQelString m_FilePath;
    // What the current document derives (its name indexes, logins, what the
    // subsystems were given), swapped whole under the global lock at an apply.
    std::unique_ptr<CConfigTables> m_pTables;
    // The current document's compiled rules, swapped whole at an apply; the
    // small lock guards only the pointer's copy and swap.
    mutable std::mutex m_RuleTableMutex;
    std::atomic<uint64_t> m_MatchesUnderGlobalLock{0};
    std::shared_ptr<const CRuleTable> m_RuleTable;
};

// A user's "Mac": six hexadecimal pairs separated by ":" or "-".
bool ZtParseUserMac(const CQelString& text, uint8_t mac[6]);

// The process-wide store; null before the firewall object built it and after
// it is deleted.
extern CConfig* g_pConfig;

// The login of a user id, or "Unknown user Id=%d".
CQelString GetUserName(int32_t userId);
// The user id when the logon is allowed, else -1 with the reason in *text.
int32_t CheckUserLogin(const CQelString& login, const CQelString& password, uint32_t ip, int32_t* userId,
                       bool secure, CQelString* text = nullptr);
// A comma-separated list of N or N-M entries holds the value.
bool PortListContains(int32_t value, const CQelString& list);

// The module name of the configuration store's own texts.
inline constexpr const char kZtConfigModule[] = "Config";
