#include "gui/rulepages/ZWizardSheet.h"

#include <QPushButton>

#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/rulepages/ZWizardDefinitions.h"
#include "gui/rulepages/ZWizardPages.h"
#include "gui/shell/ZTSheetPages.h"

namespace {

const int32_t kWizardTemplate = 9001;

} // namespace

CZWizardSheet::CZWizardSheet(CQelXmlDocument& doc, QWidget* parent)
    : PSOD_Sheet(parent), m_Env(ZWizardCurrentEnvironment()), m_Doc(doc) {
    RegisterDialogTemplate(kWizardTemplate, QStringLiteral("Firewall rules wizard sheet"), QSize(348, 215));
    m_pInfoPage = std::make_unique<CZWizardPage1>(1);
    m_pFinishPage = std::make_unique<CZWizardPage1>(15);
    for (int32_t step = CZWizardAnswers::eFirstSelectStep; step <= CZWizardAnswers::eLastSelectStep; ++step)
        m_SelectPages.push_back(std::make_unique<CZWizardNicsSelectPage>(
            step, g_zWizardSelectKeys[step - CZWizardAnswers::eFirstSelectStep]));
    m_pOptionsPage = std::make_unique<CZWizardIPTVPage>(CZWizardAnswers::eOptionsStep, g_zWizardOptionsKey);
    m_pInfo = m_pInfoPage.get();
    m_pFinish = m_pFinishPage.get();
    m_pOptions = m_pOptionsPage.get();
    setMinimumSize(300, 200);
}

CZWizardSheet::~CZWizardSheet() {
    m_pOptionsPage.reset();
    while (!m_SelectPages.empty())
        m_SelectPages.pop_back();
    m_pFinishPage.reset();
    m_pInfoPage.reset();
}

CZWizardNicsSelectPage* CZWizardSheet::SelectPage(int32_t step) const {
    const int32_t i = step - CZWizardAnswers::eFirstSelectStep;
    return i >= 0 && i < static_cast<int32_t>(m_SelectPages.size()) ? m_SelectPages[i].get() : nullptr;
}

bool CZWizardSheet::OnInitDialog() {
    // Opening adds every built-in definition that is absent, whether or not
    // the wizard is finished later; a document without NetworkProtocols is
    // left alone.
    ZWizardAddBuiltInProtocols(m_Doc);
    m_szMinPage = QSize(500, 300);
    AddPage(m_pInfo);
    for (auto& page : m_SelectPages)
        AddPage(page.get());
    AddPage(m_pOptions);
    AddPage(m_pFinish);
    SetWizardMode(true);
    if (!PSOD_Sheet::OnInitDialog())
        return false;
    SetActivePage(m_pInfo, -1);
    setWindowTitle(QelStringToCString(m_Env.tr("Firewall rules wizard sheet")));
    const struct {
        int32_t id;
        const char* text;
    } captions[] = {{ePSOD_IdHelp, "Help"}, {ePSOD_IdFinish, "Finish"}, {ePSOD_IdNext, "Next"},
                    {ePSOD_IdBack, "Back"}, {ePSOD_IdCancel, "Cancel"}, {ePSOD_IdApply, "Apply"},
                    {ePSOD_IdOK, "OK"}};
    for (const auto& c : captions)
        if (QPushButton* button = GetButton(c.id))
            button->setText(QelStringToCString(m_Env.tr(c.text)));
    resize(width() + 2, height());
    return true;
}

void CZWizardSheet::DrawTitle(QPainter& dc, int flags) {
    if ((m_nFlags & ePSOD_TitleBand) == 0)
        return;
    DrawGradientRect(dc, GetTitleRect().adjusted(0, 0, -1, 0), QelRGB(88, 73, 235), QelRGB(65, 188, 233));
    PSOD_Sheet::DrawTitle(dc, flags | 1);
}

CZWizardAnswers CZWizardSheet::CollectAnswers() const {
    CZWizardAnswers answers;
    for (const auto& page : m_SelectPages)
        *answers.Step(page->Step()) = page->Answer();
    answers.m_iptv = m_pOptions->m_bIptv;
    answers.m_captivePortal = m_pOptions->m_bCaptivePortal;
    answers.m_skyDns = m_pOptions->m_bSkyDns;
    return answers;
}

bool CZWizardSheet::GenerateRules() {
    if (GetActivePage() != m_pFinish)
        return false;
    // The generation rewrites lists, protocols, journals and rules, then
    // saves every page's answer into the Wizard element.
    ZWizardGenerateRules(CollectAnswers(), m_Doc, m_Env);
    return true;
}

void CZWizardSheet::accept() {
    if (GenerateRules())
        done(0);
}

int RunRulesWizard(QWidget* parent) {
    CQelXmlDocument* doc = ZtMainConfig();
    if (doc == nullptr)
        return 1;
    int result = 1;
    {
        CZWizardSheet sheet(*doc, parent);
        result = ZtRunDialog(sheet);
    }
    const char* const generated[] = {"CAdaptersListsPage", "CIpAddressListPage", "CNetProtocolsPage",
                                     "CJournalsListPage"};
    for (const char* className : generated) {
        if (result != 0 && std::string(className) != "CNetProtocolsPage")
            continue;
        if (auto* news = dynamic_cast<IZtSheetNews*>(ZtFindSheetPage(className)))
            news->OnDocumentListsChanged();
    }
    return result;
}
