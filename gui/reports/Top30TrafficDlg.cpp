// The top-30 connections report: its log lines, rows and columns.

#include "gui/reports/Top30TrafficDlg.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelStringEdit.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/reports/ReportTexts.h"
#include "gui/shell/GuiSharedData.h"

namespace {

const char* const kModule = "Top30TrafficDlg";

const CTopReportKind kKind{181,
                           QSize(512, 281),
                           "TOP 30 traffic",
                           "TOP 30 traffic",
                           kModule,
                           "Top30Traffic",
                           "Top 30 connections",
                           "Top 30 connections report %1.%2.%3 %4_%5_%6 - %7.%8.%9 %10_%11_%12.xlsx",
                           2};

int64_t Local(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return QelMakeLocalTime(&tm);
}

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The word that starts at from (up to the next blank or the end); the
// position of that blank through next (npos at the end).
std::string WordAt(const std::string& s, size_t from, size_t* next) {
    if (from >= s.size()) {
        *next = std::string::npos;
        return std::string();
    }
    const size_t b = s.find(' ', from);
    *next = b;
    return s.substr(from, b == std::string::npos ? std::string::npos : b - from);
}

} // namespace

CTop30TrafficDlg::CData::CData(int32_t kind, const std::string& text) : m_nKind(kind), m_Raw(text) {
    if (kind == 1)
        ReadConnection();
    else if (kind == 2)
        ReadRequest();
}

void CTop30TrafficDlg::CData::ReadConnection() {
    int v[12];
    if (std::sscanf(m_Raw.c_str(), "%d:%d:%d %d.%d.%d - %d:%d:%d %d.%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]) != 12)
        return;
    const int64_t s = Local(v[5], v[4], v[3], v[0], v[1], v[2]),
                  e = Local(v[11], v[10], v[9], v[6], v[7], v[8]);
    if (s != -1 && e != -1) {
        m_nStart = s;
        m_nEnd = e;
    }
    size_t k[6];
    k[0] = m_Raw.find(',');
    for (int n = 1; n < 6; ++n)
        k[n] = k[n - 1] == std::string::npos ? std::string::npos : m_Raw.find(',', k[n - 1] + 1);
    const auto field = [&](int n) { // the text between comma n-1 and comma n (1-based commas)
        const size_t from = k[n - 2] + 2;
        return from <= k[n - 1] ? m_Raw.substr(from, k[n - 1] - from) : std::string();
    };
    if (k[1] == std::string::npos)
        return;
    m_User = field(2);
    if (k[4] == std::string::npos)
        return;
    const std::string counts = field(5);
    m_Resource = k[4] + 2 <= m_Raw.size() ? m_Raw.substr(k[4] + 2) : std::string();
    size_t p = 0;
    for (int n = 0; n < 4; ++n) {
        if (p >= counts.size() || !IsDigit(counts[p]))
            break;
        int64_t value = 0;
        while (p < counts.size() && IsDigit(counts[p])) {
            // a run too long for 64 bits stays at the largest count
            const int digit = counts[p++] - '0';
            value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
        }
        m_c[n] = value;
        while (p < counts.size() && !IsDigit(counts[p]))
            ++p;
    }
    m_nIn = std::max(m_c[0], m_c[2]);
    m_nOut = std::max(m_c[1], m_c[3]);
}

void CTop30TrafficDlg::CData::ReadRequest() {
    int v[6];
    if (std::sscanf(m_Raw.c_str(), "%d:%d:%d %d.%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return;
    const int64_t t = Local(v[5], v[4], v[3], v[0], v[1], v[2]);
    if (t != -1)
        m_nStart = m_nEnd = t;
    const size_t p0 = m_Raw.find(' ');
    if (p0 == std::string::npos)
        return;
    const size_t b1 = m_Raw.find(' ', p0 + 2);
    m_nB1 = b1;
    const size_t b2 = b1 == std::string::npos ? b1 : m_Raw.find(' ', b1 + 1);
    const size_t b3 = b2 == std::string::npos ? b2 : m_Raw.find(' ', b2 + 1);
    const size_t e = b3 == std::string::npos ? b3 : m_Raw.find(']', b3 + 1);
    if (e == std::string::npos)
        return;
    m_User = m_Raw.substr(b2 + 1, e - b2);
    size_t o = 0, q = 0, m = 0, s = 0;
    const std::string received = WordAt(m_Raw, e + 2, &o);
    QelParseInt64(received.c_str(), &m_nIn, int32_t(received.size()));
    if (o == std::string::npos)
        return;
    const std::string sent = WordAt(m_Raw, o + 1, &q);
    QelParseInt64(sent.c_str(), &m_nOut, int32_t(sent.size()));
    if (q == std::string::npos)
        return;
    const std::string method = WordAt(m_Raw, q + 1, &m);
    if (method.empty() || m == std::string::npos)
        return;
    const std::string server = WordAt(m_Raw, m + 1, &s);
    if (server.empty() || s == std::string::npos)
        return;
    m_Resource = method + " " + m_Raw.substr(s + 1);
}

std::string CTop30TrafficDlg::CData::Text(int column) const {
    switch (m_nKind) {
    case 0:
        return column == 0 ? m_Raw : std::string();
    case 1:
        switch (column) {
        case 0: {
            const size_t comma = m_Raw.find(',');
            return comma == std::string::npos ? std::string() : m_Raw.substr(0, comma);
        }
        case 1:
            return ZtTopCount(m_nIn);
        case 2:
            return ZtTopCount(m_nOut);
        case 3:
            return m_User;
        case 4:
            return m_Resource;
        default:
            return std::string();
        }
    case 2:
        switch (column) {
        case 0:
            return m_nB1 == std::string::npos ? std::string() : m_Raw.substr(0, m_nB1);
        case 1:
            return m_nIn == -1 ? std::string() : ZtTopCount(m_nIn);
        case 2:
            return m_nOut == -1 ? std::string() : ZtTopCount(m_nOut);
        case 3:
            return m_User;
        case 4:
            return m_Resource;
        default:
            return std::string();
        }
    default:
        return std::string();
    }
}

void CTop30TrafficDlg::CData::Span(int column, int* columns, int* rows) const {
    if (m_nKind == 1)
        return;
    if (m_nKind == 2) {
        if (column == 1)
            *columns = 2;
        else if (column == 2)
            *columns = -1, *rows = 0;
        return;
    }
    if (column == 0) {
        *columns = 5;
        *rows = 1;
    } else {
        *columns = -column;
        *rows = 0;
    }
}

CTop30TrafficDlg::CTop30TrafficDlg(QWidget* parent, CTrafficReportSheet* sheet, int64_t start, int64_t end)
    : CTopTrafficDlg(parent, sheet, start, end, kKind) {}

void CTop30TrafficDlg::SetColumns() {
    m_Data.SetSize(5, 0);
    // wide enough for a connection's span under two levels of the tree in
    // the GUI's font (three default widths in the smaller dialog font)
    m_Data.SetColumn(0, CStringToQelString(Tr("Category/Time")), 340);
    m_Data.SetColumn(1, CStringToQelString(Tr("Incoming")), 100);
    m_Data.SetColumn(2, CStringToQelString(Tr("Outgoing")), 100);
    m_Data.SetColumn(3, CStringToQelString(Tr("User [Id]")), 100);
    m_Data.SetColumn(4, CStringToQelString(Tr("Resource")), 700);
}

void CTop30TrafficDlg::ReadRows(const CQelXmlNode& root) {
    for (const char* group : {"Incoming", "Outgoing"}) {
        HTreeItem* g = m_Data.Add(nullptr, std::make_shared<CData>(0, Tr(group).toStdString()));
        for (CQelXmlNode c = root.FindChild(group); !c.IsNull(); c = c.NextWithSameName()) {
            HTreeItem* conn = m_Data.Add(g, std::make_shared<CData>(1, c.GetAttribute("RawData").CStr()));
            for (CQelXmlNode h = c.FindChild("http"); !h.IsNull(); h = h.NextWithSameName())
                m_Data.Add(conn, std::make_shared<CData>(2, h.GetAttribute("RawData").CStr()));
        }
    }
    HTreeItem* g = m_Data.Add(nullptr, std::make_shared<CData>(0, Tr("Total TCP:").toStdString()));
    auto total = std::make_shared<CData>(1, std::string());
    const CQelXmlNode t = root.FindChild("Total");
    int64_t* fields[6] = {&total->m_c[0], &total->m_c[1], &total->m_c[2],
                          &total->m_c[3], &total->m_nIn,  &total->m_nOut};
    for (int n = 0; n < 6; ++n)
        if (!t.IsNull())
            XmlGetAttrInt64(t, CQelString::Format("Count%d", n).CStr(), fields[n]);
    const std::tm a = ZtLocalParts(m_nStart), b = ZtLocalParts(m_nEnd);
    char span[128];
    std::snprintf(span, sizeof span, "%02d:%02d:%02d %2d.%02d.%d - %02d:%02d:%02d %2d.%02d.%d,", a.tm_hour,
                  a.tm_min, a.tm_sec, a.tm_mday, a.tm_mon + 1, a.tm_year + 1900, b.tm_hour, b.tm_min,
                  b.tm_sec, b.tm_mday, b.tm_mon + 1, b.tm_year + 1900);
    total->m_Raw = span;
    int32_t count = 0;
    if (!t.IsNull())
        XmlGetAttrInt(t, "ConnCount", &count);
    total->m_Resource = Tr("Connections: %1").arg(count).toStdString();
    m_Data.Add(g, total);
}
