#pragma once
// CConnectionsListData: the client dialog's connection list, one row per
// `Connection` element (row index to element), five columns: Name, Login
// (the run's NewLogin when set, else the saved Login, read back from the
// protected form), Address, Gateway, Startup page. The name cell of the
// current connection is light green while its session is logged on and
// light blue while it connects.

#include <vector>

#include <QColor>

#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelMLLDataInterface.h"

class CConnectionsListData : public CQelMLLDataInterface {
public:
    static constexpr QRgb kLoggedOn = qRgb(170, 255, 170);
    static constexpr QRgb kConnecting = qRgb(170, 170, 255);

    CConnectionsListData();
    void SetRows(const std::vector<CQelXmlElement>& rows);
    void AddRow(const CQelXmlElement& row);
    void RemoveRow(int row);
    CQelXmlElement Row(int row) const;
    int RowCount() const { return int(m_Rows.size()); }
    // The current connection's element (null: none); its cell colour comes
    // from the session, read under the client lock.
    void SetCurrent(const CQelXmlElement& current) { m_Current = current; }
    // The text a cell shows.
    CQelString CellText(int row, int column) const;

    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;

private:
    std::vector<CQelXmlElement> m_Rows;
    CQelXmlElement m_Current;
};
