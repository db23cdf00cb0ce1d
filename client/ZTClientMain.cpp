// ZTClient: the user's client of the gateway's secure logon portal.
#include <string>
#include <vector>

#include <QApplication>

#include "client/ClientTexts.h"
#include "client/ZTClientDlg.h"
#include "client/ZTClientTestDriver.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "gui/shell/RichEditMessageBox.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    LoadTrStrings("Data\\Language\\Default\\ZTClient.xml");
    InstallRichEditMessageBox(CQelString(ZTTr("Zeltrane client application", "ZTClient").c_str()));
    CZTClientTestDriver::InstallMessageBoxes();
    auto* library = new CQelSocketsLibrary(true);
    g_pQelSocketsLibrary = library;
    int code = 0;
    {
        std::vector<std::string> words(argv + 1, argv + argc);
        CZTClientDlg dialog(words);
        CZTClientTestDriver::FromEnvironment(&dialog);
        code = dialog.DoModal();
    }
    (void)code; // the dialog's result does not end the program otherwise
    g_pQelSocketsLibrary = nullptr;
    delete library;
    ResetMessageBoxHooks();
    UnLoadTrStrings();
    return 0;
}
