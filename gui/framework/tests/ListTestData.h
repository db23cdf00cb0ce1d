#pragma once
// Data classes of the list tests: a flat text list with optional per-row
// heights, and a tree, both drawing their text in the cell.

#include <map>
#include <mutex>
#include <string>

#include <QPainter>

#include "gui/framework/QelMLLData.h"

struct CTextRecord {
    std::string text;
    int height = 20;
    CQelMLLDataInterface::HTreeItem* m_pItem = nullptr;
};

// A flat list: rows of text, each row its own height unless fixed is set.
class CTextListData : public CQelMLLData<CTextRecord> {
public:
    explicit CTextListData(int columns = 3, int fixed = -1) : m_nFixed(fixed) {
        SetSize(columns, 0);
        for (int c = 0; c < columns; ++c)
            SetColumn(c, CQelString(("Col" + std::to_string(c)).c_str()), 60);
    }
    void Append(const std::string& text, int height = 20) {
        QEL_MLL_LOCK(holder, this);
        SetRecord(m_nRows, CTextRecord{text, height});
        ChangeRowCount(m_nRows, 1, true);
    }
    int GetFixedRowHeight(QPainter&) override { return m_nFixed; }
    int GetRecordCellHeight(QPainter&, int, const CTextRecord& r, int) override { return r.height; }
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool) override {
        ++m_nDrawn;
        CTextRecord r;
        if (column == 0 && GetRecord(row, &r))
            dc.drawText(cell.adjusted(4, 0, 0, 0), Qt::AlignVCenter, QString::fromStdString(r.text));
    }
    int m_nFixed;
    int m_nDrawn = 0;
};

// A tree: rows appended depth first under a given parent row.
class CTreeListData : public CQelMLLTreeData<CTextRecord> {
public:
    CTreeListData() { SetSize(1, 0); }
    HTreeItem* Add(const std::string& text, HTreeItem* parent) {
        // Appends at the end: callers add depth first.
        auto* item = new HTreeItem{m_nRows, parent, 0};
        SetRecord(m_nRows, CTextRecord{text, 20, item});
        ChangeRowCount(m_nRows, 1, true);
        return item;
    }
    int GetFixedRowHeight(QPainter&) override { return 20; }
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool) override {
        DrawTreeLines(dc, cell, row, 2);
        CTextRecord r;
        if (column == 0 && GetRecord(row, &r))
            dc.drawText(cell, Qt::AlignVCenter, QString::fromStdString(r.text));
    }
};
