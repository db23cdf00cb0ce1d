#pragma once
// The modal steps of the list pages and their dialogs: the pop-up menus and
// the dialogs' modal runs, the colour chooser and the host-name lookup. Each
// goes through a hook that tests replace, so no test waits in a modal loop
// and no test asks a real resolver.

#include <cstdint>
#include <vector>

#include <QColor>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QString>

#include "foundation/core/QelString.h"

class QWidget;

// One item of a pop-up menu: a command (0 for a separator) and its caption.
// An item with sub-items opens them as a sub-menu (its command is unused; an
// empty sub-menu is shown disabled). An owner-drawn item shows its caption
// without mnemonic processing ("&" shows as itself), and a second column
// when second is not empty. The hook gets the whole tree and answers the
// command of any item in it.
struct CZtMenuItem {
    CZtMenuItem() = default;
    CZtMenuItem(int32_t command_, QString caption_) : command(command_), caption(std::move(caption_)) {}
    int32_t command = 0;
    QString caption;
    std::vector<CZtMenuItem> submenu;
    bool ownerDrawn = false;
    QString second;
    bool IsSubmenu() const { return !submenu.empty() || command < 0; }
};
// A sub-menu item (command -1 marks it a sub-menu also when it is empty).
CZtMenuItem ZtSubmenu(const QString& caption, std::vector<CZtMenuItem> items);
// The item of that command anywhere in the tree, null when none.
const CZtMenuItem* ZtFindMenuItem(const std::vector<CZtMenuItem>& items, int32_t command);

// Shows the menu at the cursor and answers the command chosen, 0 for none.
using ZtPopupMenuHook = int32_t (*)(QWidget* owner, const std::vector<CZtMenuItem>& items);
extern ZtPopupMenuHook g_ZtPopupMenuHook;
int32_t ZtTrackPopupMenu(QWidget* owner, const std::vector<CZtMenuItem>& items);

// Runs a dialog that has been initialised (OnInitDialog ran) and answers 0
// when it ended confirmed, 1 otherwise. Null: the dialog's own modal loop.
using ZtDialogHook = int (*)(QDialog* dialog);
extern ZtDialogHook g_ZtDialogHook;

// A dialog's own modal run: its initialisation, then its loop; 0 when it
// ended confirmed, 1 otherwise.
template <class D> int ZtExecDialog(D& dialog) {
    dialog.OnInitDialog();
    dialog.setResult(1);
    dialog.exec();
    return dialog.result() == 0 ? 0 : 1;
}

// The OK (default) and Cancel buttons of a dialog in a row to put under its
// content, wired to its OnOK and OnCancel.
template <class D> QHBoxLayout* ZtOkCancelRow(D* dialog, QPushButton*& ok, QPushButton*& cancel) {
    ok = new QPushButton(QStringLiteral("OK"), dialog);
    cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->OnOK(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->OnCancel(); });
    return row;
}

// Runs any of the pages' dialogs: its initialisation, then the hook or its
// modal loop; 0 confirmed, 1 cancelled.
template <class D> int ZtRunDialog(D& dialog) {
    if (g_ZtDialogHook == nullptr)
        return dialog.DoModal();
    dialog.OnInitDialog();
    dialog.setResult(1);
    return g_ZtDialogHook(&dialog) == 0 ? 0 : 1;
}

// The colour chooser: true with the colour chosen, false when cancelled.
using ZtColorChooserHook = bool (*)(QWidget* owner, QColor initial, QColor& chosen);
extern ZtColorChooserHook g_ZtColorChooserHook;

// The host-name lookup: the IPv4 addresses of the name in the resolver's
// order (host order), false when the name does not resolve. It runs on a
// worker thread, never on the user-interface thread.
using ZtHostResolverHook = bool (*)(const CQelString& host, std::vector<uint32_t>& addresses);
extern ZtHostResolverHook g_ZtHostResolverHook;
bool ZtSystemResolveHost(const CQelString& host, std::vector<uint32_t>& addresses);
bool ZtChooseColor(QWidget* owner, QColor initial, QColor& chosen);
