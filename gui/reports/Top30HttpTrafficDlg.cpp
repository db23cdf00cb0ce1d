// The top-50 HTTP connections report: access-log lines, rows and columns.

#include "gui/reports/Top30HttpTrafficDlg.h"

#include <cstdlib>
#include <memory>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelStringEdit.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/reports/ReportTexts.h"
#include "gui/shell/GuiSharedData.h"

namespace {

const char* const kModule = "Top30HttpTrafficDlg";

const CTopReportKind kKind{191,
                           QSize(511, 278),
                           "TOP 30 HTTP traffic",
                           "TOP 50 HTTP traffic",
                           kModule,
                           "Top50HttpTraffic",
                           "Top 50 HTTP connections",
                           "Top 50 HTTP connections report %1.%2.%3 %4_%5_%6 - %7.%8.%9 %10_%11_%12.xlsx",
                           3};

} // namespace

CTop30HttpTrafficDlg::CData::CData(int32_t kind, const std::string& text, const NameOf& nameOf)
    : m_nKind(kind), m_Raw(text) {
    if (kind != 1)
        return;
    CQelString rest(text.c_str());
    CQelString w[10];
    for (CQelString& word : w)
        word = rest.CutWord();
    const std::string request = w[5].CStr();
    const size_t h = request.find(' '), l = request.rfind(' ');
    if (h != std::string::npos && h < l)
        m_Url = request.substr(h + 1, l - h - 1);
    const std::string w4 = w[3].CStr(), w5 = w[4].CStr();
    if (!w4.empty() && !w5.empty()) {
        int64_t t = 0;
        if (QelParseLogTime(CQelString((w4.substr(1) + " " + w5.substr(0, w5.size() - 1)).c_str()), t))
            m_nTime = t;
    }
    const char* id = w[2].CStr();
    const char* digits = id + ((*id == '-' || *id == '+') ? 1 : 0);
    if (*digits >= '0' && *digits <= '9')
        m_nUserId = int32_t(std::strtol(id, nullptr, 10));
    m_UserName = nameOf ? nameOf(m_nUserId) : std::string();
    int64_t length = 0;
    if (QelParseInt64(w[7].CStr(), &length, w[7].Length()))
        m_nLength = length;
}

std::string CTop30HttpTrafficDlg::CData::Text(int column) const {
    switch (m_nKind) {
    case 1:
        switch (column) {
        case 0:
            return QelFormatDate(m_nTime, 0).CStr();
        case 1:
            return QelFormatTime(m_nTime).CStr();
        case 2:
            return m_UserName;
        case 3:
            return m_nLength < 0 ? std::string() : ZtTopCount(m_nLength);
        case 4:
            return m_Url;
        default:
            return std::string();
        }
    case 0:
        return column == 0 ? m_Raw : std::string();
    case 10:
        return column == 0 ? ZtReportTr("%1 requests, %2 bytes", kModule)
                                 .arg(QString::fromStdString(ZtTopCount(m_nRequests)),
                                      QString::fromStdString(ZtTopCount(m_nTotal)))
                                 .toStdString()
                           : std::string();
    default:
        return std::string();
    }
}

void CTop30HttpTrafficDlg::CData::Span(int column, int* columns, int* rows) const {
    if (m_nKind == 1)
        return;
    if (column == 0) {
        *columns = 5;
        *rows = 1;
    } else {
        *columns = -column;
        *rows = 0;
    }
}

CTop30HttpTrafficDlg::CTop30HttpTrafficDlg(QWidget* parent, CTrafficReportSheet* sheet, int64_t start,
                                           int64_t end)
    : CTopTrafficDlg(parent, sheet, start, end, kKind) {}

void CTop30HttpTrafficDlg::SetColumns() {
    m_Data.SetSize(5, 0);
    m_Data.SetColumn(0, CStringToQelString(Tr("Date")), 100);
    m_Data.SetColumn(1, CStringToQelString(Tr("Time")), 100);
    m_Data.SetColumn(2, CStringToQelString(Tr("User")), 100);
    m_Data.SetColumn(3, CStringToQelString(Tr("Length")), 100);
    m_Data.SetColumn(4, CStringToQelString(Tr("URL")), 1000);
}

void CTop30HttpTrafficDlg::ReadRows(const CQelXmlNode& root) {
    const CData::NameOf names = [this](int32_t id) { return UserName(id); };
    HTreeItem* g = m_Data.Add(nullptr, std::make_shared<CData>(0, Tr("HTTP traffic").toStdString()));
    for (CQelXmlNode e = root.FindChild("ApacheHttpLog"); !e.IsNull(); e = e.NextWithSameName())
        m_Data.Add(g, std::make_shared<CData>(1, e.GetAttribute("RawData").CStr(), names));
    HTreeItem* t = m_Data.Add(nullptr, std::make_shared<CData>(0, Tr("Total:").toStdString()));
    auto total = std::make_shared<CData>(10, std::string());
    const CQelXmlNode node = root.FindChild("Total");
    if (!node.IsNull()) {
        XmlGetAttrInt64(node, "Requests", &total->m_nRequests);
        XmlGetAttrInt64(node, "Total", &total->m_nTotal);
    }
    m_Data.Add(t, total);
}
