#include "gui/rulepages/ListPagesSheet.h"

#include "gui/framework/QelGuiStrings.h"
#include "gui/shell/ZTSheet.h"

CQelXmlDocument* ZtMainConfig() {
    return MainSheet != nullptr ? &MainSheet->m_Config : nullptr;
}

void ZtShowHelp(const char* topic) {
    ShowHelpTopic(CQelString(topic));
}

bool ZtSetClipboardText(const QString& text) {
    if (MainSheet != nullptr)
        return MainSheet->m_Clipboard.SetText(text);
    CQelNTClipboard clipboard;
    return clipboard.SetText(text);
}

QPixmap ZtArrowPicture(bool up) {
    if (MainSheet == nullptr)
        return QPixmap();
    return up ? MainSheet->m_bmpUp : MainSheet->m_bmpDown;
}

PSOD_Page* ZtFindSheetPage(const char* className) {
    return MainSheet != nullptr ? MainSheet->FindPageByClass(className) : nullptr;
}
