#pragma once
// Option lists: tree-shaped lists whose rows are records derived from
// COptionsListDataItem. Each record describes itself (its text per column,
// its span, how each cell is edited); the list opens an in-place editor over
// a cell on request, keeps it over the cell while the list scrolls or its
// columns are resized, and closes it on Enter (commit), Escape (cancel), loss
// of focus (commit, checked every 100 ms) or the opening of another editor
// (cancel), giving the value back to the record. Used on the user-interface
// thread only: the lock operations are the interface's empty ones.

#include <cstdint>

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "foundation/core/QelString.h"
#include "gui/framework/QelMLLDataInterface.h"
#include "gui/framework/QelMultiLineList.h"

class QComboBox;
class QDateEdit;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;

// Edit kinds: character codes packed into an int, first character highest.
enum : int32_t {
    eEditNone = -1,
    eEditPassword = '*',
    eEditText = 'e',
    eEditFolder = 'f',
    eEditFileOpen = ('f' << 16) | ('t' << 8) | 'r',
    eEditFileSave = ('f' << 16) | ('t' << 8) | 's',
    eEditFileSaveW = ('f' << 16) | ('t' << 8) | 'w',
    eEditCombo2 = '2',
    eEditComboC = 'C',
    eEditDropList = 'c',
    eEditCustom = 'w',
    eEditButton = ('e' << 8) | 'b',
    eEditDateTimeH = ('d' << 16) | ('t' << 8) | 'h',
    eEditDateTimeV = ('d' << 16) | ('t' << 8) | 'v',
    eEditSave = 0x53617665,
};

// The edit box with a "..." button (children 1001 and 1002).
class Ceb : public QWidget {
public:
    explicit Ceb(QWidget* parent);
    QLineEdit* Edit() const { return m_pEdit; }
    QPushButton* Button() const { return m_pButton; }
    // The button keeps the width it got at creation, at the right end.
    void Place(const QRect& rect);

private:
    QLineEdit* m_pEdit;
    QPushButton* m_pButton;
    int m_nButtonWidth = 0;
};

// A date picker (1001) and a time picker (1002), side by side or one above the other.
class Cdtv : public QWidget {
public:
    Cdtv(QWidget* parent, bool vertical);
    QDateEdit* Date() const { return m_pDate; }
    QTimeEdit* Time() const { return m_pTime; }
    void Place(const QRect& rect);

private:
    QDateEdit* m_pDate;
    QTimeEdit* m_pTime;
    bool m_bVertical;
};

// One row of an option list; page records derive from it and are copied by value.
class COptionsListDataItem {
public:
    virtual ~COptionsListDataItem() = default;
    virtual CQelString GetText(int row, int column) = 0;
    virtual void GetSpan(int /*row*/, int /*column*/, int* /*columns*/, int* /*rows*/) {}
    virtual int GetEditKind(int /*row*/, int /*column*/) { return eEditNone; }
    virtual void OnEditorButton(int /*row*/, int /*column*/, Ceb* /*editor*/) {}
    virtual QWidget* CreateEditor(int /*row*/, int /*column*/, const QRect& /*rect*/, QWidget* /*parent*/,
                                  int /*id*/) {
        return nullptr;
    }
    virtual void InitEditor(int /*row*/, int /*column*/, QWidget* /*editor*/) {}
    virtual void InitDateTimeEditor(int /*row*/, int /*column*/, QDateEdit* /*date*/) {}
    virtual void FillCombo(int /*row*/, int /*column*/, QComboBox* /*combo*/) {}
    // Sets the editor's text to the cell's text.
    virtual void SetEditorText(int row, int column, QWidget* editor);
    virtual void PlaceEditor(int kind, int row, int column, QWidget* editor, const QRect& rect);
    virtual void CommitCustom(int /*row*/, int /*column*/, QWidget* /*editor*/) {}
    // The date-time of the pickers; invalid when the date is no date.
    virtual void CommitDateTime(int /*row*/, int /*column*/, const QDateTime& /*value*/) {}
    virtual void CommitText(int /*row*/, int /*column*/, QLineEdit* /*edit*/) {}
    virtual void CommitCombo(int /*row*/, int /*column*/, QComboBox* /*combo*/) {}
    virtual void DestroyEditor(int /*row*/, int /*column*/, QWidget* editor) { delete editor; }

    CQelMLLDataInterface::HTreeItem* m_pItem = nullptr;
};

// The folder and file choosers behind the chooser kinds; tests replace it.
// Gets the kind and the cell's text, answers true with the chosen path.
using QelPathChooser = bool (*)(QWidget* parent, int kind, QString& path);
extern QelPathChooser g_OptionsPathChooser;

// The editing machinery of every option list, over records it reaches
// through the template below.
class COptionsListDataBase : public CQelMLLDataInterface {
public:
    enum : int { eEditorId = 1000 };

    COptionsListDataBase();

    bool BeginEdit(int row, int column);
    void EndEdit(bool cancel);
    // After every close of an editor.
    virtual void OnEndEdit(int /*row*/, int /*column*/, bool /*cancelled*/) {}
    void RemoveItem(int row);

    bool IsEditing() const { return m_pEditor != nullptr; }
    int EditRow() const { return m_nEditRow; }
    int EditColumn() const { return m_nEditColumn; }
    QWidget* Editor() const { return m_pEditor; }

    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    HTreeItem* GetItem(int row) override;
    void GetUnionRectOffset(int row, int column, int* columns, int* rows) override;
    int GetFixedRowHeight(QPainter& dc) override;
    int PreTranslateMessage(QEvent* event) override;
    void OnColumnResized(int final) override;
    void OnTimerTick(int tick) override;

protected:
    // A cell the administrator changed (an editor's commit, a chooser, a
    // toggle, an editor button, a removed row) marks the page that shows the
    // list changed, so that Apply writes it and Exit asks about it.
    void MarkEdited();
    // The record of a row copied into the work record; false when missing.
    virtual bool Fetch(int row) = 0;
    // The stored record of a row, for reading in place (painting, spans, items).
    virtual COptionsListDataItem* Peek(int row) = 0;
    virtual COptionsListDataItem& Work() = 0;
    virtual void Store(int row) = 0;
    virtual void Erase(int row) = 0;
    virtual void MoveRecord(int from, int to) = 0;
    HTreeItem* AddItemAt(HTreeItem* parent, bool redraw);
    void FreeAllItems();

private:
    bool OpenChooser(int kind, int row, int column);
    void OnButton();

    QPointer<QWidget> m_pEditor;
    int m_nEditKind = eEditNone;
    int m_nEditRow = -1;
    int m_nEditColumn = -1;
    int m_nButtonHandlers = 0;
};

template <class T> class COptionsListData : public COptionsListDataBase {
public:
    COptionsListData() : m_Rows(16) {}
    ~COptionsListData() override {
        FreeAllItems();
        for (int row = 0; row < m_nRows; ++row)
            m_Rows.Remove(row, nullptr);
        SetSize(0, 0);
    }

    // Adds a row: a null parent appends it, the parent value 1 makes it row 0
    // without a parent, any other parent puts it after the parent's subtree.
    HTreeItem* AddItem(HTreeItem* parent, const T& record, bool redraw = true) {
        m_Work = record;
        return AddItemAt(parent, redraw);
    }
    bool GetRecord(int row, T* record) const { return m_Rows.Find(row, record) == 0; }
    bool SetRecord(int row, const T& record) { return m_Rows.Add(row, record, 1) == 0; }

protected:
    bool Fetch(int row) override { return m_Rows.Find(row, &m_Work) == 0; }
    COptionsListDataItem* Peek(int row) override { return m_Rows.Lookup(row); }
    COptionsListDataItem& Work() override { return m_Work; }
    void Store(int row) override { m_Rows.Add(row, m_Work, 1); }
    void Erase(int row) override { m_Rows.Remove(row, nullptr); }
    void MoveRecord(int from, int to) override {
        T record;
        if (m_Rows.Remove(from, &record) == 0) {
            if (record.m_pItem != nullptr)
                record.m_pItem->row = to;
            m_Rows.Add(to, record, 1);
        }
    }

    CQelUnivHash_New<int32_t, T> m_Rows;
    T m_Work;
};
