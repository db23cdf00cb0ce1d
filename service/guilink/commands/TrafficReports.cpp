#include "service/guilink/commands/TrafficReports.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelFile.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelXmlDocument.h"
#include "platform/Clock.h"
#include "service/accounts/Journals.h"
#include "service/config/ConfigValues.h"
#include "service/guilink/commands/GuiCommandHooks.h"

namespace {

constexpr int32_t kTcpLineSize = 10240;
constexpr int32_t kAccessLineSize = 65536;
constexpr int32_t kTopConnections = 30;
constexpr int32_t kTopRequests = 50;
constexpr int32_t kHttpPerFile = 200;
constexpr int32_t kFlushWaitMs = 3000;
// A connection's HTTP requests are searched over the days of its own period
// (and one day each side); a line whose period spans more than this many
// days is not a real connection, and its search stops there.
constexpr int32_t kMaxSearchDays = 3660;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

CQelString Text(std::string_view s) {
    return CQelString(s.data(), int32_t(s.size()));
}

// The lines of one day file, read in large blocks (the files are appended to
// while they are read: what is there at each read counts). A line longer
// than the reader's size comes in pieces of size - 1 bytes, as the file
// layer's line reader gives them.
class CDayFileLines {
public:
    CDayFileLines(const CQelString& path, int32_t lineSize) : m_LineSize(lineSize) {
        try {
            m_File = CQelFile(path, "R|SrSw", false);
        } catch (...) {
            m_File = CQelFile();
        }
    }
    bool IsOpen() const { return m_File.IsOpen(); }

    // False at the end of the file or on a read error.
    bool Next(std::string_view& line) {
        const size_t room = size_t(m_LineSize - 1);
        for (;;) {
            size_t eol = m_Buffer.find('\n', m_At);
            if (eol != std::string::npos && eol - m_At < room + 1) {
                line = Trim(std::string_view(m_Buffer).substr(m_At, eol - m_At));
                m_At = eol + 1;
                return true;
            }
            if (m_Buffer.size() - m_At >= room) {
                line = std::string_view(m_Buffer).substr(m_At, room);
                m_At += room;
                return true;
            }
            if (!Fill()) {
                if (m_At >= m_Buffer.size())
                    return false;
                line = Trim(std::string_view(m_Buffer).substr(m_At));
                m_At = m_Buffer.size();
                return true;
            }
        }
    }

private:
    bool Fill() {
        if (m_bEnd || !m_File.IsOpen())
            return false;
        m_Buffer.erase(0, m_At);
        m_At = 0;
        size_t had = m_Buffer.size();
        m_Buffer.resize(had + kBlock);
        int32_t n = 0;
        try {
            n = m_File.Read(m_Buffer.data() + had, int32_t(kBlock));
        } catch (...) {
            n = 0;
        }
        m_Buffer.resize(had + size_t(n > 0 ? n : 0));
        if (n <= 0)
            m_bEnd = true;
        return n > 0;
    }

    static constexpr size_t kBlock = 1 << 16;
    CQelFile m_File;
    int32_t m_LineSize;
    std::string m_Buffer;
    size_t m_At = 0;
    bool m_bEnd = false;
};

int64_t LocalTime(int sec, int min, int hour, int day, int month, int year) {
    std::tm tm{};
    tm.tm_sec = sec;
    tm.tm_min = min;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    tm.tm_isdst = -1;
    return QelMakeLocalTime(&tm);
}

// The start of the local day of t; false when it cannot be found.
bool DayStart(int64_t& t) {
    return QelTimeRoundDown(t, kQelUnitDay);
}

// The day files of a log folder ("<folder>/yyyy/mm/dd.txt", local date).
CQelString DayFilePath(const CQelString& folder, int64_t day) {
    QelLocalTimeRec rec;
    if (!rec.Set(day))
        return CQelString();
    return CQelString::Format("%S\\%04d\\%02d\\%02d.txt", folder, rec.m_Tm.tm_year + 1900,
                              rec.m_Tm.tm_mon + 1, rec.m_Tm.tm_mday);
}

// Calls visit(day start) for every local day from the one containing from
// while the day's start is not after to, at most maxDays of them.
template <class Visit> void ForEachDay(int64_t from, int64_t to, int64_t maxDays, Visit visit) {
    int64_t day = from;
    if (!DayStart(day))
        return;
    for (int64_t n = 0; day <= to && n < maxDays; n++) {
        if (!visit(day))
            return;
        if (!QelTimeNextUnit(day, kQelUnitDay))
            return;
    }
}

// Reads up to four runs of decimal digits from the start of the text,
// skipping non-digits between them; none when the first character is no digit.
void ReadCounters(std::string_view field, int64_t* counters) {
    if (field.empty() || !std::isdigit(static_cast<unsigned char>(field[0])))
        return;
    size_t p = 0;
    for (int k = 0; k < 4 && p < field.size(); k++) {
        while (p < field.size() && !std::isdigit(static_cast<unsigned char>(field[p])))
            p++;
        if (p >= field.size())
            break;
        int64_t v = 0;
        while (p < field.size() && std::isdigit(static_cast<unsigned char>(field[p]))) {
            int d = field[p] - '0';
            v = v > (std::numeric_limits<int64_t>::max() - d) / 10 ? std::numeric_limits<int64_t>::max()
                                                                   : v * 10 + d;
            p++;
        }
        counters[k] = v;
    }
}

void DeriveCounters(int64_t* c) {
    c[4] = c[0] > c[2] ? c[0] : c[2];
    c[5] = c[1] > c[3] ? c[1] : c[3];
}

int32_t UserIdOf(std::string_view userText) {
    size_t open = userText.rfind('[');
    if (open == std::string_view::npos)
        return -2;
    std::string digits(userText.substr(open + 1));
    int32_t id = -2;
    ZtGuiParseInt(Text(digits), id);
    return id;
}

bool Overlaps(int64_t from, int64_t to, int64_t start, int64_t end) {
    auto within = [](int64_t t, int64_t a, int64_t b) { return a <= t && t <= b; };
    return within(from, start, end) || within(to, start, end) || within(start, from, to) ||
           within(end, from, to);
}

CQelString D(int64_t v) {
    return CQelString::Format("%D", v);
}

void AddCounters(CQelXmlElement& e, const int64_t* counters) {
    for (int k = 0; k < 6; k++)
        e.SetAttribute(CQelString::Format("Count%d", k), D(counters[k]));
}

// A reply without an XML declaration: its root element, one blank of
// indentation per level.
CQelString WriteReply(const CQelXmlDocument& doc) {
    return doc.GetRootElement().Write(CQelString(""), CQelString(" "), CQelString("\n"), 0) + "\n";
}

void FlushDailyLogs() {
    if (IZtGuiCommandHost* host = ZtGuiCommandHooks().m_pHost)
        host->FlushDailyLogs(kFlushWaitMs);
}

struct ReportArgs {
    CQelString m_Journal, m_ReqId;
    int64_t m_Start = 0, m_End = 0;
    // The days whose log files the report reads: none are written after
    // today, nor before the 32-bit times began, so that a far span asks for
    // no endless walk over days without files.
    int64_t FirstDay() const { return std::max<int64_t>(m_Start, std::numeric_limits<int32_t>::min()); }
    int64_t LastDay() const { return std::min<int64_t>(m_End, PlatformTimeNow() + 86400); }
};

ReportArgs ReadReportArgs(const CQelXmlNode& command) {
    ReportArgs a;
    a.m_Journal = command.GetAttribute("Journal");
    a.m_ReqId = command.GetAttribute("ReqId");
    a.m_Start = a.m_End = PlatformTimeNow();
    ZtGuiParseTime(command.GetAttribute("StartTime"), a.m_Start);
    ZtGuiParseTime(command.GetAttribute("EndTime"), a.m_End);
    return a;
}

CQelXmlElement ReplyRoot(CQelXmlDocument& doc, const char* name, const ReportArgs& a) {
    CQelXmlElement root = doc.CreateElement(name);
    doc.AppendChild(root);
    root.SetAttribute("Journal", a.m_Journal);
    root.SetAttribute("StartTime", D(a.m_Start));
    root.SetAttribute("EndTime", D(a.m_End));
    root.SetAttribute("ReqId", a.m_ReqId);
    return root;
}

// A top list of fixed size in descending order of one counter: a record
// goes before the first that is smaller (or the first empty slot), after
// its equals; the last falls out.
class CTopList {
public:
    CTopList(int32_t size, int32_t counter) : m_Slots(size_t(size)), m_Counter(counter) {}
    void Insert(const TrafficLogRecord& r) {
        int64_t v = r.m_Counters[m_Counter];
        for (size_t i = 0; i < m_Slots.size(); i++) {
            if (m_Slots[i].m_Kind == -2 || m_Slots[i].m_Counters[m_Counter] < v) {
                for (size_t j = m_Slots.size() - 1; j > i; j--)
                    m_Slots[j] = m_Slots[j - 1];
                m_Slots[i] = r;
                return;
            }
        }
    }
    const std::vector<TrafficLogRecord>& Slots() const { return m_Slots; }

private:
    std::vector<TrafficLogRecord> m_Slots;
    int32_t m_Counter;
};

// The HTTP requests of one listed connection as children "http".
void AddHttpRequests(CQelXmlElement& element, const TrafficLogRecord& conn, const CQelString& httpFolder) {
    if (conn.m_ConnKey.Length() == 0)
        return;
    ForEachDay(conn.m_TimeFrom - 86400, conn.m_TimeTo + 86400, kMaxSearchDays, [&](int64_t day) {
        CDayFileLines lines(DayFilePath(httpFolder, day), kTcpLineSize);
        if (!lines.IsOpen())
            return true;
        int32_t taken = 0;
        std::string_view line;
        while (lines.Next(line)) {
            TrafficLogRecord h;
            ZtReadHttpLogLine(Text(line), h);
            if (h.m_TimeFrom < conn.m_TimeFrom || h.m_TimeFrom > conn.m_TimeTo ||
                h.m_ConnKey != conn.m_ConnKey)
                continue;
            if (++taken > kHttpPerFile)
                break;
            CQelXmlElement child(CQelXmlNode(CQelXmlNode::eKindElement, CQelString("http")));
            child.SetAttribute("RawData", h.m_Raw);
            element.AppendChild(child);
        }
        return true;
    });
}

// Words of an access line: blanks and tabs separate them; a word that starts
// with a double quote runs to the next one, without the quotes.
std::vector<std::string_view> AccessWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            p++;
        if (p >= line.size())
            break;
        if (line[p] == '"') {
            size_t end = line.find('"', p + 1);
            if (end == std::string_view::npos)
                end = line.size();
            words.push_back(line.substr(p + 1, end - p - 1));
            p = end + 1;
        } else {
            size_t end = p;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t')
                end++;
            words.push_back(line.substr(p, end - p));
            p = end;
        }
    }
    return words;
}

int64_t SizeOf(std::string_view word) {
    std::string s(word);
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || end == s.c_str() || *end != 0 || errno == ERANGE)
        return 0;
    return v;
}

// A journal folder name the access logs may be read from: one of the
// journals the configuration made, and a plain name (no separator, no "..").
bool AcceptJournalName(const CQelString& journal) {
    CQelString fault = CQelFile::ConfiguredNameFault(journal, false);
    if (fault.Length() > 0)
        return false;
    CZtGlobalHold hold("ZtTop50HttpTrafficReply()");
    return g_pJournals && g_pJournals->Find(journal);
}

} // namespace

bool ZtGuiParseInt(const CQelString& text, int32_t& value) {
    const char* s = text.CStr();
    while (std::isspace(static_cast<unsigned char>(*s)))
        s++;
    const char* digits = s + ((*s == '-' || *s == '+') ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    errno = 0;
    long long v = std::strtoll(s, nullptr, 10);
    if (v > std::numeric_limits<int32_t>::max())
        v = std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        v = std::numeric_limits<int32_t>::min();
    value = int32_t(v);
    return true;
}

bool ZtGuiParseTime(const CQelString& text, int64_t& value) {
    const char* s = text.CStr();
    while (std::isspace(static_cast<unsigned char>(*s)))
        s++;
    const char* digits = s + ((*s == '-' || *s == '+') ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    errno = 0;
    // strtoll clamps to the 64-bit range by itself
    value = int64_t(std::strtoll(s, nullptr, 10));
    return true;
}

void ZtReadTcpLogLine(const CQelString& line, TrafficLogRecord& r) {
    r = TrafficLogRecord();
    r.m_Kind = 1;
    r.m_Raw = line;
    std::string_view s = line.View();
    int f[12] = {};
    if (std::sscanf(line.CStr(), "%d:%d:%d %d.%d.%d - %d:%d:%d %d.%d.%d", &f[0], &f[1], &f[2], &f[3], &f[4],
                    &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11]) != 12)
        return;
    int64_t from = LocalTime(f[2], f[1], f[0], f[3], f[4], f[5]);
    int64_t to = LocalTime(f[8], f[7], f[6], f[9], f[10], f[11]);
    if (from != -1 && to != -1) {
        r.m_TimeFrom = from;
        r.m_TimeTo = to;
    }
    // the fields between ", " separators: 1 user, 2 journal, 3 addresses, 4 counters
    std::string_view fields[5];
    size_t comma = s.find(',');
    int got = 0;
    while (got < 4 && comma != std::string_view::npos) {
        size_t start = comma + 1;
        if (start < s.size() && s[start] == ' ')
            start++;
        size_t next = s.find(',', start);
        if (next == std::string_view::npos)
            break;
        fields[++got] = s.substr(start, next - start);
        comma = next;
    }
    if (got >= 1)
        r.m_UserId = UserIdOf(fields[1]);
    if (got >= 2)
        r.m_Journal = Text(fields[2]);
    if (got >= 4) {
        ReadCounters(fields[4], r.m_Counters);
        DeriveCounters(r.m_Counters);
    }
    if (got >= 3) {
        std::string_view a = fields[3];
        size_t firstBlank = a.find(' ');
        if (firstBlank != std::string_view::npos) {
            std::string key(a.substr(0, firstBlank));
            key += "-->";
            key += a.substr(a.rfind(' ') + 1);
            key += '|';
            key += fields[1];
            r.m_ConnKey = Text(key);
        }
    }
}

void ZtReadHttpLogLine(const CQelString& line, TrafficLogRecord& r) {
    r = TrafficLogRecord();
    r.m_Kind = 2;
    r.m_Raw = line;
    int f[6] = {};
    int used = 0;
    if (std::sscanf(line.CStr(), "%d:%d:%d %d.%d.%d%n", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &used) != 6)
        return;
    int64_t t = LocalTime(f[2], f[1], f[0], f[3], f[4], f[5]);
    if (t != -1)
        r.m_TimeFrom = r.m_TimeTo = t;
    // The words after the time: the day is written two wide, so days 1 to 9
    // carry a blank of their own; the words are counted from the time's end.
    std::string_view rest = line.View().substr(size_t(used));
    if (!rest.empty() && rest[0] == ' ')
        rest.remove_prefix(1);
    auto word = [&rest]() {
        size_t blank = rest.find(' ');
        std::string_view w = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        return w;
    };
    std::string_view source = word();
    size_t close = rest.find(']');
    if (close == std::string_view::npos)
        return;
    std::string_view user = rest.substr(0, close + 1);
    rest = close + 1 < rest.size() ? rest.substr(close + 2) : std::string_view();
    r.m_UserId = UserIdOf(user);
    std::string_view received = word(), sent = word();
    r.m_Counters[4] = SizeOf(received);
    r.m_Counters[5] = SizeOf(sent);
    word();
    std::string_view destination = word();
    std::string key(source);
    key += "-->";
    key += destination;
    key += '|';
    key += user;
    r.m_ConnKey = Text(key);
}

int64_t ZtAccessLogTime(const CQelString& text) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string_view s = text.View();
    if (s.size() != 26 || s[20] != ' ')
        return -1;
    auto num = [&s](size_t at, size_t n, int& out) {
        out = 0;
        for (size_t i = at; i < at + n; i++) {
            if (!std::isdigit(static_cast<unsigned char>(s[i])))
                return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int day, year, hour, min, sec, zh, zm;
    if (s[2] != '/' || s[6] != '/' || s[11] != ':' || s[14] != ':' || s[17] != ':' || !num(0, 2, day) ||
        !num(7, 4, year) || !num(12, 2, hour) || !num(15, 2, min) || !num(18, 2, sec) || !num(22, 2, zh) ||
        !num(24, 2, zm) || (s[21] != '+' && s[21] != '-'))
        return -1;
    int month = -1;
    for (int m = 0; m < 12; m++)
        if (s.substr(3, 3) == kMonths[m])
            month = m;
    if (month < 0)
        return -1;
    std::tm tm{};
    tm.tm_sec = sec;
    tm.tm_min = min;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = month;
    tm.tm_year = year - 1900;
    int64_t t = int64_t(timegm(&tm));
    if (t == -1)
        return -1;
    int64_t offset = int64_t(zh) * 3600 + int64_t(zm) * 60;
    return s[21] == '+' ? t - offset : t + offset;
}

CQelString ZtTop30TrafficReply(const CQelXmlNode& command) {
    FlushDailyLogs();
    ReportArgs a = ReadReportArgs(command);
    std::set<int32_t> users;
    for (CQelXmlNode u = command.FindChild("user"); !u.IsNull(); u = u.NextWithSameName()) {
        int32_t id = 0;
        if (ZtGuiParseInt(u.GetAttribute("Id"), id))
            users.insert(id);
    }

    const CQelString logs = CQelFile::GetExeDirectory() + "Logs";
    CTopList incoming(kTopConnections, 4), outgoing(kTopConnections, 5);
    int64_t totals[6] = {};
    int64_t connCount = 0;
    if (!users.empty()) {
        ForEachDay(a.FirstDay(), a.LastDay(), std::numeric_limits<int64_t>::max(), [&](int64_t day) {
            CDayFileLines lines(DayFilePath(logs + "\\Tcp", day), kTcpLineSize);
            std::string_view line;
            while (lines.IsOpen() && lines.Next(line)) {
                TrafficLogRecord r;
                ZtReadTcpLogLine(Text(line), r);
                if (!users.count(r.m_UserId) || r.m_Journal != a.m_Journal ||
                    !Overlaps(r.m_TimeFrom, r.m_TimeTo, a.m_Start, a.m_End))
                    continue;
                connCount++;
                for (int k = 0; k < 6; k++)
                    if (r.m_Counters[k] > 0)
                        totals[k] += r.m_Counters[k];
                incoming.Insert(r);
                outgoing.Insert(r);
            }
            return true;
        });
    }

    CQelXmlDocument doc;
    CQelXmlElement root = ReplyRoot(doc, "Top30TrafficReply", a);
    for (const auto* list : {&incoming, &outgoing}) {
        for (const TrafficLogRecord& r : list->Slots()) {
            if (r.m_Kind == -2)
                continue;
            CQelXmlElement e = doc.CreateElement(list == &incoming ? "Incoming" : "Outgoing");
            e.SetAttribute("Id", CQelString::Format("%d", r.m_UserId));
            e.SetAttribute("RawData", r.m_Raw);
            AddCounters(e, r.m_Counters);
            AddHttpRequests(e, r, logs + "\\Http");
            root.AppendChild(e);
        }
    }
    CQelXmlElement total = doc.CreateElement("Total");
    AddCounters(total, totals);
    total.SetAttribute("t0", D(a.m_Start));
    total.SetAttribute("t1", D(a.m_End));
    total.SetAttribute("ConnCount", D(connCount));
    root.AppendChild(total);
    return WriteReply(doc);
}

CQelString ZtTop50HttpTrafficReply(const CQelXmlNode& command) {
    FlushDailyLogs();
    ReportArgs a = ReadReportArgs(command);
    std::set<std::string> users;
    for (CQelXmlNode u = command.FindChild("user"); !u.IsNull(); u = u.NextWithSameName())
        users.insert(std::string(u.GetAttribute("Id").View()));

    struct Entry {
        CQelString m_Line;
        int64_t m_Size;
    };
    std::vector<Entry> top;
    int64_t requests = 0, totalSize = 0;
    if (!AcceptJournalName(a.m_Journal)) {
        LogPrintf(nullptr, "Top50HttpTraffic: \"%S\" is not a journal of the configuration\n", a.m_Journal);
    } else if (!users.empty()) {
        const CQelString folder = CQelFile::GetExeDirectory() + "Logs\\ApacheFormatted\\" + a.m_Journal;
        ForEachDay(a.FirstDay(), a.LastDay(), std::numeric_limits<int64_t>::max(), [&](int64_t day) {
            CQelString path = DayFilePath(folder, day);
            LogPrintf(nullptr, "Processing %S...\n", path);
            CDayFileLines lines(path, kAccessLineSize);
            std::string_view line;
            while (lines.IsOpen() && lines.Next(line)) {
                if (line.empty())
                    continue;
                std::vector<std::string_view> w = AccessWords(line);
                if (w.size() < 8 || !users.count(std::string(w[2])) || w[3].empty() || w[4].empty())
                    continue;
                std::string when(w[3].substr(1));
                when += ' ';
                when += w[4].substr(0, w[4].size() - 1);
                int64_t t = ZtAccessLogTime(Text(when));
                if (t == -1)
                    continue;
                if (w[6] == "206")
                    LogPrintf(nullptr, "206 : %D %D %D %s %s\n", int64_t(a.m_Start), t, int64_t(a.m_End),
                              a.m_Start > t ? ">" : "<=", t > a.m_End ? ">" : "<=");
                if (t < a.m_Start || t > a.m_End)
                    continue;
                requests++;
                int64_t size = SizeOf(w[7]);
                totalSize += size;
                size_t at = 0;
                while (at < top.size() && top[at].m_Size >= size)
                    at++;
                if (at < size_t(kTopRequests)) {
                    top.insert(top.begin() + std::ptrdiff_t(at), Entry{Text(line), size});
                    if (top.size() > size_t(kTopRequests))
                        top.pop_back();
                }
            }
            return true;
        });
    }

    CQelXmlDocument doc;
    CQelXmlElement root = ReplyRoot(doc, "Top50HttpTrafficReply", a);
    for (const Entry& e : top) {
        CQelXmlElement row = doc.CreateElement("ApacheHttpLog");
        row.SetAttribute("RawData", e.m_Line);
        root.AppendChild(row);
    }
    CQelXmlElement total = doc.CreateElement("Total");
    total.SetAttribute("Requests", D(requests));
    total.SetAttribute("Total", D(totalSize));
    total.SetAttribute("t0", D(a.m_Start));
    total.SetAttribute("t1", D(a.m_End));
    root.AppendChild(total);
    return WriteReply(doc);
}
