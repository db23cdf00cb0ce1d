// The reports' workbook on libxlsxwriter.

#include "gui/reports/ReportWorkbook.h"

#include <unistd.h>

#include <xlsxwriter.h>

#include "gui/reports/ReportTexts.h"

CReportWorkbook::CReportWorkbook(std::string path)
    : m_Path(std::move(path)), m_Temporary(ZtTemporaryBeside(m_Path)) {}

CReportWorkbook::~CReportWorkbook() {
    if (m_pBook != nullptr) {
        // dropped unsaved: the writer's memory goes, the file never appears
        workbook_close(m_pBook);
        ::unlink(m_Temporary.c_str());
    }
}

bool CReportWorkbook::Open() {
    m_pBook = workbook_new(m_Temporary.c_str());
    if (m_pBook != nullptr)
        m_pSheet = workbook_add_worksheet(m_pBook, nullptr);
    if (m_pSheet == nullptr) {
        m_Error = "Can't create the workbook \"" + m_Path + "\"";
        return false;
    }
    return true;
}

lxw_format* CReportWorkbook::BoldFormat() {
    lxw_format* f = workbook_add_format(m_pBook);
    format_set_font_name(f, "Arial");
    format_set_font_size(f, 10);
    format_set_bold(f);
    return f;
}

lxw_format* CReportWorkbook::FillFormat(uint32_t rgb) {
    lxw_format* f = workbook_add_format(m_pBook);
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, lxw_color_t(rgb));
    return f;
}

void CReportWorkbook::Note(int code) {
    if (code != LXW_NO_ERROR && m_Error.empty())
        m_Error = lxw_strerror(lxw_error(code));
}

void CReportWorkbook::Text(int row, int column, const std::string& text, lxw_format* format) {
    if (m_pSheet != nullptr)
        Note(worksheet_write_string(m_pSheet, lxw_row_t(row), lxw_col_t(column), text.c_str(), format));
}

void CReportWorkbook::Number(int row, int column, double value, lxw_format* format) {
    if (m_pSheet != nullptr)
        Note(worksheet_write_number(m_pSheet, lxw_row_t(row), lxw_col_t(column), value, format));
}

void CReportWorkbook::Blank(int row, int column, lxw_format* format) {
    if (m_pSheet != nullptr)
        Note(worksheet_write_blank(m_pSheet, lxw_row_t(row), lxw_col_t(column), format));
}

void CReportWorkbook::ColumnWidth(int column, int width256) {
    if (m_pSheet != nullptr)
        Note(worksheet_set_column(m_pSheet, lxw_col_t(column), lxw_col_t(column), double(width256) / 256.0,
                                  nullptr));
}

bool CReportWorkbook::Save() {
    if (m_pBook == nullptr)
        return false;
    const lxw_error e = workbook_close(m_pBook);
    m_pBook = nullptr;
    if (e != LXW_NO_ERROR || !m_Error.empty()) {
        if (m_Error.empty())
            m_Error = std::string("Can't write the workbook \"") + m_Path + "\": " + lxw_strerror(e);
        ::unlink(m_Temporary.c_str());
        return false;
    }
    return ZtReplaceWithTemporary(m_Temporary, m_Path, &m_Error);
}
