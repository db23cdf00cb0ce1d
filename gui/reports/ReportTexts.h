#pragma once
// The texts the journals page, the report wizard and the top reports share:
// digit grouping, local date parts, the exports' default file names and
// extensions, the sending of their commands with the reply as an event,
// the comma-separated field rule, the size texts of the top
// reports' workbooks, and the translation of the reports' own texts.

#include <cstdint>
#include <ctime>
#include <string>

#include <QString>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "gui/shell/GuiLinkCommands.h"

class QWidget;

// The translation of an English text under a source name.
QString ZtReportTr(const char* english, const char* module);
// A message box with the text and the default caption.
void ZtReportMessage(QWidget* owner, const QString& text);
// The reports' commands go out with GuiSendCommand and their replies come
// back as posted events: the handler runs once, from the event loop, when
// the reply arrives, when the link ends first or when none came within
// kZtReportReplyMs; nothing polls. False, and no call, when nothing was
// sent (no link). A test sets a sender of its own (empty: the link's).
constexpr int32_t kZtReportReplyMs = 120000;
void ZtSetReportCommandSender(GuiCommandSender sender);
bool ZtSendReportCommand(CGuiCommand& command, QObject* context, GuiReplyHandler handler);
// What the administrator is told of a wait that brought no reply: one that
// does not parse, none in time, or the link's end before it.
QString ZtReportReplyFailure(CGuiReplyWait::EResult result);

// "%,D": digits grouped by three with commas ("2,000,000", "-1").
std::string ZtGroupDigits(int64_t value);

// The local broken-down time of t; all fields 0 when it cannot be had.
std::tm ZtLocalParts(int64_t t);

// A file name from a layout with %1..%12 (the span's start and end: day
// blank-padded to two, month, year, hour, minute, second) and %13 (suffix).
QString ZtReportFileName(const QString& layout, int64_t start, int64_t end,
                         const QString& suffix = QString());

// Whether the name ends in the extension (".txt", ".xlsx"), in any case.
bool ZtHasExtension(const QString& name, const char* extension);
// The name with the extension appended unless it ends so already.
QString ZtWithExtension(const QString& name, const char* extension);

// One field of a comma-separated line. A field holding a comma, a double
// quote or a line break is put in double quotes with its quotes doubled; a
// text field (not a number) that begins with "=", "+", "-", "@", a tab or a
// carriage return gets an apostrophe before it, so that no program that
// opens the file takes it for a formula.
std::string ZtCsvField(const std::string& text, bool number);

// Whether the text with its commas removed is one whole optionally signed
// decimal 64-bit number; the number through value.
bool ZtParseGroupedNumber(const std::string& text, int64_t* value);

// The size text of a count of the top reports' workbooks: a whole number
// (commas allowed) of at least 1024 becomes "%1 KB", "%1 MB" or "%1 GB" with
// two decimals; any other text stays as it is.
std::string ZtSizeText(const std::string& text, const char* module);

// A file written to a temporary file beside its path and renamed over the
// path by Commit; the old file stays as it was on any failure (the error
// text then says which), and a writer dropped before Commit removes its
// temporary file.
class CZtReplacingFile {
public:
    explicit CZtReplacingFile(std::string path);
    ~CZtReplacingFile();
    CZtReplacingFile(const CZtReplacingFile&) = delete;
    CZtReplacingFile& operator=(const CZtReplacingFile&) = delete;
    bool Open();
    bool Write(const char* data, size_t size);
    bool Commit();
    const std::string& Error() const { return m_Error; }

private:
    bool Fail(const char* what);

    std::string m_Path, m_Temporary, m_Error;
    int m_nFd = -1;
};

// The whole data through a CZtReplacingFile.
bool ZtWriteFileReplacing(const std::string& path, const std::string& data, std::string* error);
// The temporary file's name for a path.
std::string ZtTemporaryBeside(const std::string& path);
// Renames the finished temporary file over the path (removing it on failure).
bool ZtReplaceWithTemporary(const std::string& temporary, const std::string& path, std::string* error);
