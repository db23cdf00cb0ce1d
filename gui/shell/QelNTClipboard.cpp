#include "gui/shell/QelNTClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

bool CQelNTClipboard::SetText(const QString& text) {
    QClipboard* clipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
                                ? QGuiApplication::clipboard()
                                : nullptr;
    if (clipboard == nullptr)
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    return clipboard->text(QClipboard::Clipboard) == text;
}
