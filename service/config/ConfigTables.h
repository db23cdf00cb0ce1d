#pragma once
// CConfigTables: what one configuration document derives for the store, made
// from that document alone without the global lock: the document and its
// text, its lists, protocols, time tables and filters by name, the logins,
// and what the apply hands to the subsystems (journals, users, rule limits,
// shaper macros, engine switches, named adapters). The store makes it current
// with one pointer swap under the global lock and lets the one it replaced go
// after the lock is released; readers take the global lock, so none of them
// can still be inside a table that goes.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"

struct ZtSettings;

class CConfigTables {
public:
    CConfigTables();
    ~CConfigTables();
    CConfigTables(const CConfigTables&) = delete;
    CConfigTables& operator=(const CConfigTables&) = delete;

    using NodeIndex = CQelUnivHash_New_KeyIsClass<CQelString, CQelXmlNode>;
    // An address list's items in order, each with its kind; the values are
    // read from the items' nodes when the list is evaluated.
    struct SIpList {
        enum EKind { eIp, eFirewall, eRange, eMask, eName, eList };
        struct SItem {
            EKind m_Kind;
            CQelXmlNode m_Node;
        };
        std::vector<SItem> m_Items;
        bool m_Evaluating = false; // stops a list that refers back to itself
    };
    // An adapter of an adapter list: (list name, adapter name).
    struct SAdapterInList {
        CQelString m_List;
        CQelString m_Adapter;
        uint32_t Hash() const { return m_List.Hash() ^ ((m_Adapter.Hash() << 7) | (m_Adapter.Hash() >> 25)); }
        bool operator==(const SAdapterInList& o) const {
            return m_Adapter == o.m_Adapter && m_List == o.m_List;
        }
    };
    struct SJournal {
        CQelString m_Name;
        int32_t m_Period;
        CQelString m_BillingScheme;
    };
    // A user with an id, as the accounts and the connection limits take it.
    struct SUser {
        int32_t m_Id;
        bool m_HasMac; // enabled, with a well-formed "Mac"
        uint8_t m_Mac[6];
        double m_Balance, m_MinimumBalance;
        int32_t m_IdleTimeoutMs; // -1: none
        int32_t m_ConnLimit;
    };

    // Indexes the lists, protocols, time tables and filters of m_Document.
    void Index();

    CQelXmlDocument m_Document{CQelString("ZeltraneConfig")};
    CQelString m_Text;
    // The named parts of the document by name (the first of each name), so
    // that a rule's look-ups do not walk the sections.
    CQelUnivHash_New_KeyIsClass<CQelString, SIpList*> m_IpLists{16};
    std::vector<std::unique_ptr<SIpList>> m_IpListStore;
    CQelUnivHash_New_KeyIsClass<SAdapterInList, char> m_AdapterLists{16};
    NodeIndex m_Protocols{16};
    NodeIndex m_TimeItems{16};
    NodeIndex m_Filters{16};
    CQelUnivHash_New<int32_t, CQelString> m_IdToLogin{16};
    CQelUnivHash_New_KeyIsClass<CQelString, int32_t> m_LoginToId{16};
    // The first rule of each name: where a splitter position carries to.
    NodeIndex m_RulesByName{16};

    std::vector<SJournal> m_Journals;
    std::vector<SUser> m_Users;
    // The rules' connection limits in document order, the last limit of each
    // rule name, and those of them that differ from what the tables before
    // these gave (only those need setting when these replace them).
    std::vector<std::pair<CQelString, int32_t>> m_RuleLimits;
    CQelUnivHash_New_KeyIsClass<CQelString, int32_t> m_RuleLimitOf{16};
    std::vector<std::pair<CQelString, int32_t>> m_ChangedRuleLimits;
    CQelXmlNode m_ShapersLists;
    std::vector<CQelString> m_MacroSources, m_MacroReplacements;
    // The engine switches as they are after this document (a value the
    // document leaves out or spoils keeps the one before).
    std::unique_ptr<ZtSettings> m_Settings;
    int32_t m_StrictLimits = -1;
    bool m_SuppressLog = false;
    // The second at which the time tables were evaluated.
    int64_t m_TimeTablesSecond = -1;
};
