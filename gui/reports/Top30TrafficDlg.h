#pragma once
// CTop30TrafficDlg: the top-30 connections report: the thirty connections
// that received and the thirty that sent the most in the span, each with
// the HTTP requests made over it, and the totals of the span; the rows are
// read from the service's daily connection and HTTP log lines.

#include <cstdint>
#include <string>

#include "gui/reports/TopTrafficDlg.h"

class CTop30TrafficDlg : public CTopTrafficDlg {
public:
    // One row: kind 0 text, 1 connection (and the total row), 2 HTTP request.
    class CData : public CTopRecord {
    public:
        CData() = default;
        CData(int32_t kind, const std::string& text);
        std::string Text(int column) const override;
        void Span(int column, int* columns, int* rows) const override;

        int32_t m_nKind = -2;
        std::string m_Raw, m_User, m_Resource;
        int64_t m_nStart = 0, m_nEnd = 0;
        int64_t m_c[4] = {-1, -1, -1, -1};
        int64_t m_nIn = -1, m_nOut = -1;
        size_t m_nB1 = std::string::npos; // a request's end of date

    private:
        void ReadConnection();
        void ReadRequest();
    };

    CTop30TrafficDlg(QWidget* parent, CTrafficReportSheet* sheet, int64_t start, int64_t end);

protected:
    void SetColumns() override;
    void ReadRows(const CQelXmlNode& root) override;
    bool IsCountColumn(int column) const override { return column == 1 || column == 2; }
};
