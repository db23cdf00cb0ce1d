#pragma once
// CReportWorkbook: the reports' workbook (.xlsx) of one worksheet, written
// to a temporary file beside the target and renamed over it once the writer
// has closed it without error; the old file stays on any failure, and the
// writer's or the file layer's error is kept for the message. Text cells are
// always strings, never formulas.

#include <cstdint>
#include <string>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

class CReportWorkbook {
public:
    explicit CReportWorkbook(std::string path);
    ~CReportWorkbook();
    CReportWorkbook(const CReportWorkbook&) = delete;
    CReportWorkbook& operator=(const CReportWorkbook&) = delete;

    // False (with the error) when the workbook cannot be started.
    bool Open();
    // A bold 10-point Arial font; a solid fill in the RGB colour (0xRRGGBB).
    lxw_format* BoldFormat();
    lxw_format* FillFormat(uint32_t rgb);
    void Text(int row, int column, const std::string& text, lxw_format* format = nullptr);
    void Number(int row, int column, double value, lxw_format* format = nullptr);
    // An empty cell that carries a format.
    void Blank(int row, int column, lxw_format* format);
    // The width in 1/256 of a character.
    void ColumnWidth(int column, int width256);
    // Closes the workbook and puts it in place; false with the error.
    bool Save();
    const std::string& Error() const { return m_Error; }

private:
    void Note(int code);

    std::string m_Path, m_Temporary, m_Error;
    lxw_workbook* m_pBook = nullptr;
    lxw_worksheet* m_pSheet = nullptr;
};
