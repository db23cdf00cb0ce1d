#pragma once
// CZTSheetEmulator: the service's main object, one instance on the main
// socket thread. Work posted from any thread with PostZTNotify is queued and
// carried out here in posting order; it keeps the running configuration as
// text and document, applies and saves a new configuration, keeps the table
// of dialogs the GUI is asked to show, and runs the timers: the daily log
// files, the process statistics and the scheduled tasks of the CronTab.

#include <cstdint>
#include <vector>

#include "foundation/core/QelDList.h"
#include "foundation/core/QelEvent.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/net/QelUdpSocket.h"
#include "foundation/net/QelSocketTimer.h"

class CQelSockThread;
class CQelHttpGetThread;

// Flag bits of the notification word; the low byte is the action code.
enum : int32_t { eZTAdapterListChanged = 0x100, eZTRouteChanged = 0x200 };

struct SZTNotifyLink : CQelDLink {
    int32_t m_Code = 0;
    CQelString m_Text;
};

class CZTSheetEmulator : public CQelUdpClient {
public:
    static constexpr int32_t kDialogs = 256;
    static constexpr int32_t kNoResult = 1000000;
    static constexpr int32_t kParams = 7;

    struct SDialog {
        int32_t m_Type = 0; // > 0 shown, 0 free, < 0 closed with that result
        int64_t m_Id = 0;
        CQelString m_Param[kParams];
        int32_t m_Result = kNoResult;
        CQelString m_ResultText[kParams];
    };

    // Built on the socket thread's set; starts timers 11, 100, 20 and 3.
    explicit CZTSheetEmulator(CQelSockThread* thread);
    // Saves the configuration once more (its text kept for the balances'
    // final save), clears the global pointer and sets the service's stop event.
    ~CZTSheetEmulator() override;
    const char* GetName() override { return "CZTSheetEmulator"; }

    void OnTimer(int32_t id);
    void OnZTNotify2(int32_t code, const CQelString& text);
    void OnZTNotify(int32_t code, const CQelString& text);
    void RequestDialog(int32_t slot, int32_t type);
    void ApplyConfigNow() { OnZTNotify2(32, CQelString()); }
    // Stores a dialog's result as the GUI's "DialogResult" does; false when
    // it is refused (unknown slot or id, a result pending, a positive value).
    bool StoreDialogResult(int32_t slot, int64_t id, int32_t result, const CQelString* texts);

    // --- timers and their work ----------------------------------------------
    void DrainQueue();
    void RestoreLogons();
    void WriteDailyLogs();
    void UpdateProcessStats();
    // The cron-tab step at the injected clock's time.
    void OnCronTabTimer();
    void StartTask(const CQelString& taskName, bool fromCronTab, const CQelXmlNode& item);
    int32_t CheckUpdateReply(const CQelString& reply);
    // Ends the main object after the running timer's work: its socket thread
    // then has nothing left and ends.
    void EndSoon() { m_bEnding = true; }

    // --- state read by others under the global lock -------------------------
    CQelXmlDocument m_Doc{CQelString("Config")};
    CQelString m_ConfigText;
    // The text as the main object itself last wrote it: a different text in
    // m_ConfigText is a configuration that arrived to be applied.
    CQelString m_OwnConfigText;
    CQelString m_DialogsText;
    SDialog m_Dialogs[kDialogs];
    // The relay servers' status document the GUI's relay page shows.
    CQelString m_RelayStatusText;
    int64_t m_LastDialogId = 0;

    // process statistics (100-ns units)
    int64_t m_Elapsed = 0, m_Kernel = 0, m_User = 0;
    int64_t m_dElapsed = 0, m_dKernel = 0, m_dUser = 0;
    int32_t m_Processors = 1;
    int64_t m_PageFileUsage = 0, m_PeakPageFileUsage = 0;
    double m_AvgTotal = 0, m_AvgKernel = 0, m_AvgUser = 0;
    double m_CurTotal = 0, m_CurKernel = 0, m_CurUser = 0;

    // cron-tab state
    uint32_t m_QueueCounter = 0;
    uint32_t m_StartTick1 = 0, m_StartTick2 = 0; // 0 = done
    int64_t m_LastMinuteCheck = 0;
    bool m_bUpdateFromCronTab = false;
    bool m_bUpdateStarting = false; // an update check is starting its request
    int32_t m_LastVpnReconnectSeconds = 0;

    CQelSockTimerT<CZTSheetEmulator> m_Timer[5], m_Timer10, m_Timer11, m_Timer12, m_Timer100, m_Timer20;

private:
    void ApplyAndSave(int32_t code);
    void WriteLogons(const CQelXmlNode& lists);
    void PublishCongestionServers();
    void OnDialogResults();
    void OnKeyDialogResult();
    void OnCredentialsDialogResult();
    void OnUpdateCheckDone();
    bool StartUpdateCheck(bool fromCronTab);
    CQelXmlDocument CronDocument();
    CQelSockTimerT<CZTSheetEmulator>* TimerOf(int32_t id);

    int64_t m_ClockStart;
    bool m_bEnding = false;
    bool m_bInTimer = false;
};

// The one main object; null outside the service body.
extern CZTSheetEmulator* g_pZTSheetEmulator;
// Set when the main object drained its queue / wrote the daily logs.
extern CQelEvent g_ZTNotifyDrained;
extern CQelEvent g_ZTLogsWritten;
extern CQelHttpGetThread* g_pUpdateRequest;

// The receiver of PostZTNotify: queues the notification and wakes timer 11.
void ZtQueueNotify(int32_t code, const CQelString& text);
// The restore of saved logons runs once per process, at the first drain;
// tests arm it again.
void ZtSetRestorePending(bool pending);
// Drops every queued notification (the service body, after the main object).
void ZtClearNotifyQueue();
// The update server ("http://host[:port]"), read from the configuration's
// "Settings" attribute "UpdateCheckServer" (http:// or https://); empty = no update check.
CQelString ZtUpdateServer();
// True while the main object is being destroyed.
bool ZtMainObjectShuttingDown();
// The last save of the stop, after the main object and the engine's packet
// flow have ended and the journals have written their last records: the
// balances as charged go into the text that the main object's save at the
// stop gave ZT.xml, which is written again when they changed it. False when
// ZT.xml does not hold them (no save at the stop, or the write failed).
bool ZtSaveFinalBalances();

// One relay link that has answered, as the congestion-control list the GUI
// receives shows it.
struct SZtRelayReport {
    struct Algorithm {
        CQelString m_Name, m_Description, m_LongDescription;
        int32_t m_AcceptPort = -1; // -1 when the relay gave none
        int32_t m_ConnectPort = -1;
    };
    CQelString m_Name;
    uint32_t m_Ip = 0;
    int32_t m_Port = 0;
    uint32_t m_HostOnlyIp = 0;
    CQelString m_PortRange;
    CQelString m_System;
    std::vector<Algorithm> m_Algorithms;
};
// The list's text: a "FlowPacingServers" root holding one "CCTcpServer" per
// report, each with its "List" of "FlowPacing" algorithms; an algorithm is
// usable ("bEnabled" "true") when it has both an accept and a connect port.
CQelString ZtCongestionListText(const std::vector<SZtRelayReport>& reports);
