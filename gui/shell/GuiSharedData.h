#pragma once
// The GUI's shared data that the link fills: the state document, the
// adapter and route records, the user and limit tables, the dialog
// requests, the reply texts with their events, and the log rows. The link's
// socket thread stores under GuiDataLock (the library's global lock) and
// then posts a notification word through the main sheet's hook; it never
// touches a widget. The user-interface thread reads under the same lock.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/core/QelEvent.h"
#include "foundation/net/QelSocket.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"

// GuiDataLock: a scope holding the library's global (recursive) lock.
using CGuiDataLock = CQelGlobalHold;

// Notification words of the main sheet.
enum EGuiNotify : uint32_t {
    eGuiNotifyVpnNetwork = 14, // the state's VPN router, client address or mask changed
    eGuiNotifyState = 16,
    eGuiNotifyExportedKey = 17,
    eGuiNotifyCongestionList = 18,
    eGuiNotifyApplyAnswer = 19, // the service's common log said how it took a configuration
    eGuiNotifyLinkUp = 20,      // a link's configuration arrived (the link is up)
    eGuiNotifyLinkLost = 237,
    eGuiNotifyAdapters = 256,
    eGuiNotifyRoutes = 512,
    eGuiNotifyDialogs = 4096,
};

// The main sheet's receiver of notification words. It is called on the
// link's thread, possibly with GuiDataLock held: it may only post (a Qt
// event, for instance) or keep the word, never block on the user-interface
// thread. Null: words are kept until a receiver is set, then handed over.
using GuiNotifyReceiver = void (*)(uint32_t code);
void SetMainSheetNotifyReceiver(GuiNotifyReceiver receiver);
void NotifyMainSheet(uint32_t code);

// The GUI's millisecond tick count (monotonic, wrapping at 32 bits).
uint32_t GuiTickCount();

// One adapter of GuiAdapterList.
struct CMibIINicInfo {
    static constexpr size_t kRealNameSize = 512;
    CQelString m_Name;
    int32_t m_nStatus = 0;
    int32_t m_nAdapterNumber = -1;
    uint8_t m_Mac[6] = {};
    uint32_t m_nIp = 0, m_nMask = 0, m_nServerIp = 0;
    char m_RealName[kRealNameSize] = {}; // zero-terminated, at most 511 bytes
    uint8_t m_DestMac[6] = {};
    uint8_t m_bWan = 0;
    CQelString GetName() const { return m_Name; }
};

// One route of GuiRouteList.
struct CMibIIRouteRec {
    uint32_t m_nDest = 0, m_nMask = 0, m_nNextHop = 0;
    int32_t m_nMetric = 0;
    CQelString m_Nic;
    CQelString GetNicName() const { return m_Nic; }
};

// The user and limit tables as the GUI keeps them.
struct CLogonIp {
    int32_t m_nUserId = -1;
    uint32_t m_nIp = 0;
    int32_t m_nDt = 0;
    uint32_t m_nLastActivity = 0;
};
struct CUserAccount {
    int32_t m_nId = -1;
    double m_Balance = 0, m_MinBalance = 0;
    int32_t m_nTimeOut = -1;
};
struct ConnValMax {
    int32_t m_nCount = 0, m_nLimit = 0, m_nLastAddition = 0;
};

class CSomeFirewallInfo {
public:
    std::unordered_map<int32_t, ConnValMax> m_Users;
    std::map<std::string, ConnValMax> m_Rules;
    // The caller holds GuiDataLock. True when the rule has an entry of that
    // exact name; the places are filled only then.
    bool GetRuleLimit(const CQelString& rule, int32_t* count, int32_t* limit, int32_t* lastAddition) const;
};

// A common log row as the link hands it on ("time" in 64 bits).
struct SGuiCommonLogRow {
    int64_t m_nTime = 0, m_nHrt = 0;
    CQelString m_Text;
    int32_t m_nBack = -1, m_nTextColor = -1;
};
// The log pages' receiver of the log documents' rows (types 4 to 8); the
// common log's rows are decoded here, the other lists get their rows' elements.
struct IGuiLogRowsReceiver {
    virtual ~IGuiLogRowsReceiver() = default;
    virtual void CommonLogRow(const SGuiCommonLogRow& row) = 0;
    virtual void LogRow(uint32_t type, const CQelXmlNode& row, uint32_t tick) = 0;
    // After the last row of a block (the HTTP log's tracking pass runs
    // here), in a hold of its own after the rows' last hold.
    virtual void EndOfLogBlock(uint32_t /*type*/, uint32_t /*tick*/) {}
    // A block's rows (types 5 to 8) before any hold, on the link's thread
    // without GuiDataLock: the receiver may read them into its own records
    // here, so that LogRow, called next for the same rows in order, only
    // stores them. It touches no shared data.
    virtual void PrepareLogRows(uint32_t /*type*/, const std::vector<CQelXmlNode>& /*rows*/) {}
};
void SetGuiLogRowsReceiver(IGuiLogRowsReceiver* receiver);

// The shared data, all guarded by GuiDataLock.
extern CQelXmlDocument GuiStateDocument;
extern std::list<CMibIINicInfo> GuiAdapterList;
extern std::list<CMibIIRouteRec> GuiRouteList;
extern CQelXmlDocument GuiDialogsText;
extern CQelString GuiCongestionListText, GuiCommandReply, GuiExportedKeyText, GuiReply2Text;
// The service's answer to the last configuration sent (block 101), from its
// common log's line: accepted ("New config is applyed and saved"), or the
// refusal's line; under GuiDataLock.
extern bool GuiApplyAccepted;
extern CQelString GuiApplyAnswerText;
extern int64_t GuiApplyAnswerTime; // the line's time (seconds since 1970), 0 when it had none
extern CQelEvent GuiReplyEvent, GuiReply2Event;
extern std::vector<CLogonIp> GuiLogonIps;
extern std::unordered_map<uint32_t, size_t> GuiLogonIpIndex;
extern std::unordered_map<int32_t, CUserAccount> GuiUserAccounts;
extern CSomeFirewallInfo GuiFirewallInfo;
// The custom VPN network of "vpn.txt" (10.1.0.0/16 without the file), which
// the VPN role page shows.
extern uint32_t GuiVpnNetwork;
extern int32_t GuiVpnPrefix;
// The VPN values the VPN pages read (host order): the mask, the first and
// last client address, the router address, this gateway's VPN address and
// the status text. GuiDeriveVpnValues sets the first four from the loaded
// network (GuiVpnNetwork/GuiVpnPrefix, once; a prefix outside 8 to 24 counts
// as 24); GuiRefreshVpnValues takes router, client, mask and status from the
// state's "VpnInfo" (an attribute that is missing or does not read leaves
// its value). Under GuiDataLock.
extern uint32_t g_VpnMask, g_VpnFirstIp, g_VpnLastIp, g_VpnRouterIp, g_VpnClientIp;
extern CQelString g_VpnConnectStatus;
void GuiDeriveVpnValues();
void GuiRefreshVpnValues(const CQelXmlNode& stateRoot);
// The first and last address a VPN client may have, from the loaded network
// (the network's first host to its broadcast less 3, as the service gives
// them; a prefix outside 8 to 24 counts as 24). Takes GuiDataLock.
void GuiVpnClientRange(uint32_t& first, uint32_t& last);
// The service's usage line that the settings page sets and the main sheet
// shows in its window title; empty: none. Under GuiDataLock.
extern CQelString GuiUsageLine;

// Attribute readers: true when present and converted; else the destination
// keeps its value.
bool XmlGetAttrInt(const CQelXmlNode& e, const char* name, int32_t* out);
bool XmlGetAttrInt64(const CQelXmlNode& e, const char* name, int64_t* out);
bool XmlGetAttrIp(const CQelXmlNode& e, const char* name, uint32_t* out);
// 17 characters at least ("00:11:22:33:44:55"): the pairs at 0, 3, ... 15;
// a shorter text counts as absent.
bool XmlGetAttrMac(const CQelXmlNode& e, const char* name, uint8_t out[6]);
bool XmlGetAttrBool(const CQelXmlNode& e, const char* name, bool* out);

// The user tables' lookups over the GUI's tables (each takes GuiDataLock); named apart
// from the service's accounting routines of the same work.
void GuiRemoveAllUsers();
// Adds the account unless its id is there already.
void GuiAddNewUser(int32_t id, double balance, double minBalance);
bool GuiGetBalance(int32_t id, double* balance);
bool GuiGetConnLimit(int32_t id, int32_t* count, int32_t* limit);
int32_t GetLogonIpsById(int32_t id, uint32_t* firstIp);

// The handlers of the running blocks, on the link's thread. False for a
// type outside the table (the link then ends with "Unknown block"). A block
// is parsed and read into tables of its own without GuiDataLock; the lock
// is held only to swap the results in (the old ones are freed after it),
// and log rows are handed to the log pages in short batches, in order.
bool GuiDispatchBlock(uint32_t type, const std::string& body);
// Rows of a log block handed over per hold of GuiDataLock at most, and the
// time after which a hold hands over no further row (the log pages' work per
// row grows with their lists).
inline constexpr int32_t kGuiLogRowsPerHold = 64;
inline constexpr int32_t kGuiLogHoldMicros = 1000;
// Tests: called on the link's thread at each step that runs without
// GuiDataLock ("deciphered", "parsed", "prepared", "batch" between two
// holds of a log block's rows) with the block's type (0: the bytes just
// read); null: none.
using GuiLinkStepHook = void (*)(const char* step, uint32_t type);
void SetGuiLinkStepHook(GuiLinkStepHook hook);
void GuiLinkStep(const char* step, uint32_t type);
// Refills the logon and limit tables and sets the accounts of a full state
// (read before GuiDataLock is taken, swapped in under it).
void GuiRefillUserTables(const CQelXmlNode& root, uint32_t shift);
// Empties every table and list (at exit, and between tests).
void GuiClearSharedData();

// The account's balance and minimum balance (either place may be null);
// false, and nothing written, when the copy has no account of that number.
// Takes GuiDataLock.
bool GuiGetBalances(int32_t id, double* balance, double* minBalance);
// Removes the account of that number from the copy together with its logon
// records (the address index follows); false when there was no account.
// Takes GuiDataLock.
bool GuiRemoveUser(int32_t id);
