#include "gui/rulepages/ZWizardTestRun.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPushButton>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/FirewallRulesPage.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ZWizardAnswers.h"
#include "gui/rulepages/ZWizardPages.h"
#include "gui/rulepages/ZWizardSheet.h"
#include "gui/shell/ZTSheet.h"

namespace {

void Settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// What the last run came to, for the report.
QString s_RunOutcome;

// The wizard's run: Next while it is offered, then Finish; 0 when the
// wizard ended confirmed. Wizards have fifteen pages; the bound stops a page
// that never lets the run go on.
int PressThrough(QDialog* dialog) {
    auto* wizard = dynamic_cast<CZWizardSheet*>(dialog);
    if (wizard == nullptr) {
        s_RunOutcome = "another dialog opened: " + dialog->windowTitle();
        return 1;
    }
    wizard->show();
    Settle();
    for (int pages = 0; pages < 32; ++pages) {
        if (wizard->GetActivePage() == wizard->FinishPage()) {
            QPushButton* finish = wizard->GetButton(ePSOD_IdFinish);
            if (finish == nullptr || finish->isHidden() || !finish->isEnabled()) {
                s_RunOutcome = "the finishing page offers no Finish";
                return 1;
            }
            finish->click();
            Settle();
            s_RunOutcome = wizard->result() == 0 ? "finished" : "Finish did not end the wizard";
            return wizard->result();
        }
        QPushButton* next = wizard->GetButton(ePSOD_IdNext);
        if (next == nullptr || next->isHidden() || !next->isEnabled()) {
            s_RunOutcome = "a page offers no Next: " + wizard->GetActivePage()->windowTitle();
            return 1;
        }
        next->click();
        Settle();
    }
    s_RunOutcome = "the wizard never reached its finishing page";
    return 1;
}

} // namespace

QString CZWizardTestRun::RunFromAnswers(CZTSheet* sheet, const QString& answersFile) {
    CQelXmlDocument file;
    CQelString message;
    int32_t line = 0, column = 0;
    if (!file.LoadFile(CQelString(answersFile.toUtf8().constData()), &message, &line, &column))
        return QString("%1:%2:%3: %4")
            .arg(answersFile)
            .arg(line)
            .arg(column)
            .arg(QelStringToCString(message));
    CZWizardAnswers answers;
    answers.Load(file);
    if (sheet->m_Config.GetRootElement().IsNull())
        return "no configuration to run the wizard on";
    answers.Save(sheet->m_Config);

    auto* page = dynamic_cast<CFirewallRulesPage*>(sheet->FindPageByClass("CFirewallRulesPage"));
    if (page == nullptr)
        return "no firewall rules page";
    sheet->SetActivePage(page, -1);
    Settle();
    const ZtDialogHook previous = g_ZtDialogHook;
    g_ZtDialogHook = PressThrough;
    s_RunOutcome = "the Wizard command opened no wizard";
    page->DoCommand(CFirewallRulesPage::eCmdWizard, -1, -1);
    g_ZtDialogHook = previous;
    return s_RunOutcome;
}
