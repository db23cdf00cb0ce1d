#include "gui/shell/ShellHelpers.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileDialog>
#include <QUrl>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelSysInfo.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/shell/RichText.h"
#include "platform/Clock.h"

extern char** environ;

namespace {

bool SpawnArgv(const std::vector<std::string>& argv, int* pid) {
    if (argv.empty()) {
        errno = ENOENT;
        return false;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    const int rc = posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        errno = rc;
        return false;
    }
    if (pid != nullptr)
        *pid = child;
    return true;
}

// Waits up to timeoutMs for the child; true with its exit code when it ended.
bool WaitChild(int pid, uint32_t timeoutMs, int32_t* code) {
    const uint32_t start = PlatformTickCount();
    while (true) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (r < 0)
            return false;
        if (PlatformTickCount() - start >= timeoutMs)
            return false;
        usleep(2000);
    }
}

std::string ToStd(const CQelString& s) {
    return std::string(s.View());
}

void ReportStartError(int32_t error, const char* errorPlace, const std::string& commandLine, bool showError,
                      const char* messageLayout, const char* caption) {
    const std::string message = std::string(errorPlace != nullptr ? errorPlace : "Error creating process") +
                                ": " + std::strerror(error);
    std::printf("%s\nCommand line: %s\n", message.c_str(), commandLine.c_str());
    std::fflush(stdout);
    if (!showError)
        return;
    QString text = QString::fromUtf8(messageLayout != nullptr ? messageLayout : "%1\nCommand line: %2");
    text.replace(QStringLiteral("%1"), QString::fromStdString(message));
    text.replace(QStringLiteral("%2"), QString::fromStdString(commandLine));
    ShowMessageBox(nullptr, CMessageBoxText(CStringToQelString(text)),
                   CMessageBoxText(caption != nullptr ? caption : "Create process error"), MB_OK);
}

bool IsUrlLike(const std::string& file) {
    return file.find("://") != std::string::npos || file.starts_with("mailto:");
}

bool IsExecutableFile(const std::string& file) {
    if (file.find('/') == std::string::npos)
        return true; // a program name, looked up along PATH
    struct stat st {};
    return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0;
}

// "Desc<NUL>patterns<NUL>..." as Qt filters; false when it does not end with a NUL.
bool ParseFilter(const CQelString& filter, QStringList& out) {
    const std::string_view v = filter.View();
    if (v.empty() || v.back() != '\0')
        return false;
    std::vector<std::string> items;
    size_t p = 0;
    while (p < v.size()) {
        const size_t nul = v.find('\0', p);
        items.emplace_back(v.substr(p, nul - p));
        p = nul + 1;
    }
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        QString patterns = QString::fromStdString(items[i + 1]);
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt reads the patterns from the description's parentheses: a
        // description that shows them gets the pattern list in their place.
        QString description = QString::fromStdString(items[i]);
        const qsizetype open = description.lastIndexOf(QLatin1Char('('));
        if (open >= 0 && description.endsWith(QLatin1Char(')')))
            description = description.left(open).trimmed();
        out << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return !out.isEmpty();
}

bool QtFileChooser(QWidget* owner, const CFileChooserRequest& request, QString& chosen) {
    QFileDialog dialog(owner, request.title);
    dialog.setAcceptMode(request.read ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(request.read ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilters(request.filters);
    if (request.filterIndex >= 0 && request.filterIndex < request.filters.size())
        dialog.selectNameFilter(request.filters[request.filterIndex]);
    if (!request.startName.isEmpty())
        dialog.selectFile(request.startName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    chosen = dialog.selectedFiles().first();
    return true;
}

bool QtFolderChooser(QWidget* owner, const QString& start, QString& chosen) {
    const QString dir = QFileDialog::getExistingDirectory(owner, QString(), start);
    if (dir.isEmpty())
        return false;
    chosen = dir;
    return true;
}

} // namespace

QelProcessLauncher g_ProcessLauncher = SpawnArgv;
QelFileChooser g_FileChooser = QtFileChooser;
QelFolderChooser g_FolderChooser = QtFolderChooser;
CQelString g_FileChooserFilter;
CQelString g_FileChooserReadTitle;
CQelString g_FileChooserWriteTitle;
CQelString g_FileChooserLastPath;

bool IsVistaOrLater() {
    return true;
}

bool IsWindowsNT() {
    return true;
}

CQelString QelGetcwd(CQelString& folder, bool throwFlag) {
    folder = CQelFile::getcwd(throwFlag);
    return folder;
}

CQelString ExpandFolderTokens(CQelString commandLine) {
    commandLine.Replace("%windows%", CQelFile::GetWindowsDirectory());
    commandLine.Replace("%system32%", CQelFile::GetSystemDirectory());
    commandLine.Replace("%programfiles%", GetShellFolderPath(-1, false, false));
    return commandLine;
}

std::vector<std::string> SplitCommandLine(CQelString commandLine) {
    std::vector<std::string> words;
    const std::string_view v = commandLine.View();
    size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t'))
            ++i;
        if (i >= v.size())
            break;
        if (v[i] == '"') {
            const size_t close = v.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? v.size() : close;
            words.emplace_back(v.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            size_t end = i;
            while (end < v.size() && v[end] != ' ' && v[end] != '\t')
                ++end;
            words.emplace_back(v.substr(i, end - i));
            i = end;
        }
    }
    return words;
}

bool CreateProcessAndWait(const CQelString& commandLine, uint32_t timeoutMs, bool showError,
                          int32_t* exitCode, const char* errorPlace, const char* messageLayout,
                          const char* caption, bool terminateOnTimeout) {
    if (exitCode != nullptr)
        *exitCode = -1;
    const CQelString expanded = ExpandFolderTokens(commandLine);
    std::printf("%s\n", ToStd(expanded).c_str());
    std::fflush(stdout);
    int pid = 0;
    if (g_ProcessLauncher == nullptr || !g_ProcessLauncher(SplitCommandLine(expanded), &pid)) {
        const int32_t error = errno;
        ReportStartError(error, errorPlace, ToStd(expanded), showError, messageLayout, caption);
        errno = error;
        return false;
    }
    if (pid <= 0)
        return true;
    int32_t code = -1;
    if (WaitChild(pid, timeoutMs, &code)) {
        if (exitCode != nullptr)
            *exitCode = code;
    } else if (terminateOnTimeout) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (exitCode != nullptr)
            *exitCode = 1;
    }
    return true;
}

bool ShellExecuteAndWait(QWidget* /*owner*/, const char* verb, const CQelString& file,
                         const CQelString* parameters, const CQelString* folder, uint32_t timeoutMs,
                         int32_t* exitCode, bool showError, const char* errorPlace, const char* messageLayout,
                         const char* caption) {
    if (exitCode != nullptr)
        *exitCode = -1;
    const std::string target = ToStd(file);
    std::string shown = target;
    if (parameters != nullptr && parameters->Length() > 0)
        shown += " " + ToStd(*parameters);
    const bool runas = verb != nullptr && std::strcmp(verb, "runas") == 0;
    if (!runas && (IsUrlLike(target) || !IsExecutableFile(target))) {
        // A document or a URL: the desktop opens it; no process to wait for.
        QString url = QString::fromStdString(target);
        if (!IsUrlLike(target))
            url = QUrl::fromLocalFile(
                      QDir(folder != nullptr ? QelStringToCString(*folder) : QDir::currentPath())
                          .absoluteFilePath(url))
                      .toString();
        if (g_UrlOpener != nullptr && g_UrlOpener(url))
            return true;
        ReportStartError(ENOENT, errorPlace, shown, showError, messageLayout, caption);
        return false;
    }
    std::vector<std::string> argv;
    if (runas)
        argv.emplace_back("pkexec");
    argv.push_back(target);
    if (parameters != nullptr)
        for (std::string& w : SplitCommandLine(*parameters))
            argv.push_back(std::move(w));
    // The child runs in the given folder: change there around the start.
    CQelString saved;
    const bool moveFolder = folder != nullptr && folder->Length() > 0;
    if (moveFolder) {
        QelGetcwd(saved, false);
        if (chdir(ToStd(*folder).c_str()) != 0) {
            ReportStartError(errno, errorPlace, shown, showError, messageLayout, caption);
            return false;
        }
    }
    int pid = 0;
    const bool started = g_ProcessLauncher != nullptr && g_ProcessLauncher(argv, &pid);
    const int32_t error = errno;
    if (moveFolder && chdir(ToStd(saved).c_str()) != 0)
        std::printf("could not return to %s\n", ToStd(saved).c_str());
    if (!started) {
        ReportStartError(error, errorPlace, shown, showError, messageLayout, caption);
        return false;
    }
    int32_t code = -1;
    if (pid > 0 && WaitChild(pid, timeoutMs, &code) && exitCode != nullptr)
        *exitCode = code;
    return true;
}

bool RunProgram(const CQelString& commandLine, uint32_t timeoutMs, bool showError, int32_t* exitCode,
                const char* errorPlace, const char* messageLayout, const char* caption) {
    if (!IsVistaOrLater())
        return CreateProcessAndWait(commandLine, timeoutMs, showError, exitCode, errorPlace, messageLayout,
                                    caption, false);
    CQelString rest = ExpandFolderTokens(commandLine);
    const CQelString file = rest.CutWord();
    return ShellExecuteAndWait(nullptr, "runas", file, &rest, nullptr, timeoutMs, exitCode, showError,
                               errorPlace, messageLayout, caption);
}

bool ChooseFileName(CQelString& path, char mode, const CQelString& defaultName, int32_t filterIndex) {
    CQelString savedFolder;
    QelGetcwd(savedFolder, false);
    QString start = QelStringToCString(path);
    if (start.isEmpty()) {
        const QString last = QelStringToCString(g_FileChooserLastPath);
        const QString def = QelStringToCString(defaultName);
        // The last path's separator after its first character marks its folder.
        const qsizetype cut =
            std::max(last.lastIndexOf(QLatin1Char('/')), last.lastIndexOf(QLatin1Char('\\')));
        if (def.isEmpty())
            start = last;
        else if (cut > 0)
            start = last.left(cut + 1) + def;
        else
            start = def;
    }
    CFileChooserRequest request;
    request.read = mode == 'r' || mode == 'R';
    const CQelString& title = request.read ? g_FileChooserReadTitle : g_FileChooserWriteTitle;
    request.title = title.Length() > 0 ? QelStringToCString(title)
                                       : QString::fromUtf8(request.read ? "Choose file name for reading"
                                                                        : "Choose file name for writing");
    request.startName = start.left(259);
    if (!ParseFilter(g_FileChooserFilter, request.filters)) {
        request.filters.clear();
        static const char kDefault[] = "All files (*.*)\0*.*\0Text files (*.txt)\0*.txt\0";
        ParseFilter(CQelString(kDefault, static_cast<int32_t>(sizeof(kDefault) - 1)), request.filters);
    }
    request.filterIndex = (filterIndex < 1 ? static_cast<int32_t>(request.filters.size()) : filterIndex) - 1;
    QString chosen;
    const bool ok = g_FileChooser != nullptr && g_FileChooser(nullptr, request, chosen);
    if (ok) {
        path = CStringToQelString(chosen);
        g_FileChooserLastPath = path;
    }
    // The chooser may have moved the current folder.
    if (savedFolder.Length() > 0 && chdir(ToStd(savedFolder).c_str()) != 0)
        std::printf("could not return to %s\n", ToStd(savedFolder).c_str());
    return ok;
}

bool BrowseForFolder(QWidget* owner, const char16_t* start, char16_t* buffer, int32_t size) {
    if (buffer == nullptr || size < 260)
        return false;
    std::fill(buffer, buffer + size, u'\0');
    QString startFolder = start != nullptr ? QString::fromUtf16(start).left(518) : QString();
    if (startFolder.isEmpty())
        startFolder = QDir::currentPath();
    QString chosen;
    if (g_FolderChooser == nullptr || !g_FolderChooser(owner, startFolder, chosen) || chosen.isEmpty())
        return false;
    // A folder that does not fit is not cut short: a shorter path names
    // another folder.
    if (chosen.size() >= size)
        return false;
    std::copy(chosen.utf16(), chosen.utf16() + chosen.size(), buffer);
    return true;
}

bool ChooseFolderName(QWidget* owner, const CQelString& start, CQelString& folder) {
    QString startFolder = QelStringToCString(start);
    startFolder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    std::vector<char16_t> buffer(620, u'\0');
    if (!BrowseForFolder(owner, reinterpret_cast<const char16_t*>(startFolder.utf16()), buffer.data(),
                         static_cast<int32_t>(buffer.size())))
        return false;
    folder = CStringToQelString(QString::fromUtf16(buffer.data()));
    return true;
}
