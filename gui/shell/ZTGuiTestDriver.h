#pragma once
// CZTGuiTestDriver: drives a running ZTGui for the system tests, through
// environment variables that only tests set (ZTGui reads them once at
// start-up; without ZTGUI_TEST_REPORT none of this exists):
//
//   ZTGUI_TEST_REPORT=<file>      required: what the sheet shows, written
//                                 once the state has arrived: the title, the
//                                 "Settings" section of the document, the
//                                 adapters, routes and connections rows, and
//                                 how Apply ended; message boxes are answered
//                                 OK and written there instead of waiting.
//   ZTGUI_TEST_ANSWER=<button>    a box that has that button (Yes, No,
//                                 Cancel or OK) is answered with it instead
//                                 (Exit's question: Yes applies and exits,
//                                 No exits without applying, Cancel stays);
//                                 other boxes are still answered OK. The
//                                 report has "[answer]" with the button
//                                 after such a box's "[message]".
//   ZTGUI_TEST_SCREENSHOT=<png>   the sheet's picture with the adapters page
//                                 shown ("<png>" with "-about" before the
//                                 extension: the About page).
//                                 ("-rules": the firewall rules page at the
//                                 sheet's first size; "-message": a message
//                                 box, the About text).
//   ZTGUI_TEST_CONNECTIONS=1      also wait for a live connection's row.
//   ZTGUI_TEST_RECONNECT=1        after the report, wait for the link to be
//                                 lost and back (the test restarts the
//                                 service); the "[reconnect]" section says
//                                 "back" or "not back".
//   ZTGUI_TEST_WIZARD=<file>      then run the rules wizard from the firewall
//                                 rules page: the saved answers of the file's
//                                 Wizard element (the file is a configuration
//                                 document) replace the document's, and the
//                                 wizard's Next button is pressed on every
//                                 page up to Finish; the "[wizard]" section
//                                 says "finished" or why not.
//   ZTGUI_TEST_PAGE_ACTIONS=<file> then run the file's scripted page actions,
//                                 one a line, each by the runner of the page
//                                 folder that knows its first word; the
//                                 "[page actions]" section has a line of
//                                 what each did (or that none knows it).
//                                 "repaints <count> <page title>" is the
//                                 driver's own: it times the page's longest
//                                 list repainting (the same rows, then
//                                 scrolled a page each time) beside a plain
//                                 QTableView of the same rows (bench/);
//                                 "waitrows <count> <page title>" waits
//                                 (60 s at most) for that many rows in the
//                                 page's longest list, "lockholds <n>"
//                                 lists the n holders of GuiDataLock with the
//                                 longest single holds since "repaints", and
//                                 "answer <button>" sets the button of
//                                 ZTGUI_TEST_ANSWER for the boxes that follow.
//   ZTGUI_TEST_APPLY=1            then press Apply.
//   ZTGUI_TEST_EXIT=1             then press Exit.
//   ZTGUI_TEST_TIMEOUT=<seconds>  give up waiting (default 40); the report
//                                 then says "timeout".
//
// The report's lines: "[section]" headers, then the rows.

#include <cstdint>
#include <functional>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class CZTSheet;
class PSOD_Page;

// The rules wizard seen from the test driver: the rule pages' folder, above
// this one, installs it when it registers its pages.
class IZtTestWizard {
public:
    virtual ~IZtTestWizard() = default;
    // Runs the wizard on the sheet's document from the saved answers of the
    // file; "finished", or what stopped it.
    virtual QString RunFromAnswers(CZTSheet* sheet, const QString& answersFile) = 0;
};
void ZtInstallTestWizard(IZtTestWizard* wizard);

// The scripted page actions seen from the test driver: each page folder
// above this one installs its runner when it registers its pages, and the
// driver gives every action to the runners in turn until one takes it.
class IZtTestPageActions {
public:
    virtual ~IZtTestPageActions() = default;
    // Runs one action (its words, the first names it) on the sheet's pages
    // and sets its report line; false, with nothing done, when the action is
    // not one of this runner's.
    virtual bool Run(CZTSheet* sheet, const QStringList& words, QString* report) = 0;
};
void ZtInstallTestPageActions(IZtTestPageActions* actions);
// For the runners: runs the event loop until the condition holds or ms
// milliseconds have passed; whether it held.
bool ZtTestWaitFor(const std::function<bool()>& condition, int ms);
// For the runners: the sheet's page of the class, made the active page
// (null when the sheet has none).
PSOD_Page* ZtTestShowPage(CZTSheet* sheet, const char* className);

class CZTGuiTestDriver : public QObject {
public:
    // Null when the environment asks for no driver.
    static CZTGuiTestDriver* FromEnvironment(CZTSheet* sheet);
    // In test mode, message boxes are written to the report and answered OK,
    // or with the button ZTGUI_TEST_ANSWER names when the box has it.
    static void InstallMessageBoxes();
    // The button of the boxes that have it ("Yes", "No", "Cancel", "OK", in
    // any case); false, nothing changed, for another word.
    static bool SetAnswer(const QString& button);
    // The answer to a box with those buttons: the chosen one when it is
    // there, else IDOK.
    static int AnswerFor(const std::vector<int32_t>& buttons);
    ~CZTGuiTestDriver() override;

private:
    explicit CZTGuiTestDriver(CZTSheet* sheet);
    void Step();
    bool Ready(QString* missing) const;
    void Finish(bool timedOut, const QString& missing);
    void Append(const QString& text);
    void AfterReport();
    void ReconnectStep();
    void SaveMessageBoxShot(const QString& path);

    CZTSheet* m_pSheet;
    QTimer m_Timer;
    QString m_Report, m_Screenshot, m_Wizard, m_PageActions;
    bool m_bConnections = false, m_bApply = false, m_bExit = false;
    bool m_bReconnect = false, m_bSawLoss = false;
    qint64 m_nReconnectStarted = 0;
    QTimer m_ReconnectTimer;
    int m_nTimeoutMs = 40000;
    qint64 m_nStarted = 0;
    bool m_bDone = false;
};
