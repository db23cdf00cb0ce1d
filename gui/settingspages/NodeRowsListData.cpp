// The element rows of the scheduled tasks' and the gateways' lists.
#include "gui/settingspages/NodeRowsListData.h"

CQelXmlNode CNodeRowsListData::GetRowNode(int row) const {
    CQelXmlNode node;
    if (row < 0 || row >= m_nRows || m_Rows.Find(row, &node) != 0)
        return CQelXmlNode();
    return node;
}

void CNodeRowsListData::AddRow(const CQelXmlNode& element) {
    m_Rows.Add(m_nRows, element, 1);
    ChangeRowCount(m_nRows, 1, true);
}

void CNodeRowsListData::RemoveRow(int row) {
    if (row < 0 || row >= m_nRows)
        return;
    for (int r = row; r + 1 < m_nRows; ++r)
        m_Rows.Add(r, GetRowNode(r + 1), 1);
    m_Rows.Remove(m_nRows - 1, nullptr);
    ChangeRowCount(row, -1, true);
}

void CNodeRowsListData::RemoveAllRows() {
    for (int r = 0; r < m_nRows; ++r)
        m_Rows.Remove(r, nullptr);
    if (m_nRows > 0)
        ChangeRowCount(0, -m_nRows, true);
}
