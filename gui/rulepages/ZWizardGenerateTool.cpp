// zt_wizard_generate IN OUT [SECONDS]: loads the configuration IN, runs the
// rules wizard's generation with the answers saved in its Wizard element and
// writes the result to OUT (mode 0600). SECONDS fixes the header rule's time.

#include <cstdio>
#include <cstdlib>

#include "gui/rulepages/ZWizardRuleGenerator.h"
#include "service/config/TrString.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: zt_wizard_generate IN OUT [SECONDS]\n");
        return 2;
    }
    CQelXmlDocument doc;
    CQelString message;
    int32_t line = 0, column = 0;
    if (!doc.LoadFile(CQelString(argv[1]), &message, &line, &column)) {
        std::fprintf(stderr, "%s:%d:%d: %s\n", argv[1], line, column, message.CStr() ? message.CStr() : "");
        return 1;
    }
    if (doc.GetRootElement().IsNull()) {
        std::fprintf(stderr, "%s: no root element\n", argv[1]);
        return 1;
    }
    CZWizardAnswers answers;
    answers.Load(doc);
    LoadTrStrings(); // the program folder's language file, when there is one
    CZWizardEnvironment env = ZWizardCurrentEnvironment();
    if (argc == 4)
        env.now = std::strtoll(argv[3], nullptr, 10);
    ZWizardGenerateRules(answers, doc, env);
    UnLoadTrStrings();
    if (!doc.SaveFile(CQelString(argv[2]), true)) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
