#pragma once
// What the cache and filters data pages share about their grid's rows: the
// selection, in the list or (while the page has no window) in its data, and
// the right click's menu of a row.

#include <vector>

#include "gui/framework/QelMLLDataInterface.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/rulepages/ListPagesHooks.h"

inline void ZtSelectGridRow(CQelMultiLineList* list, CQelMLLDataInterface& data, int row, bool scroll) {
    if (list != nullptr)
        list->SetCurSel(row, scroll);
    else
        data.SetCurSel(row, scroll);
}

// The row selected without scrolling, the page's items for it shown, and
// the chosen command done; nothing outside the rows or without items.
template <class Page> void ZtGridRowMenu(Page* page, int row) {
    if (row < 0 || row >= page->Data().GetRowCount())
        return;
    ZtSelectGridRow(page->List(), page->Data(), row, false);
    const std::vector<CZtMenuItem> items = page->MenuItems(row);
    if (!items.empty())
        page->DoCommand(ZtTrackPopupMenu(page, items), row);
}
