#include "service/loglists/QelMLLDataCore.h"

#include <algorithm>

void CQelMLLDataCore::AddRows(int32_t, int32_t n) {
    m_nRows.store(std::max(0, m_nRows.load(std::memory_order_relaxed) + n), std::memory_order_relaxed);
}

void CQelMLLDataCore::SetColumnTitle(int32_t column, const CQelString& title) {
    if (Column* c = m_Columns.Lookup(column)) {
        c->m_Title = title;
        return;
    }
    m_Columns.Add(column, Column{100, title});
}

int32_t CQelMLLDataCore::GetColumnWidth(int32_t column) const {
    Column c;
    return m_Columns.Find(column, &c) == 0 ? c.m_Width : 100;
}

void CQelMLLDataCore::SetColumnWidth(int32_t column, int32_t width) {
    if (Column* c = m_Columns.Lookup(column)) {
        c->m_Width = width;
        return;
    }
    m_Columns.Add(column, Column{width, CQelString()});
}

CQelString CQelMLLDataCore::GetColumnTitle(int32_t column) const {
    Column c;
    return m_Columns.Find(column, &c) == 0 ? c.m_Title : CQelString();
}

int32_t CQelMLLDataCore::GetRowHeight(int32_t row) {
    int32_t height = 0;
    for (int32_t c = 0; c < m_nColumns; c++)
        height = std::max(height, GetCellHeight(row, c));
    return height;
}

void CQelMLLDataCore::MoveCurrentAfterAdd(int32_t n, bool overflowed) {
    if (m_nCurRow < 0)
        return;
    if (!overflowed) {
        if (m_nCurRow == n - 1)
            m_nCurRow = n;
    } else if (m_nCurRow != n - 1) {
        m_nCurRow--; // the oldest row, when it was current, is gone: none is
    }
}
