#include "service/web/WebAccess.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "foundation/core/QelString.h"
#include "service/web/WebCodePage.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(uint8_t(c)));
    return s;
}

bool StartsNoCase(const std::string& s, const char* prefix) {
    size_t n = std::char_traits<char>::length(prefix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(uint8_t(s[i])) != std::tolower(uint8_t(prefix[i])))
            return false;
    return true;
}

bool IsSep(char c) {
    return c == '/' || c == '\\';
}

std::string Slashes(std::string s) {
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// The lines of a folder's access file (each cut at the reader's buffer
// size); false when the file does not open.
bool ReadAccessLines(const std::string& folder, size_t most, std::vector<std::string>* lines) {
    std::ifstream file(folder + "/" + kZwAccessFile, std::ios::binary);
    if (!file)
        return false;
    // read whole, so that its code page is told from all of it
    std::istringstream in(ZwSiteTextToUtf8(std::string(std::istreambuf_iterator<char>(file), {})));
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > most)
            line.resize(most);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        lines->push_back(line);
    }
    return true;
}

// A target of a virtual folder: absolute ("/x", or with a drive letter,
// whose letter is dropped) or relative to the folder of the access file.
std::string ResolveTarget(std::string target, const std::string& folder) {
    target = Slashes(target);
    if (target.size() >= 2 && std::isalpha(uint8_t(target[0])) && target[1] == ':') {
        target = target.substr(2);
        return target.empty() ? "/" : (target[0] == '/' ? target : "/" + target);
    }
    if (!target.empty() && target[0] == '/')
        return target;
    return folder + "/" + target;
}

bool ParseIp(const std::string& s, size_t* pos, uint32_t* ip) {
    uint32_t v = 0;
    size_t p = *pos;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (p >= s.size() || s[p] != '.')
                return false;
            p++;
        }
        if (p >= s.size() || !std::isdigit(uint8_t(s[p])))
            return false;
        uint32_t n = 0;
        int digits = 0;
        while (p < s.size() && std::isdigit(uint8_t(s[p])) && digits < 4) {
            n = n * 10 + uint32_t(s[p] - '0');
            p++;
            digits++;
        }
        if (n > 255)
            return false;
        v = (v << 8) | n;
    }
    *pos = p;
    *ip = v;
    return true;
}

bool AddressListMatches(const std::string& list, uint32_t client) {
    size_t p = 0;
    while (p < list.size()) {
        uint32_t first = 0;
        if (!ParseIp(list, &p, &first))
            return false;
        uint32_t last = first;
        if (p < list.size() && list[p] == '-') {
            p++;
            if (!ParseIp(list, &p, &last))
                return false;
        }
        if (client >= first && client <= last)
            return true;
        if (p >= list.size() || list[p] != ',')
            return false;
        p++;
    }
    return false;
}

bool UserListMatches(const std::string& list, const SZwAccessRequest& r) {
    size_t p = 0;
    for (;;) {
        size_t comma = list.find(',', p);
        std::string name = list.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
        if (name == "anonymous" || name == "-" || name == "guest") {
            if (r.m_UserId == -1)
                return true;
        } else if (name == "*") {
            if (r.m_UserId != -1)
                return true;
        } else if (!name.empty() && r.m_UserId != -1 && name == r.m_UserName)
            return true;
        if (comma == std::string::npos)
            return false;
        p = comma + 1;
    }
}

bool BasicListMatches(const std::string& list, const std::string& decoded) {
    if (decoded.empty())
        return false;
    size_t p = 0;
    for (;;) {
        while (p < list.size() && list[p] == ' ')
            p++;
        size_t comma = list.find(',', p);
        std::string entry = list.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
        if (ZwSameSecret(entry, decoded))
            return true;
        if (comma == std::string::npos)
            return false;
        p = comma + 1;
    }
}

std::string DecodeBasic(const std::string& base64) {
    if (base64.empty())
        return std::string();
    bool ok = false;
    CQelString d = CQelString(base64.c_str()).FromBase64(&ok);
    if (!ok)
        return std::string();
    return std::string(d.View());
}

// One access file: true when it allows.
bool Evaluate(const std::vector<std::string>& lines, const SZwAccessRequest& r, const std::string& basic,
              std::string* realm) {
    bool andMode = false;
    bool ipAllow = false, userAllow = false, ipDeny = false, userDeny = false;
    for (const std::string& line : lines) {
        std::string low = Lower(line);
        if (low == "||" || low == "or" || low == "satisfy ip || user" || low == "satisfy ip or user") {
            andMode = false;
            ipAllow = userAllow = ipDeny = userDeny = false;
            continue;
        }
        if (low == "&&" || low == "and" || low == "satisfy ip && user" || low == "satisfy ip and user") {
            andMode = true;
            ipAllow = userAllow = ipDeny = userDeny = false;
            continue;
        }
        if (StartsNoCase(line, "realm=")) {
            *realm = line;
            continue;
        }
        if (line.empty() || (line[0] != '+' && line[0] != '-'))
            continue;
        bool plus = line[0] == '+';
        std::string rest = line.substr(1);
        bool isIp = false;
        bool matched = false;
        if (StartsNoCase(rest, "ip ")) {
            isIp = true;
            matched = AddressListMatches(rest.substr(3), r.m_ClientIp);
        } else if (StartsNoCase(rest, "user ")) {
            matched = UserListMatches(rest.substr(5), r);
        } else if (StartsNoCase(rest, "basic ")) {
            matched = BasicListMatches(rest.substr(6), basic);
        } else
            continue;
        if (matched) {
            if (isIp)
                (plus ? ipAllow : ipDeny) = true;
            else
                (plus ? userAllow : userDeny) = true;
        }
        bool ipFlag = plus ? ipAllow : ipDeny;
        bool userFlag = plus ? userAllow : userDeny;
        if (andMode ? (ipFlag && userFlag) : (ipFlag || userFlag))
            break;
    }
    return andMode ? (ipAllow && userAllow) : (ipAllow || userAllow);
}

} // namespace

bool ZwSameSecret(const std::string& a, const std::string& b) {
    unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
    unsigned int la = 0, lb = 0;
    if (!EVP_Digest(a.data(), a.size(), da, &la, EVP_sha256(), nullptr) ||
        !EVP_Digest(b.data(), b.size(), db, &lb, EVP_sha256(), nullptr) || la != lb)
        return false;
    return CRYPTO_memcmp(da, db, la) == 0;
}

bool ZwParseMappingLine(const std::string& line, const std::string& folder, SZwMappingLine* out) {
    size_t start;
    if (StartsNoCase(line, "VirtualFolder=")) {
        out->m_Cgi = false;
        start = 14;
    } else if (StartsNoCase(line, "cgi=")) {
        out->m_Cgi = true;
        start = 4;
    } else
        return false;
    std::string rest = line.substr(start);
    size_t after;
    if (!rest.empty() && rest[0] == '"') {
        size_t close = rest.find('"', 1);
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ',')
            return false;
        out->m_Name = rest.substr(1, close - 1);
        after = close + 2;
    } else {
        size_t comma = rest.find(',');
        if (comma == std::string::npos || comma == 0)
            return false;
        out->m_Name = rest.substr(0, comma);
        after = comma + 1;
    }
    std::string target = rest.substr(after);
    if (!out->m_Cgi && !target.empty() && target[0] == '"') {
        size_t close = target.find('"', 1);
        if (close == std::string::npos)
            return false;
        target = target.substr(1, close - 1);
    }
    out->m_Target = ResolveTarget(target, folder);
    return true;
}

namespace {

// The path with "." and ".." resolved and, as far as it exists, its links
// followed; the lexical form when that fails.
std::filesystem::path Resolved(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    return ec ? std::filesystem::path(path).lexically_normal() : p;
}

bool IsInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end())
            break; // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// Adds the targets of the "cgi=" lines of a folder's access file, and of
// its "VirtualFolder=" lines to virtuals when that is not null.
void AddCgiTargets(const std::string& folder, std::vector<std::string>* targets,
                   std::vector<std::string>* virtuals = nullptr) {
    std::vector<std::string> lines;
    if (!ReadAccessLines(folder, 2046, &lines))
        return;
    for (const std::string& line : lines) {
        SZwMappingLine m;
        if (!ZwParseMappingLine(line, folder, &m))
            continue;
        if (m.m_Cgi)
            targets->push_back(m.m_Target);
        else if (virtuals)
            virtuals->push_back(m.m_Target);
    }
}

// The CGI folders that any access file of a site names, wherever it lies:
// the folders under the root and under every virtual folder's target are
// walked (each folder once, links followed), at most kIndexFolders of them.
// A walk is kept for kIndexMs, so that a site of many files is not walked
// by every request; a CGI folder named by a new access file counts once the
// index is walked again.
constexpr size_t kIndexFolders = 20000;
constexpr auto kIndexMs = std::chrono::milliseconds(2000);

std::vector<std::filesystem::path> WalkCgiFolders(const std::string& root) {
    std::vector<std::string> targets;
    std::vector<std::string> pending{root};
    std::set<std::filesystem::path> seen;
    while (!pending.empty() && seen.size() < kIndexFolders) {
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::canonical(pending.back(), ec);
        pending.pop_back();
        if (ec || !seen.insert(folder).second)
            continue;
        AddCgiTargets(folder.string(), &targets, &pending);
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            if (it->is_directory(kind))
                pending.push_back(it->path().string());
        }
    }
    std::vector<std::filesystem::path> folders;
    folders.reserve(targets.size());
    for (const std::string& target : targets)
        folders.push_back(Resolved(target));
    return folders;
}

struct SCgiIndex {
    std::string m_Root;
    std::chrono::steady_clock::time_point m_Walked;
    std::vector<std::filesystem::path> m_Folders;
};

std::mutex g_CgiIndexLock;
std::vector<SCgiIndex> g_CgiIndexes; // one per site root (the server has one; tests have several)

std::vector<std::filesystem::path> SiteCgiFolders(const std::string& root) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(g_CgiIndexLock);
    SCgiIndex* index = nullptr;
    for (SCgiIndex& i : g_CgiIndexes)
        if (i.m_Root == root)
            index = &i;
    if (!index) {
        if (g_CgiIndexes.size() >= 16)
            g_CgiIndexes.erase(g_CgiIndexes.begin());
        g_CgiIndexes.push_back(SCgiIndex{root, {}, {}});
        index = &g_CgiIndexes.back();
    } else if (now - index->m_Walked < kIndexMs) {
        return index->m_Folders;
    }
    index->m_Folders = WalkCgiFolders(root);
    index->m_Walked = now;
    return index->m_Folders;
}

// Whether a mapped path lies in a CGI folder that an access file names: one
// read along the mapping, one of the folders that hold the path on disk, or
// any other access file of the site. A program's source is then never
// served as a file, whatever path or host reaches it.
bool InCgiFolder(const std::string& root, const std::string& mapped, std::vector<std::string> targets) {
    std::filesystem::path resolved = Resolved(mapped);
    for (std::filesystem::path up = resolved.parent_path(); !up.empty(); up = up.parent_path()) {
        AddCgiTargets(up.string(), &targets);
        if (up == up.root_path())
            break;
    }
    for (const std::string& target : targets)
        if (IsInside(resolved, Resolved(target)))
            return true;
    for (const std::filesystem::path& folder : SiteCgiFolders(root))
        if (IsInside(resolved, folder))
            return true;
    return false;
}

} // namespace

std::string ZwMapPath(const std::string& root, const std::string& path, bool* cgi, std::string* parent) {
    if (cgi)
        *cgi = false;
    if (parent)
        parent->clear();
    std::string current = Slashes(root);
    while (current.size() > 1 && current.back() == '/')
        current.pop_back();
    std::vector<std::string> cgiTargets; // the CGI folders named along the way
    size_t p = 0;
    while (p < path.size()) {
        while (p < path.size() && IsSep(path[p]))
            p++;
        if (p >= path.size())
            break;
        size_t end = p;
        while (end < path.size() && !IsSep(path[end]))
            end++;
        std::string component = path.substr(p, end - p);
        p = end;
        if (parent)
            *parent = current;
        std::string next = current + "/" + component;
        std::vector<std::string> lines;
        if (ReadAccessLines(current, 2046, &lines)) {
            std::string want = ZwFoldName(component);
            bool matched = false;
            for (const std::string& line : lines) {
                SZwMappingLine m;
                if (!ZwParseMappingLine(line, current, &m))
                    continue;
                if (cgi && m.m_Cgi)
                    cgiTargets.push_back(m.m_Target);
                if (!matched && ZwFoldName(m.m_Name) == want) {
                    matched = true; // the first matching line decides
                    next = m.m_Target;
                    while (next.size() > 1 && next.back() == '/')
                        next.pop_back();
                    if (cgi)
                        *cgi = m.m_Cgi;
                    if (!cgi)
                        break;
                }
            }
        }
        current = next;
    }
    if (cgi && !*cgi)
        *cgi = InCgiFolder(root, current, std::move(cgiTargets));
    return current;
}

bool ZwIsAccessFileName(const std::string& path) {
    size_t n = std::char_traits<char>::length(kZwAccessFile);
    if (path.size() < n)
        return false;
    if (Lower(path.substr(path.size() - n)) != kZwAccessFile)
        return false;
    return path.size() == n || IsSep(path[path.size() - n - 1]);
}

bool ZwCheckAccess(const std::string& root, const std::string& path, const SZwAccessRequest& request,
                   bool folder, std::string* extra) {
    extra->clear();
    std::string realm;
    std::string rest = path;
    if (!folder) {
        if (ZwIsAccessFileName(ZwMapPath(root, path)) || ZwIsAccessFileName(path))
            return false; // the access file itself is never served
        size_t last = rest.find_last_of("/\\");
        rest = last == std::string::npos ? std::string() : rest.substr(0, last);
    }
    std::string basic = DecodeBasic(request.m_BasicBase64);
    std::string current = root;
    for (;;) {
        std::vector<std::string> lines;
        if (ReadAccessLines(current, 2048, &lines) && !Evaluate(lines, request, basic, &realm))
            break;
        size_t p = 0;
        while (p < rest.size() && IsSep(rest[p]))
            p++;
        rest = rest.substr(p);
        if (rest.empty())
            return true;
        size_t sep = rest.find_first_of("/\\");
        if (sep == std::string::npos) {
            current = ZwMapPath(current, rest);
            rest.clear();
        } else {
            current = ZwMapPath(current, rest.substr(0, sep));
            rest = rest.substr(sep + 1);
        }
    }
    if (realm.empty())
        realm = "realm=\"Restricted Area at Zeltrane http server\"";
    *extra = "WWW-Authenticate: Basic " + realm + "\r\n";
    return false;
}
