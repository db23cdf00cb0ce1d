#include "gui/rulepages/ZWizardSheet.h"

int RunRulesWizard(QWidget* /*parent*/) {
    return 1;
}
