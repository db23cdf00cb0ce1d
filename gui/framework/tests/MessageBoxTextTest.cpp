#include "gui/framework/EditLineDlg.h"
#include "gui/framework/MessageBoxText.h"

#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

struct Seen {
    std::string via, text, caption;
    uint32_t style = 0;
} g_seen;

int HookQel(QWidget*, const CQelString& t, const CQelString& c, uint32_t s) {
    g_seen = {"qel", std::string(t.View()), std::string(c.View()), s};
    return IDYES;
}
int HookWide(QWidget*, const std::u16string& t, const std::u16string& c, uint32_t s) {
    g_seen = {"wide", QString::fromStdU16String(t).toStdString(), QString::fromStdU16String(c).toStdString(),
              s};
    return IDNO;
}
int HookAnsi(QWidget*, const std::string& t, const std::string& c, uint32_t s) {
    g_seen = {"ansi", t, c, s};
    return IDRETRY;
}
int System(QWidget*, const QString& t, const QString& c, uint32_t s) {
    g_seen = {"system", t.toStdString(), c.toStdString(), s};
    return IDOK;
}

} // namespace

TEST(MessageBoxText, RecordKinds) {
    const CMessageBoxText none;
    EXPECT_EQ(none.m_nKind, 0);
    EXPECT_EQ(none.m_Text.Length(), 0);
    const CMessageBoxText wide(QString::fromUtf8("Ж"));
    EXPECT_EQ(wide.m_nKind, -1000);
    EXPECT_TRUE(wide.m_Text == CQelString("\xD0\x96"));
    EXPECT_EQ(CMessageBoxText(QString()).m_Text.Length(), 0);
    const CMessageBoxText plain("abc");
    EXPECT_EQ(plain.m_nKind, 0);
    EXPECT_TRUE(plain.m_Text == CQelString("abc"));
    const CMessageBoxText qel(CQelString("q"));
    EXPECT_EQ(qel.m_nKind, 1000);
    EXPECT_TRUE(qel.m_SourceText == CQelString("q"));
    const CMessageBoxText copy(qel);
    EXPECT_TRUE(copy.m_Text == CQelString("q"));
}

TEST(MessageBoxText, HandlersInOrder) {
    g_SystemMessageBox = System;
    const CMessageBoxText text(QString::fromUtf8("Файл")), caption("Error");
    EXPECT_EQ(ShowMessageBox(nullptr, text, caption, MB_ICONERROR), IDOK);
    EXPECT_EQ(g_seen.via, "system");
    EXPECT_EQ(g_seen.text, "Файл");
    g_MessageBoxHookAnsi = HookAnsi;
    EXPECT_EQ(ShowMessageBox(nullptr, text, caption, MB_YESNO), IDRETRY);
    EXPECT_EQ(g_seen.via, "ansi");
    EXPECT_EQ(g_seen.text, "\xD4\xE0\xE9\xEB"); // windows-1251
    g_MessageBoxHookWide = HookWide;
    EXPECT_EQ(ShowMessageBox(nullptr, text, caption, MB_YESNO), IDNO);
    EXPECT_EQ(g_seen.via, "wide");
    g_MessageBoxHookQel = HookQel;
    EXPECT_EQ(ShowMessageBox(nullptr, text, caption, MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_EQ(g_seen.via, "qel");
    EXPECT_EQ(g_seen.caption, "Error");
    EXPECT_EQ(g_seen.style, uint32_t(MB_YESNO | MB_ICONQUESTION));
    g_MessageBoxHookQel = nullptr;
    g_MessageBoxHookWide = nullptr;
    g_MessageBoxHookAnsi = nullptr;
}

TEST(EditLineDlg, ConfirmAndCancel) {
    CEditLineDlg dlg;
    dlg.m_PromptText = "\n\nEnter the name of the new List";
    dlg.m_ValueText = "Old";
    dlg.m_CaptionText = "New list";
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("New list"));
    EXPECT_EQ(dlg.ValueEdit()->text(), QStringLiteral("Old"));
    dlg.ValueEdit()->setText(QStringLiteral("Typed"));
    dlg.OnCancel();
    EXPECT_EQ(dlg.result(), 1);
    EXPECT_TRUE(dlg.m_ValueText == CQelString("Old"));
    dlg.OnInitDialog();
    dlg.ValueEdit()->setText(QString());
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(dlg.m_ValueText.Length(), 0);
    dlg.OnInitDialog();
    dlg.ValueEdit()->setText(QString::fromUtf8("Сеть"));
    dlg.OnOK();
    EXPECT_TRUE(dlg.m_ValueText == CQelString("Сеть"));
    dlg.reject(); // Escape and the window's close button
    EXPECT_EQ(dlg.result(), 1);
}
