#pragma once
// What the list pages and the wizard take from the main sheet: its
// configuration document, its help, its clipboard, its arrow pictures and
// its other pages. One place, so the pages name the main sheet nowhere else.

#include <QPixmap>
#include <QString>

#include "foundation/core/QelXmlDocument.h"

class PSOD_Page;

// The main sheet's configuration document; null when no main sheet runs.
CQelXmlDocument* ZtMainConfig();
// Opens a help topic ("#...") of the service's web pages.
void ZtShowHelp(const char* topic);
// Puts the text on the clipboard; false when it cannot.
bool ZtSetClipboardText(const QString& text);
// The main sheet's up and down arrows (null pictures when none).
QPixmap ZtArrowPicture(bool up);
// The main sheet's page of that class, null when none.
PSOD_Page* ZtFindSheetPage(const char* className);
