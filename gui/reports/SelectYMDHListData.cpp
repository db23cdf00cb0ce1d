// The traffic table: records, rows, cell texts and the exports.

#include "gui/reports/SelectYMDHListData.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <QPainter>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelIp.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/reports/ReportTexts.h"
#include "gui/reports/ReportWorkbook.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/shell/GuiSharedData.h"

namespace {

const char* const kModule = "SelectYMDHPage";

std::string Tr(const char* english) {
    return ZtReportTr(english, kModule).toStdString();
}

std::string Two(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// "%d" of a time attribute: leading blanks, a sign, the digits.
bool ReadLeadingInt64(const CQelString& text, int64_t* value) {
    const char* s = text.CStr();
    while (*s == ' ' || *s == '\t')
        ++s;
    const char* d = s + ((*s == '-' || *s == '+') ? 1 : 0);
    if (*d < '0' || *d > '9')
        return false;
    *value = int64_t(std::strtoll(s, nullptr, 10));
    return true;
}

// Characters of a UTF-8 text (sequences, not bytes).
size_t Utf8Length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

constexpr size_t kTextChunk = 131072;
constexpr uint32_t kFillRgb = 0x00FF00; // the old palette's colour index 3

} // namespace

CSelectYMDHListData::CSelectYMDHListData(char mode) : m_cMode(mode) {
    SetSize(1, 0);
    SetColumnTitle(0, CStringToQelString(ZtReportTr(FirstColumnTitle(mode), kModule)));
}

const char* CSelectYMDHListData::FirstColumnTitle(char mode) {
    switch (mode) {
    case 'y':
        return "Year";
    case 'm':
        return "Month";
    case 'd':
        return "Day";
    case 'h':
        return "Hour";
    default:
        return "Time";
    }
}

void CSelectYMDHListData::SetUserColumns(const std::vector<int32_t>& ids,
                                         const std::vector<std::string>& names) {
    QEL_MLL_LOCK(holder, this);
    m_Records.clear();
    m_RowTimes.clear();
    m_Ids = ids;
    SetSize(1 + 4 * int(ids.size()), 0);
    static const char* const kParts[4] = {": Ip", ": In", ": Out", ": Total"};
    for (size_t g = 0; g < ids.size(); ++g) {
        const std::string name = g < names.size() ? names[g] : std::string();
        for (int p = 0; p < 4; ++p)
            SetColumnTitle(1 + 4 * int(g) + p, CQelString((name + kParts[p]).c_str()));
    }
}

void CSelectYMDHListData::ClearRecords() {
    m_Records.clear();
}

void CSelectYMDHListData::AddRecord(const CKey& key, const CData& data) {
    m_Records.emplace(key, data);
}

void CSelectYMDHListData::ReadReply(const CQelXmlNode& root, int64_t now) {
    for (CQelXmlNode r = root.FindChild("rec"); !r.IsNull(); r = r.NextWithSameName()) {
        int64_t id = 0;
        if (!ReadLeadingInt64(r.GetAttribute("Id"), &id))
            continue;
        CKey key{now, int32_t(id)};
        ReadLeadingInt64(r.GetAttribute("t"), &key.m_Time);
        CData data;
        uint32_t ip = 0;
        if (QelParseIp(r.GetAttribute("Ip"), ip) == 0)
            data.m_Ip = ip;
        XmlGetAttrInt64(r, "In", &data.m_In);
        XmlGetAttrInt64(r, "Out", &data.m_Out);
        AddRecord(key, data);
    }
}

const CSelectYMDHListData::CData* CSelectYMDHListData::Find(int64_t time, int32_t user) const {
    const auto it = m_Records.find(CKey{time, user});
    return it == m_Records.end() ? nullptr : &it->second;
}

void CSelectYMDHListData::BuildRows(int64_t start, int64_t end) {
    QEL_MLL_LOCK(holder, this);
    m_RowTimes.clear();
    int64_t t = start;
    QelTimeRoundDown(t, m_cMode);
    while (t <= end) {
        int64_t n = t;
        if (!QelTimeNextUnit(n, m_cMode) || n <= t)
            n = t + 1;
        for (int32_t id : m_Ids)
            if (Find(t, id) != nullptr) {
                m_RowTimes.push_back(t);
                break;
            }
        t = n;
    }
    if (!m_RowTimes.empty())
        m_RowTimes.push_back(0);
    SetSize(m_nColumns, int(m_RowTimes.size()));
}

int64_t CSelectYMDHListData::RowTime(int row) const {
    return row >= 0 && row < int(m_RowTimes.size()) ? m_RowTimes[size_t(row)] : 0;
}

std::string CSelectYMDHListData::PeriodText(int64_t t) const {
    const std::tm tm = ZtLocalParts(t);
    char day[8];
    std::snprintf(day, sizeof day, "%2d", tm.tm_mday);
    const std::string year = std::to_string(tm.tm_year + 1900);
    switch (m_cMode) {
    case 'y':
        return year;
    case 'm':
        return ZtReportTr("%1.%2", kModule).arg(Two(tm.tm_mon + 1).c_str(), year.c_str()).toStdString();
    case 'd':
        return ZtReportTr("%1.%2.%3", kModule)
            .arg(day, Two(tm.tm_mon + 1).c_str(), year.c_str())
            .toStdString();
    default:
        return ZtReportTr("%1:%2:%3", kModule)
            .arg(Two(tm.tm_hour).c_str(), Two(tm.tm_min).c_str(), Two(tm.tm_sec).c_str())
            .toStdString();
    }
}

int CSelectYMDHListData::GetColumnKind(int column) const {
    if (column == 0)
        return eKindTime;
    if (column < 0 || column > 4 * int(m_Ids.size()))
        return eKindNone;
    return (column - 1) % 4 == 0 ? eKindAddress : eKindNumber;
}

std::string CSelectYMDHListData::GetCellText(int row, int column, int* kind) const {
    int k = GetColumnKind(column);
    std::string text;
    if (row >= 0 && row < int(m_RowTimes.size()) && k != eKindNone) {
        const int64_t t = m_RowTimes[size_t(row)];
        if (column == 0) {
            if (t == 0) {
                text = Tr("Total:");
                k = eKindLabel;
            } else {
                text = PeriodText(t);
            }
        } else {
            const int g = (column - 1) / 4, p = (column - 1) % 4;
            const CData* d = Find(t, m_Ids[size_t(g)]);
            if (d == nullptr) {
                k = p == 0 ? eKindAddress : eKindEmptyNumber;
            } else if (p == 0) {
                if (d->m_Ip != 0)
                    text = QelIpToStaticString(d->m_Ip);
            } else {
                text = ZtGroupDigits(p == 1 ? d->m_In : p == 2 ? d->m_Out : d->m_In + d->m_Out);
            }
        }
    }
    if (kind != nullptr)
        *kind = k;
    return text;
}

std::string CSelectYMDHListData::GetExportColumnTitle(int column, int mode) const {
    std::string title = GetColumnTitle(column).CStr();
    if (mode != eAligned)
        std::replace(title.begin(), title.end(), ',', '_');
    return title;
}

std::string CSelectYMDHListData::GetExportCellText(int row, int column, int mode, int* kind) const {
    int k = eKindNone;
    std::string text = GetCellText(row, column, &k);
    if (mode != eAligned)
        text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    if (mode == eCommaZero && k == eKindEmptyNumber) {
        text = "0";
        k = eKindNumber;
    }
    if (kind != nullptr)
        *kind = k;
    return text;
}

bool CSelectYMDHListData::WriteText(int mode, const std::string& path, std::string* error) const {
    const int columns = m_nColumns, rows = int(m_RowTimes.size());
    // the widths of the aligned form: the longest title or cell per column
    std::vector<size_t> widths(size_t(std::max(columns, 0)), 0);
    if (mode == eAligned)
        for (int c = 0; c < columns; ++c) {
            widths[size_t(c)] = Utf8Length(GetExportColumnTitle(c, mode));
            for (int r = 0; r < rows; ++r)
                widths[size_t(c)] =
                    std::max(widths[size_t(c)], Utf8Length(GetExportCellText(r, c, mode, nullptr)));
        }
    const char* separator = mode == eAligned ? "   " : ",";
    CZtReplacingFile file(path);
    if (!file.Open()) {
        *error = file.Error();
        return false;
    }
    std::string buffer;
    buffer.reserve(1024);
    buffer += "\xEF\xBB\xBF";
    const auto field = [&](int c, const std::string& text, int kind, bool title) {
        if (c > 0)
            buffer += separator;
        if (mode != eAligned) {
            const bool number = !title && kind == eKindNumber;
            buffer += ZtCsvField(text, number);
            return;
        }
        const size_t pad = widths[size_t(c)] - std::min(widths[size_t(c)], Utf8Length(text));
        const bool left = c == 0 || kind == eKindAddress;
        if (left) {
            buffer += text;
            if (c + 1 < columns)
                buffer.append(pad, ' ');
        } else {
            buffer.append(pad, ' ');
            buffer += text;
        }
    };
    for (int c = 0; c < columns; ++c)
        field(c, GetExportColumnTitle(c, mode), GetColumnKind(c), true);
    buffer += "\r\n";
    bool ok = file.Write(buffer.data(), buffer.size());
    buffer.clear();
    for (int r = 0; ok && r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            int kind = eKindNone;
            const std::string text = GetExportCellText(r, c, mode, &kind);
            field(c, text, kind, false);
        }
        buffer += "\r\n";
        if (buffer.size() > kTextChunk) {
            ok = file.Write(buffer.data(), buffer.size());
            buffer.clear();
        }
    }
    ok = ok && file.Write(buffer.data(), buffer.size()) && file.Commit();
    if (!ok)
        *error = file.Error();
    return ok;
}

bool CSelectYMDHListData::WriteWorkbook(const std::string& path, const std::string& heading,
                                        std::string* error) const {
    CReportWorkbook book(path);
    if (!book.Open()) {
        *error = book.Error();
        return false;
    }
    lxw_format* bold = book.BoldFormat();
    lxw_format* fill = book.FillFormat(kFillRgb);
    book.Text(0, 0, heading, bold);
    for (int c = 0; c < m_nColumns; ++c) {
        book.Text(1, c, GetColumnTitle(c).CStr(), bold);
        book.ColumnWidth(c, 4000);
    }
    const int rows = int(m_RowTimes.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < m_nColumns; ++c) {
            const std::string text = GetCellText(r, c, nullptr);
            lxw_format* format = c == 0 || r == rows - 1 ? fill : nullptr;
            int64_t number = 0;
            if (text.empty()) {
                if (format != nullptr)
                    book.Blank(r + 2, c, format);
            } else if (ZtParseGroupedNumber(text, &number)) {
                book.Number(r + 2, c, double(number), format);
            } else {
                book.Text(r + 2, c, text, format);
            }
        }
    if (!book.Save()) {
        *error = book.Error();
        return false;
    }
    return true;
}

void CSelectYMDHListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    if (!selected && (column == 0 || row == int(m_RowTimes.size()) - 1))
        dc.fillRect(cell, row % 2 == 0 ? QColor(200, 255, 200) : QColor(190, 248, 197));
    ZtDrawListCellText(dc, cell, QString::fromStdString(GetCellText(row, column, nullptr)));
}

int CSelectYMDHListData::GetFixedRowHeight(QPainter& dc) {
    return ZtListRowHeight(dc);
}
