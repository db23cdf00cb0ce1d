#include "gui/shell/ZTGuiTestDriver.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>

#include "foundation/core/QelLockHolds.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/RichText.h"
#include "gui/shell/ZTSheet.h"
#include "gui/shell/ZTSheetPages.h"

namespace {

QString Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? QString::fromUtf8(value) : QString();
}

void AppendTo(const QString& path, const QString& text) {
    QFile file(path);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(text.toUtf8());
}

// The screenshot's file for a page: "x.png" and "about" give "x-about.png".
QString Variant(const QString& path, const char* page) {
    const QFileInfo info(path);
    return info.path() + "/" + info.completeBaseName() + "-" + page + "." + info.suffix();
}

// The button a box that has it is answered with (ZTGUI_TEST_ANSWER, the
// "answer" action); IDOK: every box is answered OK.
int s_nAnswer = IDOK;

struct SAnswerName {
    const char* name;
    int id;
};
const SAnswerName kAnswers[] = {{"OK", IDOK}, {"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}};

QString AnswerName(int id) {
    for (const SAnswerName& a : kAnswers)
        if (a.id == id)
            return a.name;
    return QString::number(id);
}

IZtTestWizard* s_pTestWizard = nullptr;
// The sheets the driver has seen: a sheet made anew after the link came
// back (on the service's configuration) goes on where the first stopped.
int s_nSheets = 0;
std::vector<IZtTestPageActions*> s_TestPageActions;

// ---- "repaints <count> <page title>": the benchmark's action

// The yardstick's rows: Qt's own table over the texts the list painted.
class CYardstickModel : public QAbstractTableModel {
public:
    CYardstickModel(std::vector<QString> texts, int rows, int columns)
        : m_texts(std::move(texts)), m_nRows(rows), m_nColumns(columns) {}
    int rowCount(const QModelIndex&) const override { return m_nRows; }
    int columnCount(const QModelIndex&) const override { return m_nColumns; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || m_texts.empty())
            return QVariant();
        return m_texts[size_t(index.row() * m_nColumns + index.column()) % m_texts.size()];
    }

private:
    std::vector<QString> m_texts;
    int m_nRows, m_nColumns;
};

struct CRepaintFigures {
    std::vector<double> refresh, scrolled; // ms per repaint
    QString Text() {
        auto median = [](std::vector<double>& v) {
            if (v.empty())
                return 0.0;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        // sorted by median(): the 99th percentile and the longest
        auto p99 = [](const std::vector<double>& v) { return v.empty() ? 0.0 : v[v.size() * 99 / 100]; };
        auto longest = [](const std::vector<double>& v) { return v.empty() ? 0.0 : v.back(); };
        const double rm = median(refresh), sm = median(scrolled);
        return QString("refresh median %1 ms p99 %2 ms max %3 ms, scrolled a page median %4 ms p99 %5 ms max "
                       "%6 ms")
            .arg(rm, 0, 'f', 2)
            .arg(p99(refresh), 0, 'f', 2)
            .arg(longest(refresh), 0, 'f', 2)
            .arg(sm, 0, 'f', 2)
            .arg(p99(scrolled), 0, 'f', 2)
            .arg(longest(scrolled), 0, 'f', 2);
    }
};

// The sheet's page of that title, made the active one; null when there is
// none or it cannot be shown.
PSOD_Page* ShowPageTitled(CZTSheet* sheet, const QString& title) {
    PSOD_Page* page = nullptr;
    for (QWidget* w : sheet->findChildren<QWidget*>())
        if (auto* p = dynamic_cast<PSOD_Page*>(w); p != nullptr && p->GetTitle() == title)
            page = p;
    return page != nullptr && sheet->SetActivePage(page, -1) ? page : nullptr;
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Shows the page and repaints its longest list count times as the 100 ms
// refresh does (the same rows), then count times scrolled a page each time,
// timing each repaint to the end of its painting; then a plain QTableView of
// the same size, columns, row height and painted texts does the same.
QString TimeRepaints(CZTSheet* sheet, const QStringList& words) {
    const int count = std::max(1, words.value(1).toInt());
    const QString title = words.mid(2).join(' ');
    PSOD_Page* page = ShowPageTitled(sheet, title);
    if (page == nullptr)
        return "repaints: no page " + title;
    QApplication::processEvents();
    CQelMultiLineList* list = nullptr;
    for (QWidget* w : page->findChildren<QWidget*>())
        if (auto* l = dynamic_cast<CQelMultiLineList*>(w);
            l != nullptr && l->isVisible() && l->GetData() != nullptr)
            if (list == nullptr || l->GetData()->GetRowCount() > list->GetData()->GetRowCount())
                list = l;
    if (list == nullptr)
        return "repaints: no list on " + title;
    list->Tick();
    list->repaint();
    QelResetLockHolds();
    list->ResetPaintLockHold();
    CRepaintFigures ours, holds; // holds: the paint's hold of the list's data lock, in ms
    auto paintHold = [&](std::vector<double>& into) {
        into.push_back(double(list->LongestPaintLockHold().count()) / 1e6);
        list->ResetPaintLockHold();
    };
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        list->Invalidate(true);
        list->Tick();
        list->repaint();
        ours.refresh.push_back(MsSince(start));
        paintHold(holds.refresh);
    }
    for (int i = 0; i < count; ++i) {
        if (i % 20 == 0)
            list->OnVScroll(CQelMultiLineList::eTop);
        list->ResetPaintLockHold();
        const auto start = std::chrono::steady_clock::now();
        list->OnVScroll(CQelMultiLineList::ePageDown);
        list->repaint();
        ours.scrolled.push_back(MsSince(start));
        paintHold(holds.scrolled);
    }
    uint64_t dataLock = 0;
    for (const CQelLockHoldFigures& f : QelLockHoldFigures())
        dataLock = std::max(dataLock, f.m_MaxNs);
    const int rows = list->GetData()->GetRowCount(), columns = list->GetData()->GetColumnCount();
    const int rowHeight = int(rows > 1 ? list->RowTop(1) - list->RowTop(0) : 20);
    list->OnVScroll(CQelMultiLineList::eTop);
    list->repaint();

    CYardstickModel model(list->PaintedTexts(), rows, columns);
    QTableView view;
    view.setFont(list->RowFont());
    view.setModel(&model);
    view.verticalHeader()->hide();
    view.verticalHeader()->setMinimumSectionSize(1);
    view.verticalHeader()->setDefaultSectionSize(std::max(rowHeight, 1));
    for (int c = 0; c < columns; ++c)
        view.horizontalHeader()->resizeSection(c, list->GetData()->GetColumnWidth(c));
    view.resize(list->size());
    view.show();
    QApplication::processEvents();
    view.viewport()->repaint();
    CRepaintFigures qt;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        view.viewport()->update();
        view.viewport()->repaint();
        qt.refresh.push_back(MsSince(start));
    }
    for (int i = 0; i < count; ++i) {
        if (i % 20 == 0)
            view.verticalScrollBar()->setValue(0);
        const auto start = std::chrono::steady_clock::now();
        view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        view.viewport()->repaint();
        qt.scrolled.push_back(MsSince(start));
    }
    return QString("repaints %1: %2 rows of %3 columns in %4 x %5; ZTGui list %6; the paint's hold of the "
                   "list's data lock: %7; longest hold of GuiDataLock by anyone %8 us; QTableView %9")
        .arg(title)
        .arg(rows)
        .arg(columns)
        .arg(list->width())
        .arg(list->height())
        .arg(ours.Text())
        .arg(holds.Text())
        .arg(double(dataLock) / 1000.0, 0, 'f', 0)
        .arg(qt.Text());
}

// ---- "waitrows <count> <page title>" and "lockholds <holders>": the
// benchmark's helpers

// Shows the page and waits (60 s at most) until its longest list holds at
// least count rows, as rows streamed by the link fill a log view.
QString WaitRows(CZTSheet* sheet, const QStringList& words) {
    const int count = std::max(1, words.value(1).toInt());
    const QString title = words.mid(2).join(' ');
    PSOD_Page* page = ShowPageTitled(sheet, title);
    if (page == nullptr)
        return "waitrows: no page " + title;
    int rows = 0;
    const auto longest = [&] {
        rows = 0;
        for (QWidget* w : page->findChildren<QWidget*>())
            if (auto* l = dynamic_cast<CQelMultiLineList*>(w); l != nullptr && l->GetData() != nullptr)
                rows = std::max(rows, int(l->GetData()->GetRowCount()));
        return rows >= count;
    };
    const auto start = std::chrono::steady_clock::now();
    const bool reached = ZtTestWaitFor(longest, 60000);
    return QString("waitrows %1: %2 rows %3 after %4 ms")
        .arg(title)
        .arg(rows)
        .arg(reached ? "reached" : "(timeout)")
        .arg(MsSince(start), 0, 'f', 0);
}

// The holders of GuiDataLock with the longest single holds since the last
// reset (the last "repaints"), the longest first, one line each.
QString LockHolds(const QStringList& words) {
    std::vector<CQelLockHoldFigures> figures = QelLockHoldFigures();
    std::sort(figures.begin(), figures.end(), [](const CQelLockHoldFigures& a, const CQelLockHoldFigures& b) {
        return a.m_MaxNs > b.m_MaxNs;
    });
    figures.resize(std::min(figures.size(), size_t(std::max(1, words.value(1).toInt()))));
    QString text;
    for (const CQelLockHoldFigures& f : figures)
        text += QString("lockhold %1: n=%2 max %3 us p99 < %4 us\n")
                    .arg(QString::fromStdString(f.m_Name))
                    .arg(f.m_Holds)
                    .arg(double(f.m_MaxNs) / 1000.0, 0, 'f', 0)
                    .arg(double(f.PercentileNs(0.99)) / 1000.0, 0, 'f', 0);
    return text.isEmpty() ? QString("lockhold: none\n") : text;
}

// Each line of the file given to the first runner that takes it ("repaints"
// is the driver's own).
QString RunPageActions(CZTSheet* sheet, const QString& actionsFile) {
    QFile file(actionsFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return "cannot read " + actionsFile + "\n";
    QString report;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        QString outcome = "unknown action: " + line.trimmed();
        if (words[0] == "repaints") {
            report += TimeRepaints(sheet, words) + "\n";
            continue;
        }
        if (words[0] == "waitrows") {
            report += WaitRows(sheet, words) + "\n";
            continue;
        }
        if (words[0] == "lockholds") {
            report += LockHolds(words);
            continue;
        }
        if (words[0] == "answer") {
            const bool known = CZTGuiTestDriver::SetAnswer(words.value(1));
            report +=
                (known ? "answer " + AnswerName(s_nAnswer) : "answer: no button " + words.value(1)) + "\n";
            continue;
        }
        for (IZtTestPageActions* runner : s_TestPageActions)
            if (runner->Run(sheet, words, &outcome))
                break;
        report += outcome + "\n";
    }
    return report;
}

} // namespace

void ZtInstallTestWizard(IZtTestWizard* wizard) {
    s_pTestWizard = wizard;
}

bool ZtTestWaitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

PSOD_Page* ZtTestShowPage(CZTSheet* sheet, const char* className) {
    PSOD_Page* page = sheet != nullptr ? sheet->FindPageByClass(className) : nullptr;
    if (page != nullptr) {
        sheet->SetActivePage(page, -1);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return page;
}

void ZtInstallTestPageActions(IZtTestPageActions* actions) {
    s_TestPageActions.push_back(actions);
}

bool CZTGuiTestDriver::SetAnswer(const QString& button) {
    for (const SAnswerName& a : kAnswers)
        if (button.compare(QLatin1String(a.name), Qt::CaseInsensitive) == 0) {
            s_nAnswer = a.id;
            return true;
        }
    return false;
}

int CZTGuiTestDriver::AnswerFor(const std::vector<int32_t>& buttons) {
    return std::find(buttons.begin(), buttons.end(), s_nAnswer) != buttons.end() ? s_nAnswer : int(IDOK);
}

void CZTGuiTestDriver::InstallMessageBoxes() {
    const QString report = Env("ZTGUI_TEST_REPORT");
    if (report.isEmpty())
        return;
    s_nAnswer = IDOK;
    const QString answer = Env("ZTGUI_TEST_ANSWER");
    if (!answer.isEmpty() && !SetAnswer(answer))
        AppendTo(report, "[answer]\nno button " + answer + ", boxes are answered OK\n");
    // a test waits for no one to press a button
    g_RichEditMessageBoxRunner = [report](CRichEditMessageBox& box) {
        const int id = AnswerFor(box.PlacedButtons());
        AppendTo(report, "[message]\n" + box.Control()->toPlainText() + "\n" +
                             (id != IDOK ? "[answer]\n" + AnswerName(id) + "\n" : QString()));
        return id;
    };
}

CZTGuiTestDriver* CZTGuiTestDriver::FromEnvironment(CZTSheet* sheet) {
    if (Env("ZTGUI_TEST_REPORT").isEmpty())
        return nullptr;
    auto* driver = new CZTGuiTestDriver(sheet);
    if (s_nSheets++ > 0) {
        // the link came back and the sheet was made anew: the report is written
        driver->m_Timer.stop();
        driver->m_bDone = true;
        driver->Append("[reconnect]\nback, the sheet made anew on the service's configuration\n");
        driver->m_bReconnect = false;
        QTimer::singleShot(0, driver, [driver] { driver->AfterReport(); });
    }
    return driver;
}

CZTGuiTestDriver::CZTGuiTestDriver(CZTSheet* sheet) : QObject(sheet), m_pSheet(sheet) {
    m_Report = Env("ZTGUI_TEST_REPORT");
    m_Screenshot = Env("ZTGUI_TEST_SCREENSHOT");
    m_Wizard = Env("ZTGUI_TEST_WIZARD");
    m_PageActions = Env("ZTGUI_TEST_PAGE_ACTIONS");
    m_bConnections = Env("ZTGUI_TEST_CONNECTIONS") == "1";
    m_bApply = Env("ZTGUI_TEST_APPLY") == "1";
    m_bExit = Env("ZTGUI_TEST_EXIT") == "1";
    m_bReconnect = Env("ZTGUI_TEST_RECONNECT") == "1";
    bool ok = false;
    const int seconds = Env("ZTGUI_TEST_TIMEOUT").toInt(&ok);
    if (ok && seconds > 0)
        m_nTimeoutMs = seconds * 1000;
    m_nStarted = QDateTime::currentMSecsSinceEpoch();
    // the connections page asks the service for its connections when shown
    if (m_bConnections)
        if (PSOD_Page* page = sheet->FindPageByClass("CConnectionsPage"))
            sheet->SetActivePage(page, -1);
    connect(&m_Timer, &QTimer::timeout, this, [this] { Step(); });
    m_Timer.start(200);
}

CZTGuiTestDriver::~CZTGuiTestDriver() = default;

bool CZTGuiTestDriver::Ready(QString* missing) const {
    {
        CGuiDataLock hold("CZTGuiTestDriver::Ready()");
        if (GuiStateDocument.GetRootElement().IsNull())
            *missing = "state";
        else if (GuiAdapterList.empty())
            *missing = "adapters";
        else if (GuiRouteList.empty())
            *missing = "routes";
    }
    if (missing->isEmpty() && m_bConnections && ZtConnectionRowsText().isEmpty())
        *missing = "connections";
    return missing->isEmpty();
}

void CZTGuiTestDriver::Step() {
    if (m_bDone)
        return;
    QString missing;
    if (Ready(&missing)) {
        Finish(false, QString());
        return;
    }
    if (QDateTime::currentMSecsSinceEpoch() - m_nStarted > m_nTimeoutMs)
        Finish(true, missing);
}

void CZTGuiTestDriver::Append(const QString& text) {
    AppendTo(m_Report, text);
}

void CZTGuiTestDriver::Finish(bool timedOut, const QString& missing) {
    m_bDone = true;
    m_Timer.stop();
    if (timedOut)
        Append("[timeout]\n" + missing + "\n");
    QString settings;
    const CQelXmlNode section = m_pSheet->m_Config.GetRootElement().FindChild("Settings");
    if (!section.IsNull())
        settings = QelStringToCString(section.Write(CQelString(""), CQelString(" "), CQelString("\n"), 0));
    Append("[title]\n" + m_pSheet->windowTitle() + "\n[settings]\n" + settings + "\n[adapters]\n" +
           ZtAdapterRowsText() + "[routes]\n" + ZtRouteRowsText() + "[connections]\n" +
           ZtConnectionRowsText());
    if (!m_Screenshot.isEmpty()) {
        const auto shoot = [this](const char* className, const QString& path) {
            if (PSOD_Page* page = m_pSheet->FindPageByClass(className))
                m_pSheet->SetActivePage(page, -1);
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const bool saved = m_pSheet->grab().save(path, "PNG");
            Append(QString("[screenshot]\n%1 %2\n").arg(path, saved ? "saved" : "failed"));
        };
        shoot("CAboutPage", Variant(m_Screenshot, "about"));
        shoot("CFirewallRulesPage", Variant(m_Screenshot, "rules"));
        SaveMessageBoxShot(Variant(m_Screenshot, "message"));
        shoot("CAdapterListPage", m_Screenshot);
    }
    if (m_bReconnect) {
        // the test restarts the service now; the rest waits for the link to come back
        Append("[restart]\nready\n");
        m_nReconnectStarted = QDateTime::currentMSecsSinceEpoch();
        connect(&m_ReconnectTimer, &QTimer::timeout, this, [this] { ReconnectStep(); });
        m_ReconnectTimer.start(100);
        return;
    }
    AfterReport();
}

void CZTGuiTestDriver::ReconnectStep() {
    if (m_pSheet->Reconnecting()) {
        m_bSawLoss = true;
        return;
    }
    const qint64 waited = QDateTime::currentMSecsSinceEpoch() - m_nReconnectStarted;
    if (m_bSawLoss) {
        m_ReconnectTimer.stop();
        Append(QString("[reconnect]\nback after %1 tries\n").arg(m_pSheet->ReconnectAttempts()));
        AfterReport();
        return;
    }
    if (waited > 2 * m_nTimeoutMs) {
        m_ReconnectTimer.stop();
        Append("[reconnect]\nnot back: the link was never lost\n");
        AfterReport();
    }
}

void CZTGuiTestDriver::SaveMessageBoxShot(const QString& path) {
    // the box as the About entry shows it, painted without its modal loop
    CRichEditMessageBox box(m_pSheet, m_pSheet->AboutText(), CQelString("About Zeltrane firewall"),
                            MB_OK | MB_ICONINFORMATION, 0, 0, nullptr, nullptr);
    box.show();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const bool saved = box.grab().save(path, "PNG");
    box.hide();
    Append(QString("[screenshot]\n%1 %2\n").arg(path, saved ? "saved" : "failed"));
}

void CZTGuiTestDriver::AfterReport() {
    if (!m_Wizard.isEmpty()) {
        const QString outcome = s_pTestWizard != nullptr ? s_pTestWizard->RunFromAnswers(m_pSheet, m_Wizard)
                                                         : QString("no rules wizard in this program");
        Append("[wizard]\n" + outcome + "\n");
    }
    if (!m_PageActions.isEmpty()) {
        const QString outcome = s_TestPageActions.empty() ? QString("no page actions in this program\n")
                                                          : RunPageActions(m_pSheet, m_PageActions);
        Append("[page actions]\n" + outcome);
    }
    if (m_bApply) {
        m_pSheet->OnApply();
        const char* how = m_pSheet->LastApplyResult() == CZTSheet::eApplySent ? "sent" : "not sent";
        Append(QString("[apply]\n%1\n").arg(how));
    }
    if (m_bExit)
        // the block leaves on the link's thread; Exit then closes (nothing is left to apply)
        QTimer::singleShot(1000, m_pSheet, [this] { m_pSheet->OnOK(); });
}
