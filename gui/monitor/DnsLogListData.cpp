// The DNS log's cells: times, addresses, the message's code with its
// response text, the section, the IDN form of the name and the resource
// record by its kind.

#include "gui/monitor/DnsLogListData.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <QPainter>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelIdn.h"
#include "foundation/core/QelIp.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/shell/GuiSharedData.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "DnsLogPage";

const char* const kTemplates[8] = {"=? %1 %2",
                                   "is %1 %2",
                                   "Server = %1 %2",
                                   "IP = %1 %2",
                                   "alias = %1 %2",
                                   "server = %1 server2 =  %2",
                                   "Type = %3, Class = %4 %1 %2",
                                   "Using system DNS IP addresses: %1 %2"};

const char* const kResponseTexts[5] = {
    "Format error - The name server was unable to interpret the query",
    "Server failure - The name server was unable to process this query due to a problem with the name server",
    "Name Error - Meaningful only for responses from an authoritative name server, this code signifies that "
    "the "
    "domain name referenced in the query does not exist",
    "Not Implemented - The name server does not support the requested kind of query",
    "Refused - The name server refuses to perform the specified operation for policy reasons.  For example, "
    "a name "
    "server may not wish to provide the information to the particular requester, or a name server may not "
    "wish "
    "to perform a particular operation (e.g., zone transfer) for particular data"};

const char* const kSections[4] = {"Query", "Answer", "Name Server", "Authorization Record"};

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

CQelString Hex4(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", uint32_t(value));
    return CQelString(text);
}

CQelString Dotted(uint32_t ip) {
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return CQelString(text);
}

bool HasIdnLabel(const CQelString& name) {
    const std::string_view v = name.View();
    for (size_t at = 0; at < v.size();) {
        if (v.compare(at, 4, "xn--") == 0 || v.compare(at, 4, "XN--") == 0)
            return true;
        const size_t dot = v.find('.', at);
        if (dot == std::string_view::npos)
            break;
        at = dot + 1;
    }
    return false;
}

} // namespace

CQelString ZtLocalTimeText(int64_t t) {
    if (t == -1)
        return CQelString();
    const time_t value = time_t(t);
    std::tm local{};
    if (localtime_r(&value, &local) == nullptr)
        return CQelString();
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %2d.%02d.%d", local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return CQelString(text);
}

CQelString ZtDottedIp(uint32_t ip) {
    return Dotted(ip);
}

CDnsLogListData::CDnsLogListData() {
    m_pModule = kModule;
    SetSize(eColumns, 0);
    static const int widths[eColumns] = {100, 100, 100, 100, 50, 50, 100, 200, 200};
    for (int c = 0; c < eColumns; ++c)
        StoreColumnWidth(c, widths[c]);
}

void CDnsLogListData::SetColumnTitles() {
    static const char* const titles[eColumns] = {"Time", "Source",  "User", "Destination",    "Id",
                                                 "Code", "Section", "Name", "Resource Record"};
    for (int c = 0; c < eColumns; ++c)
        SetColumnTitle(c, Tr(titles[c]));
}

CDnsLogListData::CData CDnsLogListData::FromRow(const CQelXmlNode& e, int64_t now) {
    CData r;
    if (!XmlGetAttrInt64(e, "time", &r.time))
        r.time = now;
    XmlGetAttrInt(e, "UserId", &r.user);
    XmlGetAttrIp(e, "SourceIp", &r.source);
    XmlGetAttrIp(e, "DestinIp", &r.destination);
    XmlGetAttrInt(e, "Id", &r.id);
    XmlGetAttrInt(e, "Code", &r.code);
    XmlGetAttrInt(e, "Section", &r.section);
    XmlGetAttrInt(e, "n", &r.n);
    XmlGetAttrInt(e, "qtype", &r.qtype);
    XmlGetAttrInt(e, "qclass", &r.qclass);
    XmlGetAttrInt(e, "msg", &r.kind);
    r.name = e.GetAttribute("Name");
    r.name2 = e.GetAttribute("Name2");
    r.name3 = e.GetAttribute("Name3");
    for (int i = 0; i < 4; ++i) {
        char attr[8];
        std::snprintf(attr, sizeof attr, "Ips%d", i);
        XmlGetAttrIp(e, attr, &r.addresses[i]);
    }
    return r;
}

std::vector<CQelString> CDnsLogListData::MaskTexts(const CData& row) {
    std::vector<CQelString> texts;
    for (int c = 0; c < std::min(int(eColumns), 20); ++c)
        texts.push_back(CellText(row, c));
    return texts;
}

bool CDnsLogListData::AddRec(const CData& row) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    if (m_Masks.Match(TextsOf(row)) < 0)
        return false;
    return StoreRow(row);
}

int32_t CDnsLogListData::KindBackground(int32_t kind) {
    switch (kind) {
    case 0:
        return QelLogKindColor(4);
    case 1:
        return QelLogKindColor(6);
    case 3:
        return QelLogKindColor(2);
    case 7:
        return QelLogKindColor(3);
    default:
        return -1;
    }
}

CQelString CDnsLogListData::CellText(const CData& r, int column) {
    if (column < 0 || column >= eColumns)
        return CQelString();
    if (r.kind == 7 && column > 0)
        column = eColResourceRecord;
    switch (column) {
    case 0:
        return ZtLocalTimeText(r.time);
    case 1:
        return r.source != 0 ? Dotted(r.source) : CQelString();
    case 2:
        return r.user == -2 ? CQelString() : UserText(r.user);
    case 3:
        return r.destination != 0 ? Dotted(r.destination) : CQelString();
    case 4:
        return r.id == -1 ? CQelString() : Hex4(r.id);
    case 5: {
        if (r.id == -1)
            return CQelString();
        const char* layout = (r.code & 0x8000) != 0 ? "%1 (responce)" : "%1 (request)";
        CQelString text = CQelString::FormatPositional("%s", Tr(layout), Hex4(r.code));
        const int rcode = r.code & 0xF;
        if (rcode >= 1 && rcode <= 5)
            text += Tr(kResponseTexts[rcode - 1]);
        return text;
    }
    case 6: {
        if (r.section < 0 || r.section > 3)
            return CQelString();
        char text[64];
        std::snprintf(text, sizeof text, "%s[%d]", kSections[r.section], r.n + 1);
        return CQelString(text);
    }
    case 7: {
        CQelString decoded;
        if (HasIdnLabel(r.name) && QelIdnToUnicode(r.name, decoded))
            return CQelString::FormatPositional("%s%s", Tr("%1 (%2)"), r.name, decoded);
        return r.name;
    }
    default: {
        // the templates are translated once, on first use (by whichever
        // thread renders first: the link's thread checks records too)
        static const std::array<CQelString, 8> templates = [this] {
            std::array<CQelString, 8> made;
            for (int k = 0; k < 8; ++k)
                made[size_t(k)] = Tr(kTemplates[k]);
            return made;
        }();
        CQelString layout = r.kind >= 0 && r.kind <= 7 ? templates[size_t(r.kind)] : templates[6];
        if (layout.Length() == 0)
            layout = templates[6];
        return CQelString::FormatPositional("%s%s%s%s", layout, r.name2, r.name3, Hex4(r.qtype),
                                            Hex4(r.qclass));
    }
    }
}

CQelString CDnsLogListData::GetCellText(int row, int column) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    CData copy;
    if (!CopyRow(row, &copy))
        copy.time = int64_t(std::time(nullptr));
    return CellText(copy, column);
}

void CDnsLogListData::GetUnionRectOffset(int row, int column, int* columns, int* rows) {
    CData copy;
    CopyRow(row, &copy);
    *rows = 1;
    *columns = 1;
    if (copy.kind == 7 && column >= 1)
        *columns = column == 1 ? eColumns - 1 : 1 - column;
}

void CDnsLogListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    CData copy;
    CQelString text;
    {
        CQelMLLLockHolder hold(this, __FILE__, __LINE__);
        CopyRow(row, &copy);
        text = CellText(copy, column);
    }
    if (!selected) {
        const int32_t back = KindBackground(copy.kind);
        if (back != -1)
            dc.fillRect(cell, QColor(back & 0xFF, (back >> 8) & 0xFF, (back >> 16) & 0xFF));
    }
    DrawCellText(dc, cell, text);
}
