// The system tests' switches of a running ZTClient.
#include "client/ZTClientTestDriver.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <QLineEdit>
#include <QPixmap>

#include "client/ClientShared.h"
#include "client/ZTClientDlg.h"
#include "client/ZTHttpAuth.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/shell/RichEditMessageBox.h"
#include "client/ZTHttpAuth.h"
#include "gui/shell/RichText.h"
#include <QTextEdit>
#include "gui/shell/RichText.h"

namespace {
QString Env(const char* name) {
    return qEnvironmentVariable(name);
}

void AppendTo(const QString& file, const std::string& text) {
    std::ofstream out(file.toStdString(), std::ios::app);
    out << text;
}
} // namespace

void CZTClientTestDriver::InstallMessageBoxes() {
    const QString report = Env("ZTCLIENT_TEST_REPORT");
    if (report.isEmpty())
        return;
    g_RichEditMessageBoxRunner = [report](CRichEditMessageBox& box) {
        AppendTo(report, "[message] " + box.windowTitle().toStdString() + "\n" +
                             box.Control()->toPlainText().toStdString() + "\n[end]\n");
        return int(IDOK);
    };
}

CZTClientTestDriver* CZTClientTestDriver::FromEnvironment(CZTClientDlg* dialog) {
    if (Env("ZTCLIENT_TEST_REPORT").isEmpty())
        return nullptr;
    return new CZTClientTestDriver(dialog);
}

CZTClientTestDriver::CZTClientTestDriver(CZTClientDlg* dialog) : QObject(dialog), m_pDialog(dialog) {
    m_Report = Env("ZTCLIENT_TEST_REPORT");
    m_Commands = Env("ZTCLIENT_TEST_COMMANDS");
    connect(&m_Timer, &QTimer::timeout, this, [this] { Tick(); });
    m_Timer.start(100);
}

void CZTClientTestDriver::Write(const std::string& text) {
    AppendTo(m_Report, text + "\n");
}

void CZTClientTestDriver::Tick() {
    const std::string status = StatusText();
    if (status != m_Status) {
        m_Status = status;
        Write("status: " + status);
    }
    if (m_Commands.isEmpty())
        return;
    std::ifstream in(m_Commands.toStdString());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // a line still being written has no line end yet: it waits for the next tick
    while (m_nDone < lines.size() && (m_nDone + 1 < lines.size() || in.eof())) {
        const std::string line = lines[m_nDone++];
        if (!line.empty())
            Run(line);
    }
}

void CZTClientTestDriver::Run(const std::string& line) {
    const size_t blank = line.find(' ');
    const std::string verb = line.substr(0, blank),
                      arg = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (verb == "update" || verb == "connect") {
        const int32_t row = m_pDialog->RowOfName(arg);
        if (row < 0) {
            Write("error: no connection " + arg);
            return;
        }
        m_pDialog->RunCommand(verb == "update" ? CZTClientDlg::eCmdUpdateKeys : CZTClientDlg::eCmdConnect,
                              row);
        Write("done: " + line);
    } else if (verb == "disconnect") {
        m_pDialog->Disconnect();
        Write("done: " + line);
    } else if (verb == "save") {
        m_pDialog->SaveConfig();
        Write("done: " + line);
    } else if (verb == "state") {
        bool session = false, loggedOn = false;
        {
            std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
            session = m_pDialog->m_pSession != nullptr;
            loggedOn = session && m_pDialog->m_pSession->IsLoggedOn();
        }
        const CQelXmlElement current = m_pDialog->Current();
        Write("state: " +
              (current.IsNull() ? std::string("-")
                                : std::string(current.GetAttribute(CQelString("Name")).View())) +
              " " + (session ? "1" : "0") + " " + (loggedOn ? "1" : "0"));
    } else if (verb == "screenshot") {
        m_pDialog->List()->Tick();
        m_pDialog->repaint();
        const bool ok = m_pDialog->grab().save(QString::fromStdString(arg));
        Write(std::string(ok ? "done: " : "error: ") + line);
    } else if (verb == "exit") {
        Write("done: exit");
        m_pDialog->done(0);
    } else
        Write("error: unknown command " + line);
}
