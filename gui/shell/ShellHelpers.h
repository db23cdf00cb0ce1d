#pragma once
// The GUI's ways out to the desktop: starting a program (optionally with
// administrator rights through pkexec) and waiting for it, with the folder
// tokens of its command line expanded; the file and folder choosers with the
// settings pages put into them; the current folder. Programs start with
// posix_spawn of an argument vector, never through a shell; the launcher and
// both choosers are hooks that tests replace, so no test waits in a modal
// loop or starts a real elevated program.

#include <cstdint>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "foundation/core/QelString.h"

class QWidget;

// The desktop has elevation (pkexec) and is of the modern family.
bool IsVistaOrLater();
bool IsWindowsNT();
// The current folder.
CQelString QelGetcwd(CQelString& folder, bool throwFlag);

// "%windows%", "%system32%" and "%programfiles%" replaced, every occurrence,
// case-sensitive, in this order.
CQelString ExpandFolderTokens(CQelString commandLine);
// The command line as an argument vector: words split at blanks and tabs, a
// double-quoted word taken without its quotes.
std::vector<std::string> SplitCommandLine(CQelString commandLine);

// Starts the argument vector; the process id through pid. Replaced in tests.
using QelProcessLauncher = bool (*)(const std::vector<std::string>& argv, int* pid);
extern QelProcessLauncher g_ProcessLauncher;

// Starts the command line and waits up to timeoutMs for it (0: no wait).
// With terminateOnTimeout a process that outlives the wait is killed and
// counts as exit code 1. True when the process was started.
bool CreateProcessAndWait(const CQelString& commandLine, uint32_t timeoutMs, bool showError,
                          int32_t* exitCode = nullptr, const char* errorPlace = nullptr,
                          const char* messageLayout = nullptr, const char* caption = nullptr,
                          bool terminateOnTimeout = false);
// Runs the verb ("open" or "runas") on the file with the parameters in the
// folder. "runas" runs it through pkexec; "open" starts an executable file
// and hands anything else (a document, a URL) to the URL opener. A process
// still running after the wait is left running.
bool ShellExecuteAndWait(QWidget* owner, const char* verb, const CQelString& file,
                         const CQelString* parameters, const CQelString* folder, uint32_t timeoutMs,
                         int32_t* exitCode, bool showError, const char* errorPlace = nullptr,
                         const char* messageLayout = nullptr, const char* caption = nullptr);
// Starts the command line with administrator rights ("runas").
bool RunProgram(const CQelString& commandLine, uint32_t timeoutMs, bool showError,
                int32_t* exitCode = nullptr, const char* errorPlace = nullptr,
                const char* messageLayout = nullptr, const char* caption = nullptr);

// The file chooser's settings: the filter as pairs of a description and a
// pattern list, each followed by one NUL; the titles; the name chosen last.
// They stay in force for every later chooser until a page writes them again.
extern CQelString g_FileChooserFilter;
extern CQelString g_FileChooserReadTitle;
extern CQelString g_FileChooserWriteTitle;
extern CQelString g_FileChooserLastPath;

// What the file chooser is asked: read or write, title, start name, the
// filter in Qt's form ("Text files (*.txt)") and the pair to start on.
struct CFileChooserRequest {
    bool read = true;
    QString title;
    QString startName;
    QStringList filters;
    int32_t filterIndex = 0; // 0-based
};
// Answers whether the user confirmed; the chosen name through chosen.
using QelFileChooser = bool (*)(QWidget* owner, const CFileChooserRequest& request, QString& chosen);
extern QelFileChooser g_FileChooser;
// The folder chooser: start folder in, chosen folder out.
using QelFolderChooser = bool (*)(QWidget* owner, const QString& start, QString& chosen);
extern QelFolderChooser g_FolderChooser;

// The file chooser: mode "r"/"R" reads, any other letter writes; a filter
// index below 1 starts on the filter's last pair. True for a confirmed name,
// which becomes the path and the last path.
bool ChooseFileName(CQelString& path, char mode, const CQelString& defaultName, int32_t filterIndex);
// The folder chooser on a UTF-16 buffer of size characters (at least 260);
// the folder with its terminating NUL must fit, else false.
bool BrowseForFolder(QWidget* owner, const char16_t* start, char16_t* buffer, int32_t size);
// The folder chooser on library strings; the output is left alone unless a
// folder was chosen.
bool ChooseFolderName(QWidget* owner, const CQelString& start, CQelString& folder);
