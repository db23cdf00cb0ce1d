#pragma once
// What the pages whose window is one list control share: making the list
// with the page as its owner, fitting it to the page, giving it the focus
// when the page is activated, and the menu of a right click on it.

#include "gui/framework/QelMLLDataInterface.h"
#include "gui/framework/QelMultiLineList.h"

// The page's list control (its id), owned by the page, in tree mode when
// asked, with the data attached.
template <class Page>
CQelMultiLineList* ZtMakePageList(Page* page, int id, CQelMLLDataInterface* data, bool treeMode = false) {
    auto* list = new CQelMultiLineList(page, id);
    list->SetOwner(page);
    if (treeMode)
        list->SetTreeMode(true);
    list->SetData(data);
    return list;
}

// An option grid's three columns: their titles, and the value column
// (column 1) twice as wide as it was.
inline void ZtOptionGridColumns(CQelMLLDataInterface& data, const CQelString& name, const CQelString& value,
                                const CQelString& third) {
    data.SetColumnTitle(0, name);
    data.SetColumnTitle(1, value);
    data.SetColumnTitle(2, third);
    data.SetColumnWidth(1, data.GetColumnWidth(1) * 2);
}

// The list over the whole page (a page's size handler).
inline void ZtFitListToPage(const QWidget* page, CQelMultiLineList* list) {
    if (list != nullptr)
        list->setGeometry(0, 0, page->width(), page->height());
}

// A page's activation: code 1 gives the list the focus; the answer is 1.
inline int ZtFocusListOnActivate(int code, CQelMultiLineList* list) {
    if (code == 1 && list != nullptr)
        list->setFocus();
    return 1;
}

// A right click on the list: menu(row, column) runs after the click's own
// handling, at the row and column under the pointer; other clicks do
// nothing. The answer for the list's notification (1 for a right click).
template <class Menu> int ZtQueueRightClick(QObject* owner, CQelMultiLineList* list, int code, Menu menu) {
    return ZtQueueListClick(owner, list, code, [menu](int click, int row, int column) {
        if (click == NM_RCLICK)
            menu(row, column);
    });
}
