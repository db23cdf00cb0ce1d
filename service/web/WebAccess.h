#pragma once
// The per-folder access files "ztaccess.txt" of the web site: the path
// mapping (virtual folders and CGI folders named in a folder's access file)
// and the access check, which walks the folders of a request path from the
// site root down and allows or refuses by client address, by the user logged
// on at that address and by HTTP Basic credentials. Paths use "/"; a "\" in a
// request path or an access file counts as "/". Both read the files along
// the path anew on every call; the CGI folders named anywhere in the site
// come from a walk of the site kept for two seconds (WebAccess.cpp).

#include <cstdint>
#include <string>

struct SZwAccessRequest {
    uint32_t m_ClientIp = 0;   // host order
    int32_t m_UserId = -1;     // the user logged on at the address, -1 none
    std::string m_UserName;    // that user's name
    std::string m_BasicBase64; // the Base64 text of a Basic authorization, empty when none
};

// The file-system path of a request path under the root. *cgi tells whether
// the mapping ended in a CGI folder; *parent is the folder in which the last
// component was looked up.
std::string ZwMapPath(const std::string& root, const std::string& path, bool* cgi = nullptr,
                      std::string* parent = nullptr);

// True when access is allowed. folder: the request path names a folder whose
// own access file is obeyed too. On a refusal *extra is empty or the
// "WWW-Authenticate: Basic realm=...\r\n" line.
bool ZwCheckAccess(const std::string& root, const std::string& path, const SZwAccessRequest& request,
                   bool folder, std::string* extra);

// Whether a path names an access file (its last component, in any case).
bool ZwIsAccessFileName(const std::string& path);

inline constexpr const char kZwAccessFile[] = "ztaccess.txt";

// Whether two secrets are equal, compared in a time that tells nothing of
// where they differ: their SHA-256 digests, which have one length, are
// compared in constant time.
bool ZwSameSecret(const std::string& a, const std::string& b);

// One "VirtualFolder=" or "cgi=" line of an access file: false when the line is neither.
struct SZwMappingLine {
    bool m_Cgi = false;
    std::string m_Name;
    std::string m_Target; // resolved against the folder of the access file
};
bool ZwParseMappingLine(const std::string& line, const std::string& folder, SZwMappingLine* out);
