#pragma once
// The installer's wizard: the sheet CZeltraneInstallerSheet (its title band a
// blue gradient with the image "Data/InstallerTitle.png" at its right end,
// its icon "Data/Installer.png") with, in install
// mode, the language and licence page CZeltraneInstallerDlg and then the log
// page (the common log view) on which the install runs once; in uninstall
// mode the log page alone, which starts the uninstall at once. Questions
// are the rich-text message box's (through its hooks), or their default
// answers when the run is unattended.

#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

#include "gui/framework/PSOD_Page.h"
#include "gui/framework/PSOD_Sheet.h"
#include "gui/monitor/ProtocolListData.h"
#include "installer/InstallerLanguage.h"
#include "installer/InstallerSequence.h"
#include "installer/InstallerSetup.h"

class CProtocolPage;

// The log page's lines and the message box's questions.
class CZtWizardUi : public CZtInstallerUi {
public:
    CZtWizardUi(CProtocolListData& data, CProtocolPage* page, bool unattended)
        : m_Data(data), m_pPage(page), m_Unattended(unattended) {}
    void Log(const std::string& line) override;
    int32_t Ask(const std::string& text, const std::string& caption, int32_t buttons,
                int32_t defaultAnswer) override;

private:
    CProtocolListData& m_Data;
    CProtocolPage* m_pPage;
    bool m_Unattended;
};

class CZeltraneInstallerSheet;

class CZeltraneInstallerDlg : public PSOD_Page {
public:
    enum : int32_t { eTemplateId = 102 };
    CZeltraneInstallerDlg(CZeltraneInstallerSheet* sheet, std::string folder);

    void OnInitDialog() override;
    int OnApply() override;
    int OnWizardNext() override;
    int OnSetActive() override;
    int OnKillActive() override { return 1; }
    void OnHelp() override { OnPrint(); }

    void OnSelectionChanged(int index);
    void RefreshTexts();
    // Copies the chosen language's files into place; false when none is chosen.
    bool ApplyLanguage();
    void OnPrint();
    std::string Tr(const std::string& text) const { return m_Texts.Tr(text, "ZeltraneInstallerDlg"); }
    QComboBox* LanguageList() const { return m_pList; }
    QTextEdit* Licence() const { return m_pLicence; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Layout();

    CZeltraneInstallerSheet* m_pSheet;
    std::string m_Folder;
    std::vector<CZtInstallerLanguage> m_Languages;
    CZtInstallerTexts m_Texts;
    QPointer<QComboBox> m_pList;
    QPointer<QTextEdit> m_pLicence;
};

class CZeltraneInstallerSheet : public PSOD_Sheet {
public:
    CZeltraneInstallerSheet(const CZtInstallerCommandLine& line, std::string folder,
                            QWidget* parent = nullptr);
    ~CZeltraneInstallerSheet() override;

    bool OnInitDialog() override;
    void DrawTitle(QPainter& dc, int flags) override;
    void OnPageActivated(int code) override;
    void UpdateButtonTexts();
    // Runs the mode's sequence once, then offers Finish.
    void OnRun();

    bool IsInstallMode() const { return m_Line.m_Install; }
    bool RunPending() const { return m_bRunPending; }
    int32_t Result() const { return m_nResult; }
    CZeltraneInstallerDlg* LanguagePage() const { return m_pLanguage.get(); }
    CProtocolPage* LogPage() const { return m_pLog.get(); }
    CProtocolListData& LogData() { return m_LogData; }
    std::string Tr(const std::string& text) const;
    // The title band's image and the window's icon, loaded from "Data".
    const QPixmap& TitleImage() const { return m_TitleImage; }
    const QIcon& Icon() const { return m_Icon; }
    // Called after the run (tests take their pictures there).
    std::function<void()> m_AfterRun;
    bool m_bStartGui = false;
    // Every question takes its default answer (as "/unattended" does).
    bool m_bAnswerDefaults = false;

private:
    CZtInstallerCommandLine m_Line;
    std::string m_Folder;
    bool m_bRunPending = true;
    int32_t m_nResult = 0;
    CProtocolListData m_LogData;
    std::unique_ptr<CZeltraneInstallerDlg> m_pLanguage;
    std::unique_ptr<CProtocolPage> m_pLog;
    CZtInstallerTexts m_Texts;
    QPixmap m_TitleImage;
    QIcon m_Icon;
};
