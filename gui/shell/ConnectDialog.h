#pragma once
// CConnectSvcDlg: the small modal dialog the GUI runs before anything else.
// It opens the link to the service (GuiLinkStart) and waits until the
// service has sent the whole configuration, retrying every 3 s within a
// limit of attempts and of time, and shows what it is doing. It ends with 1
// when a configuration arrived (the link stays up for the main sheet) and
// with 0 otherwise (no link thread or client is left).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QTimer>

#include "foundation/core/QelString.h"

class QLabel;
class QPushButton;

// What the command line says about connecting.
struct SConnectOptions {
    int32_t m_nTries = 50;    // "/tries=N"
    int32_t m_nTimeout = 180; // "/timeout=N", seconds
    bool m_bMinimize = false; // "/minimize"
    CQelString m_Host = "127.0.0.1";
    int32_t m_nPort = 10010;
};

// Reads the switches from the words of the command line (the first word,
// the program, is skipped); switches are case-insensitive, a later one
// overrides an earlier one, an unreadable number keeps the default. The
// word after the first "/connect" is the address, unchanged: "host",
// "host:port", or "host" followed by a port word.
SConnectOptions ParseConnectCommandLine(const std::vector<std::string>& words);

class CConnectSvcDlg : public QDialog {
public:
    static constexpr int32_t kTimerMs = 100;
    static constexpr int64_t kRetryMs = 3000;
    static constexpr int64_t kAttemptMs = 20000;

    CConnectSvcDlg(QWidget* parent, const SConnectOptions& options, const uint8_t secret[32]);
    ~CConnectSvcDlg() override;

    // One step of timer 1; public so tests may drive it.
    void TimerStep();
    void OnCancel();
    void reject() override; // Escape: Cancel

    QString ProgressText() const;
    int32_t AttemptsGivenUp() const { return m_nGivenUp; }
    // The receiver of the link's words while the dialog runs: the link's
    // start ("link up") and end ("link lost") reach the open dialog as a
    // posted event, which takes the next step at once; the dialog never
    // waits for them. Other words of the connect stage are dropped.
    static void LinkNews(uint32_t code);
    // Whether the administrator ended it (Cancel or Escape).
    bool Cancelled() const { return m_bCancelled; }

protected:
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Init();
    bool StartAttempt();
    void GiveUpAttempt();
    void DropLink();

    int32_t m_nTimer = 0;
    int32_t m_nTries;
    int32_t m_nTimeout;
    int32_t m_nGivenUp = 0;
    int64_t m_nStartTime = 0;    // calendar seconds
    int64_t m_nAttemptStart = 0; // steady milliseconds, 0 before the first step
    SConnectOptions m_Options;
    uint8_t m_Secret[32];
    bool m_bInitialised = false;
    bool m_bEnded = false;
    bool m_bCancelled = false;
    QTimer m_Timer;
    QLabel* m_pText = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
};

// Told of every attempt the dialog starts (tests count them); none by default.
extern std::function<void()> g_ConnectSvcAttemptObserver;
