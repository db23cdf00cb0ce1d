// The installer's wizard sheet, its language and licence page and its log page.
#include "installer/InstallerSheet.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <QResizeEvent>
#include <QTimer>

#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/monitor/ProtocolPage.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/RichText.h"
#include "installer/InstallerApp.h"

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

void CZtWizardUi::Log(const std::string& line) {
    m_Data.AddStringEx(CQelString((line + "\n").c_str()));
    if (m_pPage && m_pPage->List()) {
        m_pPage->FitColumns();
        // The time column whole in the font its rows are drawn in.
        QFont font = m_Data.GetFont() ? *m_Data.GetFont() : m_pPage->List()->RowFont();
        int timeWidth = QFontMetrics(font).horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")) + 16;
        {
            QEL_MLL_LOCK(hold, &m_Data);
            if (m_Data.GetColumnWidth(CProtocolListData::eColTime) < timeWidth)
                m_Data.SetColumnWidth(CProtocolListData::eColTime, timeWidth);
        }
        // The list learns of the new row now, not at its next timer tick.
        m_pPage->List()->Refresh(false);
        m_pPage->List()->EnsureVisible(m_Data.GetRowCount() - 1);
    }
    // The sequences run on this thread: the page shows each line as it comes.
    QCoreApplication::processEvents();
}

int32_t CZtWizardUi::Ask(const std::string& text, const std::string& caption, int32_t buttons,
                         int32_t defaultAnswer) {
    if (m_Unattended) {
        const char* name = defaultAnswer == eZtAnswerYes        ? "Yes"
                           : defaultAnswer == eZtAnswerNo       ? "No"
                           : defaultAnswer == eZtAnswerCancel   ? "Cancel"
                           : defaultAnswer == eZtAnswerContinue ? "Continue"
                                                                : "OK";
        std::string shown = text;
        for (char& c : shown)
            if (c == '\n')
                c = ' ';
        Log(shown + " -> " + name);
        return defaultAnswer;
    }
    // The button sets are the message box's types; a lone Continue is its
    // OK with that caption.
    static const char* const continueCaption[] = {"Continue", kCaptionListEnd};
    bool continueOnly = buttons == eZtButtonsContinue;
    int result = ShowRichEditMessageBox(CQelString(EscapeRichText(CQelString(text.c_str()))),
                                        CQelString(caption.c_str()), continueOnly ? 0u : uint32_t(buttons),
                                        continueOnly ? uint32_t(RMB_CAPTIONS) : 0u, nullptr,
                                        continueOnly ? continueCaption : nullptr);
    if (continueOnly)
        return eZtAnswerContinue;
    return result;
}

CZeltraneInstallerDlg::CZeltraneInstallerDlg(CZeltraneInstallerSheet* sheet, std::string folder)
    : PSOD_Page(eTemplateId), m_pSheet(sheet), m_Folder(std::move(folder)) {
    RegisterDialogTemplate(eTemplateId,
                           QStringLiteral("Select installation language and accept licence agreement"),
                           QSize(330, 220));
}

void CZeltraneInstallerDlg::OnInitDialog() {
    m_pList = new QComboBox(this);
    m_pList->setObjectName(QStringLiteral("language"));
    m_pLicence = new QTextEdit(this);
    m_pLicence->setObjectName(QStringLiteral("licence"));
    m_pLicence->setReadOnly(true);
    m_pLicence->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_pLicence->viewport()->installEventFilter(this);
    m_Languages = ZtInstallerLanguages(m_Folder);
    for (const auto& language : m_Languages)
        m_pList->addItem(Q(language.m_DisplayName));
    int active = ZtInstallerActiveLanguage(m_Folder, m_Languages);
    if (active >= 0) {
        m_Texts.Load(m_Folder + "/Data/Language/" + m_Languages[size_t(active)].m_Folder + "/" +
                     kZtInstallerLanguageFile);
        m_pList->setCurrentIndex(active);
    }
    QObject::connect(m_pList, &QComboBox::currentIndexChanged, this,
                     [this](int i) { OnSelectionChanged(i); });
    RefreshTexts();
    Layout();
}

void CZeltraneInstallerDlg::OnSelectionChanged(int index) {
    if (index < 0 || size_t(index) >= m_Languages.size())
        return;
    m_Texts.Load(m_Folder + "/Data/Language/" + m_Languages[size_t(index)].m_Folder + "/" +
                 kZtInstallerLanguageFile);
    RefreshTexts();
}

void CZeltraneInstallerDlg::RefreshTexts() {
    if (!m_pLicence)
        return;
    SetTitle(Q(Tr("Select installation language and accept licence agreement")), true);
    FormatRichText(CQelString(Tr("Licence agreement\nLicence agreement\n").c_str()), m_pLicence, true);
    m_pSheet->UpdateButtonTexts();
}

int CZeltraneInstallerDlg::OnApply() {
    SetModified(0);
    return 1;
}

int CZeltraneInstallerDlg::OnSetActive() {
    if (m_pList && !m_Texts.Tr("Language", "ZeltraneInstallerDlg").empty()) {
        int found = m_pList->findText(Q(Tr("Language")));
        if (found >= 0) {
            m_pList->setCurrentIndex(found);
            RefreshTexts();
        }
    }
    Layout();
    return 1;
}

bool CZeltraneInstallerDlg::ApplyLanguage() {
    if (!m_pList || m_pList->currentIndex() < 0 || size_t(m_pList->currentIndex()) >= m_Languages.size())
        return false;
    std::string error;
    if (!ZtInstallerApplyLanguage(m_Folder, m_Languages[size_t(m_pList->currentIndex())].m_Folder, &error))
        m_pSheet->LogData().AddStringEx(CQelString((error + "\n").c_str()));
    RefreshTexts();
    return true;
}

int CZeltraneInstallerDlg::OnWizardNext() {
    ApplyLanguage();
    return 0;
}

void CZeltraneInstallerDlg::OnPrint() {
    if (!m_pLicence || !g_MessageBoxPrintDialog)
        return;
    if (QPrinter* printer = g_MessageBoxPrintDialog(this)) {
        std::u16string name = Q(Tr("Zeltrane licence agreement")).toStdU16String();
        PrintRichEditControl(m_pLicence, printer, name.c_str());
    }
}

void CZeltraneInstallerDlg::resizeEvent(QResizeEvent* event) {
    PSOD_Page::resizeEvent(event);
    Layout();
}

// The language list at the top, the licence below it; the sheet's buttons
// (Accept, Decline, Print on this page) act for the page.
void CZeltraneInstallerDlg::Layout() {
    if (!m_pList)
        return;
    const int margin = 8, gap = 6;
    const int w = width() - 2 * margin;
    const int listHeight = m_pList->sizeHint().height();
    m_pList->setGeometry(margin, margin, std::min(w, 260), listHeight);
    const int top = margin + listHeight + gap;
    m_pLicence->setGeometry(margin, top, w, std::max(20, height() - margin - top));
}

CZeltraneInstallerSheet::CZeltraneInstallerSheet(const CZtInstallerCommandLine& line, std::string folder,
                                                 QWidget* parent)
    : PSOD_Sheet(parent), m_Line(line), m_Folder(std::move(folder)) {
    RegisterDialogTemplate(130, QStringLiteral("Zeltrane installer"), QSize(360, 240));
    if (m_Line.m_Install)
        m_pLanguage = std::make_unique<CZeltraneInstallerDlg>(this, m_Folder);
    m_pLog = std::make_unique<CProtocolPage>(&m_LogData);
    setMinimumSize(560, 400);
}

CZeltraneInstallerSheet::~CZeltraneInstallerSheet() {
    m_pLog.reset();
    m_pLanguage.reset();
}

std::string CZeltraneInstallerSheet::Tr(const std::string& text) const {
    return m_Texts.Tr(text, "ZeltraneInstallerSheet");
}

bool CZeltraneInstallerSheet::OnInitDialog() {
    m_szMinPage = QSize(760, 420);
    // A missing image leaves the band to its gradient and the window to the
    // system's icon.
    m_TitleImage = QPixmap(Q(m_Folder + "/Data/InstallerTitle.png"));
    if (QPixmap icon(Q(m_Folder + "/Data/Installer.png")); !icon.isNull())
        m_Icon = QIcon(icon);
    if (m_Line.m_Install)
        AddPage(m_pLanguage.get());
    else
        m_Texts.Load(m_Folder + "/Data/Language/Default/" + kZtInstallerLanguageFile);
    AddPage(m_pLog.get());
    SetWizardMode(true);
    if (!PSOD_Sheet::OnInitDialog())
        return false;
    g_pMessageBoxOwner = this;
    if (!m_Icon.isNull()) {
        setWindowIcon(m_Icon);
        if (m_pLanguage)
            m_pLanguage->setWindowIcon(m_Icon);
    }
    m_pLog->SetTitle(Q(Tr("Installation log")), true);
    SetActivePage(m_Line.m_Install ? static_cast<PSOD_Page*>(m_pLanguage.get()) : m_pLog.get(), -1);
    setWindowTitle(Q(Tr(m_Line.m_Install ? "Zeltrane installer" : "Zeltrane uninstaller")));
    SetWizardButtons(m_Line.m_Install ? 2 : 0);
    UpdateButtonTexts();
    if (QPushButton* next = GetButton(ePSOD_IdNext); next && next->isVisible())
        next->setFocus();
    if (!m_Line.m_Install)
        QTimer::singleShot(0, this, [this] { OnRun(); });
    return true;
}

void CZeltraneInstallerSheet::OnPageActivated(int /*code*/) {
    UpdateButtonTexts();
    // Reaching the log page runs the sequence, once.
    if (GetActivePage() == m_pLog.get() && m_bRunPending)
        QTimer::singleShot(0, this, [this] { OnRun(); });
}

void CZeltraneInstallerSheet::UpdateButtonTexts() {
    const bool licence = m_pLanguage && GetActivePage() == m_pLanguage.get();
    const struct {
        int32_t m_Id;
        const char* m_OnLicence;
        const char* m_Other;
    } captions[] = {{ePSOD_IdHelp, "Print", "Help"},       {ePSOD_IdFinish, "Accept", "Finish"},
                    {ePSOD_IdNext, "Accept", "Next"},      {ePSOD_IdBack, "Back", "Back"},
                    {ePSOD_IdCancel, "Decline", "Cancel"}, {ePSOD_IdApply, "Apply", "Apply"},
                    {ePSOD_IdOK, "Exit", "Exit"}};
    for (const auto& c : captions)
        if (QPushButton* b = GetButton(c.m_Id))
            b->setText(Q(Tr(licence ? c.m_OnLicence : c.m_Other)));
    if (QPushButton* help = GetButton(ePSOD_IdHelp))
        help->setEnabled(licence);
}

void CZeltraneInstallerSheet::OnRun() {
    if (!m_bRunPending)
        return;
    m_bRunPending = false;
    SetWizardButtons(8);
    CZtWizardUi ui(m_LogData, m_pLog.get(), m_Line.m_Unattended || m_bAnswerDefaults);
    CZtInstaller installer(ZtInstallerLayout(m_Folder), ui);
    installer.m_StartGui = m_bStartGui;
    m_nResult = ZtInstallerRunSetup(m_Line, installer, ui);
    SetWizardButtons(4);
    if (QPushButton* cancel = GetButton(ePSOD_IdCancel))
        cancel->hide();
    UpdateButtonTexts();
    if (m_AfterRun)
        m_AfterRun();
}

void CZeltraneInstallerSheet::DrawTitle(QPainter& dc, int flags) {
    if ((m_nFlags & ePSOD_TitleBand) == 0)
        return;
    const QRect band = GetTitleRect();
    DrawGradientRect(dc, band.adjusted(0, 0, -1, 0), QelRGB(88, 73, 235), QelRGB(65, 188, 233));
    // The image at the band's right end, as high as the band, its
    // proportions kept; the title text is painted over both.
    if (!m_TitleImage.isNull() && band.height() > 0) {
        const int w = m_TitleImage.width() * band.height() / m_TitleImage.height();
        dc.save();
        dc.setRenderHint(QPainter::SmoothPixmapTransform);
        dc.drawPixmap(QRect(band.right() + 1 - w, band.top(), w, band.height()), m_TitleImage);
        dc.restore();
    }
    PSOD_Sheet::DrawTitle(dc, flags | 1);
}
