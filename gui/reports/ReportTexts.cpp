// The reports' shared texts, file names and the file replacement.

#include "gui/reports/ReportTexts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/core/QelStringEdit.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPageCells.h"

QString ZtReportTr(const char* english, const char* module) {
    return ZtTr(english, module);
}

void ZtReportMessage(QWidget* owner, const QString& text) {
    ShowMessageBox(owner, CMessageBoxText(CStringToQelString(text)), CMessageBoxText(""), MB_OK);
}

namespace {
GuiCommandSender& ReportSender() {
    static GuiCommandSender sender;
    return sender;
}
} // namespace

void ZtSetReportCommandSender(GuiCommandSender sender) {
    ReportSender() = std::move(sender);
}

bool ZtSendReportCommand(CGuiCommand& command, QObject* context, GuiReplyHandler handler) {
    if (ReportSender())
        return GuiSendCommandVia(command, ReportSender(), context, std::move(handler), kZtReportReplyMs);
    return GuiSendCommand(command, context, std::move(handler), kZtReportReplyMs);
}

QString ZtReportReplyFailure(CGuiReplyWait::EResult result) {
    switch (result) {
    case CGuiReplyWait::eError:
        return ZtReportTr("Error: the service's answer could not be read.", "ReportTexts");
    case CGuiReplyWait::eWaiting:
        return ZtReportTr("Error: the service did not answer within two minutes.", "ReportTexts");
    case CGuiReplyWait::eNotSent:
        return ZtReportTr("Error: the link to the service ended before its answer came.", "ReportTexts");
    default:
        return ZtReportTr("Error", "ReportTexts");
    }
}

std::string ZtGroupDigits(int64_t value) {
    const bool negative = value < 0;
    // the magnitude as unsigned, so that the smallest value has one too
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (negative)
        out += '-';
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::tm ZtLocalParts(int64_t t) {
    std::tm tm{};
    const time_t v = time_t(t);
    if (localtime_r(&v, &tm) == nullptr)
        tm = std::tm{};
    return tm;
}

namespace {

QString Two(int v) {
    return QString::asprintf("%02d", v);
}

} // namespace

QString ZtReportFileName(const QString& layout, int64_t start, int64_t end, const QString& suffix) {
    const std::tm a = ZtLocalParts(start), b = ZtLocalParts(end);
    const bool na = a.tm_mday == 0, nb = b.tm_mday == 0; // all fields 0 when the breakdown failed
    QString name =
        QString(layout)
            .arg(QString::asprintf("%2d", a.tm_mday), Two(na ? 0 : a.tm_mon + 1),
                 QString::number(na ? 0 : a.tm_year + 1900), Two(a.tm_hour), Two(a.tm_min), Two(a.tm_sec))
            .arg(QString::asprintf("%2d", b.tm_mday), Two(nb ? 0 : b.tm_mon + 1),
                 QString::number(nb ? 0 : b.tm_year + 1900), Two(b.tm_hour), Two(b.tm_min), Two(b.tm_sec));
    return layout.contains(QStringLiteral("%13")) ? name.arg(suffix) : name;
}

bool ZtHasExtension(const QString& name, const char* extension) {
    return name.endsWith(QString::fromLatin1(extension), Qt::CaseInsensitive);
}

QString ZtWithExtension(const QString& name, const char* extension) {
    return ZtHasExtension(name, extension) ? name : name + QString::fromLatin1(extension);
}

std::string ZtCsvField(const std::string& text, bool number) {
    std::string field = text;
    if (!number && !field.empty()) {
        const char c = field[0];
        if (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r')
            field.insert(field.begin(), '\'');
    }
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

bool ZtParseGroupedNumber(const std::string& text, int64_t* value) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != ',')
            digits += c;
    if (digits.empty())
        return false;
    int64_t v = 0;
    if (!QelParseInt64(digits.c_str(), &v, int32_t(digits.size())))
        return false;
    *value = v;
    return true;
}

std::string ZtSizeText(const std::string& text, const char* module) {
    int64_t v = 0;
    if (text.empty() || !ZtParseGroupedNumber(text, &v) || v < 1024)
        return text;
    const char* layout = "%1 GB";
    double quotient = double(v) / double(int64_t(1) << 30);
    if (v < (int64_t(1) << 20)) {
        layout = "%1 KB";
        quotient = double(v) / 1024.0;
    } else if (v < (int64_t(1) << 30)) {
        layout = "%1 MB";
        quotient = double(v) / double(int64_t(1) << 20);
    }
    return ZtReportTr(layout, module).arg(QString::asprintf("%.2lf", quotient)).toStdString();
}

std::string ZtTemporaryBeside(const std::string& path) {
    return path + ".tmp" + std::to_string(long(getpid()));
}

bool ZtReplaceWithTemporary(const std::string& temporary, const std::string& path, std::string* error) {
    if (std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    if (error)
        *error = "Can't replace the file \"" + path + "\": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
}

CZtReplacingFile::CZtReplacingFile(std::string path)
    : m_Path(std::move(path)), m_Temporary(ZtTemporaryBeside(m_Path)) {}

CZtReplacingFile::~CZtReplacingFile() {
    if (m_nFd >= 0) {
        ::close(m_nFd);
        ::unlink(m_Temporary.c_str());
    }
}

bool CZtReplacingFile::Fail(const char* what) {
    m_Error = std::string("Can't ") + what + " the file \"" + m_Path + "\": " + std::strerror(errno);
    if (m_nFd >= 0) {
        ::close(m_nFd);
        m_nFd = -1;
        ::unlink(m_Temporary.c_str());
    }
    return false;
}

bool CZtReplacingFile::Open() {
    m_nFd = ::open(m_Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return m_nFd >= 0 || Fail("create");
}

bool CZtReplacingFile::Write(const char* data, size_t size) {
    if (m_nFd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_nFd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return Fail("write");
        }
        done += size_t(n);
    }
    return true;
}

bool CZtReplacingFile::Commit() {
    if (m_nFd < 0)
        return false;
    const int fd = m_nFd;
    m_nFd = -1;
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int e = errno;
        ::unlink(m_Temporary.c_str());
        errno = e;
        return Fail("write");
    }
    return ZtReplaceWithTemporary(m_Temporary, m_Path, &m_Error);
}

bool ZtWriteFileReplacing(const std::string& path, const std::string& data, std::string* error) {
    CZtReplacingFile file(path);
    const bool ok = file.Open() && file.Write(data.data(), data.size()) && file.Commit();
    if (!ok && error)
        *error = file.Error();
    return ok;
}
