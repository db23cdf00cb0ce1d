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

int32_t ZtTrackPopupMenu(QWidget* owner, const std::vector<CZtMenuItem>& items) {
    if (g_ZtPopupMenuHook != nullptr)
        return g_ZtPopupMenuHook(owner, items);
    QMenu menu(owner);
    for (const CZtMenuItem& item : items) {
        if (item.command == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(item.caption);
        action->setData(item.command);
    }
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
