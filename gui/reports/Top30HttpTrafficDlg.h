#pragma once
// CTop30HttpTrafficDlg: the top-50 HTTP connections report: the fifty
// requests of the span with the largest responses, as the service's access
// logs recorded them, and the number and bytes of all matching requests.

#include <cstdint>
#include <functional>
#include <string>

#include "gui/reports/TopTrafficDlg.h"

class CTop30HttpTrafficDlg : public CTopTrafficDlg {
public:
    // One row: kind 0 text, 1 request (an access-log line), 10 totals.
    class CData : public CTopRecord {
    public:
        using NameOf = std::function<std::string(int32_t id)>;
        CData() = default;
        CData(int32_t kind, const std::string& text, const NameOf& nameOf = NameOf());
        std::string Text(int column) const override;
        void Span(int column, int* columns, int* rows) const override;

        int32_t m_nKind = -2;
        std::string m_Raw, m_UserName, m_Url;
        int64_t m_nTime = 0;
        int32_t m_nUserId = -2;
        int64_t m_nLength = -1; // -1: the size word was no number
        int64_t m_nRequests = 0, m_nTotal = 0;
    };

    CTop30HttpTrafficDlg(QWidget* parent, CTrafficReportSheet* sheet, int64_t start, int64_t end);

protected:
    void SetColumns() override;
    void ReadRows(const CQelXmlNode& root) override;
    bool IsCountColumn(int column) const override { return column == 3; }
};
