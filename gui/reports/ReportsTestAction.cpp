// The journals page's and the report wizard's scripted test actions.

#include "gui/reports/ReportsTestAction.h"

#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>

#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/reports/JournalsListPage.h"
#include "gui/reports/SelectDateAndTimePage.h"
#include "gui/reports/SelectUsersPage.h"
#include "gui/reports/SelectYMDHPage.h"
#include "gui/reports/Top30HttpTrafficDlg.h"
#include "gui/reports/Top30TrafficDlg.h"
#include "gui/reports/TrafficReportSheet.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/shell/ZTSheet.h"
#include "platform/Clock.h"

namespace {

// Runs the event loop until the condition holds, 20 s at most.
bool WaitUntil(const std::function<bool()>& condition) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

QString Row(CSelectYMDHListData& d, int row) {
    QStringList cells;
    for (int c = 0; c < d.GetColumnCount(); ++c)
        cells << QString::fromStdString(d.GetCellText(row, c, nullptr));
    return cells.join(QStringLiteral(" | "));
}

QString Rows(CTopReportListData& d) {
    QStringList lines;
    for (int r = 0; r < d.GetRowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 5; ++c)
            cells << QString::fromStdString(d.CellText(r, c));
        lines << cells.join(QStringLiteral(" | "));
    }
    return lines.join(QStringLiteral("\n  "));
}

QString* g_pLines = nullptr;
QString g_Folder;

// A top report's modal run: waits for its rows (the heading rows come with
// the reply), writes its workbook, reports its rows.
template <class D> int TopReport(QDialog* d, const char* name) {
    auto* dialog = dynamic_cast<D*>(d);
    if (dialog == nullptr)
        return 1;
    const bool rows = WaitUntil([dialog] { return dialog->Data().GetRowCount() > 2; });
    const QByteArray shot = qgetenv("ZTGUI_REPORTS_SHOT");
    if (!shot.isEmpty() && std::string(name) == "top30") {
        // the dialog as the administrator sees it, for the test's artefact
        dialog->show();
        dialog->resize(1100, 420);
        QCoreApplication::processEvents();
        dialog->List()->Tick();
        QCoreApplication::processEvents();
        dialog->grab().save(QString::fromLocal8Bit(shot));
    }
    std::string error;
    const std::string path = (g_Folder + "/" + name + ".xlsx").toStdString();
    const bool written = dialog->WriteWorkbook(path, &error);
    *g_pLines +=
        QStringLiteral("\n%1 %2 rows, workbook %3\n  %4")
            .arg(QString::fromLatin1(name), rows ? QStringLiteral("with") : QStringLiteral("without"),
                 written ? QStringLiteral("written") : QString::fromStdString(error), Rows(dialog->Data()));
    return 0;
}

QString RunReport(const QString& journal, const QString& folder) {
    QString lines = QStringLiteral("report %1").arg(journal);
    CTrafficReportSheet sheet(CStringToQelString(journal), ZtMainConfig());
    sheet.OnInitDialog();
    sheet.resize(900, 600);
    sheet.show();
    sheet.PeriodPage()->SelectQuick(CSelectDateAndTimePage::eToday, PlatformTimeNow());
    sheet.OnWizardNext();
    CSelectUsersPage* users = sheet.UsersPage();
    if (sheet.GetActivePage() != users || !WaitUntil([users] { return users->AllUsers().GetRowCount() > 0; }))
        return lines + QStringLiteral("\nno users");
    for (int r = 0; r < users->AllUsers().GetRowCount(); ++r) {
        const CSelectUsersRow u = users->AllUsers().Row(r);
        lines += QStringLiteral("\nuser %1 in %2 out %3")
                     .arg(QelStringToCString(u.m_Name))
                     .arg(u.m_nIn)
                     .arg(u.m_nOut);
    }
    users->OnAddAll();
    sheet.OnWizardNext();
    for (const char mode : {'y', 'm', 'd', 'h'}) {
        CSelectYMDHPage* page = sheet.TablePage(mode);
        if (sheet.GetActivePage() != page || !WaitUntil([page] { return page->Data().GetRowCount() > 0; }))
            return lines + QStringLiteral("\nno rows in step %1").arg(QChar::fromLatin1(mode));
        for (int r = 0; r < page->Data().GetRowCount(); ++r)
            lines += QStringLiteral("\n%1 %2").arg(QChar::fromLatin1(mode), Row(page->Data(), r));
        page->Data().SetCurSel(0, false);
        if (mode != 'h') {
            sheet.OnWizardNext();
            continue;
        }
        const bool csv = page->ExportText(1, folder + QStringLiteral("/hours"));
        const bool xlsx = page->ExportExcel(folder + QStringLiteral("/hours.xlsx"));
        lines += QStringLiteral("\nexports %1 %2").arg(csv ? "csv" : "no-csv", xlsx ? "xlsx" : "no-xlsx");
        g_pLines = &lines;
        g_Folder = folder;
        g_ZtDialogHook = [](QDialog* d) {
            if (dynamic_cast<CTop30TrafficDlg*>(d) != nullptr)
                return TopReport<CTop30TrafficDlg>(d, "top30");
            return TopReport<CTop30HttpTrafficDlg>(d, "top50");
        };
        page->OpenTop30Report();
        page->OpenTop50HttpReport();
        g_ZtDialogHook = nullptr;
        g_pLines = nullptr;
    }
    sheet.done(1);
    return lines;
}

} // namespace

bool CZtReportsTestAction::Run(CZTSheet* sheet, const QStringList& words, QString* report) {
    const QString verb = words.value(0);
    if (verb != QStringLiteral("journals") && verb != QStringLiteral("report"))
        return false;
    if (verb == QStringLiteral("report")) {
        *report = words.size() >= 3 ? RunReport(words.value(1), words.value(2))
                                    : QStringLiteral("report: no journal");
        return true;
    }
    PSOD_Page* found = sheet->FindPageByClass("CJournalsListPage");
    auto* page = dynamic_cast<CJournalsListPage*>(found);
    if (page == nullptr) {
        *report = QStringLiteral("journals: no page");
        return true;
    }
    sheet->SetActivePage(page, -1);
    QCoreApplication::processEvents();
    QStringList rows;
    for (int r = 0; r < page->Data().GetRowCount(); ++r)
        rows << page->Data().CellText(r, 0) + QStringLiteral(" (") + page->Data().CellText(r, 1) +
                    QStringLiteral(")");
    *report = QStringLiteral("journals: ") + rows.join(QStringLiteral(", "));
    return true;
}
