#pragma once
// The rules wizard: a modal wizard sheet of fifteen pages (information, the
// twelve selection pages, the additional options, finishing) that adds the
// built-in protocol definitions when it opens and, on Finish, rewrites the
// main sheet's configuration document from its answers (ZWizardGenerateRules).

#include <cstdint>
#include <vector>

#include "gui/framework/PSOD_Sheet.h"
#include "gui/rulepages/ZWizardAnswers.h"
#include "gui/rulepages/ZWizardRuleGenerator.h"

class CQelXmlDocument;
class CZWizardPage1;
class CZWizardNicsSelectPage;
class CZWizardIPTVPage;

class CZWizardSheet : public PSOD_Sheet {
public:
    // The document is the main sheet's configuration.
    CZWizardSheet(CQelXmlDocument& doc, QWidget* parent = nullptr);
    ~CZWizardSheet() override;

    bool OnInitDialog() override;
    void DrawTitle(QPainter& dc, int flags) override;
    // The pages' answers as they stand.
    CZWizardAnswers CollectAnswers() const;
    // Finish: acts only while the finishing page is active; generates the
    // rules, saves the answers and ends the run with 0.
    bool GenerateRules();

    CZWizardPage1* InfoPage() const { return m_pInfo; }
    CZWizardPage1* FinishPage() const { return m_pFinish; }
    CZWizardNicsSelectPage* SelectPage(int32_t step) const;
    CZWizardIPTVPage* OptionsPage() const { return m_pOptions; }
    CQelXmlDocument& Document() const { return m_Doc; }
    // The environment of the generation; tests fix the clock and the texts.
    CZWizardEnvironment m_Env;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CQelXmlDocument& m_Doc;
    CZWizardPage1* m_pInfo;
    CZWizardPage1* m_pFinish;
    std::vector<CZWizardNicsSelectPage*> m_SelectPages;
    CZWizardIPTVPage* m_pOptions;
};

// Runs the wizard on the main sheet's configuration: 0 when Finish rewrote
// the document, 1 when it was cancelled. Afterwards it makes the adapter
// lists, IP address lists, network protocols and journals pages refill
// themselves (IZtSheetNews::OnDocumentListsChanged; after a cancel only the
// protocols page, since opening adds definitions); the caller refills the
// firewall rules page.
int RunRulesWizard(QWidget* parent);
