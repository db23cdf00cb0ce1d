// Replies that a cache makes of a local resource file (UseCache "subst" and
// "SubstWithMacros"): a canned head or the file's own, macros naming the
// request filled in, the body served from the file or from memory.
//
// Macro values come from the request's target, which the client chose: in
// the body they are written HTML-escaped, so a crafted URL cannot put markup
// or script into the page.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelFile.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelHttpFields.h"
#include "platform/Clock.h"
#include "service/httpcache/HttpCacheRequestHead.h"
#include "service/httpcache/HttpDiskCache.h"

namespace {

constexpr int32_t kMaxRead = 131072;

const char kCannedHead[] = "HTTP/1.1 200 OK\r\nDate: %\r\nServer: Zeltrane\r\nCache-Control: no-cache\r\n"
                           "Content-Type: %\r\nContent-Length: %\r\n\r\n";

// Content types by file extension (lower case).
CQelString ContentTypeOf(const CQelString& fileName) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"html", "text/html"},
        {"htm", "text/html"},
        {"txt", "text/plain"},
        {"css", "text/css"},
        {"js", "application/javascript"},
        {"xml", "text/xml"},
        {"gif", "image/gif"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"ico", "image/x-icon"},
        {"svg", "image/svg+xml"},
        {"json", "application/json"},
        {"pdf", "application/pdf"},
    };
    int32_t dot = fileName.ReverseFind('.');
    if (dot >= 0) {
        CQelString ext = fileName.Mid(dot + 1).ToLower(1251);
        for (const auto& [e, type] : kTypes)
            if (ext == e)
                return type;
    }
    return "text/plain";
}

// The head with the first header of that name whose value is exactly "%"
// replaced by line.
CQelString FillPlaceholder(const CQelString& head, const char* name, const CQelString& line) {
    CQelHttpFieldLine found;
    if (!QelHttpFindField(head, name, 0, found) || found.m_Value != "%")
        return head;
    return head.Left(found.m_Start) + line + head.Mid(found.m_End);
}

CQelString ReplaceAll(const CQelString& text, const CQelString& name, const CQelString& value) {
    if (text.Length() == 0 || name.Length() == 0)
        return text;
    std::string out;
    std::string_view t = text.View(), n = name.View();
    size_t at = 0;
    for (size_t found; (found = t.find(n, at)) != std::string_view::npos; at = found + n.size()) {
        out.append(t.substr(at, found - at));
        out.append(value.View());
    }
    if (at == 0)
        return text;
    out.append(t.substr(at));
    return out.empty() ? CQelString("") : CQelString(out.data(), int32_t(out.size()));
}

} // namespace

bool CHttpDiskCache::BuildSubstitution(const CQelXmlElement& list, const CQelString& header,
                                       const CQelString& url, CHttpCacheRequestState* entry,
                                       const CQelString& listFile, const CQelString& listKind,
                                       CQelString& reply, int32_t* handle) {
    // The resource file is named relative to the program folder and stays
    // inside it (its sub-folders, such as "Data\", included): a name that
    // leaves it, or names one of the program's own files, is refused.
    const CQelString configured = list.GetAttribute("SubstResFile");
    if (const CQelString fault = CQelFile::ConfiguredNameFault(configured, true); fault.Length()) {
        LogPrintf(nullptr, "Can not load resource file: the file name \"%S\" is refused: %S\n", configured,
                  fault);
        return false;
    }
    const CQelString fileName = CQelFile::CombinePath(configured, CQelFile::GetExeDirectory());
    const bool macros = list.GetAttribute("UseCache") == "SubstWithMacros";
    auto file = std::make_unique<CHttpCacheFile>();
    if (!file->OpenForReading(fileName)) {
        XVRKLastError error;
        const char* text = error.GetMsg();
        LogPrintf(nullptr, "Can not load resource file: %s\n", text ? text : "");
        return false;
    }
    const int64_t fileLength = file->Length();
    CQelString text{int32_t(std::min<int64_t>(fileLength, kMaxRead))};
    if (text.Length() > 0)
        text = CQelString(text.MakePrivate(), int32_t(file->ReadAt(text.MakePrivate(), text.Length(), 0)));
    const CQelString contentType = ContentTypeOf(fileName);

    CQelString head, body;
    int64_t start = 0;
    const bool ownHead = text.Left(5) == "HTTP/";
    if (!ownHead) {
        head = kCannedHead;
    } else {
        int32_t end = text.Find("\r\n\r\n");
        if (end < 0)
            return false;
        head = text.Left(end + 4);
        body = text.Mid(end + 4);
        start = end + 4;
    }
    int64_t bodyLength = fileLength - start;

    if (macros) {
        std::vector<std::pair<CQelString, CQelString>> table;
        int32_t last = listFile.ReverseFind('\\');
        if (last >= 1) {
            int32_t previous = listFile.ReverseFindCharFrom(last - 1, '\\');
            table.emplace_back("{ListCategory}", listFile.Mid(previous + 1, last - previous - 1));
        }
        table.emplace_back("{ResourceListCategoryFileName}", listFile.Length() ? listFile : CQelString(""));
        table.emplace_back("{FirewallIp}", entry && entry->m_FirewallIp.Length() ? entry->m_FirewallIp
                                                                                 : CQelString("unknown"));
        table.emplace_back("{URL}", url);
        table.emplace_back("REQUEST_URI", url);
        const CQelString base64 = url.ToBase64();
        table.emplace_back("{Base64Url}", base64);
        if (url.Left(7) == "http://") {
            int32_t slash = url.FindCharFrom(7, '/');
            table.emplace_back("{HTTPDOMAIN}", url.Mid(7, slash < 0 ? -1 : slash - 7));
            table.emplace_back("{HTTPURLPATH}", slash < 0 ? CQelString("/") : url.Mid(slash));
        }
        if (!ownHead)
            body = CQelString();
        for (const auto& [name, value] : table) {
            if (name.Length() == 0)
                continue;
            body = ReplaceAll(body, name, HttpHtmlEscape(value));
            head = ReplaceAll(head, name, value);
        }
        if (ownHead) {
            start = 0;
            bodyLength = body.Length();
        }
    }

    head = FillPlaceholder(head, "content-length", CQelString::Format("Content-Length: %D", bodyLength));
    head = FillPlaceholder(
        head, "last-modified",
        CQelString::Format("Last-Modified: %S", QelFormatHttpDate(CQelFile::GetFileTime(fileName))));
    head =
        FillPlaceholder(head, "date", CQelString::Format("Date: %S", QelFormatHttpDate(PlatformTimeNow())));
    head = FillPlaceholder(head, "content-type", CQelString::Format("Content-Type: %S", contentType));

    // "close" only when the client asked for it: the filter keeps every
    // other connection open after the reply, as HTTP/1.1 does by default
    CQelString connection = QelHttpField(header, "connection").ToLower(1251);
    if (!(connection == "close"))
        connection = "keep-alive";
    const CQelString proxy = QelHttpField(header, "proxy-connection");
    CQelString tail = CQelString("Connection: ") + connection + "\r\n";
    if (proxy.Length() > 0)
        tail += CQelString("Proxy-Connection: ") + proxy + "\r\n";
    head = head.Left(head.Length() - 2) + tail + "\r\n";

    auto record = std::make_unique<CCacheHandleData>();
    const bool memory = macros && ownHead;
    record->Type = memory ? eHandleReadMemory : eHandleReadFile;
    record->Data = body;
    if (!memory)
        record->File = std::move(file);
    record->BlockOffset = -1;
    record->FilePos = start;
    record->RangeStart = 0;
    record->RangeEnd = bodyLength;
    record->Pos = 0;
    *handle = RegisterHandle(std::move(record));
    reply = head;
    if (entry)
        entry->m_CacheLength = bodyLength;
    if (listKind.Length() > 0)
        LogPrintf(nullptr, "%S is in %S list file\n", listKind, listFile);
    return true;
}
