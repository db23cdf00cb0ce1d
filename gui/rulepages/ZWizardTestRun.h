#pragma once
// CZWizardTestRun: the rules wizard as ZTGui's test driver runs it. The saved
// answers of a file become the document's, and the firewall rules page's
// Wizard command opens the real wizard sheet, whose Next button is pressed on
// every page up to Finish, as an administrator who accepts the saved answers
// does.

#include <QString>

#include "gui/shell/ZTGuiTestDriver.h"

class CZWizardTestRun : public IZtTestWizard {
public:
    QString RunFromAnswers(CZTSheet* sheet, const QString& answersFile) override;
};
