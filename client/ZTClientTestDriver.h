#pragma once
// CZTClientTestDriver: drives a running ZTClient for the system tests,
// through environment variables that only tests set (without
// ZTCLIENT_TEST_REPORT none of this exists):
//
//   ZTCLIENT_TEST_REPORT=<file>    required: every new status line
//                                  ("status: TEXT"), every message box
//                                  ("[message] CAPTION", its text, then
//                                  "[end]"; answered OK instead of waiting)
//                                  and each command's result.
//   ZTCLIENT_TEST_COMMANDS=<file>  lines the test appends, run in order:
//                                  "update NAME" (&Update keys on the row),
//                                  "connect NAME", "disconnect", "save",
//                                  "state" (writes "state: NAME session
//                                  loggedon"), "screenshot PNG", "exit".

#include <string>

#include <QObject>
#include <QString>
#include <QTimer>

class CZTClientDlg;

class CZTClientTestDriver : public QObject {
public:
    // Null when the environment asks for no driver.
    static CZTClientTestDriver* FromEnvironment(CZTClientDlg* dialog);
    // In test mode, message boxes are written to the report and answered OK.
    static void InstallMessageBoxes();

private:
    explicit CZTClientTestDriver(CZTClientDlg* dialog);
    void Tick();
    void Run(const std::string& line);
    void Write(const std::string& text);

    CZTClientDlg* m_pDialog;
    QString m_Report, m_Commands;
    size_t m_nDone = 0;
    std::string m_Status;
    QTimer m_Timer;
};
