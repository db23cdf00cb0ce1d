#include "gui/rulepages/EditRuleSelectTimeTable.h"

#include "service/config/TrString.h"

namespace {
const char* const kModule = "EditRuleSelectTimeTable";
}

CEditRuleSelectTimeTableListData::CEditRuleSelectTimeTableListData()
    : CRuleNodeListData("Name", CQelString(TrString("Time table", kModule)),
                        CQelString(TrString("<any time>", kModule))) {}

CEditRuleSelectTimeTable::CEditRuleSelectTimeTable(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent)
    : CRuleSelectNodeEditor(
          sheet, rule, parent, kModule, std::make_unique<CEditRuleSelectTimeTableListData>(),
          CSpec{"TimeTable", "TimeTable", "Item", "Select time table list item  when rule is active"}) {}
