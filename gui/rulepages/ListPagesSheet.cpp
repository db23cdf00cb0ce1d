#include "gui/rulepages/ListPagesSheet.h"

#include "gui/shell/QelNTClipboard.h"

CQelXmlDocument* ZtMainConfig() {
    return nullptr;
}

void ZtShowHelp(const char* /*topic*/) {}

bool ZtSetClipboardText(const QString& text) {
    CQelNTClipboard clipboard;
    return clipboard.SetText(text);
}

QPixmap ZtArrowPicture(bool /*up*/) {
    return QPixmap();
}

PSOD_Page* ZtFindSheetPage(const char* /*className*/) {
    return nullptr;
}
