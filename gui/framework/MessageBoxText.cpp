#include "gui/framework/MessageBoxText.h"

#include <QMessageBox>

#include "gui/framework/QelGuiStrings.h"

QelMessageBoxHookQel g_MessageBoxHookQel = nullptr;
QelMessageBoxHookWide g_MessageBoxHookWide = nullptr;
QelMessageBoxHookAnsi g_MessageBoxHookAnsi = nullptr;

namespace {

int QtMessageBox(QWidget* owner, const QString& text, const QString& caption, uint32_t style) {
    QMessageBox box(owner);
    box.setText(text);
    box.setWindowTitle(caption);
    switch (style & 0xF0) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    struct Button {
        QMessageBox::StandardButton button;
        int id;
    };
    static const Button kButtons[] = {{QMessageBox::Ok, IDOK},         {QMessageBox::Cancel, IDCANCEL},
                                      {QMessageBox::Abort, IDABORT},   {QMessageBox::Retry, IDRETRY},
                                      {QMessageBox::Ignore, IDIGNORE}, {QMessageBox::Yes, IDYES},
                                      {QMessageBox::No, IDNO}};
    QMessageBox::StandardButtons buttons;
    switch (style & 0xF) {
    case MB_OKCANCEL:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case MB_ABORTRETRYIGNORE:
        buttons = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
        break;
    case MB_YESNOCANCEL:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    case MB_YESNO:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    case MB_RETRYCANCEL:
        buttons = QMessageBox::Retry | QMessageBox::Cancel;
        break;
    default:
        buttons = QMessageBox::Ok;
        break;
    }
    box.setStandardButtons(buttons);
    box.exec();
    const auto pressed = box.standardButton(box.clickedButton());
    for (const Button& b : kButtons)
        if (b.button == pressed)
            return b.id;
    return (style & 0xF) == MB_OK ? IDOK : IDCANCEL;
}

std::u16string ToU16(const CQelString& utf8) {
    const QString q = QelStringToCString(utf8);
    return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), static_cast<size_t>(q.size()));
}

std::string ToAnsi(const std::u16string& wide) {
    const CQelString bytes(reinterpret_cast<const char*>(wide.data()), static_cast<int32_t>(wide.size() * 2));
    const CQelString ansi = CQelString::UnicodeToCodePage(bytes, true, 1251);
    return std::string(ansi.View());
}

} // namespace

QelSystemMessageBox g_SystemMessageBox = QtMessageBox;

CMessageBoxText::CMessageBoxText(const QString& wide)
    : m_nKind(eKindWide), m_strWide(wide), m_Text(CStringToQelString(wide)) {}

CMessageBoxText::CMessageBoxText(const char* text)
    : m_nKind(eKindPlain), m_Text(text != nullptr ? text : "") {}

CMessageBoxText::CMessageBoxText(const CQelString& text)
    : m_nKind(eKindQel), m_SourceText(text), m_Text(text) {}

int ShowMessageBox(QWidget* owner, const CMessageBoxText& text, const CMessageBoxText& caption,
                   uint32_t style) {
    if (g_MessageBoxHookQel != nullptr)
        return g_MessageBoxHookQel(owner, text.m_Text, caption.m_Text, style);
    if (g_MessageBoxHookWide != nullptr)
        return g_MessageBoxHookWide(owner, ToU16(text.m_Text), ToU16(caption.m_Text), style);
    if (g_MessageBoxHookAnsi != nullptr)
        return g_MessageBoxHookAnsi(owner, ToAnsi(ToU16(text.m_Text)), ToAnsi(ToU16(caption.m_Text)), style);
    return g_SystemMessageBox(owner, QelStringToCString(text.m_Text), QelStringToCString(caption.m_Text),
                              style);
}
