#pragma once
// CProtocolMasksListDlg: the editor of one view's exclude-mask file. It
// loads the file's lines as rows (a line without a status character gets
// "-" in front), edits masks in place, cycles and sets the status, inserts,
// moves and removes rows, and writes the rows back on OK or Apply; then the
// view reads the file again with its next record. Cancel writes nothing.
// The dialog works on its own copy of the lines.

#include <cstdint>
#include <vector>

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>

#include "foundation/core/QelString.h"
#include "gui/framework/QelMultiLineList.h"

class CProtocolMasksList;

class CProtocolMasksListDlg : public QDialog, public IQelListOwner {
public:
    enum : int32_t { eTemplateId = 188, eIdList = 1016, eIdApply = 12321 };
    enum : int32_t {
        eCmdInsert = 999,
        eCmdAppend = 1000,
        eCmdRemove = 1001,
        eCmdEdit = 1002,
        eCmdAllow = 1003,
        eCmdSupress = 1004,
        eCmdUp = 1005,
        eCmdDown = 1006,
        eCmdComment = 1007
    };
    enum : int32_t { eColStatus = 0, eColMask = 1 };

    // The rows of the editor: each the whole line, status character first.
    class CListData : public CQelMLLDataInterface {
    public:
        void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
        int GetFixedRowHeight(QPainter& dc) override;
        // The glyph a status shows: a check for Allow, a cross for Supress,
        // none for a comment.
        static QString StatusGlyph(char status);
        static QColor StatusColor(char status);
        std::vector<CQelString> m_Lines;
        int m_nEditingRow = -1;
        // The dialog's text font and the larger status font (3/2 of its
        // height); the painter's font until the dialog makes them.
        QFont m_TextFont, m_StatusFont;
        bool m_bFonts = false;
        // Takes the row height measured for the text font (RowHeightFor)
        // with the fonts, so that the list's measures under its data lock
        // only read it.
        void SetFonts(const QFont& text, int rowHeight);
        // The row height for a text font: its line or the status glyphs in
        // the status font, whichever is higher, and 4 pixels.
        static int RowHeightFor(const QFont& text);
        // Row heights measured since the data was made (tests).
        int RowHeightMeasures() const { return m_nMeasures; }

    private:
        int m_nRowHeight = 0;
        QFont m_MeasuredFont; // the painter's font the row height was measured for, without the fonts
        int m_nMeasures = 0;
    };

    CProtocolMasksListDlg(CProtocolMasksList* list, const CQelString& newMask, QWidget* parent);

    void OnInitDialog();
    int DoModal();
    // Loads the file's lines (and the new mask, whose Mask cell is then edited).
    void FillList();
    // Writes the rows to the file; false (with a message for a file error)
    // when it could not. The list reads the file again at its next record.
    bool Save();
    void OnOK();
    void OnApply();
    void OnCancel();
    void reject() override { OnCancel(); }

    // ---- row operations
    void OnContextMenu(int row);
    void DoCommand(int32_t command, int row);
    void OnDoubleClick(int row, int column);
    // "-" becomes "+", "+" becomes " ", anything else "-".
    void CycleStatus(int row);
    void SetStatus(int row, char status);
    void MoveRow(int row, int delta);
    // Starts the in-place edit of a row's mask; AcceptEdit ends it.
    void EditMask(int row);
    void AcceptEdit(const CQelString& text);
    void CancelEdit();

    int OnListNotify(CQelMultiLineList* list, int code) override;

    const std::vector<CQelString>& Lines() const { return m_Data.m_Lines; }
    CListData& Data() { return m_Data; }
    QLineEdit* Editor() const { return m_pEditor; }
    int EditingRow() const { return m_Data.m_nEditingRow; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // A new font is measured here, outside the list's data lock.
    void changeEvent(QEvent* event) override;

private:
    void Changed();

    CProtocolMasksList* m_pMasks;
    CQelString m_NewMask;
    bool m_bReady = false;
    CListData m_Data;
    QPointer<CQelMultiLineList> m_pList;
    QPointer<QLineEdit> m_pEditor;
    QPointer<QPushButton> m_pOk, m_pApply, m_pCancel;
};
