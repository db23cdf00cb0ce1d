#include "service/web/WebRequest.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelEncoding.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelString.h"
#include "foundation/crypto/LongInt2.h"
#include "foundation/crypto/Wipe.h"
#include "foundation/net/QelSocket.h"
#include "service/vpn/core/VpnRecord.h"
#include "service/web/CgiHost.h"
#include "service/web/WebAccess.h"
#include "service/web/WebLogonGuard.h"
#include "service/web/WebMessages.h"
#include "service/web/WebPages.h"
#include "service/web/WebUsers.h"

namespace fs = std::filesystem;

namespace {
constexpr int64_t kOpenEnd = INT64_MAX;
}

// A request as its parse leaves it for the route and the answer.
struct SZwParsedRequest {
    int64_t now = 0;
    std::string date; // now, as the answers' Date
    std::string head, low, method, version = "HTTP/1.1", status = "200 OK", contentType = "text/plain";
    std::string decoded, query, body, host, basic;
    std::string rawMethod, rawUri; // as the client wrote them
    bool headOnly = false, post = false, bodyTaken = false;
    int32_t code = 200;
    int64_t ims = -1, ius = -1;
    int64_t rangeStart = 0, rangeEnd = kOpenEnd;
    bool rangeBeyond = false; // a start past what 64 bits hold: never satisfiable
    bool ifRange = false;     // the request has If-Range, with this value
    std::string ifRangeValue;
    std::unordered_map<std::string, std::string> params;
    bool macrosOn = false, special = false, noLastModified = false, granted = false;
    std::string extra, lastModified;
    SZwMacros macros;
    // the answer's page
    bool haveFile = false;
    std::string filePath;
    int64_t fileSize = 0, fileTime = -1;
    // the route's state: the path was "/login" as the client sent it, the
    // Base64Url parameter (in params), the user shown by {[USER]} and {USER}
    bool loginPath = false;
    const std::string* base64Url = nullptr;
    std::string userBracketed, userPlain;
    int64_t bodyToCome = 0; // a streamed body's bytes not in the buffer yet
};

// What the route found for a request: the virtual host's prefix, the path
// under the real root and its mapping, whether a program runs, and the
// folder's own access answer once asked.
struct SZwRoute {
    std::string prefix, realPath, mapped;
    SZwAccessRequest access;
    bool cgi = false;          // a program of a CGI folder answers
    bool startCgiOnly = false; // only the folder's start page lies in a CGI folder
    bool endsSlash = false;
    bool folderChecked = false, folderGranted = false;
    std::string connection; // the answer's Connection value
};

namespace {

// The slots of the page macros, in the order their names are replaced (a
// value is never searched for the names of the slots before it); the
// standard macros (WebPages.h) take the eight from kSlotStandard.
enum EMacroSlot {
    kSlotBalance = 0,
    kSlotUserBracketed,
    kSlotUser,
    kSlotUsers,
    kSlotActiveUsers,
    kSlotBandwidth,
    kSlotUserList,
    kSlotVpnUserList,
    kSlotRsaN,
    kSlotRsaE,
    kSlotSalt,
    kSlotBase64Url,
    kSlotGoToUrl,
    kSlotJumpToSiteName,
    kSlotGoToUrlCloseComment,
    kSlotDefaultLogin,
    kSlotStandard = 19,
};
static_assert(kSlotDefaultLogin < kSlotStandard && kSlotStandard + 8 <= SZwMacros::kSlots);

constexpr size_t kMaxRequest = 20971520;
constexpr size_t kMaxHeadWithoutEnd = 20480;
constexpr int64_t kInMemoryMost = 100000;
const char kServerName[] = "ZeltraneWebServer/1.1";

// A log line of a colour kind, formatted by printf.
__attribute__((format(printf, 2, 3))) void Log(unsigned kind, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    QelLogKindLine(kind, CQelString(line));
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(uint8_t(c)));
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(uint8_t(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The value after a lower-case prefix in the head, to the line's end; empty when absent.
std::string Header(const std::string& head, const std::string& low, const char* prefix) {
    size_t p = low.find(prefix);
    if (p == std::string::npos)
        return std::string();
    p += std::char_traits<char>::length(prefix);
    size_t e = head.find("\r\n", p);
    return head.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

int Hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(std::tolower(uint8_t(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string FormDecode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '+')
            out += ' ';
        else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
            out += char(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
            i += 2;
        } else
            out += s[i];
    }
    return out;
}

bool HasControl(const std::string& s) {
    for (char c : s)
        if (uint8_t(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Reads an unsigned decimal at p; false when no digit is there. A number
// beyond the signed 64-bit range reads as INT64_MAX and sets *over.
bool ReadNumber(const std::string& s, size_t* p, uint64_t* v, bool* over = nullptr) {
    size_t i = *p;
    uint64_t n = 0;
    bool any = false, beyond = false;
    while (i < s.size() && std::isdigit(uint8_t(s[i]))) {
        const uint64_t digit = uint64_t(s[i] - '0');
        if (beyond || n > (uint64_t(INT64_MAX) - digit) / 10)
            beyond = true;
        else
            n = n * 10 + digit;
        any = true;
        i++;
    }
    *p = i;
    *v = beyond ? uint64_t(INT64_MAX) : n;
    if (over)
        *over = beyond;
    return any;
}

bool ContentLength(const std::string& low, size_t* length) {
    size_t p = low.find("\r\ncontent-length:");
    if (p == std::string::npos)
        return false;
    p += 17;
    while (p < low.size() && low[p] == ' ')
        p++;
    uint64_t v = 0;
    if (!ReadNumber(low, &p, &v))
        return false;
    *length = size_t(std::min<uint64_t>(v, uint64_t(1) << 40));
    return true;
}

// Whether the head's body comes in chunks (chunked is its last coding).
bool IsChunked(const std::string& low) {
    size_t p = low.find("\r\ntransfer-encoding:");
    if (p == std::string::npos)
        return false;
    size_t e = low.find("\r\n", p + 2);
    std::string value = low.substr(p + 20, e == std::string::npos ? std::string::npos : e - p - 20);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    return value.size() >= 7 && value.compare(value.size() - 7, 7, "chunked") == 0;
}

// The body's length of a head without a chunked body: false when it cannot
// be known (no Content-Length, or a transfer coding the server does not read).
bool KnownLength(const std::string& low, size_t* length) {
    if (low.find("\r\ntransfer-encoding:") != std::string::npos)
        return false;
    return ContentLength(low, length);
}

constexpr size_t kChunkLineMost = 1024;
constexpr size_t kTrailerMost = 8192;

// Walks a chunked body from scan->m_ChunkPos over the chunks that are whole
// in the buffer, appending their data to *out when given; sets
// scan->m_ChunkState and, once it is complete, m_Needed to the request's end.
void WalkChunks(const std::string& buf, SZwRequestScan* scan, std::string* out) {
    while (scan->m_ChunkState == 0) {
        size_t pos = scan->m_ChunkPos;
        size_t lineEnd = buf.find("\r\n", pos);
        if (lineEnd == std::string::npos || lineEnd - pos > kChunkLineMost) {
            if (buf.size() - pos > kChunkLineMost)
                scan->m_ChunkState = -1;
            return;
        }
        uint64_t size = 0;
        size_t p = pos;
        int digits = 0;
        while (p < lineEnd && Hex(buf[p]) >= 0) {
            if (++digits > 15) {
                scan->m_ChunkState = -1;
                return;
            }
            size = size * 16 + uint64_t(Hex(buf[p]));
            p++;
        }
        if (digits == 0 || (p < lineEnd && buf[p] != ';' && buf[p] != ' ' && buf[p] != '\t')) {
            scan->m_ChunkState = -1;
            return;
        }
        if (size == 0) {
            // the last chunk, then trailer lines up to a blank line
            size_t end;
            if (buf.compare(lineEnd + 2, 2, "\r\n") == 0)
                end = lineEnd + 4;
            else {
                size_t blank = buf.find("\r\n\r\n", lineEnd + 2);
                if (blank == std::string::npos) {
                    if (buf.size() - lineEnd > kTrailerMost)
                        scan->m_ChunkState = -1;
                    return;
                }
                end = blank + 4;
            }
            scan->m_Needed = end;
            scan->m_ChunkState = 1;
            return;
        }
        if (size > scan->m_BodyMost || scan->m_ChunkData + size > scan->m_BodyMost) {
            scan->m_ChunkState = 2;
            return;
        }
        size_t dataEnd = lineEnd + 2 + size_t(size);
        if (buf.size() < dataEnd + 2)
            return; // the chunk is not whole yet
        if (buf.compare(dataEnd, 2, "\r\n") != 0) {
            scan->m_ChunkState = -1;
            return;
        }
        if (out)
            out->append(buf, lineEnd + 2, size_t(size));
        scan->m_ChunkData += size_t(size);
        scan->m_ChunkPos = dataEnd + 2;
    }
}

std::string HttpDate(int64_t t) {
    return std::string(QelFormatHttpDate(t).View());
}

int64_t ParseDate(const std::string& text) {
    int64_t t = -1;
    if (text.empty() || !QelParseHttpDate(CQelString(text.c_str()), t))
        return -1;
    return t;
}

int64_t FileTime(const std::string& path) {
    std::error_code ec;
    auto ft = fs::last_write_time(path, ec);
    if (ec)
        return -1;
    auto sys = std::chrono::file_clock::to_sys(ft);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

bool IsRegularFile(const std::string& path, int64_t* size) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    auto n = fs::file_size(path, ec);
    if (ec)
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    *size = int64_t(n);
    return true;
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string Decode64(const std::string& text) {
    if (text.empty())
        return std::string();
    bool ok = false;
    CQelString d = CQelString(text.c_str()).FromBase64(&ok);
    return ok ? std::string(d.View()) : std::string();
}

bool IsWebUrl(const std::string& url) {
    std::string low = Lower(url);
    return low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0;
}

std::string IpText(uint32_t ip) {
    char b[20];
    std::snprintf(b, sizeof b, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    return b;
}

// The server's name for a CGI program: the Host's name without its port
// (an IPv6 literal keeps its brackets), or the address the request came to.
std::string ServerName(const std::string& host, uint32_t serverIp) {
    std::string name = host;
    if (!name.empty() && name[0] == '[') {
        size_t close = name.find(']');
        name = close == std::string::npos ? std::string() : name.substr(0, close + 1);
    } else if (size_t colon = name.find(':'); colon != std::string::npos)
        name.resize(colon);
    return name.empty() ? IpText(serverIp) : name;
}

void RemoveLines(std::string& head, const char* prefix) {
    size_t p = 0;
    while ((p = head.find(prefix, p)) != std::string::npos) {
        if (p != 0 && head[p - 1] != '\n') {
            p++;
            continue;
        }
        size_t e = head.find("\r\n", p);
        head.erase(p, e == std::string::npos ? std::string::npos : e + 2 - p);
    }
}

// The request head for the log: no Authorization value, no logon query.
std::string LogHead(std::string head, bool loginPath) {
    std::string low = Lower(head);
    size_t p = low.find("\r\nauthorization:");
    if (p != std::string::npos) {
        size_t e = head.find("\r\n", p + 2);
        head.replace(p + 16, e - p - 16, " ...");
    }
    if (loginPath) {
        size_t q = head.find('?');
        size_t e = head.find("\r\n");
        if (q != std::string::npos && q < e) {
            size_t blank = head.find(' ', q);
            head.replace(q, (blank == std::string::npos || blank > e ? e : blank) - q, "?...");
        }
    }
    std::string out;
    for (char c : head)
        if (c != '\r')
            out += c;
    return out;
}

// The statistics page's rows of logons, sorted by name, then address.
// The statistics page's rows, sorted by name, then by address, numbered
// from 1; a VPN member's row keeps its time (always 0:00:00) in a comment.
std::string LogonTable(std::vector<SZwLogonRow> rows, bool vpn = false) {
    std::sort(rows.begin(), rows.end(), [](const SZwLogonRow& a, const SZwLogonRow& b) {
        return a.m_Name != b.m_Name ? a.m_Name < b.m_Name : a.m_Ip < b.m_Ip;
    });
    std::string out;
    int number = 0;
    for (const SZwLogonRow& r : rows) {
        char idle[32];
        std::snprintf(idle, sizeof idle, "%d:%02d:%02d", int(r.m_IdleSeconds / 3600),
                      int(r.m_IdleSeconds / 60 % 60), int(r.m_IdleSeconds % 60));
        out += "<TR align=\"center\"><TD>" + std::to_string(++number) + "</TD><TD>" +
               ZwHtmlEscape(r.m_Name, false) + "</TD><TD>" + IpText(r.m_Ip) +
               (vpn ? "</TD><!--TD>" : "</TD><TD>") + idle + (vpn ? "</TD--></TR>\r\n" : "</TD></TR>\r\n");
    }
    return out;
}

using SRequest = SZwParsedRequest;

void ReadRange(SRequest& r) {
    size_t p = r.low.find("\r\nrange: bytes=");
    if (p == std::string::npos)
        return;
    p += 15;
    const std::string& s = r.low;
    auto blanks = [&] {
        while (p < s.size() && s[p] == ' ')
            p++;
    };
    blanks();
    uint64_t a = 0, b = 0;
    if (p < s.size() && s[p] == '-') {
        p++;
        blanks();
        if (ReadNumber(s, &p, &b)) {
            r.rangeStart = -1;
            r.rangeEnd = int64_t(b);
        } else {
            r.rangeStart = 0;
            r.rangeEnd = kOpenEnd;
        }
    } else if (ReadNumber(s, &p, &a, &r.rangeBeyond)) {
        r.rangeStart = int64_t(a);
        blanks();
        r.rangeEnd = kOpenEnd;
        if (p < s.size() && s[p] == '-') {
            p++;
            blanks();
            if (ReadNumber(s, &p, &b))
                r.rangeEnd = int64_t(b);
        }
    } else {
        r.rangeStart = 0;
        r.rangeEnd = kOpenEnd;
    }
    if (!(r.rangeStart >= 0 && r.rangeEnd < r.rangeStart)) {
        r.code = 206;
    }
}

void ParseParams(SRequest& r, const std::string& text) {
    size_t p = 0;
    while (p <= text.size()) {
        size_t amp = text.find('&', p);
        std::string part = text.substr(p, amp == std::string::npos ? std::string::npos : amp - p);
        size_t eq = part.find('=');
        if (eq != std::string::npos)
            r.params[FormDecode(part.substr(0, eq))] = FormDecode(part.substr(eq + 1));
        if (amp == std::string::npos)
            break;
        p = amp + 1;
    }
}

const std::string* Param(const SRequest& r, const char* name) {
    auto it = r.params.find(name);
    return it == r.params.end() ? nullptr : &it->second;
}

} // namespace

bool ZwIsRequestComplete(const std::string& buf, SZwRequestScan* scan) {
    if (buf.size() > kMaxRequest + kMaxHeadWithoutEnd)
        return true;
    if (!scan->m_HeadEnd) {
        size_t from = scan->m_Scanned > 3 ? scan->m_Scanned - 3 : 0;
        size_t end = buf.find("\r\n\r\n", from);
        scan->m_Scanned = buf.size();
        if (end == std::string::npos)
            return buf.size() > kMaxHeadWithoutEnd;
        scan->m_HeadEnd = end + 4;
        size_t blank = buf.find(' ');
        scan->m_Post = blank != std::string::npos && blank < end && Upper(buf.substr(0, blank)) == "POST";
        if (scan->m_Post) {
            const std::string low = Lower(buf.substr(0, end + 2));
            size_t length = 0;
            scan->m_Chunked = IsChunked(low);
            scan->m_NoLength = scan->m_Chunked || !KnownLength(low, &length);
            scan->m_Length = length;
            scan->m_Needed = scan->m_HeadEnd + length;
            scan->m_ChunkPos = scan->m_HeadEnd;
        }
    }
    if (!scan->m_Post)
        return true;
    if (scan->m_Chunked) {
        WalkChunks(buf, scan, nullptr);
        return scan->m_ChunkState != 0;
    }
    // a body of unknown length is refused at once; so is one too large
    if (scan->m_NoLength || scan->m_Length > scan->m_BodyMost)
        return true;
    return buf.size() >= scan->m_Needed;
}

bool ZwIsRequestComplete(const std::string& buf) {
    SZwRequestScan scan;
    return ZwIsRequestComplete(buf, &scan);
}

bool ZwWantsContinue(const std::string& buf) {
    size_t headEnd = buf.find("\r\n\r\n");
    if (headEnd == std::string::npos || ZwIsRequestComplete(buf))
        return false;
    std::string low = Lower(buf.substr(0, headEnd + 2));
    if (low.rfind("post ", 0) != 0 || low.find("\r\nexpect: 100-continue\r\n") == std::string::npos)
        return false;
    size_t lineEnd = low.find("\r\n");
    return lineEnd >= 8 && low.compare(lineEnd - 9, 9, " http/1.1") == 0;
}

CZwRequestHandler::CZwRequestHandler(const SZwWebSite& site, IZwWebUsers* users, CZwLogonGuard* guard)
    : m_Site(site), m_pUsers(users), m_pGuard(guard) {}

CZwRequestHandler::~CZwRequestHandler() {
    EndSecureSession();
    QelWipe(m_SessionKey, sizeof m_SessionKey);
}

std::string ZwPortalHex(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = size; i-- > 0;) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

bool ZwFromPortalHex(const std::string& text, std::string* bytes) {
    if (text.size() % 2)
        return false;
    size_t n = text.size() / 2;
    bytes->assign(n, '\0');
    for (size_t i = 0; i < n; i++) {
        int hi = QelHexDigitValue(uint8_t(text[2 * i])), lo = QelHexDigitValue(uint8_t(text[2 * i + 1]));
        if (hi < 0 || lo < 0)
            return false;
        (*bytes)[n - 1 - i] = char(hi << 4 | lo);
    }
    return true;
}

void CZwSecureSessions::Claim(uint32_t ip, CZwRequestHandler* owner, int32_t userId) {
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    std::lock_guard<std::mutex> e(m_EntriesLock);
    auto& slot = m_Sessions[ip];
    if (slot.m_pOwner && slot.m_pOwner != owner)
        slot.m_pOwner->CloseSoon(); // it no longer holds the address: it closes without a logout
    slot = SEntry{owner, userId};
}

bool CZwSecureSessions::Release(uint32_t ip, CZwRequestHandler* owner) {
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    std::lock_guard<std::mutex> e(m_EntriesLock);
    auto it = m_Sessions.find(ip);
    if (it == m_Sessions.end() || it->second.m_pOwner != owner)
        return false;
    m_Sessions.erase(it);
    return true;
}

CZwRequestHandler* CZwSecureSessions::Owner(uint32_t ip) {
    std::lock_guard<std::mutex> e(m_EntriesLock);
    auto it = m_Sessions.find(ip);
    return it == m_Sessions.end() ? nullptr : it->second.m_pOwner;
}

int32_t CZwSecureSessions::QueueUserMessage(int32_t userId, const std::string& text) {
    CQelGlobalHold hold("CMyHttpServer::QueueUserMessage()");
    // an owner stays alive while it is in the table: its connection leaves
    // the table (under this lock) before it goes
    std::lock_guard<std::mutex> e(m_EntriesLock);
    int32_t n = 0;
    for (auto& [ip, entry] : m_Sessions)
        if (userId == -1 || entry.m_UserId == userId) {
            entry.m_pOwner->QueueMessage(text);
            n++;
        }
    return n;
}

std::string CZwRequestHandler::UserMessageDatagram() {
    if (m_SessionUserId == -1)
        return std::string();
    std::string text;
    {
        CQelGlobalHold hold("CMyHttpConn::OnTimer(3)");
        text = m_PendingMessage.substr(0, kZwMessageMost);
    }
    // every datagram gets an initial value of its own: the salt is the
    // server's message counter, which runs half the counter space away from
    // the client's keep-alives under the same key
    if (m_MessageSalt == 0)
        m_MessageSalt = VpnNextSalt(m_PortalCounter ^ 0x80000000u);
    const uint32_t salt = m_MessageSalt;
    m_MessageSalt = VpnNextSalt(m_MessageSalt);
    return ZwUserMessageDatagram(text, salt, m_SessionKey);
}

namespace {
constexpr size_t kPortalCipherMost = 2048;
// How long a salt served with "/Login2.html" stays good for a logon block,
// and how long a salt that a logon used is remembered (and never served).
constexpr int64_t kPortalSaltAge = 120;
constexpr size_t kUsedSaltsMost = 65536;

// The salts that logons used, server-wide, until they age: a logon block
// is taken once, and its salt is not served again meanwhile.
class CUsedSalts {
public:
    bool Known(uint32_t salt, int64_t now) {
        std::lock_guard<std::mutex> g(m_Lock);
        Prune(now);
        return m_Used.count(salt) != 0;
    }
    // False when the salt was used already.
    bool Use(uint32_t salt, int64_t now) {
        std::lock_guard<std::mutex> g(m_Lock);
        Prune(now);
        if (!m_Used.emplace(salt, now).second)
            return false;
        m_Order.emplace_back(now, salt);
        while (m_Order.size() > kUsedSaltsMost) {
            m_Used.erase(m_Order.front().second);
            m_Order.pop_front();
        }
        return true;
    }

private:
    void Prune(int64_t now) {
        while (!m_Order.empty() && now - m_Order.front().first > kPortalSaltAge) {
            m_Used.erase(m_Order.front().second);
            m_Order.pop_front();
        }
    }
    std::mutex m_Lock;
    std::unordered_map<uint32_t, int64_t> m_Used;
    std::deque<std::pair<int64_t, uint32_t>> m_Order;
};

CUsedSalts& UsedSalts() {
    static CUsedSalts salts;
    return salts;
}
constexpr int32_t kLoginPlainMost = 548;
constexpr int32_t kLoginPlainLeast = 37; // salt and session key, then at least one byte
const char kKeepAlivePayload[] = "KeepAlive/Ping";
} // namespace

int64_t CZwRequestHandler::SaltClock() const {
    if (m_FixedNow)
        return m_FixedNow;
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CZwRequestHandler::SecureLogon(const std::string& code, std::string* page, int32_t* idOut) {
    *idOut = -1;
    page->clear();
    std::string cipher;
    if (!ZwFromPortalHex(code, &cipher) || cipher.size() > kPortalCipherMost)
        return false;
    // the guard of the plain logon counts this address's failures too; a
    // refused address is not worth a decipherment
    int32_t delayMs = 0;
    if (m_pGuard && !m_pGuard->Admit(m_ClientIp, &delayMs)) {
        Log(1, "Secure login failed from Ip = %s: too many failed logons from this address\n",
            IpText(m_ClientIp).c_str());
        return true;
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

    LongInt2 plain(1);
    int32_t n = -1;
    {
        // the turn and the priority come back however the decipherment ends
        CVpnRsaTurn turn(m_pRsaTurns ? *m_pRsaTurns : CVpnRsaTurns::Shared(), m_RsaWaitMs);
        if (!turn.Held()) {
            if (m_pGuard)
                m_pGuard->Dropped(m_ClientIp); // nothing was tried
            return false;
        }
        CVpnLowPriority low;
        try {
            const CVpnRsaKeys& keys = *m_HeldKeys.Get();
            n = m_Decipher
                    ? m_Decipher(keys, cipher, plain)
                    : keys.m_N.RsaDecrypt(keys.m_D, cipher.data(), int32_t(cipher.size()), plain, nullptr);
        } catch (...) {
            n = -1;
        }
    }
    // a block that does not decipher to a logon tried no password
    auto badBlock = [&] {
        if (m_pGuard)
            m_pGuard->Dropped(m_ClientIp);
        return false;
    };
    if (n < kLoginPlainLeast || n > kLoginPlainMost || n > plain.GetSize())
        return badBlock();
    const uint8_t* p = plain.GetData();
    if (VpnRecord::LoadBe32(p) != m_PortalCounter)
        return badBlock();
    // the block is bound to the salt served: it must come while that salt is
    // fresh, and only once
    const int64_t now = SaltClock();
    if (now - m_PortalServedAt > kPortalSaltAge || !UsedSalts().Use(m_PortalCounter, now)) {
        Log(1, "Secure login refused from Ip = %s: the block's salt is stale or was used\n",
            IpText(m_ClientIp).c_str());
        return badBlock();
    }
    int32_t l1 = p[36];
    if (37 + l1 >= n)
        return badBlock();
    int32_t l2 = p[37 + l1];
    if (n - 36 < l1 + l2 + 2)
        return badBlock();
    std::string login(reinterpret_cast<const char*>(p + 37), size_t(l1));
    std::string password(reinterpret_cast<const char*>(p + 38 + l1), size_t(l2));
    uint8_t key[32];
    std::memcpy(key, p + 4, sizeof key);
    QelWipe(plain.GetData(), plain.GetSize());
    if (m_pGuard && !m_pGuard->AdmitLogin(m_ClientIp, login, &delayMs)) {
        Log(1, "Secure login failed for %s from Ip = %s: too many failed logons for this login\n",
            login.c_str(), IpText(m_ClientIp).c_str());
        QelWipe(password.data(), password.size());
        QelWipe(key, sizeof key);
        m_KeepAlive = false;
        return true;
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

    SZwConnKey conn;
    conn.m_ClientIp = m_ClientIp;
    conn.m_ClientPort = uint16_t(m_ClientPort);
    conn.m_ServerIp = m_ServerIp;
    conn.m_ServerPort = uint16_t(m_ServerPort);
    // the logon and the table change under one hold, so an ending session
    // of another connection sees either both or neither
    std::lock_guard<std::recursive_mutex> g(m_pSessions->Lock());
    std::string reason;
    int32_t id = m_pUsers ? m_pUsers->TryToLogin(login, password, m_ClientIp, true, &reason, conn) : -1;
    QelWipe(password.data(), password.size());
    if (id == -1) {
        if (m_pGuard)
            m_pGuard->Failed(m_ClientIp, login);
        Log(1, "Secure login failed for %s from Ip = %s\n", login.c_str(), IpText(m_ClientIp).c_str());
        m_KeepAlive = false;
        QelWipe(key, sizeof key);
        return true;
    }
    if (m_pGuard)
        m_pGuard->Succeeded(m_ClientIp, login);
    Log(2, "Successfully secure login for %s, Id = %d, from Ip = %s\n", login.c_str(), id,
        IpText(m_ClientIp).c_str());
    *page = "/LoginSuccess.html";
    *idOut = id;
    m_KeepAlive = true;
    std::memcpy(m_SessionKey, key, sizeof key);
    QelWipe(key, sizeof key);
    m_PortalCounter = VpnNextSalt(m_PortalCounter);
    if (m_SessionUserId != -1 && m_SessionIp != m_ClientIp)
        m_pSessions->Release(m_SessionIp, this);
    m_SessionUserId = id;
    m_SessionIp = m_ClientIp;
    m_MessageSalt = 0; // a new key: the message counter starts anew
    m_pSessions->Claim(m_ClientIp, this, id);
    m_ArmSessionTimer = true;
    return true;
}

bool CZwRequestHandler::SecureKeepAlive(const std::string& text) {
    std::string bytes;
    if (!ZwFromPortalHex(text, &bytes) || bytes.size() > kPortalCipherMost ||
        bytes.size() < size_t(kVpnHeaderSize))
        return false;
    auto* data = reinterpret_cast<uint8_t*>(bytes.data());
    VpnRecord record(data);
    if (bytes.size() < size_t(record.Size()))
        return false;
    if (record.Salt() != m_PortalCounter)
        return false;
    CVpnSalts salts; // the counter already refuses a repeated record
    int32_t n = CheckVpnRecord(data, m_SessionKey, -1, salts);
    if (n != int32_t(sizeof kKeepAlivePayload - 1) ||
        std::memcmp(record.Payload(), kKeepAlivePayload, sizeof kKeepAlivePayload - 1) != 0)
        return false;
    m_KeepAlive = true;
    m_ArmSessionTimer = true;
    m_PortalCounter = VpnNextSalt(m_PortalCounter);
    Log(2, "Secure KeepAlive/Ping from %s, Id = %d, Ip = %s\n",
        m_pUsers ? m_pUsers->UserName(m_SessionUserId).c_str() : "", m_SessionUserId,
        IpText(m_SessionIp).c_str());
    return true;
}

void CZwRequestHandler::EndSecureSession() {
    if (m_SessionUserId == -1)
        return;
    const int32_t id = m_SessionUserId;
    m_SessionUserId = -1;
    QelWipe(m_SessionKey, sizeof m_SessionKey);
    if (!m_pSessions)
        return;
    std::lock_guard<std::recursive_mutex> g(m_pSessions->Lock());
    if (!m_pSessions->Release(m_SessionIp, this))
        return; // a later logon from the address holds it now
    SZwConnKey conn;
    conn.m_ClientIp = m_ClientIp;
    conn.m_ClientPort = uint16_t(m_ClientPort);
    conn.m_ServerIp = m_ServerIp;
    conn.m_ServerPort = uint16_t(m_ServerPort);
    // only the session's own user is logged out, never whoever is at the address now
    if (m_pUsers && m_pUsers->TryToLogoutUserIf(m_SessionIp, id, conn))
        Log(2, "Successfully secure logout user %s, Id = %d from Ip = %s\n", m_pUsers->UserName(id).c_str(),
            id, IpText(m_SessionIp).c_str());
}

std::string CZwRequestHandler::HostPrefix(const std::string& host) {
    std::string hostKey = host.empty() ? IpText(m_ServerIp) + ":" + std::to_string(m_ServerPort) : host;
    if (hostKey.find(':') == std::string::npos && m_ServerPort != 80)
        hostKey += ":" + std::to_string(m_ServerPort);
    if (hostKey.empty() || hostKey.find("..") != std::string::npos ||
        hostKey.find_first_of("/\\") != std::string::npos || HasControl(hostKey))
        return std::string();
    // host names compare without regard to case: the folder's own spelling is used
    auto folderOf = [&](const std::string& name) -> std::string {
        if (IsFolder(ZwMapPath(m_Site.m_Root, "/" + name)))
            return "/" + name;
        const std::string low = Lower(name);
        if (low != name && IsFolder(ZwMapPath(m_Site.m_Root, "/" + low)))
            return "/" + low;
        if (std::none_of(name.begin(), name.end(), [](char c) { return std::isalpha(uint8_t(c)); }))
            return std::string(); // an address: no other spelling
        std::error_code ec;
        for (fs::directory_iterator it(m_Site.m_Root, ec), end; !ec && it != end; it.increment(ec)) {
            std::string entry = it->path().filename().string();
            if (entry.size() == name.size() && Lower(entry) == low && IsFolder(it->path().string()))
                return "/" + entry;
        }
        return std::string();
    };
    std::string found = folderOf(hostKey);
    if (!found.empty())
        return found;
    size_t colon = hostKey.find(':', 1);
    if (colon != std::string::npos && colon > 0)
        return folderOf(hostKey.substr(0, colon));
    return std::string();
}

size_t CZwRequestHandler::BodyMost(const std::string& head) {
    const std::string low = Lower(head);
    size_t lineEnd = head.find("\r\n");
    size_t sp1 = head.find(' ');
    size_t sp2 = sp1 == std::string::npos ? std::string::npos : head.find(' ', sp1 + 1);
    if (lineEnd == std::string::npos || sp2 == std::string::npos || sp2 > lineEnd)
        return kZwFormBodyMost;
    std::string uri = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string path = FormDecode(uri.substr(0, uri.find('?')));
    if (path.find("..") != std::string::npos || HasControl(path))
        return kZwFormBodyMost;
    bool cgi = false;
    ZwMapPath(m_Site.m_Root, HostPrefix(Trim(Header(head, low, "\r\nhost: "))) + path, &cgi);
    return cgi ? kZwCgiBodyMost : kZwFormBodyMost;
}

int CZwRequestHandler::ParseHead(std::string& buffer, SZwWebAnswer* answer, SZwParsedRequest& r) {
    size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return kParseClose;
    r.head = buffer.substr(0, headEnd + 4);
    buffer.erase(0, headEnd + 4);
    r.low = Lower(r.head);
    r.now = m_FixedNow ? m_FixedNow
                       : std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    r.date = HttpDate(r.now);
    const std::string& date = r.date;

    // request line
    size_t lineEnd = r.head.find("\r\n");
    size_t sp1 = r.head.find(' ');
    if (sp1 == std::string::npos || sp1 > lineEnd) {
        QelLogKindLine(1, "CMyHttpConn::ParseRequest(): No 'space' found in Request String\n");
        return kParseClose;
    }
    r.rawMethod = r.head.substr(0, sp1);
    r.method = Upper(r.rawMethod);
    bool known = r.method == "GET" || r.method == "POST" || r.method == "HEAD";
    if (!known) {
        r.status = "501 Not Implemented";
        r.code = 501;
        r.decoded = "/501.html";
    } else {
        r.headOnly = r.method == "HEAD";
        r.post = r.method == "POST";
        size_t sp2 = r.head.find(' ', sp1 + 1);
        if (sp2 == std::string::npos || sp2 > lineEnd) {
            QelLogKindLine(1, "CMyHttpConn::ParseRequest(): No 'space' found in Request String\n");
            return kParseClose;
        }
        std::string uri = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
        r.rawUri = uri;
        std::string version = r.head.substr(sp2 + 1, lineEnd - sp2 - 1);
        if (version.size() > 12) {
            QelLogKindLine(1, "CMyHttpConn::ParseRequest(): Unsupported http version in Request String\n");
            return kParseClose;
        }
        // Only the two versions this server speaks are ever answered, never
        // the client's own text.
        r.version = Upper(version) == "HTTP/1.0" ? "HTTP/1.0" : "HTTP/1.1";

        if (r.post) {
            // a body that cannot be taken is refused before it is read; the
            // connection then closes, the rest of its bytes unread
            auto bodyRefusal = [&](int32_t code, const char* text) {
                m_KeepAlive = false;
                buffer.clear();
                std::string page = std::string(text) + "\r\n";
                answer->m_Status = code;
                answer->m_LogHead = LogHead(r.head, false);
                answer->m_Send = r.version + " " + std::to_string(code) + " " + text +
                                 "\r\nContent-Length: " + std::to_string(page.size()) +
                                 "\r\nContent-Type: text/plain\r\nDate: " + date +
                                 "\r\nServer: " + kServerName + "\r\nConnection: close\r\n\r\n" + page;
                Log(1, "CMyHttpConn::ParseRequest(): request body refused: %d %s\n", int(code), text);
                return kParseAnswered;
            };
            const size_t most = BodyMost(r.head);
            size_t length = 0;
            if (IsChunked(r.low)) {
                SZwRequestScan chunks;
                chunks.m_BodyMost = most;
                WalkChunks(buffer, &chunks, &r.body);
                if (chunks.m_ChunkState == 2)
                    return bodyRefusal(413, "Content Too Large");
                if (chunks.m_ChunkState != 1)
                    return bodyRefusal(400, "Bad Request");
                buffer.erase(0, chunks.m_Needed);
            } else if (!KnownLength(r.low, &length))
                return bodyRefusal(411, "Length Required");
            else if (length > most)
                return bodyRefusal(413, "Content Too Large");
            else if (buffer.size() < length && m_StreamBody && most == kZwCgiBodyMost) {
                // the rest of a CGI body goes to the program as it comes
                r.body.swap(buffer);
                r.bodyToCome = int64_t(length - r.body.size());
            } else if (buffer.size() < length)
                return bodyRefusal(400, "Bad Request");
            else {
                r.body = buffer.substr(0, length);
                buffer.erase(0, length);
            }
            r.bodyTaken = true;
        }
        if (r.code != 501) {
            size_t q = uri.find('?');
            std::string rawPath = uri.substr(0, q);
            if (!r.bodyTaken && q != std::string::npos)
                r.query = uri.substr(q + 1);
            r.decoded = FormDecode(rawPath);
            if (r.decoded.find("..") != std::string::npos) {
                QelLogKindLine(1, "CMyHttpConn::ParseRequest(): Bad path or file name in request (\"..\" is "
                                  "disallowed)\n");
                return kParseClose;
            }
            // A decoded NUL or other control byte would end the name early in
            // the file layer, past the checks made on the whole text.
            if (HasControl(r.decoded)) {
                QelLogKindLine(1, "CMyHttpConn::ParseRequest(): Bad path or file name in request (control "
                                  "character)\n");
                return kParseClose;
            }
            for (char& c : r.decoded)
                if (c == '\\')
                    c = '/';
        }
    }

    // headers
    r.host = Trim(Header(r.head, r.low, "\r\nhost: "));
    r.basic = Trim(Header(r.head, r.low, "\r\nauthorization: basic "));
    if (HasControl(r.host) || HasControl(r.basic))
        return kParseClose;
    r.ims = ParseDate(Trim(Header(r.head, r.low, "\r\nif-modified-since: ")));
    r.ius = ParseDate(Trim(Header(r.head, r.low, "\r\nif-unmodified-since: ")));
    ReadRange(r);
    {
        size_t p = r.low.find("\r\nif-range:");
        if (p != std::string::npos) {
            size_t e = r.head.find("\r\n", p + 2);
            r.ifRange = true;
            r.ifRangeValue = Trim(r.head.substr(p + 11, e - p - 11));
        }
    }
    if (r.low.find("\r\nconnection: keep-alive\r\n") != std::string::npos)
        m_KeepAlive = true;
    else if (r.low.find("\r\nconnection: close\r\n") != std::string::npos)
        m_KeepAlive = false;
    {
        size_t dot = r.decoded.rfind('.');
        size_t slash = r.decoded.rfind('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            r.contentType = ZwContentType(Lower(r.decoded.substr(dot + 1)));
    }

    // parameters
    const std::string& form = r.bodyTaken ? r.body : r.query;
    if (!form.empty() &&
        (!r.bodyTaken ||
         r.low.find("\r\ncontent-type: application/x-www-form-urlencoded\r\n") != std::string::npos))
        ParseParams(r, form);
    return kParseOn;
}

bool CZwRequestHandler::ParseRequest(std::string& buffer, SZwWebAnswer* answer) {
    *answer = SZwWebAnswer();
    // 1. the parse: what the request may be is checked here, before anything acts on it
    SRequest r;
    switch (ParseHead(buffer, answer, r)) {
    case kParseClose:
        return false;
    case kParseAnswered:
        return true;
    default:
        break;
    }
    answer->m_BodyToCome = r.bodyToCome;
    // 2. the route: the user at the client's address, the portal's paths,
    // the virtual host, the access check and the mapping
    StartRoute(r);
    if (r.code != 501 && !RoutePortal(r))
        return false;
    SZwRoute route;
    MapRequest(r, route);
    if (r.macrosOn) {
        r.macros.Set(kSlotUserBracketed, "{[USER]}", r.userBracketed);
        r.macros.Set(kSlotUser, "{USER}", r.userPlain);
    }
    route.connection = m_KeepAlive ? "Keep-Alive" : "close";
    answer->m_LogHead = LogHead(r.head, r.loginPath);

    if (r.code == 501 && !r.haveFile)
        return Refuse(r, route, true, answer);
    if (route.cgi && !route.startCgiOnly)
        return AnswerCgi(r, route, answer);
    if (route.cgi) {
        // the start page of a folder in a CGI folder is not run
        r.status = "501 Not Implemented";
        r.code = 501;
        r.haveFile = false;
        bool c2 = false;
        if (!OpenPage(r, route.prefix + "/501.html", &c2))
            return Refuse(r, route, true, answer);
        r.contentType = "text/html";
    }
    if (!r.haveFile)
        return AnswerFolder(r, route, answer);

    // 3. the answer: the file, its range or its conditional status
    return AnswerFile(
        r, route.connection, [&](bool found) { return Refuse(r, route, found, answer); }, answer);
}

// The user logged on at the client's address, and the macros every request
// gets; texts from the request or the accounts are escaped.
void CZwRequestHandler::StartRoute(SZwParsedRequest& r) {
    m_RequestUserId = m_pUsers ? m_pUsers->AutoLoginByIp(m_ClientIp) : -1;
    m_RequestUserName =
        m_RequestUserId != -1 && m_pUsers ? m_pUsers->UserName(m_RequestUserId) : std::string();
    r.base64Url = Param(r, "Base64Url");
    r.macros.Set(kSlotBase64Url, "{Base64Url}",
                 r.base64Url ? ZwHtmlEscape(*r.base64Url, false) : std::string());
    if (!m_RequestUserName.empty())
        ShowRequestUser(r);
    ZwSubstituteMacros(&r.macros, kSlotStandard, 10);
    r.loginPath = r.decoded == "/login";
}

void CZwRequestHandler::ShowRequestUser(SZwParsedRequest& r) {
    r.userBracketed = "[" + ZwHtmlEscape(m_RequestUserName, false) + "]";
    r.userPlain = ZwHtmlEscape(m_RequestUserName, false);
}

void CZwRequestHandler::BalanceMacro(SZwParsedRequest& r, int32_t id) {
    double balance = 0, minimum = 0;
    if (id != -1 && m_pUsers && m_pUsers->Balance(id, &balance, &minimum)) {
        char b[128];
        std::snprintf(b, sizeof b, "Balance: %.2f<br>Minimum: %.2f<br>", balance, minimum);
        r.macros.m_Values[kSlotBalance] = b;
    }
}

void CZwRequestHandler::StatisticsMacros(SZwParsedRequest& r) {
    uint32_t logons = 0, active = 0;
    double bandwidth = 0;
    if (m_pUsers)
        m_pUsers->ServerStatistics(&logons, &active, &bandwidth);
    char b[64];
    r.macros.Set(kSlotUsers, "{USERS}", std::to_string(logons));
    r.macros.Set(kSlotActiveUsers, "{ACTIVEUSERS}", std::to_string(active));
    std::snprintf(b, sizeof b, "%f", bandwidth);
    r.macros.Set(kSlotBandwidth, "{BANDWIDTH}", b);
}

SZwConnKey CZwRequestHandler::ConnKey() const {
    SZwConnKey conn;
    conn.m_ClientIp = m_ClientIp;
    conn.m_ClientPort = uint16_t(m_ClientPort);
    conn.m_ServerIp = m_ServerIp;
    conn.m_ServerPort = uint16_t(m_ServerPort);
    return conn;
}

// The portal's own paths: the start page, the logon and logoff, the secure
// logon's page and blocks, and the statistics. False: the connection closes.
bool CZwRequestHandler::RoutePortal(SZwParsedRequest& r) {
    const std::string lowPath = Lower(r.decoded);
    if (lowPath == Lower(m_Site.m_StartPage))
        r.macrosOn = true;
    else if (lowPath == "/loginfailed.html") {
        const std::string* login = Param(r, "Login");
        r.macros.Set(kSlotDefaultLogin, "{DefaultLogin}",
                     login ? ZwHtmlEscape(*login, false) : std::string());
        r.special = r.macrosOn = true;
        r.decoded = "/LoginFailed.html"; // the one spelling of the page on a case-sensitive disk
    } else if (r.loginPath)
        PortalLogon(r);
    else if (r.decoded == "/logout")
        PortalLogout(r);
    else if (r.decoded == "/Login2.html")
        PortalSecurePage(r);
    else if (r.decoded == "/login2" && m_PortalCounter != 0 && m_HeldKeys && m_pSessions) {
        if (!PortalSecureBlock(r))
            return false;
    }
    if (lowPath == "/loginsuccess.html" || r.decoded == "/stat")
        PortalStatistics(r, lowPath == "/loginsuccess.html");
    return true;
}

// "/login": the plain logon with Login and Password.
void CZwRequestHandler::PortalLogon(SZwParsedRequest& r) {
    r.contentType = "text/html";
    r.special = r.noLastModified = true;
    const std::string* login = Param(r, "Login");
    const std::string* password = Param(r, "Password");
    r.macros.Set(kSlotDefaultLogin, "{DefaultLogin}", login ? ZwHtmlEscape(*login, false) : std::string());
    r.macrosOn = true;
    if (!login || !password) {
        r.decoded = "/Login.html";
        return;
    }
    r.macros.m_Names[kSlotBalance] = "{BALANCE}";
    // the attempt is taken from the guard before the password is checked,
    // against the address and the login both
    int32_t delayMs = 0;
    bool admitted = !m_pGuard || m_pGuard->Admit(m_ClientIp, *login, &delayMs);
    if (admitted && delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::string reason =
        admitted ? std::string() : "too many failed logons from this address or for this login";
    int32_t id = admitted && m_pUsers
                     ? m_pUsers->TryToLogin(*login, *password, m_ClientIp, false, &reason, ConnKey())
                     : -1;
    m_KeepAlive = false;
    if (id == -1) {
        if (admitted && m_pGuard)
            m_pGuard->Failed(m_ClientIp, *login);
        Log(1, "Login failed for %s from Ip = %s: %s\n", login->c_str(), IpText(m_ClientIp).c_str(),
            reason.c_str());
        r.decoded = "/LoginFailed.html";
    } else {
        if (m_pGuard)
            m_pGuard->Succeeded(m_ClientIp, *login);
        Log(2, "Successfully login for %s, Id = %d, from Ip = %s\n", login->c_str(), id,
            IpText(m_ClientIp).c_str());
        r.decoded = "/LoginSuccess.html";
        StatisticsMacros(r);
        std::string url = r.base64Url ? Decode64(*r.base64Url) : std::string();
        // only a web address is offered as the way on
        if (!url.empty() && IsWebUrl(url) && !HasControl(url)) {
            r.macros.Set(kSlotGoToUrl, "{LoginSuccessGoToUrl}", ZwHtmlEscape(url, false));
            r.macros.Set(kSlotJumpToSiteName, "{LoginSuccessJumpToSiteName}",
                         ZwHtmlEscapeKeepLinks(url, false));
            r.macros.Set(kSlotGoToUrlCloseComment, "{LoginSuccessGoToUrlCloseComment}", "-->");
        } else {
            r.macros.Set(kSlotGoToUrl, "{LoginSuccessGoToUrl}", "/index.html");
            r.macros.Set(kSlotJumpToSiteName, "{LoginSuccessJumpToSiteName}", "");
            r.macros.Set(kSlotGoToUrlCloseComment, "{LoginSuccessGoToUrlCloseComment}", "");
        }
        // the logon now stands: the page shows its user
        m_RequestUserId = id;
        m_RequestUserName = m_pUsers ? m_pUsers->UserName(id) : *login;
        ShowRequestUser(r);
    }
    BalanceMacro(r, id);
}

// "/logout": the logoff of the user at the client's address.
void CZwRequestHandler::PortalLogout(SZwParsedRequest& r) {
    r.contentType = "text/html";
    r.special = r.noLastModified = r.macrosOn = true;
    int32_t id = m_pUsers ? m_pUsers->LoggedOnUserByIp(m_ClientIp) : -1;
    if (m_pUsers && m_pUsers->TryToLogoutUser(m_ClientIp, ConnKey())) {
        Log(2, "Successfully logout user %s, Id = %d from Ip = %s\n", m_pUsers->UserName(id).c_str(), id,
            IpText(m_ClientIp).c_str());
        r.decoded = "/LogoutSuccess.html";
        m_KeepAlive = false;
        m_RequestUserId = -1;
        m_RequestUserName.clear();
        r.userBracketed.clear();
        r.userPlain.clear();
    } else {
        Log(1, "Logout failed from Ip = %s\n", IpText(m_ClientIp).c_str());
        r.decoded = "/LogoutFailed.html";
    }
}

// "/Login2.html": the secure logon's page, with the portal key and a fresh
// salt, never one a logon used lately.
void CZwRequestHandler::PortalSecurePage(SZwParsedRequest& r) {
    const int64_t served = SaltClock();
    do
        m_PortalCounter = VpnRandomSalt();
    while (UsedSalts().Known(m_PortalCounter, served));
    m_PortalServedAt = served;
    m_HeldKeys = VpnPortalKeys();
    if (m_HeldKeys && !m_HeldKeys->HasPublicKey())
        m_HeldKeys.Reset();
    r.contentType = "text/html";
    r.special = r.noLastModified = r.macrosOn = true;
    m_KeepAlive = true;
    std::string n, e;
    if (m_HeldKeys) {
        n = ZwPortalHex(m_HeldKeys->m_N.GetData(), size_t(m_HeldKeys->m_N.GetSize()));
        e = ZwPortalHex(m_HeldKeys->m_E.GetData(), size_t(m_HeldKeys->m_E.GetSize()));
    }
    uint8_t salt[4];
    for (int i = 0; i < 4; i++)
        salt[i] = uint8_t(m_PortalCounter >> (8 * i)); // little-endian: the hex reads as the number
    r.macros.Set(kSlotRsaN, "{RSA.n}", n);
    r.macros.Set(kSlotRsaE, "{RSA.e}", e);
    r.macros.Set(kSlotSalt, "{Salt}", ZwPortalHex(salt, 4));
}

// "/login2": a secure logon block (Code) or keep-alive (KeepAlive) of the
// page's salt. False: the connection closes.
bool CZwRequestHandler::PortalSecureBlock(SZwParsedRequest& r) {
    const std::string* code = Param(r, "Code");
    const std::string* keepAlive = Param(r, "KeepAlive");
    if (code) {
        r.special = true;
        std::string page;
        int32_t id = -1;
        if (!SecureLogon(*code, &page, &id))
            return false;
        r.macros.m_Names[kSlotBalance] = "{BALANCE}";
        r.macrosOn = true;
        if (id != -1) {
            r.decoded = page;
            r.contentType = "text/html";
            r.noLastModified = true;
            m_RequestUserId = id;
            m_RequestUserName = m_pUsers ? m_pUsers->UserName(id) : std::string();
            ShowRequestUser(r);
        }
        BalanceMacro(r, id);
    }
    if (keepAlive && m_SessionUserId != -1) {
        r.special = true;
        if (!SecureKeepAlive(*keepAlive))
            return false;
        r.decoded = "/LoginSuccess.html";
        r.contentType = "text/html";
        r.noLastModified = true;
        r.macrosOn = false;
    } else if (code && m_SessionUserId == -1)
        m_KeepAlive = false; // a refused logon: the not-found answer closes
    return true;
}

// "/LoginSuccess.html" and "/stat": the server's statistics, and for a user
// logged on at the address the logons and VPN members.
void CZwRequestHandler::PortalStatistics(SZwParsedRequest& r, bool successPage) {
    if (successPage)
        r.decoded = "/LoginSuccess.html";
    r.contentType = ZwContentType("html");
    r.special = r.macrosOn = true;
    r.macros.m_Names[kSlotBalance] = "{BALANCE}";
    int32_t id = m_pUsers ? m_pUsers->AutoLoginByIp(m_ClientIp) : -1;
    StatisticsMacros(r);
    r.macros.Set(kSlotUserList, "{USERLIST}", "");
    r.macros.Set(kSlotVpnUserList, "{VPNUSERLIST}", "");
    double balance = 0, minimum = 0;
    if (id != -1 && m_pUsers && m_pUsers->Balance(id, &balance, &minimum)) {
        r.macros.m_Values[kSlotUserList] = LogonTable(m_pUsers->LogonRows());
        r.macros.m_Values[kSlotVpnUserList] = LogonTable(m_pUsers->VpnMemberRows(), true);
    }
    BalanceMacro(r, id);
}

// A virtual host: a first-level folder named by the Host key is served as a
// prefix of the path under the real root, so the root's access file and the
// CGI marks along the way still apply. Then the access check, the mapping,
// the file and, for a folder, its start page.
void CZwRequestHandler::MapRequest(SZwParsedRequest& r, SZwRoute& route) {
    route.prefix = HostPrefix(r.host);
    route.realPath = route.prefix + r.decoded;
    route.access.m_ClientIp = m_ClientIp;
    route.access.m_UserId = m_RequestUserId;
    route.access.m_UserName = m_RequestUserName;
    route.access.m_BasicBase64 = r.basic;
    const std::string& root = m_Site.m_Root;
    bool cgi = false;
    r.granted = ZwCheckAccess(root, route.realPath, route.access, false, &r.extra);
    route.mapped = ZwMapPath(root, route.realPath, &cgi);
    if (r.granted && !cgi && OpenPage(r, route.realPath, &cgi))
        Conditionals(r, route, true);
    route.endsSlash = !r.decoded.empty() && r.decoded.back() == '/';
    const bool directCgi = cgi;
    if (!r.haveFile && !cgi && IsFolder(route.mapped) && route.endsSlash && FolderAccess(r, route)) {
        bool startCgi = false;
        std::string startPage =
            route.realPath +
            (m_Site.m_StartPage.front() == '/' ? m_Site.m_StartPage.substr(1) : m_Site.m_StartPage);
        if (OpenPage(r, startPage, &startCgi)) {
            r.contentType = "text/html";
            Conditionals(r, route, false);
            if (r.decoded.find_first_not_of("/") == std::string::npos)
                r.macrosOn = true;
        }
        cgi = cgi || startCgi;
        route.startCgiOnly = startCgi && !directCgi;
    }
    route.cgi = cgi;
}

// The file of a path as the answer's page; false for a program of a CGI
// folder or what is not a regular file.
bool CZwRequestHandler::OpenPage(SZwParsedRequest& r, const std::string& path, bool* cgi) {
    std::string mapped = ZwMapPath(m_Site.m_Root, path, cgi);
    if (*cgi)
        return false;
    int64_t size = 0;
    if (!IsRegularFile(mapped, &size))
        return false;
    r.haveFile = true;
    r.filePath = mapped;
    r.fileSize = size;
    r.fileTime = FileTime(mapped);
    return true;
}

// If-Modified-Since and If-Unmodified-Since against the page's time.
void CZwRequestHandler::Conditionals(SZwParsedRequest& r, const SZwRoute& route, bool specialTest) {
    if ((specialTest && r.special) || r.fileTime < 0)
        return;
    if (r.ims != -1 && r.ims >= r.fileTime && (r.code == 200 || r.code == 206)) {
        r.status = "304 Not Modified";
        r.code = 304;
        r.noLastModified = true;
    } else if (r.ius != -1 && r.ius < r.fileTime) {
        r.status = "412 Precondition Failed";
        r.code = 412;
        r.noLastModified = true;
        r.haveFile = false;
        bool cgi = false;
        if (OpenPage(r, route.prefix + "/412.html", &cgi)) {
            r.macrosOn = true;
            r.contentType = "text/html";
        }
    }
}

// The folder's own access file as well, asked once.
bool CZwRequestHandler::FolderAccess(SZwParsedRequest& r, SZwRoute& route) {
    if (!route.folderChecked) {
        route.folderChecked = true;
        route.folderGranted = ZwCheckAccess(m_Site.m_Root, route.realPath, route.access, true, &r.extra);
    }
    return route.folderGranted;
}

// A status page of this request's site, read whole with the macros applied.
std::string CZwRequestHandler::StatusPage(const SZwParsedRequest& r, const SZwRoute& route,
                                          const std::string& page) {
    std::string text;
    bool cgiPage = false;
    std::string path = ZwMapPath(m_Site.m_Root, route.prefix + page, &cgiPage);
    if (!cgiPage && ZwReadFile(path, &text, 1 << 20))
        text = r.macros.Apply(text);
    return text;
}

// 404 (found false: 401) with the site's page; the connection closes.
bool CZwRequestHandler::Refuse(SZwParsedRequest& r, const SZwRoute& route, bool found, SZwWebAnswer* answer) {
    m_KeepAlive = false;
    std::string status = found ? "404 Resource not found" : "401 Autorization required";
    std::string body = StatusPage(r, route, found ? "/404.html" : "/401.html");
    answer->m_Status = found ? 404 : 401;
    answer->m_Send = r.version + " " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nContent-Type: text/html\r\nDate: " + r.date + "\r\nServer: " + kServerName +
                     "\r\n" + r.extra + "\r\n";
    if (!r.headOnly)
        answer->m_Send += body;
    return true;
}

// A program of a CGI folder is run, never served as a file.
bool CZwRequestHandler::AnswerCgi(SZwParsedRequest& r, const SZwRoute& route, SZwWebAnswer* answer) {
    if (!r.granted)
        return Refuse(r, route, false, answer);
    const std::string& root = m_Site.m_Root;
    SZwCgiInputs in;
    in.m_Head = r.head;
    in.m_Method = r.headOnly ? std::string("HEAD") : r.rawMethod;
    in.m_Uri = r.rawUri;
    in.m_Query = r.query;
    in.m_Body = r.body;
    in.m_BodyLength = int64_t(r.body.size()) + r.bodyToCome;
    in.m_Post = r.bodyTaken;
    in.m_DocumentRoot = route.prefix.empty() ? root : ZwMapPath(root, route.prefix);
    in.m_Script = route.mapped;
    in.m_CgiRoot = ZwCgiFolder(root, route.realPath);
    ZwMapPath(root, route.realPath, nullptr, &in.m_Folder);
    in.m_ClientIp = m_ClientIp;
    in.m_ClientPort = m_ClientPort;
    in.m_ServerIp = m_ServerIp;
    in.m_ServerPort = m_ServerPort;
    in.m_Version = r.version;
    in.m_ServerName = ServerName(r.host, m_ServerIp);
    if (!ZwCgiInside(in.m_CgiRoot, in.m_Script)) {
        Log(1, "CMyHttpConn::ParseRequest(): the CGI program %s is not a file inside its folder\n",
            route.mapped.c_str());
        return Refuse(r, route, true, answer);
    }
    answer->m_pCgi = ZwMakeCgiRequest(in);
    answer->m_pCgi->m_Version = r.version;
    answer->m_pCgi->m_Date = r.date;
    answer->m_pCgi->m_HeadOnly = r.headOnly;
    answer->m_pCgi->m_Page500 = StatusPage(r, route, "/500.html");
    answer->m_pCgi->m_UserId = m_RequestUserId;
    answer->m_pCgi->m_UserName = m_RequestUserName;
    answer->m_Status = 0;
    return true;
}

// No file: a folder without its slash is redirected to it, a folder with
// its slash is listed, anything else refused.
bool CZwRequestHandler::AnswerFolder(SZwParsedRequest& r, SZwRoute& route, SZwWebAnswer* answer) {
    r.contentType = "text/html";
    if (!Exists(route.mapped))
        return Refuse(r, route, r.granted, answer);
    if (!IsFolder(route.mapped))
        return Refuse(r, route, r.granted, answer);
    const std::string& root = m_Site.m_Root;
    if (!route.endsSlash && FolderAccess(r, route)) {
        m_KeepAlive = false;
        std::string path = r.decoded + "/";
        if (path[0] != '/')
            path = "/" + path;
        std::string location = path.size() + r.host.size() > 511 || r.host.empty()
                                   ? "http://" + IpText(m_ServerIp) + ZwUrlEncode(path)
                                   : "http://" + r.host + ZwUrlEncode(path);
        std::string page;
        bool c3 = false;
        if (ZwReadFile(ZwMapPath(root, route.prefix + "/301.html", &c3), &page) && !c3) {
            size_t p = 0;
            std::string escaped = ZwHtmlEscape(location, false);
            while ((p = page.find("{LOCATION}", p)) != std::string::npos) {
                page.replace(p, 10, escaped);
                p += escaped.size();
            }
            page = r.macros.Apply(page);
        } else
            page.clear();
        answer->m_Status = 301;
        answer->m_Send = r.version + " 301 Moved Permanently\r\nDate: " + r.date +
                         "\r\nServer: " + kServerName + "\r\nLocation: " + location +
                         "\r\nContent-Length: " + std::to_string(page.size()) +
                         "\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nConnection: close\r\n"
                         "Content-Type: text/html\r\n\r\n";
        if (!r.headOnly)
            answer->m_Send += page;
        return true;
    }
    if (!FolderAccess(r, route))
        return Refuse(r, route, false, answer);
    std::string page = ZwFolderListing(root, route.realPath.empty() ? "/" : route.realPath, r.macros);
    // the listing shows the path the client asked for
    if (!route.prefix.empty()) {
        std::string shown = ZwHtmlEscape(route.prefix, false);
        size_t p = 0;
        while ((p = page.find("Index of " + shown, p)) != std::string::npos)
            page.erase(p + 9, shown.size());
    }
    answer->m_Status = 200;
    answer->m_Send = r.version + " 200 OK\r\nDate: " + r.date + "\r\nServer: " + kServerName +
                     "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(page.size()) +
                     "\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nConnection: " + route.connection +
                     "\r\nContent-Type: text/html\r\n\r\n";
    if (!r.headOnly)
        answer->m_Send += page;
    return true;
}

bool CZwRequestHandler::AnswerFile(SZwParsedRequest& r, const std::string& connection,
                                   const std::function<bool(bool)>& refusal, SZwWebAnswer* answer) {
    const std::string& date = r.date;
    std::string body;
    bool inMemory = r.fileSize <= kInMemoryMost;
    int64_t length = r.fileSize;
    if (inMemory) {
        if (!ZwReadFile(r.filePath, &body, size_t(kInMemoryMost)))
            return refusal(true);
        if (r.macrosOn) {
            body = r.macros.Apply(body);
            r.special = true;
        }
        length = int64_t(body.size());
    }
    if (!r.bodyTaken && !r.noLastModified && r.fileTime >= 0)
        r.lastModified = "Last-Modified: " + HttpDate(r.fileTime) + "\r\n";
    // If-Range: the range holds only while the validator still matches the
    // file (this server's one validator is its modification time); a stale
    // one gets the whole file
    if (r.code == 206 && r.ifRange) {
        const int64_t t = ParseDate(r.ifRangeValue);
        if (t < 0 || r.fileTime < 0 || t != r.fileTime || r.noLastModified || r.special || r.macrosOn)
            r.code = 200;
    }
    if (r.code == 206 && r.rangeBeyond) {
        answer->m_Status = 416;
        answer->m_Send = r.version + " 416 Range Not Satisfiable\r\nDate: " + date +
                         "\r\nServer: " + kServerName + "\r\nContent-Range: bytes */" +
                         std::to_string(length) + "\r\nContent-Length: 0\r\nConnection: " + connection +
                         "\r\n\r\n";
        return true;
    }
    std::string contentRange;
    int64_t start = 0, end = length - 1;
    if (r.code == 206 && length > 0) {
        start = r.rangeStart;
        end = r.rangeEnd;
        if (start == -1) {
            start = length - std::min(length, end);
            end = length - 1;
        }
        if (end >= length)
            end = length - 1;
        if (end < start) {
            r.code = 200;
            start = 0;
            end = length - 1;
        }
    } else if (r.code == 206)
        r.code = 200;
    if (r.code == 206) {
        r.status = "206 Partial Content";
        contentRange = "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                       std::to_string(length) + "\r\n";
        length = end - start + 1;
    } else if (r.code != 304 && r.code != 412 && r.code != 501)
        r.code = 200;
    std::string cache =
        (r.macrosOn || r.special) && r.code != 304 ? "Cache-Control: no-cache\r\nPragma: no-cache\r\n" : "";
    std::string head = r.version + " " + r.status + "\r\nDate: " + date + "\r\nServer: " + kServerName +
                       "\r\n" + r.lastModified +
                       "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) + "\r\n" +
                       contentRange + cache + "Connection: " + connection +
                       "\r\nContent-Type: " + r.contentType + "\r\n\r\n";
    answer->m_Status = r.code;
    if (r.code == 304) {
        RemoveLines(head, "Accept-Ranges: ");
        RemoveLines(head, "Content-Length: ");
        RemoveLines(head, "Content-Type: ");
        RemoveLines(head, "Content-Range: ");
    }
    answer->m_Send = head;
    if (r.headOnly || r.code == 304)
        return true;
    if (inMemory)
        answer->m_Send.append(body, size_t(start), size_t(length));
    else {
        answer->m_FilePath = r.filePath;
        answer->m_FileOffset = start;
        answer->m_FileCount = length;
    }
    return true;
}
