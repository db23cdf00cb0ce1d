#pragma once
// What the log views share: the row store (rows by key base + index, at most
// the row limit, the oldest dropped first, the selection following the
// newest row), find up and down with substring and wildcard texts, the save
// of every row as one line, the exclude masks, the fixed row height, F3 and
// the cell insets. GuiDataLock guards the rows; every operation takes it
// itself (it is recursive, callers may hold it).

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "gui/framework/QelMLLDataInterface.h"
#include "gui/monitor/ProtocolMasksList.h"

class QFont;

// "%02d:%02d:%02d %2d.%02d.%d" of the local time; empty for -1 or a time
// that does not convert.
CQelString ZtLocalTimeText(int64_t t);
// The dotted form of an address (first octet most significant).
CQelString ZtDottedIp(uint32_t ip);

class CZtLogListBase : public CQelMLLDataInterface {
public:
    enum : int32_t { eRowLimit = 10000 };

    void LockData(const char* file, int line) override;
    void UnlockData() override;
    HTreeItem* GetItem(int /*row*/) override { return nullptr; }
    int GetFixedRowHeight(QPainter& dc) override;
    int GetCellHeight(QPainter& /*dc*/, int /*row*/, int /*column*/) override { return 0; }
    // F3 finds down from the row below the selection, Shift+F3 up from the
    // row above it; the key goes on to the control.
    int PreTranslateMessage(QEvent* event) override;
    int GetRowNumberBase() override;

    // The cell's text of a display row (-1: the record being matched).
    virtual CQelString GetCellText(int row, int column) = 0;
    // The columns the masks, find and save take.
    virtual int TextColumnCount() const = 0;
    // A row's line of the saved file (without its line end).
    virtual CQelString SaveLine(int row);
    // Whether a row matches the find text: a cell holding it or matching it
    // as a wildcard pattern, or the cells joined by blanks matching it.
    virtual bool RowMatchesFind(int row);

    // Moves the selection to the first matching row from selection + offset
    // towards row 0 (direction < 0) or the last row (> 0); no wrap-around.
    bool Find(int direction, int offset);
    void SetFindText(const CQelString& text);
    CQelString GetFindText();

    // The lines of every row, copied under the lock; the file is written
    // after the lock is released, so the link's thread never waits on the
    // disk. A failure throws (XVRKLastError for a file error).
    void SaveToFile(const CQelString& path, bool byteOrderMark = true);

    CProtocolMasksList& Masks() { return m_Masks; }
    int32_t GetBase();
    void SetRowLimit(int32_t limit) { m_nRowLimit = limit; }
    int32_t GetRowLimit() const { return m_nRowLimit; }

    // The name of a user id for the User columns: the main sheet's table
    // while the view's page exists; null gives "User Id=%1".
    std::function<bool(int32_t id, CQelString& name)> m_UserNames;
    CQelString UserText(int32_t id);
    // The User texts of some ids, made under the data lock, for a thread that
    // renders records without it (the link's thread, which checks a block's
    // records against the masks before the block's holds): while set on the
    // thread, UserText answers from it and reads no sheet.
    using CUserTexts = std::unordered_map<int32_t, CQelString>;
    class CUserTextsOnThread {
    public:
        explicit CUserTextsOnThread(const CUserTexts* texts);
        ~CUserTextsOnThread();
        CUserTextsOnThread(const CUserTextsOnThread&) = delete;
        CUserTextsOnThread& operator=(const CUserTextsOnThread&) = delete;

    private:
        const CUserTexts* m_pSaved;
    };

    // Draws a cell's text with the log views' insets and vertical centring.
    static void DrawCellText(QPainter& dc, QRect cell, const CQelString& text);
    // The text without CR, LF and tab: a saved field never forges lines or fields.
    static CQelString CleanField(const CQelString& text);
    // The texts of one record for the masks: columns 0 .. count-1 of row -1.
    std::vector<CQelString> RecordTexts();

protected:
    // After the row with key base + n was stored and the row count grew at
    // n: the selection follows the newest row or stays on its row, and at
    // the limit the oldest row goes (its key through dropOldest).
    void AfterStore(int n, int s0, const std::function<void(int32_t key)>& dropOldest);

    int32_t m_nBase = 0;
    int32_t m_nRowLimit = eRowLimit;
    CQelString m_FindText;
    CProtocolMasksList m_Masks;
    // the translation source of the view's texts
    const char* m_pModule = "ProtocolPage";
    // the timer pass that paints a find's result
    void PaintNow();
};

// The row store over one row record type.
template <class Row> class CZtLogList : public CZtLogListBase {
public:
    CZtLogList() : m_Rows(16) {}

    // The row shown at a display row; false (and a new record) when none.
    bool CopyRow(int row, Row* out) {
        CQelMLLLockHolder hold(this, __FILE__, __LINE__);
        if (m_Rows.Find(m_nBase + row, out) == 0)
            return true;
        *out = Row();
        return false;
    }
    // Stores a row at the end; false, with the list as it was, when the
    // store fails.
    bool StoreRow(const Row& row) {
        CQelMLLLockHolder hold(this, __FILE__, __LINE__);
        const int n = GetRowCount();
        const int s0 = GetCurSel();
        if (!PutRow(m_nBase + n, row))
            return false;
        BeginUpdate();
        ChangeRowCount(n, 1, false);
        AfterStore(n, s0, [this](int32_t key) { m_Rows.Remove(key); });
        EndUpdate();
        return true;
    }
    // The record being matched sits under key base - 1 while its texts are rendered.
    std::vector<CQelString> TextsOf(const Row& row) {
        CQelMLLLockHolder hold(this, __FILE__, __LINE__);
        if (!PutRow(m_nBase - 1, row))
            return {};
        std::vector<CQelString> texts = RecordTexts();
        m_Rows.Remove(m_nBase - 1);
        return texts;
    }
    Row* LastRow() {
        const int n = GetRowCount();
        return n > 0 ? m_Rows.Lookup(m_nBase + n - 1) : nullptr;
    }
    uint64_t StoredCount() const { return m_Rows.GetCount(); }

protected:
    // Stores (or replaces) the row under the key; false when the table
    // could not take it.
    virtual bool PutRow(int32_t key, const Row& row) {
        try {
            return m_Rows.Add(key, row, 1) == 0;
        } catch (...) {
            return false;
        }
    }

    CQelUnivHash_New<int32_t, Row> m_Rows;
};

// Widens the list's columns so that their titles and the texts of the first
// rows show whole in the list control's font (the layouts' widths are those
// of a narrower font), at most maxWidth each.
void ZtFitColumns(CQelMLLDataInterface& data, const QFont& font, int rowsToMeasure,
                  const std::function<CQelString(int row, int column)>& text, int maxWidth = 420);
