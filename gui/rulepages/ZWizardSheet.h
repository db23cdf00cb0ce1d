#pragma once
// The rules wizard: a modal wizard sheet of fifteen pages (information, the
// twelve selection pages, the additional options, finishing) that adds the
// built-in protocol definitions when it opens and, on Finish, rewrites the
// main sheet's configuration document from its answers (ZWizardGenerateRules).

#include <cstdint>
#include <memory>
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
    // The OK command (Enter, or the finishing page's Finish): generates on
    // the finishing page and ends the run with 0; ignored on any other page.
    void accept() override;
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

private:
    CQelXmlDocument& m_Doc;
    // Built in the order information, finishing, selection (2 to 13),
    // options; destroyed in the reverse order.
    std::unique_ptr<CZWizardPage1> m_pInfoPage;
    std::unique_ptr<CZWizardPage1> m_pFinishPage;
    std::vector<std::unique_ptr<CZWizardNicsSelectPage>> m_SelectPages;
    std::unique_ptr<CZWizardIPTVPage> m_pOptionsPage;
    CZWizardPage1* m_pInfo;
    CZWizardPage1* m_pFinish;
    CZWizardIPTVPage* m_pOptions;
};

// Runs the wizard on the main sheet's configuration: 0 when Finish rewrote
// the document, 1 when it was cancelled. Afterwards it makes the adapter
// lists, IP address lists, network protocols and journals pages refill
// themselves (IZtSheetNews::OnDocumentListsChanged; after a cancel only the
// protocols page, since opening adds definitions); the caller refills the
// firewall rules page.
int RunRulesWizard(QWidget* parent);
