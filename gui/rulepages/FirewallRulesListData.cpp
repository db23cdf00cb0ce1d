#include "gui/rulepages/FirewallRulesListData.h"

#include <algorithm>

#include <QFontMetrics>

#include "gui/framework/QelPaintRecorder.h"
#include "gui/rulepages/RuleDocument.h"
#include "gui/shell/GuiSharedData.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "FirewallRulesPage";
const char* const kDrawHolder = "CFirewallRulesListData::DrawCell()";

std::string Tr(const char* text) {
    return TrString(text, kModule);
}

std::string WithoutCrLf(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

// The algorithm's label: "Standard" for the host's own stack, else the
// reference with its separator shown as "/".
std::string CCLabel(const std::string& value) {
    if (value == "<Current PC standard TCP stack>")
        return Tr("Standard");
    return CCReferenceText(value);
}

std::string Replace1(const std::string& layout, const std::string& value) {
    std::string out = layout;
    const size_t at = out.find("%1");
    if (at != std::string::npos)
        out.replace(at, 2, value);
    return out;
}

// The attributes that each add one line to the Specials cell.
const char* const kSpecialLines[] = {"RedirectToIp",
                                     "RedirectToPort",
                                     "NAT",
                                     "XmitToAdapter",
                                     "Gateway",
                                     "KeepSourceAdapter",
                                     "VpnBroadcastDupOption",
                                     "BroadcastRetranslateTo",
                                     "ConnLimit",
                                     "UserOnFinalIp",
                                     "ValidUserOnFinalIp",
                                     "ReverseNat",
                                     "Counter15",
                                     "PrimaryCCAlgoritm",
                                     "SecondaryCCAlgoritm",
                                     "Disabled"};

} // namespace

std::string RuleUsersText(const CQelXmlNode& rule) {
    const std::string users = AttrText(rule, "Users");
    std::string text;
    if (users.find("None") != std::string::npos)
        text += Tr("Not auth");
    if (users.find("All") != std::string::npos) {
        if (!text.empty())
            text += " + ";
        text += Tr("All auth");
    } else {
        for (const CQelXmlNode& user : ChildrenNamed(rule, "User"))
            text += "\n" + AttrText(user, "Name");
    }
    return text;
}

std::string RuleJournalText(const CQelXmlNode& rule) {
    if (!HasAttr(rule, "Journal"))
        return std::string();
    return AttrText(rule, "Journal") + "\n" +
           (AttrText(rule, "JournalIface") == "Primary" ? Tr("Primary level") : Tr("Secondary level"));
}

std::string RuleSpecialsText(const CQelXmlNode& rule) {
    std::string text;
    auto value = [&](const char* name) { return AttrText(rule, name); };
    auto piece = [&](const char* name, const char* label) {
        if (HasAttr(rule, name))
            text += Tr(label) + value(name);
    };
    piece("RedirectToIp", "\nRedir: ");
    piece("RedirectToPort", "\nPort: ");
    if (HasAttr(rule, "NAT")) {
        const std::string nat = value("NAT");
        text += !nat.empty() && nat != "true" ? Tr("\nNAT: ") + nat : Tr("\nNAT");
    }
    piece("XmitToAdapter", "\nXmit: ");
    piece("Gateway", "\nGateway: ");
    if (HasAttr(rule, "KeepSourceAdapter"))
        text +=
            value("KeepAdapter").empty() ? Tr("\nKeep source") : Tr("\nKeep source: ") + value("KeepAdapter");
    if (HasAttr(rule, "VpnBroadcastDupOption")) {
        if (value("VpnBroadcastDupOption") == "VPN")
            text += Tr("\nInc. VPN Bcast: to VPN only");
        else if (value("VpnBroadcastDupOption") == "LAN")
            text += Tr("\nInc. VPN Bcast: to LAN only");
    }
    piece("BroadcastRetranslateTo", "\nBcast: ");
    if (value("AntiSynFlood") == "true")
        text += Tr("\nAnti-SYN flood");
    piece("ConnLimit", "\nConn. Limit: ");
    if (HasAttr(rule, "UserOnFinalIp"))
        text += Tr("\nUser on final Ip");
    if (HasAttr(rule, "ValidUserOnFinalIp"))
        text += Tr("\nLogged on final Ip");
    if (HasAttr(rule, "ReverseNat"))
        text += Tr("\nReverse NAT");
    piece("Counter15", "\nCounter: ");
    if (HasAttr(rule, "PrimaryCCAlgoritm"))
        text += Replace1(Tr("\nPrimary: %1"), CCLabel(value("PrimaryCCAlgoritm")));
    if (HasAttr(rule, "SecondaryCCAlgoritm"))
        text += Replace1(Tr("\nSecondary: %1"), CCLabel(value("SecondaryCCAlgoritm")));
    if (HasAttr(rule, "Disabled"))
        text += Tr("\nDisabled");
    int32_t count = 0;
    if (GetRuleLiveCounters(kDrawHolder, rule.GetAttribute(CQelString("Name")), &count, nullptr) &&
        count != 0)
        text += Replace1(Tr("\nConn: %1"), std::to_string(count));
    else
        text += "\n";
    return text.substr(1);
}

CFirewallRulesListData::CFirewallRulesListData() {
    static const char* const kTitles[eColumns] = {
        "Name",           "Source Adapter", "Source Ip", "Users",   "Destination Adapter",
        "Destination Ip", "Protocol",       "Time",      "Journal", "Specials",
        "Action",         "Comment"};
    SetSize(eColumns, 0);
    for (int c = 0; c < eColumns; ++c)
        SetColumn(c, CQelString(TrString(kTitles[c], kModule)), c == eColComment ? 300 : 100);
}

bool CFirewallRulesListData::IsSplitter(const CQelXmlNode& rule) {
    return AttrText(rule, "Splitter") == "true";
}

CQelXmlNode CFirewallRulesListData::GetRowNode(int row) {
    CRuleNodeRow record;
    return GetRecord(row, &record) ? record.m_Node : CQelXmlNode();
}

void CFirewallRulesListData::InsertRow(int position, const CQelXmlNode& element) {
    QEL_MLL_LOCK(holder, this);
    if (position < 0 || position > m_nRows)
        position = m_nRows;
    InsertRecordAt(position, CRuleNodeRow(element));
    SetCurSel(position, false);
}

void CFirewallRulesListData::RemoveRow(int row) {
    RemoveRecordAt(row);
}

void CFirewallRulesListData::Rebuild(const CQelXmlNode& rules) {
    QEL_MLL_LOCK(holder, this);
    for (int row = m_nRows - 1; row >= 0; --row)
        m_Rows.Remove(row, nullptr);
    SetSize(m_nColumns, 0);
    for (const CQelXmlNode& rule : ChildrenNamed(rules, "Rule"))
        InsertRow(m_nRows, rule);
}

int CFirewallRulesListData::FindRow(const CQelXmlNode& node) {
    for (int row = 0; row < m_nRows; ++row)
        if (GetRowNode(row).GetId() == node.GetId())
            return row;
    return -1;
}

std::string CFirewallRulesListData::CellText(int row, int column) {
    const CQelXmlNode rule = GetRowNode(row);
    if (rule.IsNull())
        return std::string();
    const bool splitter = IsSplitter(rule);
    switch (column) {
    case eColName:
        return AttrText(rule, "Name");
    case eColSourceAdapter:
        return splitter ? Tr("Splitter") : AttrText(rule, "SourceAdapter");
    case eColSourceIp:
        return AttrText(rule, "SourceIp");
    case eColUsers:
        return RuleUsersText(rule);
    case eColDestinationAdapter:
        return AttrText(rule, "DestinationAdapter");
    case eColDestinationIp:
        return AttrText(rule, "DestinationIp");
    case eColProtocol: {
        std::string text;
        for (const CQelXmlNode& protocol : ChildrenNamed(rule, "Protocol"))
            text += (text.empty() ? "" : "\n") + AttrText(protocol, "Name");
        return text;
    }
    case eColTime:
        return AttrText(rule, "TimeTable");
    case eColJournal:
        return RuleJournalText(rule);
    case eColSpecials:
        return RuleSpecialsText(rule);
    case eColAction: {
        if (splitter)
            return std::string();
        const std::string action = AttrText(rule, "Action");
        return action == "Allow" ? Tr("Allow") : action == "Deny" ? Tr("Deny") : Tr("Reject");
    }
    case eColComment:
        return WithoutCrLf(AttrText(rule, "Comment"));
    default:
        return std::string();
    }
}

QColor CFirewallRulesListData::RowBackground(int row) {
    const CQelXmlNode rule = GetRowNode(row);
    if (AttrText(rule, "Disabled") == "true")
        return QColor(200, 200, 200);
    const std::string action = AttrText(rule, "Action");
    if (action == "Allow")
        return QColor(200, 255, 200);
    if (action == "Reject")
        return QColor(255, 200, 200);
    if (action == "Deny")
        return QColor(255, 180, 180);
    return QColor();
}

QColor CFirewallRulesListData::ActivityMarker(int row, uint32_t now) {
    int32_t count = 0, last = 0;
    // A rule the service has not reported has no activity. (Read as a zero
    // last addition, it would look fresh whenever the tick count is below a
    // second, as after a restart of the clock.)
    if (!GetRuleLiveCounters(kDrawHolder, GetRowNode(row).GetAttribute(CQelString("Name")), &count, &last))
        return QColor();
    // The tick counts wrap, so the age is their difference in signed 32 bits.
    const int32_t age = static_cast<int32_t>(now - static_cast<uint32_t>(last));
    if (!(age < 900000 && (count > 0 || age < 1000) && age > -60000))
        return QColor();
    if (age < 5000)
        return QColor(255, 150, 60);
    if (age < 60000)
        return QColor(0, 255, 0);
    return QColor(200, 255, 0);
}

void CFirewallRulesListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    const CQelXmlNode rule = GetRowNode(row);
    if (rule.IsNull())
        return;
    const bool splitter = IsSplitter(rule);
    if (!selected) {
        const QColor back = RowBackground(row);
        if (back.isValid())
            dc.fillRect(cell, back);
    }
    const QRect full = cell;
    cell.setBottom(cell.bottom() - 2);
    const QString text = QString::fromStdString(CellText(row, column));
    if (column == eColName) {
        const QColor marker = ActivityMarker(row, GuiTickCount());
        if (marker.isValid()) {
            dc.fillRect(full, marker);
            dc.setPen(Qt::black);
        }
    }
    const int align = column == eColSourceAdapter && splitter ? Qt::AlignHCenter : Qt::AlignLeft;
    // centred by the text's height (a comment that fills its cell is inset
    // by a pixel), laid out after the list's data lock
    if (cell.width() > 7)
        QelDrawCentredText(dc, cell.adjusted(5, 0, -2, 0), align | Qt::AlignTop, text,
                           QelTextCentring{2, 0, -1, 0, column == eColComment ? 1 : 0});
}

int CFirewallRulesListData::GetCellWidth(QPainter& dc, int row, int column) {
    const QString text = QString::fromStdString(CellText(row, column));
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, dc.fontMetrics().horizontalAdvance(line));
    // DrawCell's margins (5 and 2) and room for the grid line
    return widest + 10;
}

bool CFirewallRulesListData::GetCellWidthText(int row, int column, QString* text, int* padding) {
    // as GetCellWidth measures it: the widest line, DrawCell's margins and the grid line
    *text = QString::fromStdString(CellText(row, column));
    *padding = 10;
    return true;
}

void CFirewallRulesListData::GetUnionRectOffset(int row, int column, int* columns, int* rows) {
    *columns = 1;
    *rows = 1;
    if (!IsSplitter(GetRowNode(row)))
        return;
    if (column == eColSourceAdapter) {
        *columns = 7;
    } else if (column >= eColSourceIp && column <= eColTime) {
        *columns = 1 - column;
        *rows = 0;
    }
}

int CFirewallRulesListData::GetRowHeight(QPainter& dc, int row) {
    const CQelXmlNode rule = GetRowNode(row);
    const int h = QelLineHeight(dc);
    int lines = HasAttr(rule, "Journal") ? 2 : 1;
    int specials = 1;
    for (const char* name : kSpecialLines)
        specials += HasAttr(rule, name) ? 1 : 0;
    specials += AttrText(rule, "AntiSynFlood") == "true" ? 1 : 0;
    const std::string comment = WithoutCrLf(AttrText(rule, "Comment"));
    const int commentLines =
        std::min<int>(20, 1 + static_cast<int>(std::count(comment.begin(), comment.end(), '\n')));
    lines = std::max({lines, specials, commentLines, static_cast<int>(ChildrenNamed(rule, "Protocol").size()),
                      static_cast<int>(ChildrenNamed(rule, "User").size()) + 1});
    return lines * h + 4;
}
