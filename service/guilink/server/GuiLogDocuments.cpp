#include "service/guilink/server/GuiLogDocuments.h"

#include <cstring>

#include "foundation/core/QelXmlDocument.h"
#include "service/guilink/state/StateXmlWriter.h"

namespace {

CQelString Dec(int32_t v) {
    return CQelString::Format("%d", v);
}
CQelString Dec64(int64_t v) {
    return CQelString::Format("%D", v);
}
CQelString Ip(uint32_t v) {
    return CQelString::Format("%I", v);
}
CQelString Time(int64_t t) {
    return Dec(int32_t(uint32_t(uint64_t(t))));
}

void HttpCommon(CGuiRowAttributes& a, const CHttpLogRow& r) {
    a.emplace_back("SourceIp", Ip(r.SourceIp));
    a.emplace_back("DestinIp", Ip(r.DestinIp));
    a.emplace_back("Id", Dec(r.Id));
    a.emplace_back("SourcePort", Dec(r.SourcePort));
    a.emplace_back("DestinPort", Dec(r.DestinPort));
    a.emplace_back("SizeReq", Dec64(r.SizeReq));
    a.emplace_back("Size", Dec64(r.Size));
    a.emplace_back("Flags", Dec(r.Flags));
    a.emplace_back("StatusCode", Dec(r.StatusCode));
    a.emplace_back("CacheStatus", Dec(r.CacheStatus));
    a.emplace_back("CacheStatusEx", Dec(r.CacheStatusEx));
    a.emplace_back("NewStatusCode", Dec(r.NewStatusCode));
    a.emplace_back("SaveStatus", Dec(r.SaveStatus));
    a.emplace_back("Age", Dec(r.Age));
    a.emplace_back("EconomySend", Dec64(r.EconomySend));
    a.emplace_back("EconomyRecv", Dec64(r.EconomyRecv));
    a.emplace_back("ObjectLength", Dec64(r.ObjectLength));
    a.emplace_back("ContentLength", Dec64(r.ContentLength));
}

} // namespace

CGuiRowAttributes ZtGuiCommonLogRow(int32_t number, const CProtocolListRow& r) {
    return {{"row", Dec(number)},   {"bc", Dec(r.bc)},     {"tc", Dec(r.tc)},
            {"time", Time(r.time)}, {"hrt", Dec64(r.hrt)}, {"text", r.text}};
}

CGuiRowAttributes ZtGuiDnsLogRow(int32_t number, const CDnsLogRow& r) {
    return {{"row", Dec(number)},
            {"time", Time(r.time)},
            {"UserId", Dec(r.UserId)},
            {"SourceIp", Ip(r.SourceIp)},
            {"DestinIp", Ip(r.DestinIp)},
            {"Id", Dec(r.Id)},
            {"Code", Dec(r.Code)},
            {"Section", Dec(r.Section)},
            {"n", Dec(r.n)},
            {"qtype", Dec(r.qtype)},
            {"qclass", Dec(r.qclass)},
            {"msg", Dec(r.msg)},
            {"Name", r.Name},
            {"Name2", r.Name2},
            {"Name3", r.Name3},
            {"Ips0", Ip(r.Ips[0])},
            {"Ips1", Ip(r.Ips[1])},
            {"Ips2", Ip(r.Ips[2])},
            {"Ips3", Ip(r.Ips[3])}};
}

CGuiRowAttributes ZtGuiFtpLogRow(int32_t number, const CFtpLogRow& r) {
    return {{"row", Dec(number)},
            {"time", Time(r.time)},
            {"Cmd", r.Cmd},
            {"Param", r.Param},
            {"Id", Dec(r.Id)},
            {"SourceIp", Ip(uint32_t(r.SourceIp))},
            {"DestinIp", Ip(uint32_t(r.DestinIp))},
            {"DestinPort", Dec(r.DestinPort)}};
}

CGuiRowAttributes ZtGuiHttpLogRow(int32_t number, const CHttpLogRow& r) {
    CGuiRowAttributes a = {{"row", Dec(number)}, {"time", Time(r.time)}, {"Method", r.Method},
                           {"Url", r.Url},       {"Version", r.Version}, {"Host", r.Host}};
    HttpCommon(a, r);
    if (r.Authorization.Length() > 0)
        a.emplace_back("Authorization", r.Authorization);
    return a;
}

CGuiRowAttributes ZtGuiHttpUpdateLogRow(int32_t number, const CHttpLogRow& r) {
    CGuiRowAttributes a = {
        {"row", Dec(number)}, {"time", Time(r.time)}, {"Method", r.Method}, {"Version", r.Version}};
    HttpCommon(a, r);
    return a;
}

int32_t ZtGuiRowCost(const CGuiRowAttributes& row) {
    int32_t n = 7; // "<row" and "/>" and a line end
    for (const auto& [name, value] : row)
        n += int32_t(strlen(name)) + value.Length() + 4;
    return n + 12;
}

CQelString ZtGuiLogDocument(const char* name, const std::vector<CGuiRowAttributes>& rows) {
    CQelXmlDocument doc{CQelString(name)};
    CQelXmlElement root = doc.CreateElement(name);
    doc.AppendChild(root);
    for (const CGuiRowAttributes& row : rows) {
        CQelXmlElement e = doc.CreateElement("row");
        for (const auto& [attr, value] : row) {
            // names and texts from the network: the document stays the UTF-8 it declares
            const std::string text = ZtGuiValidXmlText(value.IsNotNull() ? value.View() : std::string_view());
            e.SetAttribute(attr, CQelString(text.data(), int32_t(text.size())));
        }
        root.AppendChild(e);
    }
    return doc.Write(-1, CQelString(""), CQelString(" "), CQelString("\n"));
}
