#pragma once
// The installer program: its rights (a relaunch through pkexec with the
// marker and its arguments when not started by root), the choice between the
// wizard and the terminal, and RunSetup, which runs the mode's sequence.

#include <cstdio>
#include <string>
#include <vector>

#include "installer/InstallerSequence.h"
#include "installer/InstallerSetup.h"

// The log page's lines on standard output and the questions on the
// terminal; unattended, every question takes its default answer (and says so).
class CZtTextUi : public CZtInstallerUi {
public:
    CZtTextUi(bool unattended, FILE* out = stdout, FILE* in = stdin)
        : m_Unattended(unattended), m_Out(out), m_In(in) {}
    void Log(const std::string& line) override;
    int32_t Ask(const std::string& text, const std::string& caption, int32_t buttons,
                int32_t defaultAnswer) override;

private:
    bool m_Unattended;
    FILE* m_Out;
    FILE* m_In;
};

// Starts the program again through pkexec with the marker first and the
// arguments after it, and waits for it; true when it could be started, its
// exit status through exitCode.
bool ZtInstallerRelaunch(const std::string& program, const std::vector<std::string>& args, int* exitCode);

// The sequence of the mode, run once: the install or the uninstall.
int32_t ZtInstallerRunSetup(const CZtInstallerCommandLine& line, CZtInstaller& installer, CZtInstallerUi& ui);

// The program's main.
int ZtInstallerMain(int argc, char** argv);
