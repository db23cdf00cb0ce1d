// The HTTP log: adding and updating requests, the tracking pass that pins
// the rows of running requests, the display mapping and the cells.

#include "gui/monitor/HttpProtocolListData.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include <QPainter>

#include "foundation/core/QelUrl.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/shell/GuiSharedData.h"
#include "platform/CodePage.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "HttpProtocolPage";

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

struct SCodeText {
    int32_t code;
    const char* text;
};

const SCodeText kStatus[] = {
    {100, "100 Continue"},
    {101, "101 Switching Protocols"},
    {200, "200 OK"},
    {201, "201 Created"},
    {202, "202 Accepted"},
    {203, "203 Non-Authoritative Information"},
    {204, "204 No Content"},
    {205, "205 Reset Content"},
    {206, "206 Partial Content"},
    {300, "300 Multiple Choices"},
    {301, "301 Moved Permanently"},
    {302, "302 Found"},
    {303, "303 See Other"},
    {304, "304 Not Modified"},
    {305, "305 Use Proxy"},
    {307, "307 Temporary Redirect"},
    {400, "400 Bad Request"},
    {401, "401 Unauthorized"},
    {402, "402 Payment Required"},
    {403, "403 Forbidden"},
    {404, "404 Not Found"},
    {405, "405 Method Not Allowed"},
    {406, "406 Not Acceptable"},
    {407, "407 Proxy Authentication Required"},
    {408, "408 Request Timeout"},
    {409, "409 Conflict"},
    {410, "410 Gone"},
    {411, "411 Length Required"},
    {412, "412 Precondition Failed"},
    {413, "413 Request Entity Too Large"},
    {414, "414 Request-URI Too Long"},
    {415, "415 Unsupported Media Type"},
    {416, "416 Requested Range Not Satisfiable"},
    {417, "417 Expectation Failed"},
    {500, "500 Internal Server Error"},
    {501, "501 Not Implemented"},
    {502, "502 Bad Gateway"},
    {503, "503 Service Unavailable"},
    {504, "504 Gateway Timeout"},
    {505, "505 HTTP Version Not Supported"},
};

const SCodeText kCache[] = {
    {-1001, "Making additional or modified request with NTLM proxy authorization field"},
    {-1000, "Making additional \"HEAD\" request for NTLM proxy authorization"},
    {-123, "Connection is redirected to a localhost handler"},
    {1, "Simple got object from cache"},
    {2, "Using browser If-Modified-Since feature"},
    {3, "Modifying request by adding If-Modified-Since field"},
    {4, "Precondition Failed for If-Unmodified-Since request"},
    {5, "Making \"HEAD\" request, and if Last-Modified match to If-Unmodified-Since than return cache "
        "object, else "
        "pass original request"},
    {7, "Got object from cache by \"Not modified\" reply"},
    {8, "Got object from cache by \"If-Unmodified-Since\" match to Last-Modified in the HEAD reply"},
    {9, "Got object from cache by \"If-Match\" match to ETag in HEAD reply"},
    {10, "Got object from cache by \"Unless-Modified-Since\" match to Last-Modified (and possible "
         "Content-Length) in "
         "the HEAD reply"},
    {11, "Substed object from resource file"},
    {22, "Using browser If-None-Match feature"},
    {33, "Modifying request by adding If-None-Match field"},
    {55,
     "Making \"HEAD\" request, and if ETag match to cache ETag than return cache object, else pass original "
     "request"},
    {555, "Making \"HEAD\" request, and if Last-Modified (and possible length) match to "
          "Unless-Modified-Since than "
          "return cache object, else pass original request"},
};

const SCodeText kNotUsed[] = {
    {1, "Cache not used: Pragma: no-cache"},
    {3, "Cache not used: If-UnModified-Since"},
    {4, "Cache not used: Cache-control: no-cache"},
    {5, "Cache not used: If-Range:"},
    {7, "Cache not used: Content-Encoding: mismatch"},
    {8, "Cache not used: Unless-Modified-Since: and length= for chunked data"},
    {9, "Cache not used: Unless-Modified-Since: and length=, length mismatch"},
    {10, "Cache not used: not http resource"},
};

const SCodeText kSave[] = {
    {1, "Version is not 1.1"},
    {2, "Status != 200"},
    {3, "Cache-Control: no-cache"},
    {4, "Set-Cookie:"},
    {5, "Can't get Expired or Last-Modified info"},
    {6, "ContentLength < 0"},
    {7, "new[] error at point 7"},
    {8, "new[] error at point 8"},
    {9, "new[] error at point 9"},
    {10, "LastModified mismatch for partial content"},
    {11, "Content-Range: error"},
    {12, "Status != 200 for chunked data"},
    {13, "Too long object"},
    {14, "\"Last-Modified\" date is not ealier than \"Date\" date minus 60 seconds"},
    {21, "No free object place"},
    {22, "Free object load error"},
    {33, "Pragma: no-cache"},
    {34, "Cache-Control: private"},
    {40, "Temp file write error"},
};

template <size_t N> const char* Lookup(const SCodeText (&table)[N], int32_t code) {
    for (const SCodeText& e : table)
        if (e.code == code)
            return e.text;
    return nullptr;
}

CQelString Sized(int64_t value) {
    return CQelString::Format("%,D", value);
}

// The host, converted from the ANSI code page when it holds Cyrillic letters
// of that page and fewer bytes of valid UTF-8 sequences.
CQelString HostShown(const CQelString& host, bool* converted) {
    const int32_t cyrillic = host.CountCyrillic1251(false);
    *converted = cyrillic > 0 && cyrillic > host.Utf8SequenceBytes();
    return *converted ? CQelString::ToUtf8(host, g_PlatformAnsiCodePage) : host;
}

CQelString DecodedUrl(const CQelString& url) {
    CQelString decoded = QelUrlDecode(url);
    if (decoded.View().find('\0') != std::string_view::npos)
        decoded.ReplaceChar('\0', ' ');
    return decoded;
}

bool EndsWithAt(const std::string& text, size_t at) {
    return at >= text.size() || text[at] == '&';
}

// The name the progress line shows for a request's URL.
std::string ProgressName(const CHttpLogRow& r) {
    const CQelString fullText = DecodedUrl(r.Url);
    const std::string full(fullText.View());
    const size_t q = full.find('?');
    std::string name = q != std::string::npos && q > 0 ? full.substr(0, q) : full;
    if (q != std::string::npos && q > 0 && name.size() >= 4) {
        std::string tail = name.substr(name.size() - 4);
        std::transform(tail.begin(), tail.end(), tail.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (tail == ".cgi") {
            for (const char* ext : {".exe", ".zip", ".rar"}) {
                const size_t at = full.find(ext, q);
                if (at != std::string::npos && at + 4 == full.size()) {
                    const size_t amp = full.rfind('&');
                    name = full.substr(amp != std::string::npos && amp > q ? amp + 1 : q + 1);
                }
            }
            std::string lower = full;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            auto take = [&](size_t at, size_t length) {
                const size_t amp = lower.rfind('&', at);
                const size_t from = amp != std::string::npos && amp > q ? amp + 1 : q + 1;
                name = full.substr(from, at + length - from);
            };
            bool done = false;
            for (const char* ext : {".jpg", ".jpeg"}) {
                const size_t length = std::string_view(ext).size();
                for (size_t at = lower.find(ext, q); !done && at != std::string::npos;
                     at = lower.find(ext, at + 1)) {
                    if (EndsWithAt(lower, at + length)) {
                        take(at, length);
                        done = true;
                    }
                }
            }
            if (!done) {
                size_t best = std::string::npos, bestLength = 0;
                for (const char* ext : {".gif", ".png", ".xml", ".exe", ".zip", ".rar", ".mp3", ".swf"}) {
                    const size_t at = lower.find(ext, q);
                    if (at != std::string::npos && at < best) {
                        best = at;
                        bestLength = std::string_view(ext).size();
                    }
                }
                if (best != std::string::npos && EndsWithAt(lower, best + bestLength))
                    take(best, bestLength);
            }
        }
    }
    const size_t slash = name.rfind('/');
    if (slash == 0) {
        const std::string_view host = r.Host.View();
        name = r.Host.CountCyrillic1251(true) > 0
                   ? std::string(CQelString::ToUtf8(r.Host, g_PlatformAnsiCodePage).View())
                   : std::string(host);
    } else if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    if (name.size() > 20)
        name = name.substr(name.size() - 20);
    return name;
}

uint32_t DefaultTick() {
    return GuiTickCount();
}

} // namespace

uint32_t (*CHttpProtocolListData::s_Tick)() = &DefaultTick;

CHttpProtocolListData::CHttpProtocolListData() : m_Map(16), m_Updates(16), m_Rows(16) {
    m_pModule = kModule;
    SetSize(eColumns, 0);
    StoreColumnWidth(6, 300);
    StoreColumnWidth(7, 66);
    StoreColumnWidth(8, 50);
    StoreColumnWidth(9, 140);
}

void CHttpProtocolListData::SetColumnTitles() {
    static const char* const titles[eColumns] = {
        "Time",    "Source", "User",        "Method",       "Destination",  "Host",           "Url",
        "Version", "Status", "Object size", "Cache status", "Put to cache", "Traffic economy"};
    for (int c = 0; c < eColumns; ++c)
        SetColumnTitle(c, Tr(titles[c]));
}

CHttpProtocolListData::CData CHttpProtocolListData::FromRow(const CQelXmlNode& e) {
    CData r;
    XmlGetAttrInt64(e, "time", &r.time);
    r.Method = e.GetAttribute("Method");
    r.Url = e.GetAttribute("Url");
    r.Version = e.GetAttribute("Version");
    r.Host = e.GetAttribute("Host");
    r.Authorization = e.GetAttribute("Authorization");
    XmlGetAttrIp(e, "SourceIp", &r.SourceIp);
    XmlGetAttrIp(e, "DestinIp", &r.DestinIp);
    XmlGetAttrInt(e, "Id", &r.Id);
    XmlGetAttrInt(e, "SourcePort", &r.SourcePort);
    XmlGetAttrInt(e, "DestinPort", &r.DestinPort);
    XmlGetAttrInt64(e, "SizeReq", &r.SizeReq);
    XmlGetAttrInt64(e, "Size", &r.Size);
    int32_t value = 0;
    if (XmlGetAttrInt(e, "Flags", &value))
        r.Flags = uint32_t(value);
    XmlGetAttrInt(e, "StatusCode", &r.StatusCode);
    XmlGetAttrInt(e, "CacheStatus", &r.CacheStatus);
    if (XmlGetAttrInt(e, "CacheStatusEx", &value))
        r.CacheStatusEx = uint32_t(value);
    XmlGetAttrInt(e, "NewStatusCode", &r.NewStatusCode);
    XmlGetAttrInt(e, "SaveStatus", &r.SaveStatus);
    XmlGetAttrInt(e, "Age", &r.Age);
    XmlGetAttrInt64(e, "EconomySend", &r.EconomySend);
    XmlGetAttrInt64(e, "EconomyRecv", &r.EconomyRecv);
    XmlGetAttrInt64(e, "ObjectLength", &r.ObjectLength);
    XmlGetAttrInt64(e, "ContentLength", &r.ContentLength);
    return r;
}

bool CHttpProtocolListData::PutRow(int32_t key, const CData& row) {
    try {
        return m_Rows.Add(key, row, 1) == 0;
    } catch (...) {
        return false;
    }
}

int32_t CHttpProtocolListData::KeyOf(int row) const {
    if (row >= 0 && size_t(row) < m_Pinned.size() && m_Pinned[size_t(row)] < m_nBase + row)
        return m_Pinned[size_t(row)];
    return m_nBase + row;
}

bool CHttpProtocolListData::CopyRow(int row, CData* out) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    if (m_Rows.Find(KeyOf(row), out) == 0)
        return true;
    *out = CData();
    return false;
}

int32_t CHttpProtocolListData::AddRec(const CData& row, int excluded) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    if (excluded > 0 || (excluded < 0 && m_Masks.Match(TextsOfRecord(row)) < 0))
        return -1;
    const int n = GetRowCount();
    const int32_t key = m_nBase + n;
    if (!PutRow(key, row))
        return -1;
    BeginUpdate();
    int s = GetCurSel();
    ChangeRowCount(n, 1, false);
    if (n >= m_nRowLimit) {
        if (s >= 0 && size_t(s) < m_Pinned.size() && m_Pinned[size_t(s)] <= m_nBase + s)
            ++s;
        CData oldest;
        if (m_Rows.Find(m_nBase, &oldest) == 0 && m_Updates.Find(oldest.recordNumber) != 0) {
            m_Map.Remove(oldest.recordNumber);
            m_Rows.Remove(m_nBase);
        }
        ++m_nBase;
        ChangeRowCount(0, -1, false);
        if (s < 0) {
            SetCurSel(-1, false);
        } else {
            const int select = s == n - 1 ? s : std::max(s - 1, 0);
            SetCurSel(select, true);
            EnsureVisible(select);
        }
    } else if (s == n - 1) {
        SetCurSel(n, true);
        EnsureVisible(n);
    } else {
        SetCurSel(s, true);
        if (s >= 0)
            EnsureVisible(s);
    }
    EndUpdate();
    return key;
}

std::vector<CQelString> CHttpProtocolListData::TextsOfRecord(const CData& row) {
    std::vector<CQelString> texts;
    const uint32_t now = s_Tick();
    for (int c = 0; c < eColumns; ++c)
        texts.push_back(CellText(row, c, now, nullptr));
    return texts;
}

int32_t CHttpProtocolListData::AddRecEx(int32_t recordNumber, CData row, uint32_t tick, int excluded) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    row.recordNumber = recordNumber;
    row.updateTick = tick;
    const int32_t key = AddRec(row, excluded);
    if (key >= 0)
        m_Map.Add(recordNumber, sMapData{key, tick}, 1);
    return key;
}

int32_t CHttpProtocolListData::UpdateRecEx(int32_t recordNumber, CData row, uint32_t tick) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    row.recordNumber = recordNumber;
    row.updateTick = tick;
    sMapData mapped;
    if (m_Map.Find(recordNumber, &mapped) != 0)
        return -1;
    UpdateRec(mapped.key, row, -1);
    m_Map.Add(recordNumber, sMapData{mapped.key, tick}, 1);
    m_Updates.Add(recordNumber, tick, 1);
    return mapped.key;
}

void CHttpProtocolListData::UpdateRec(int32_t key, const CData& u, int32_t mask) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    BeginUpdate();
    CData* row = m_Rows.Lookup(key);
    const int32_t position = key - m_nBase;
    if (row != nullptr &&
        ((position >= 0 && position < GetRowCount()) || m_Updates.Find(row->recordNumber) == 0)) {
        if (mask == -1) {
            CData next = u;
            next.Url = row->Url;
            next.Host = row->Host;
            next.Authorization = row->Authorization;
            *row = next;
        } else if (mask != 0) {
            const uint32_t m = uint32_t(mask);
            row->Flags |= m;
            row->updateTick = u.updateTick;
            if (m & 0x2000)
                row->Age = u.Age;
            if (m & 0x01)
                row->StatusCode = u.StatusCode;
            if (m & 0x80)
                row->NewStatusCode = u.NewStatusCode;
            if (m & 0x02)
                row->CacheStatus = u.CacheStatus;
            if (m & 0x100)
                row->CacheStatusEx = u.CacheStatusEx;
            if (m & 0x4000)
                row->Method = u.Method;
            if (m & 0x04) {
                row->EconomySend = u.EconomySend;
                row->EconomyRecv = u.EconomyRecv;
            }
            if (m & 0x200) {
                row->EconomySend += u.EconomySend;
                row->EconomyRecv += u.EconomyRecv;
                row->Flags |= 0x04;
            }
            if (m & 0x400) {
                row->ObjectLength += u.ObjectLength;
                row->Flags |= 0x08;
            }
            if (m & 0x08)
                row->ObjectLength = u.ObjectLength;
            if (m & 0x40)
                row->ContentLength = u.ContentLength;
            if (m & 0x20)
                row->SaveStatus = u.SaveStatus;
            if (m & 0x1000)
                row->Version = u.Version;
        }
        if (mask != 0)
            Redraw();
    }
    EndUpdate();
}

void CHttpProtocolListData::DropTracked(int32_t recordNumber, int32_t key) {
    sMapData mapped;
    if (m_Map.Remove(recordNumber, &mapped) == 0) {
        const int32_t p = mapped.key - m_nBase;
        if (p < 0 || p > m_nRowLimit)
            m_Rows.Remove(mapped.key);
    }
    (void)key;
    m_Updates.Remove(recordNumber);
}

bool CHttpProtocolListData::UpdateRecEx(int32_t mode) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    if (mode == -2 && m_Updates.GetCount() < uint64_t(m_nRowLimit))
        return false;
    try {
        return TrackingPass();
    } catch (...) {
        // tracking ends: nothing stays pinned and no record stays tracked
        m_Pinned.clear();
        try {
            std::vector<int32_t> numbers;
            for (auto it = m_Updates.Begin(); it.IsValid(); ++it)
                numbers.push_back(it.Key());
            for (int32_t number : numbers)
                DropTracked(number, 0);
        } catch (...) {
            m_Updates.RemoveAll();
            m_Map.RemoveAll();
        }
        return true;
    }
}

bool CHttpProtocolListData::TrackingPass() {
    // Sorted vectors in place of ordered trees: the pass runs under the data
    // lock over up to the row limit's records, and a sort of plain numbers
    // is several times quicker than as many tree inserts.
    const uint32_t now = s_Tick();
    const int32_t keep = m_nRowLimit - m_nRowLimit / 10;
    std::vector<std::pair<int32_t, uint32_t>> entries;
    entries.reserve(size_t(m_Updates.GetCount()));
    for (auto it = m_Updates.Begin(); it.IsValid(); ++it)
        entries.emplace_back(it.Key(), it.Value());
    // positions of the tracked rows, and their ranks: the oldest update
    // first, then the lowest position (the position in the low 32 bits)
    std::vector<int32_t> positions;
    std::vector<int64_t> ranks;
    positions.reserve(entries.size());
    ranks.reserve(entries.size());
    for (const auto& [number, tick] : entries) {
        const uint32_t age = now - tick;
        if (int32_t(age) < int32_t(m_nTimeout)) {
            sMapData mapped;
            if (m_Map.Find(number, &mapped) != 0) {
                m_Updates.Remove(number);
                continue;
            }
            const int32_t p = mapped.key - m_nBase;
            const int64_t rankAge = age >= 0x80000000u ? 0 : int64_t(age);
            positions.push_back(p);
            ranks.push_back(int64_t(uint64_t(int64_t(0x7FFFFFFF) - rankAge) << 32 | uint32_t(p)));
        } else {
            DropTracked(number, 0);
        }
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    const int32_t inserted = int32_t(positions.size());
    // the positions the oldest surplus ranks drop (marked, removed at once)
    std::vector<bool> dropped(positions.size(), false);
    if (inserted > keep) {
        std::sort(ranks.begin(), ranks.end());
        ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
        int32_t surplus = inserted - keep;
        for (size_t i = 0; i < ranks.size() && surplus > 0; ++i, --surplus) {
            const int32_t p = int32_t(uint32_t(uint64_t(ranks[i])));
            CData row;
            if (m_Rows.Find(p + m_nBase, &row) == 0)
                DropTracked(row.recordNumber, p + m_nBase);
            const auto at = std::lower_bound(positions.begin(), positions.end(), p);
            if (at != positions.end() && *at == p)
                dropped[size_t(at - positions.begin())] = true;
        }
    }
    std::vector<int32_t> next;
    next.reserve(positions.size() + 1);
    for (size_t i = 0; i < positions.size(); ++i)
        if (!dropped[i])
            next.push_back(positions[i] + m_nBase);
    if (int32_t(next.size()) > keep) {
        const size_t surplus = next.size() - size_t(keep);
        for (size_t i = 0; i < surplus; ++i) {
            CData row;
            if (m_Rows.Find(next[i], &row) == 0)
                DropTracked(row.recordNumber, next[i]);
        }
        next.erase(next.begin(), next.begin() + std::ptrdiff_t(surplus));
    }
    if (next == m_Pinned)
        return false;
    m_Pinned.swap(next);
    return true;
}

CQelString CHttpProtocolListData::StatusText(int32_t code) {
    const char* text = Lookup(kStatus, code);
    return text != nullptr ? Tr(text) : CQelString::Format("%d", code);
}

CQelString CHttpProtocolListData::CacheText(const CData& r) {
    if ((r.Flags & 0x102) == 0) {
        std::string method(r.Method.View());
        std::transform(method.begin(), method.end(), method.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        if (method == "POST" || method == "CONNECT" || method == "HEAD")
            return CQelString(method.data(), int32_t(method.size()));
        return CQelString();
    }
    if (r.CacheStatus == -1 || r.CacheStatus == 0) {
        const uint32_t reason = r.CacheStatusEx & 0xFF;
        if (reason == 2)
            return r.Authorization.Length() > 0
                       ? CQelString::FormatPositional(
                             "%S", Tr("Cache not used: Basic Authorization for user %1"), r.Authorization)
                       : Tr("Cache not used: Authorization");
        if (const char* text = Lookup(kNotUsed, int32_t(reason)))
            return Tr(text);
        if (r.CacheStatusEx & 0x100)
            return Tr("Basic Authorization is applyed");
        return r.CacheStatus == -1 ? CQelString() : Tr("Not in cache");
    }
    const char* text = Lookup(kCache, r.CacheStatus);
    return text != nullptr ? Tr(text) : CQelString();
}

CQelString CHttpProtocolListData::SaveText(const CData& r) {
    if (r.Flags & 0x10)
        return Tr("Stored");
    if (r.Flags & 0x20) {
        const char* text = Lookup(kSave, r.SaveStatus);
        return Tr(text != nullptr ? text : "Not stored");
    }
    return CQelString();
}

CQelString CHttpProtocolListData::DurationText(int32_t seconds) {
    const int32_t days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60,
                  secs = seconds % 60;
    if (days > 0)
        return CQelString::FormatPositional("%d%2d%02d%02d", Tr("%1 %2:%3:%4"), days, hours, minutes, secs);
    if (hours > 0)
        return CQelString::FormatPositional("%d%02d%02d", Tr("%1:%2:%3"), hours, minutes, secs);
    if (minutes > 0)
        return CQelString::FormatPositional("%0d%02d", Tr("%1:%2"), minutes, secs);
    return CQelString::FormatPositional("%d", Tr("%1 sec"), secs);
}

CQelString CHttpProtocolListData::CellText(const CData& r, int column, uint32_t now, int32_t* age) {
    const uint32_t sized = r.Flags & 0x48;
    if (age != nullptr) {
        *age = r.updateTick == 0 ? -1 : int32_t(now - r.updateTick);
        if ((sized == 0x40 || sized == 0x48) && r.ContentLength <= r.ObjectLength)
            *age = -1;
    }
    switch (column) {
    case 0:
        return ZtLocalTimeText(r.time);
    case 1:
        return ZtDottedIp(r.SourceIp);
    case 2:
        return UserText(r.Id);
    case 3:
        return r.Method;
    case 4:
        return r.DestinPort == 80 ? ZtDottedIp(r.DestinIp)
                                  : ZtDottedIp(r.DestinIp) + CQelString::Format(":%d", r.DestinPort);
    case 5: {
        bool converted = false;
        const CQelString host = HostShown(r.Host, &converted);
        return converted ? CQelString::FormatPositional("%S", Tr("%1 (converted from ansi)"), host) : host;
    }
    case 6:
        return DecodedUrl(r.Url);
    case 7:
        return r.Version;
    case 8:
        if ((r.Flags & 0x01) == 0)
            return CQelString();
        if (r.Flags & 0x80)
            return CQelString::FormatPositional("%d%d%S%S", Tr("%1 --> %2 (%3 --> %4)"), r.StatusCode,
                                                r.NewStatusCode, StatusText(r.StatusCode),
                                                StatusText(r.NewStatusCode));
        return StatusText(r.StatusCode);
    case 9:
        if (sized == 0x08)
            return Sized(r.ObjectLength);
        if (sized == 0x40 || sized == 0x48) {
            if (r.ContentLength != -1)
                return CQelString::FormatPositional("%S%S", Tr("%1 of %2"), Sized(r.ObjectLength),
                                                    Sized(r.ContentLength));
            return r.ObjectLength == 0
                       ? CQelString("o")
                       : CQelString::FormatPositional("%S", Tr("%1 ..."), Sized(r.ObjectLength));
        }
        return CQelString();
    case 10:
        return CacheText(r);
    case 11:
        return SaveText(r);
    case 12: {
        CQelString text;
        if (r.Flags & 0x04)
            text = Sized(r.EconomySend + r.EconomyRecv);
        if (r.Age >= 0)
            text += CQelString::FormatPositional("%d%S", Tr("   Age = %1(%2)"), r.Age, DurationText(r.Age));
        return text;
    }
    case -1: {
        if (!(sized == 0x40 || sized == 0x48) || r.ObjectLength == 0)
            return CQelString();
        const std::string name = ProgressName(r);
        const CQelString shownName(name.data(), int32_t(name.size()));
        if (r.ContentLength == -1)
            return CQelString::FormatPositional("%S%S%S%.1lf", Tr("%3: %1 ..."), Sized(r.ObjectLength),
                                                Sized(r.ContentLength), shownName, 0.0);
        const double percent =
            r.ContentLength != 0 ? double(r.ObjectLength) / double(r.ContentLength) * 100 : 0;
        return CQelString::FormatPositional("%S%S%S%.1lf", Tr("%3: %1 of %2  %4%%"), Sized(r.ObjectLength),
                                            Sized(r.ContentLength), shownName, percent);
    }
    default:
        return CQelString();
    }
}

CQelString CHttpProtocolListData::GetCellText(int row, int column, int32_t* age) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    CData copy;
    CopyRow(row, &copy);
    return CellText(copy, column, s_Tick(), age);
}

CQelString CHttpProtocolListData::RowUrl(int row) {
    CData copy;
    CopyRow(row, &copy);
    bool converted = false;
    const CQelString host = HostShown(copy.Host, &converted);
    if (copy.Url.Length() > 0 && copy.Url.View()[0] == '/')
        return CQelString("http://") + host + copy.Url;
    return copy.Url;
}

void CHttpProtocolListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    int32_t age = -1;
    const CQelString text = GetCellText(row, column, &age);
    if (!selected && uint32_t(age) <= 10000)
        dc.fillRect(cell, uint32_t(age) < 5000 ? QColor(0xAA, 0xFF, 0xAA) : QColor(0xC8, 0xFF, 0xC8));
    DrawCellText(dc, cell, text);
}
