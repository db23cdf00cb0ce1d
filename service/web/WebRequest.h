#pragma once
// Request handling of one web connection: turns the request at the front
// of the connection's request buffer into an answer (a head with an
// in-memory body, or a head and a file to stream), for static files, HEAD,
// ranges, conditionals, status pages, virtual hosts, folder listings, the
// statistics page and the plain logon portal. It knows no sockets, so the
// frame (MyHttpConn.h), the tests and the fuzz run drive the same code.
//
// Route of a request:
//  1. ZwIsRequestComplete: the frame waits until a whole head (and a POST's body) is in.
//  2. ParseRequest: request line, headers, body, path guard (WebRequest.cpp).
//  3. the portal and statistics paths (WebRequest.cpp, WebLogonGuard.h, WebUsers.h).
//  4. virtual host, access check and path mapping (WebAccess.h).
//  5. the answer: file, range, 304/412, status page, redirect, listing (WebPages.h).

#include <cstdint>
#include <string>

class IZwWebUsers;
class CZwLogonGuard;

struct SZwWebSite {
    std::string m_Root; // the site root folder
    std::string m_StartPage = "/index.html";
};

struct SZwWebAnswer {
    std::string m_Send;     // head and in-memory body
    std::string m_FilePath; // a file to stream after m_Send, or empty
    int64_t m_FileOffset = 0;
    int64_t m_FileCount = 0;
    int32_t m_Status = 200;
    std::string m_LogHead; // the request head for the log, credentials left out
};

// What the completeness test has learnt of the request being received, so
// that each new read is looked at once rather than the whole buffer again.
struct SZwRequestScan {
    size_t m_Scanned = 0; // bytes searched for the head's end
    size_t m_HeadEnd = 0; // the head's length once found, else 0
    size_t m_Needed = 0;  // head and body of a POST
    bool m_Post = false;
    bool m_NoLength = false; // a POST without Content-Length
};
// Whether the buffer holds a whole request. A head that has no end within
// 20480 bytes counts as complete (its parse fails), for a POST too.
bool ZwIsRequestComplete(const std::string& buffer, SZwRequestScan* scan);
bool ZwIsRequestComplete(const std::string& buffer);
// Whether the buffer holds a complete head of a POST whose body is still to
// come and that asked for "100 Continue" with HTTP/1.1.
bool ZwWantsContinue(const std::string& buffer);

class CZwRequestHandler {
public:
    CZwRequestHandler(const SZwWebSite& site, IZwWebUsers* users, CZwLogonGuard* guard);

    void SetAddresses(uint32_t clientIp, int32_t clientPort, uint32_t serverIp, int32_t serverPort) {
        m_ClientIp = clientIp;
        m_ClientPort = clientPort;
        m_ServerIp = serverIp;
        m_ServerPort = serverPort;
    }
    // True when the request at the front of the buffer was answered (it is
    // consumed, a pipelined one stays); false means the connection closes.
    bool ParseRequest(std::string& buffer, SZwWebAnswer* answer);

    bool m_KeepAlive = false; // kept from request to request
    int32_t m_RequestUserId = -1;
    std::string m_RequestUserName;
    // Set by the test clock; 0 reads the system time.
    int64_t m_FixedNow = 0;

private:
    SZwWebSite m_Site;
    IZwWebUsers* m_pUsers;
    CZwLogonGuard* m_pGuard;
    uint32_t m_ClientIp = 0, m_ServerIp = 0;
    int32_t m_ClientPort = 0, m_ServerPort = 0;
};
