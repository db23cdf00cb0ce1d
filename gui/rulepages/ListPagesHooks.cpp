#include "gui/rulepages/ListPagesHooks.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QColorDialog>
#include <QCursor>
#include <QMenu>

ZtPopupMenuHook g_ZtPopupMenuHook = nullptr;
ZtDialogHook g_ZtDialogHook = nullptr;
ZtColorChooserHook g_ZtColorChooserHook = nullptr;
ZtHostResolverHook g_ZtHostResolverHook = nullptr;

namespace {

void AddMenuItems(QMenu& menu, const std::vector<CZtMenuItem>& items) {
    for (const CZtMenuItem& item : items) {
        if (item.IsSubmenu()) {
            QMenu* sub = menu.addMenu(item.caption);
            AddMenuItems(*sub, item.submenu);
            sub->setEnabled(!item.submenu.empty());
            continue;
        }
        if (item.command == 0) {
            menu.addSeparator();
            continue;
        }
        QString caption = item.caption;
        if (item.ownerDrawn) {
            // a doubled "&" is the menu's own way to show one as written
            caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
            if (!item.second.isEmpty())
                caption += QLatin1Char('\t') + item.second; // the menu's right column
        }
        QAction* action = menu.addAction(caption);
        action->setData(item.command);
    }
}

} // namespace

CZtMenuItem ZtSubmenu(const QString& caption, std::vector<CZtMenuItem> items) {
    CZtMenuItem item;
    item.command = -1;
    item.caption = caption;
    item.submenu = std::move(items);
    return item;
}

const CZtMenuItem* ZtFindMenuItem(const std::vector<CZtMenuItem>& items, int32_t command) {
    for (const CZtMenuItem& item : items) {
        if (!item.IsSubmenu() && item.command == command && command != 0)
            return &item;
        if (const CZtMenuItem* found = ZtFindMenuItem(item.submenu, command))
            return found;
    }
    return nullptr;
}

int32_t ZtTrackPopupMenu(QWidget* owner, const std::vector<CZtMenuItem>& items) {
    if (g_ZtPopupMenuHook != nullptr)
        return g_ZtPopupMenuHook(owner, items);
    QMenu menu(owner);
    AddMenuItems(menu, items);
    QAction* chosen = menu.exec(QCursor::pos());
    return chosen != nullptr ? chosen->data().toInt() : 0;
}

bool ZtSystemResolveHost(const CQelString& host, std::vector<uint32_t>& addresses) {
    addresses.clear();
    if (host.CStr() == nullptr || host.Length() == 0)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.CStr(), nullptr, &hints, &result) != 0)
        return false;
    for (addrinfo* a = result; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr)
            continue;
        const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        bool seen = false;
        for (uint32_t known : addresses)
            seen = seen || known == ip;
        if (!seen)
            addresses.push_back(ip);
    }
    freeaddrinfo(result);
    return !addresses.empty();
}

bool ZtChooseColor(QWidget* owner, QColor initial, QColor& chosen) {
    if (g_ZtColorChooserHook != nullptr)
        return g_ZtColorChooserHook(owner, initial, chosen);
    const QColor color = QColorDialog::getColor(initial, owner);
    if (!color.isValid())
        return false;
    chosen = color;
    return true;
}
