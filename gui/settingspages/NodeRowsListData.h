#pragma once
// CNodeRowsListData: the rows of a list that shows one configuration
// element a row (the scheduled tasks, the gateways), kept by row number;
// removing a row moves the later ones up. The lists derive their drawing.

#include <cstdint>

#include "foundation/core/QelUnivHash_New.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelMLLDataInterface.h"

class CNodeRowsListData : public CQelMLLDataInterface {
public:
    // The row's element; a null node outside the list.
    CQelXmlNode GetRowNode(int row) const;
    void AddRow(const CQelXmlNode& element);
    // Removes the row; the later rows move up. Rows outside the list are ignored.
    void RemoveRow(int row);
    void RemoveAllRows();

private:
    CQelUnivHash_New<int32_t, CQelXmlNode> m_Rows{16};
};
