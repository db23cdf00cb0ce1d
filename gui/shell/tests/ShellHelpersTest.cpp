#include "gui/shell/ShellHelpers.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "foundation/core/QelFile.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/shell/QelNTClipboard.h"
#include "gui/shell/RichText.h"

namespace {

std::vector<std::vector<std::string>> g_launched;
bool RecordingLauncher(const std::vector<std::string>& argv, int* pid) {
    g_launched.push_back(argv);
    *pid = 0; // nothing to wait for
    return true;
}

struct Chosen {
    CFileChooserRequest request;
    QString answer;
    bool confirm = true;
    int calls = 0;
} g_chooser;
bool FakeFileChooser(QWidget*, const CFileChooserRequest& request, QString& chosen) {
    g_chooser.request = request;
    ++g_chooser.calls;
    if (g_chooser.confirm)
        chosen = g_chooser.answer;
    return g_chooser.confirm;
}
QString g_folderAnswer, g_folderStart;
bool FakeFolderChooser(QWidget*, const QString& start, QString& chosen) {
    g_folderStart = start;
    if (g_folderAnswer.isEmpty())
        return false;
    chosen = g_folderAnswer;
    return true;
}

std::string g_boxText;
int BoxHook(QWidget*, const CQelString& text, const CQelString&, uint32_t) {
    g_boxText = std::string(text.View());
    return IDOK;
}

class ShellHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        g_launched.clear();
        g_chooser = {};
        g_FileChooser = FakeFileChooser;
        g_FolderChooser = FakeFolderChooser;
        g_FileChooserFilter = CQelString();
        g_FileChooserLastPath = CQelString();
        g_FileChooserReadTitle = CQelString();
        g_FileChooserWriteTitle = CQelString();
    }
    void TearDown() override { g_ProcessLauncher = m_launcher; }
    QelProcessLauncher m_launcher = g_ProcessLauncher;
};

} // namespace

TEST_F(ShellHelpers, CommandLinesBecomeArgumentVectors) {
    struct Case {
        const char* line;
        std::vector<std::string> argv;
    } const cases[] = {
        {"arp -d 10.0.0.1", {"arp", "-d", "10.0.0.1"}},
        {"  \"/opt/My Tools/run\" a\t\"b c\" ", {"/opt/My Tools/run", "a", "b c"}},
        {"echo ;rm -rf x|y $(z)", {"echo", ";rm", "-rf", "x|y", "$(z)"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCommandLine(CQelString(c.line)), c.argv);
    }
    const std::string sys(CQelFile::GetSystemDirectory().View());
    EXPECT_EQ(std::string(ExpandFolderTokens(CQelString("%system32%/x %SYSTEM32%")).View()),
              sys + "/x %SYSTEM32%");
}

TEST_F(ShellHelpers, RealProcessExitCodesTimeoutsAndTermination) {
    int32_t code = 5;
    EXPECT_TRUE(CreateProcessAndWait(CQelString("sh -c \"exit 3\""), 5000, false, &code));
    EXPECT_EQ(code, 3);
    // No wait: the code stays -1 while the process still runs.
    EXPECT_TRUE(CreateProcessAndWait(CQelString("sleep 0.3"), 0, false, &code));
    EXPECT_EQ(code, -1);
    // Killed after the wait: still started, exit code 1.
    EXPECT_TRUE(
        CreateProcessAndWait(CQelString("sleep 5"), 50, false, &code, nullptr, nullptr, nullptr, true));
    EXPECT_EQ(code, 1);
    // No shell: the metacharacters reach the program as words.
    const std::string out = ::testing::TempDir() + "shell_argv.txt";
    EXPECT_TRUE(CreateProcessAndWait(
        CQelString(("sh -c \"printf '%s|' $0 $1 > " + out + "\" a;b $(c)").c_str()), 5000, false, &code));
    EXPECT_EQ(code, 0);
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a;b|$(c)|");
}

TEST_F(ShellHelpers, StartFailureIsReportedWithTheMessageBox) {
    g_boxText.clear();
    g_MessageBoxHookQel = BoxHook;
    int32_t code = 7;
    EXPECT_FALSE(CreateProcessAndWait(CQelString("/nonexistent/zt-program --x"), 100, true, &code));
    g_MessageBoxHookQel = nullptr;
    EXPECT_EQ(code, -1);
    EXPECT_NE(g_boxText.find("Error creating process"), std::string::npos) << g_boxText;
    EXPECT_NE(g_boxText.find("Command line: /nonexistent/zt-program --x"), std::string::npos) << g_boxText;
}

TEST_F(ShellHelpers, RunProgramElevatesThroughPkexecAndUrlsGoToTheOpener) {
    g_ProcessLauncher = RecordingLauncher;
    EXPECT_TRUE(RunProgram(CQelString("\"/opt/zt tools/arp\" -s 10.0.0.1 aa:bb"), 0, false));
    ASSERT_EQ(g_launched.size(), 1U);
    EXPECT_EQ(g_launched[0],
              (std::vector<std::string>{"pkexec", "/opt/zt tools/arp", "-s", "10.0.0.1", "aa:bb"}));

    std::vector<QString> opened;
    static std::vector<QString>* s_opened = &opened;
    const QelUrlOpener savedOpener = g_UrlOpener;
    g_UrlOpener = [](const QString& url) {
        s_opened->push_back(url);
        return true;
    };
    EXPECT_TRUE(ShellExecuteAndWait(nullptr, "open", CQelString("http://127.0.0.1:10000/#rules"), nullptr,
                                    nullptr, 0, nullptr, false));
    g_UrlOpener = savedOpener;
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], QStringLiteral("http://127.0.0.1:10000/#rules"));
    EXPECT_EQ(g_launched.size(), 1U); // no process for a URL
}

TEST_F(ShellHelpers, FileChooserSettingsAndLastPath) {
    CQelString path;
    g_chooser.answer = QStringLiteral("/data/logs/first.log");
    EXPECT_TRUE(ChooseFileName(path, 'w', CQelString("out.txt"), 0));
    EXPECT_FALSE(g_chooser.request.read);
    EXPECT_EQ(g_chooser.request.title, QStringLiteral("Choose file name for writing"));
    // The default filter, index 0: the last pair (Text files).
    ASSERT_EQ(g_chooser.request.filters.size(), 2);
    EXPECT_EQ(g_chooser.request.filterIndex, 1);
    EXPECT_EQ(g_chooser.request.filters[1], QStringLiteral("Text files (*.txt)"));
    EXPECT_EQ(std::string(path.View()), "/data/logs/first.log");
    EXPECT_EQ(std::string(g_FileChooserLastPath.View()), "/data/logs/first.log");

    // An empty path starts in the last file's folder with the default name;
    // a caller's filter of three pairs with index 0 starts on the third.
    static const char kFilter[] = "All (*.*)\0*.*\0Logs (*.log)\0*.log;*.old\0Csv\0*.csv\0";
    g_FileChooserFilter = CQelString(kFilter, sizeof(kFilter) - 1);
    CQelString second;
    g_chooser.confirm = false;
    EXPECT_FALSE(ChooseFileName(second, 'R', CQelString("report.csv"), 0));
    EXPECT_TRUE(g_chooser.request.read);
    EXPECT_EQ(g_chooser.request.startName, QStringLiteral("/data/logs/report.csv"));
    EXPECT_EQ(g_chooser.request.filterIndex, 2);
    EXPECT_EQ(g_chooser.request.filters[1], QStringLiteral("Logs (*.log *.old)"));
    // Cancelled: neither path changes.
    EXPECT_EQ(second.Length(), 0);
    EXPECT_EQ(std::string(g_FileChooserLastPath.View()), "/data/logs/first.log");

    // A filter without its final NUL counts as empty.
    g_FileChooserFilter = CQelString("Broken\0*.x", 10);
    EXPECT_FALSE(ChooseFileName(second, 'r', CQelString(), 1));
    EXPECT_EQ(g_chooser.request.filters.size(), 2);
    EXPECT_EQ(g_chooser.request.filterIndex, 0);
}

TEST_F(ShellHelpers, FolderChooserBuffers) {
    char16_t small[200];
    g_folderAnswer = QStringLiteral("/srv/zt");
    EXPECT_FALSE(BrowseForFolder(nullptr, nullptr, small, 200));
    EXPECT_TRUE(g_folderStart.isEmpty()); // no dialog shown

    CQelString folder("unchanged");
    EXPECT_TRUE(ChooseFolderName(nullptr, CQelString("C:\\start"), folder));
    EXPECT_EQ(g_folderStart, QStringLiteral("C:/start"));
    EXPECT_EQ(std::string(folder.View()), "/srv/zt");
    // A folder too long for the buffer is refused, not cut short.
    g_folderAnswer = QString(700, QLatin1Char('d'));
    folder = CQelString("unchanged");
    EXPECT_FALSE(ChooseFolderName(nullptr, CQelString(), folder));
    EXPECT_EQ(std::string(folder.View()), "unchanged");
    g_folderAnswer.clear();
    EXPECT_FALSE(ChooseFolderName(nullptr, CQelString("/x"), folder));
    EXPECT_EQ(std::string(folder.View()), "unchanged");
}

TEST(Clipboard, RoundTrip) {
    CQelNTClipboard clipboard;
    const QString text = QString::fromUtf8("10.77.1.2\tЖурнал €");
    EXPECT_TRUE(clipboard.SetText(text));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    EXPECT_TRUE(clipboard.SetText(QString()));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}
