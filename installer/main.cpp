// installer: installs, upgrades and removes Zeltrane from the folder that
// holds it ("installer /install", "installer /uninstall"; "/text" keeps to
// the terminal, "/unattended" answers every question with its default).
#include "installer/InstallerApp.h"

int main(int argc, char** argv) {
    return ZtInstallerMain(argc, argv);
}
