#include "service/web/WebPages.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "service/web/WebAccess.h"
#include "service/web/WebCodePage.h"

namespace fs = std::filesystem;

namespace {

struct SType {
    const char* m_Type;
    const char* m_Extensions;
};

const SType kTypes[] = {
    {"application/msword", "doc"},
    {"application/octet-stream", "bin dll exe"},
    {"application/pdf", "pdf"},
    {"application/pkcs7-mime", "p7c"},
    {"application/postscript", "ai eps ps"},
    {"application/rtf", "rtf"},
    {"application/vnd.fdf", "fdf"},
    {"application/x-arj", "arj"},
    {"application/x-gzip", "gz"},
    {"application/x-java-class", "class"},
    {"application/x-javascript", "js"},
    {"application/x-lzh", "lzh"},
    {"application/x-ms-shortcut", "lnk"},
    {"application/x-tar", "tar"},
    {"application/x-winhelp", "hlp"},
    {"application/x-x509-ca-cert", "cert"},
    {"application/zip", "zip"},
    {"application/x-compressed", "cab"},
    {"audio/aiff", "aif aifc aiff"},
    {"audio/basic", "au snd"},
    {"audio/midi", "mid rmi"},
    {"audio/mpeg", "mp3"},
    {"audio/voxware", "vox"},
    {"audio/wav", "wav"},
    {"audio/x-pn-realaudio", "ra ram"},
    {"audio/mpegurl", "m3u"},
    {"audio/scpls", "pls"},
    {"image/bmp", "bmp"},
    {"image/gif", "gif"},
    {"image/png", "png"},
    {"image/jpeg", "jpeg jpg"},
    {"image/tiff", "tif tiff"},
    {"image/xbm", "xbm"},
    {"model/vrml", "wrl"},
    {"text/html", "htm html"},
    {"text/plain", "c cpp def h txt"},
    {"text/richtext", "rtx"},
    {"text/x-java-source", "java"},
    {"text/css", "css"},
    {"video/mpeg", "mpeg mpg mpe"},
    {"video/ogg", "ogv"},
    {"video/mp4", "mp4"},
    {"video/webm", "webm"},
    {"video/msvideo", "avi"},
    {"video/quicktime", "mov qt"},
    {"wwwserver/html-ssi", "shtml"},
    {"wwwserver/isapi", "asa asp cfm dbm isa plx url cgi php wcgi"},
};

const std::unordered_map<std::string, std::string>& TypeTable() {
    static const std::unordered_map<std::string, std::string> table = [] {
        std::unordered_map<std::string, std::string> t;
        for (const SType& e : kTypes) {
            std::string list = e.m_Extensions;
            size_t p = 0;
            while (p < list.size()) {
                size_t blank = list.find(' ', p);
                std::string ext = list.substr(p, blank == std::string::npos ? std::string::npos : blank - p);
                t.emplace(ext, e.m_Type); // the first entry of an extension wins
                if (blank == std::string::npos)
                    break;
                p = blank + 1;
            }
        }
        return t;
    }();
    return table;
}

std::mutex g_ContactsLock;
std::string g_AdminContacts = "<a href=\"mailto:admin@localhost\">the administrator</a>";

std::string Upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(uint8_t(c)));
    return s;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    size_t p = 0;
    while ((p = s.find(from, p)) != std::string::npos) {
        s.replace(p, from.size(), to);
        p += to.size();
    }
}

const std::string& PlatformText(int form) {
    static std::once_flag once[2];
    static std::string text[2];
    int i = form == 0 ? 0 : 1;
    std::call_once(once[i], [&] {
        std::string name = "Linux";
        std::ifstream in("/etc/os-release");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("PRETTY_NAME=", 0) == 0) {
                name = line.substr(12);
                name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
            }
        std::string t = i == 0 ? name : name + " (x86-64)";
        ReplaceAll(t, "(TM)", "&trade;");
        ReplaceAll(t, "(R)", "&reg;");
        ReplaceAll(t, "(tm)", "&trade;");
        ReplaceAll(t, "(r)", "&reg;");
        ReplaceAll(t, " ", "&nbsp;");
        text[i] = t;
    });
    return text[i];
}

// Characters of a UTF-8 text (continuation bytes not counted).
size_t Utf8Length(const std::string& s) {
    size_t n = 0;
    for (char c : s)
        if ((uint8_t(c) & 0xC0) != 0x80)
            n++;
    return n;
}

std::string Utf8Prefix(const std::string& s, size_t chars) {
    size_t n = 0, i = 0;
    for (; i < s.size(); i++) {
        if ((uint8_t(s[i]) & 0xC0) != 0x80) {
            if (n == chars)
                break;
            n++;
        }
    }
    return s.substr(0, i);
}

std::string Padded(const std::string& s, int width, bool left) {
    int pad = width - int(Utf8Length(s));
    if (pad <= 0)
        return s;
    return left ? s + std::string(size_t(pad), ' ') : std::string(size_t(pad), ' ') + s;
}

std::string Grouped(int64_t v) {
    std::string d = std::to_string(v);
    std::string out;
    int n = 0;
    for (size_t i = d.size(); i-- > 0;) {
        out.insert(out.begin(), d[i]);
        if (++n % 3 == 0 && i > 0 && d[i - 1] != '-')
            out.insert(out.begin(), ',');
    }
    return out;
}

std::string ListingDate(int64_t t) {
    if (t < 0)
        return std::string();
    time_t tt = time_t(t);
    tm local{};
    if (!localtime_r(&tt, &local))
        return std::string();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2d.%02d.%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

std::string Row(const std::string& link, const std::string& shown, int padding, const std::string& size,
                const std::string& date, const std::string& description) {
    std::string line = "<A HREF=\"" + link + "\">" + shown + "</A>";
    if (padding > 0)
        line += std::string(size_t(padding), ' ');
    line += Padded(size, 14, false) + Padded(date, 24, false) + description + "\n";
    return line;
}

int64_t TimeOf(const fs::path& p) {
    std::error_code ec;
    auto ft = fs::last_write_time(p, ec);
    if (ec)
        return -1;
    auto sys = std::chrono::file_clock::to_sys(ft);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

SZwFileRec RecordOf(const std::string& name, const fs::path& target) {
    SZwFileRec r;
    r.m_Name = name;
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        r.m_Time = TimeOf(target);
        return r;
    }
    auto size = fs::file_size(target, ec);
    if (!ec) {
        r.m_Size = int64_t(size);
        r.m_Time = TimeOf(target);
    }
    return r;
}

ZwDescriptions ReadDescriptions(const std::string& file) {
    ZwDescriptions table;
    std::istringstream in(ZwReadSiteText(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 2048)
            line.resize(2048);
        std::string name;
        size_t p;
        if (!line.empty() && line[0] == '"') {
            size_t close = line.find('"', 1);
            if (close == std::string::npos)
                continue;
            name = line.substr(1, close - 1);
            p = close + 1;
        } else {
            p = line.find_first_of(" \t");
            if (p == std::string::npos)
                continue;
            name = line.substr(0, p);
        }
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            p++;
        std::string text = line.substr(p);
        while (!text.empty() && std::strchr(" \t\r\n", text.back()))
            text.pop_back();
        table[Upper(name)] = text;
    }
    return table;
}

std::string TrimSeps(std::string s) {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\'))
        s.pop_back();
    return s;
}

} // namespace

const std::string& ZwContentType(const std::string& extension) {
    static const std::string plain = "text/plain";
    auto it = TypeTable().find(extension);
    return it == TypeTable().end() ? plain : it->second;
}

std::string SZwMacros::Apply(std::string page) const {
    for (int i = 0; i < kSlots; i++)
        ReplaceAll(page, m_Names[i], m_Values[i]);
    return page;
}

void ZwSetAdminContacts(const std::string& text) {
    std::lock_guard<std::mutex> g(g_ContactsLock);
    g_AdminContacts = text;
}

std::string ZwAdminContacts() {
    std::lock_guard<std::mutex> g(g_ContactsLock);
    return g_AdminContacts;
}

void ZwSubstituteMacros(SZwMacros* m, int first, int count) {
    std::string contacts;
    {
        std::lock_guard<std::mutex> g(g_ContactsLock);
        contacts = g_AdminContacts;
    }
    const std::string anchor = "<a href=\"https://zeltrane.example/\">Zeltrane</a>";
    const std::string pairs[8][2] = {
        {"{ADMINCONTACTS}", contacts},
        {"{SERVERNAME}", "Zeltrane firewall WebServer v1.1 (Linux)"},
        {"{ZELTRANE_VERSION}", "Zeltrane firewall version 1.9.6"},
        {"{PLATFORM_INFO}", PlatformText(0)},
        {"{FIREWALL_URL}", anchor},
        {"{FIREWALL_URL_ENG}", "<a href=\"https://zeltrane.example/en/\">Zeltrane</a>"},
        {"{FIREWALL_URL_RUS}", anchor},
        {"{PLATFORM_INFO_2}", PlatformText(2)},
    };
    for (int i = 0; i < std::min(count, 8) && first + i < SZwMacros::kSlots; i++)
        m->Set(first + i, pairs[i][0], pairs[i][1]);
}

std::string ZwHtmlEscape(const std::string& text, bool blanksToo) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        uint8_t c = uint8_t(text[i]);
        // a valid multi-byte UTF-8 sequence is copied as it stands
        int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
        if (c >= 0x80 && len > 1 && i + size_t(len) <= text.size()) {
            bool ok = true;
            for (int k = 1; k < len; k++)
                ok = ok && (uint8_t(text[i + size_t(k)]) & 0xC0) == 0x80;
            if (ok) {
                out.append(text, i, size_t(len));
                i += size_t(len) - 1;
                continue;
            }
        }
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case 0xAB:
            out += "&laquo;";
            break;
        case 0xBB:
            out += "&raquo;";
            break;
        case ' ':
            if (blanksToo) {
                out += "&nbsp;";
                break;
            }
            [[fallthrough]];
        default:
            out += char(c);
        }
    }
    return out;
}

std::string ZwHtmlEscapeKeepLinks(const std::string& text, bool keepLinks) {
    if (!keepLinks)
        return ZwHtmlEscape(text, true);
    std::string lower = text;
    for (char& c : lower)
        c = char(std::tolower(uint8_t(c)));
    std::string out;
    size_t p = 0;
    for (;;) {
        size_t start = lower.find("<a href=\"", p);
        if (start == std::string::npos)
            break;
        size_t gt = lower.find('>', start);
        size_t end = gt == std::string::npos ? std::string::npos : lower.find("</a>", gt);
        if (end == std::string::npos)
            break;
        out += ZwHtmlEscape(text.substr(p, start - p), true);
        out += text.substr(start, gt + 1 - start);
        out += ZwHtmlEscape(text.substr(gt + 1, end - gt - 1), true);
        out += text.substr(end, 4);
        p = end + 4;
    }
    return out + ZwHtmlEscape(text.substr(p), true);
}

std::string ZwUrlEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        uint8_t c = uint8_t(ch);
        if (std::isalnum(c) || std::strchr("-_.~/", c))
            out += char(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string ZwMakeDirListing(const std::vector<SZwFileRec>& records, const ZwDescriptions& descriptions) {
    std::string rows;
    for (const SZwFileRec& r : records) {
        size_t chars = Utf8Length(r.m_Name);
        std::string shown = chars > 50 ? Utf8Prefix(r.m_Name, 47) + "..." : r.m_Name;
        int padding = 50 - int(chars);
        std::string description;
        auto it = descriptions.find(Upper(r.m_Name));
        if (it != descriptions.end() && !it->second.empty())
            description = " " + ZwHtmlEscapeKeepLinks(it->second, true);
        rows += Row(ZwUrlEncode(r.m_Name), ZwHtmlEscape(shown, false), padding,
                    r.m_Size == -1 ? "-" : Grouped(r.m_Size), ListingDate(r.m_Time), description);
    }
    return rows;
}

bool ZwReadFile(const std::string& path, std::string* out, size_t most) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(most, '\0');
    in.read(out->data(), std::streamsize(most));
    out->resize(size_t(in.gcount()));
    return true;
}

std::string ZwFolderListing(const std::string& root, const std::string& requestPath,
                            const SZwMacros& macros) {
    std::string tmpl;
    if (ZwReadFile(ZwMapPath(root, "/dir.html"), &tmpl))
        tmpl = macros.Apply(tmpl);
    else
        tmpl =
            "<html>\n<title>Index of {DIR}</title>\n<META http-equiv=\"Content-Type\" content=\"text/html; "
            "charset=utf-8\">\n<body>\n<H1>Index of {DIR}</H1>\n{FILELIST}\n</body>\n</html>\n";
    std::string folder = ZwMapPath(root, requestPath);
    ZwDescriptions descriptions = ReadDescriptions(ZwMapPath(root, requestPath + "/description.txt"));
    std::string title = descriptions.empty() ? "" : " Description";
    std::string list = "<PRE>" + Padded("Name", 50, true) + Padded("Size", 14, false) +
                       Padded("Date     Time", 24, false) + title + "\n<HR>\n";
    std::string up = TrimSeps(requestPath);
    size_t cut = up.find_last_of("/\\");
    up = (cut == std::string::npos ? std::string() : up.substr(0, cut)) + "/";
    std::string parentText;
    auto parent = descriptions.find("..");
    if (parent != descriptions.end() && !parent->second.empty())
        parentText = " " + ZwHtmlEscapeKeepLinks(parent->second, true);
    list += Row(ZwUrlEncode(up), "Parent directory", 34, "-", "-        -", parentText);

    std::vector<SZwFileRec> folders, files;
    std::set<std::string> virtualNames;
    std::istringstream access(ZwReadSiteText(folder + "/" + kZwAccessFile));
    std::string line;
    while (std::getline(access, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        SZwMappingLine m;
        if (!ZwParseMappingLine(line, folder, &m) || m.m_Cgi)
            continue;
        virtualNames.insert(Upper(m.m_Name));
        SZwFileRec r = RecordOf(m.m_Name, m.m_Target);
        std::error_code ec;
        (fs::is_directory(m.m_Target, ec) ? folders : files).push_back(r);
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (virtualNames.count(Upper(name)) || ZwIsAccessFileName(name))
            continue;
        std::error_code e2;
        if (it->is_directory(e2))
            folders.push_back(RecordOf(name, it->path()));
        else if (it->is_regular_file(e2))
            files.push_back(RecordOf(name, it->path()));
    }
    auto byName = [](const SZwFileRec& a, const SZwFileRec& b) { return a.m_Name < b.m_Name; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    list += ZwMakeDirListing(folders, descriptions) + ZwMakeDirListing(files, descriptions) + "</PRE><HR>\n";
    std::string dir = TrimSeps(requestPath);
    if (dir.empty())
        dir = "/";
    std::string page = tmpl;
    ReplaceAll(page, "{DIR}", ZwHtmlEscape(dir, false));
    ReplaceAll(page, "{FILELIST}", list);
    return page;
}
