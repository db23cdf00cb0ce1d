#pragma once
// Request handling of one web connection: turns the request at the front
// of the connection's request buffer into an answer (a head with an
// in-memory body, or a head and a file to stream), for static files, HEAD,
// ranges, conditionals, status pages, virtual hosts, folder listings, the
// statistics page and the plain logon portal. It knows no sockets, so the
// frame (MyHttpConn.h), the tests and the fuzz run drive the same code.
//
// Route of a request:
//  1. ZwIsRequestComplete: the frame waits until a whole head (and a POST's
//     body) is in; the body's bound comes from BodyMost.
//  2. ParseHead: request line, version, body, the path guard, names, host and
//     the headers' values: every check of the request at one place.
//  3. ParseRequest, the route: the user at the address (StartRoute), the
//     portal and statistics paths (RoutePortal: WebLogonGuard.h,
//     WebUsers.h), virtual host, access check and path mapping (MapRequest,
//     WebAccess.h), then CGI (AnswerCgi), status pages (Refuse), redirects
//     and listings (AnswerFolder).
//  4. AnswerFile: the file, its range, 304/412 (WebPages.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "service/vpn/core/VpnPortalKeys.h"

class IZwWebUsers;
class CZwLogonGuard;
struct SZwCgiRequest;
struct SZwConnKey;
struct SZwRoute;
struct SZwParsedRequest;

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
    // A program of a CGI folder to run (m_Send is then empty): the frame
    // runs it and answers from its output (CgiHost.h).
    std::shared_ptr<SZwCgiRequest> m_pCgi;
    // Bytes of the request's body still to come from the client (a streamed
    // body): the frame feeds them to the program, or drops them.
    int64_t m_BodyToCome = 0;
};

// The most a request body may hold: outside CGI folders only forms are
// posted (the portal's logon), so a larger body is refused before it is read.
inline constexpr size_t kZwFormBodyMost = 65536;
inline constexpr size_t kZwCgiBodyMost = 20971520;

// What the completeness test has learnt of the request being received, so
// that each new read is looked at once rather than the whole buffer again.
struct SZwRequestScan {
    size_t m_Scanned = 0; // bytes searched for the head's end
    size_t m_HeadEnd = 0; // the head's length once found, else 0
    size_t m_Needed = 0;  // head and body of a POST
    bool m_Post = false;
    bool m_NoLength = false; // a POST without Content-Length or a chunked body
    bool m_Chunked = false;  // a POST whose body comes in chunks
    size_t m_Length = 0;     // the body's declared length
    // The most the body may hold (the frame sets it from the request's path
    // once the head is in); a larger body makes the request complete, to be
    // refused with 413 without its body.
    size_t m_BodyMost = kZwCgiBodyMost;
    bool m_Limited = false; // m_BodyMost was set for this request
    // A chunked body: where the next chunk's size line starts, the data
    // bytes so far, and the state (0 more to come, 1 complete, -1 malformed,
    // 2 larger than m_BodyMost).
    size_t m_ChunkPos = 0;
    size_t m_ChunkData = 0;
    int m_ChunkState = 0;
};
// Whether the buffer holds a whole request. A head that has no end within
// 20480 bytes counts as complete (its parse fails), for a POST too; so does
// a POST whose body cannot be taken (no length: 411; too large: 413; a
// malformed chunk: 400), which the handler answers without the body.
bool ZwIsRequestComplete(const std::string& buffer, SZwRequestScan* scan);
bool ZwIsRequestComplete(const std::string& buffer);
// Whether the buffer holds a complete head of a POST whose body is still to
// come and that asked for "100 Continue" with HTTP/1.1.
bool ZwWantsContinue(const std::string& buffer);

class CZwRequestHandler;

// The secure-session table of one web server: which connection (by its
// request handler) holds the secure session of each client address, and
// for which user. The entries have a lock of their own that nothing else is
// taken under but the connections' timers, so the messages to users' clients
// may walk them with the global lock held.
class CZwSecureSessions {
public:
    // The address now maps to owner's session of the user; a different
    // connection that held it is told to close (it then ends without logging
    // the user out).
    void Claim(uint32_t ip, CZwRequestHandler* owner, int32_t userId);
    // Removes the entry when it still names owner; answers whether it did.
    bool Release(uint32_t ip, CZwRequestHandler* owner);
    CZwRequestHandler* Owner(uint32_t ip);
    // Held around a logon or logout together with the table change.
    std::recursive_mutex& Lock() { return m_Lock; }
    // Gives the text to every session of the user (every session for -1);
    // the caller holds the global lock, which guards the pending texts.
    // Answers how many sessions it went to.
    int32_t QueueUserMessage(int32_t userId, const std::string& text);

private:
    struct SEntry {
        CZwRequestHandler* m_pOwner;
        int32_t m_UserId;
    };
    std::recursive_mutex m_Lock;
    std::mutex m_EntriesLock;
    std::unordered_map<uint32_t, SEntry> m_Sessions;
};

// Portal hex: each byte as two hexadecimal digits, the last byte first.
std::string ZwPortalHex(const uint8_t* data, size_t size);
// False for an odd length or a wrong digit.
bool ZwFromPortalHex(const std::string& text, std::string* bytes);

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
    // The most the body of the request with this head may hold: a program of
    // a CGI folder takes kZwCgiBodyMost, every other path kZwFormBodyMost.
    size_t BodyMost(const std::string& head);
    // Set by the frame for a request whose head is in and whose body (of a
    // Content-Length within kZwCgiBodyMost, for a CGI folder) is not: the
    // program starts with the bytes already in the buffer and gets the rest as it
    // comes (SZwWebAnswer::m_BodyToCome).
    bool m_StreamBody = false;

    // The secure portal: the session table this handler's sessions go in
    // (null: no secure portal), a call that makes the connection close soon
    // from any thread, and how the logon block is deciphered (tests replace it).
    void SetSecurePortal(CZwSecureSessions* sessions, std::function<void()> closeSoon) {
        m_pSessions = sessions;
        m_CloseSoon = std::move(closeSoon);
    }
    using Decipher =
        std::function<int32_t(const CVpnRsaKeys& keys, const std::string& cipher, LongInt2& plain)>;
    Decipher m_Decipher;
    CVpnRsaTurns* m_pRsaTurns = nullptr; // null: the shared semaphore
    int32_t m_RsaWaitMs = 5000;
    // Ends the secure session when the table still names this handler for
    // its address: the entry goes, and the session's user is logged out when
    // still the user at that address. Called as the connection goes.
    void EndSecureSession();
    void CloseSoon() {
        if (m_CloseSoon)
            m_CloseSoon();
    }
    // The message to the user's client: the last text queued (under the
    // global lock) waits for the connection's thread, which the call given
    // here wakes from any thread (the frame makes its message timer due).
    void SetMessageWake(std::function<void()> wake) { m_MessageSoon = std::move(wake); }
    void QueueMessage(const std::string& text) {
        m_PendingMessage = text;
        if (m_MessageSoon)
            m_MessageSoon();
    }
    std::string m_PendingMessage; // guarded by the global lock; sending keeps it
    // The datagram of the pending text for the secure session (empty without
    // one); the global lock is taken to read the text.
    std::string UserMessageDatagram();
    ~CZwRequestHandler();

    uint32_t m_PortalCounter = 0; // the salt served, then advanced by each accepted record
    uint32_t m_MessageSalt = 0;   // the next message datagram's salt; 0: not started
    int64_t m_PortalServedAt = 0; // when the salt was served (SaltClock)
    int32_t m_SessionUserId = -1;
    uint32_t m_SessionIp = 0;
    // Set by an accepted logon or keep-alive: the frame re-arms the session timer.
    bool m_ArmSessionTimer = false;

    bool m_KeepAlive = false; // kept from request to request
    int32_t m_RequestUserId = -1;
    std::string m_RequestUserName;
    // Set by the test clock; 0 reads the system time.
    int64_t m_FixedNow = 0;

private:
    // The request's parse: its line, version, body, path, names and host are
    // checked here, at one place, before the route acts on any of them.
    // kParseOn: go on with the route; kParseClose: the connection closes;
    // kParseAnswered: *answer holds a refusal of the body.
    enum { kParseClose, kParseOn, kParseAnswered };
    int ParseHead(std::string& buffer, SZwWebAnswer* answer, SZwParsedRequest& r);
    // The answer with the file the route found: its range, its conditional
    // status, or the whole file.
    bool AnswerFile(SZwParsedRequest& r, const std::string& connection,
                    const std::function<bool(bool)>& refusal, SZwWebAnswer* answer);
    // The route's steps (WebRequest.cpp); the portal's and the answers'
    // steps that may close the connection answer false for it.
    void StartRoute(SZwParsedRequest& r);
    void ShowRequestUser(SZwParsedRequest& r);
    void BalanceMacro(SZwParsedRequest& r, int32_t id);
    void StatisticsMacros(SZwParsedRequest& r);
    SZwConnKey ConnKey() const;
    bool RoutePortal(SZwParsedRequest& r);
    void PortalLogon(SZwParsedRequest& r);
    void PortalLogout(SZwParsedRequest& r);
    void PortalSecurePage(SZwParsedRequest& r);
    bool PortalSecureBlock(SZwParsedRequest& r);
    void PortalStatistics(SZwParsedRequest& r, bool successPage);
    void MapRequest(SZwParsedRequest& r, SZwRoute& route);
    bool OpenPage(SZwParsedRequest& r, const std::string& path, bool* cgi);
    void Conditionals(SZwParsedRequest& r, const SZwRoute& route, bool specialTest);
    bool FolderAccess(SZwParsedRequest& r, SZwRoute& route);
    std::string StatusPage(const SZwParsedRequest& r, const SZwRoute& route, const std::string& page);
    bool Refuse(SZwParsedRequest& r, const SZwRoute& route, bool found, SZwWebAnswer* answer);
    bool AnswerCgi(SZwParsedRequest& r, const SZwRoute& route, SZwWebAnswer* answer);
    bool AnswerFolder(SZwParsedRequest& r, SZwRoute& route, SZwWebAnswer* answer);
    // The first-level folder that serves the Host (a virtual host), "" for none.
    std::string HostPrefix(const std::string& host);
    SZwWebSite m_Site;
    IZwWebUsers* m_pUsers;
    CZwLogonGuard* m_pGuard;
    CZwSecureSessions* m_pSessions = nullptr;
    std::function<void()> m_CloseSoon;
    std::function<void()> m_MessageSoon;
    CVpnKeysRef m_HeldKeys;
    uint8_t m_SessionKey[32] = {};
    // The secure logon (false: the connection closes); *page is the page to
    // answer, empty for the not-found answer.
    bool SecureLogon(const std::string& code, std::string* page, int32_t* id);
    bool SecureKeepAlive(const std::string& record);
    // Seconds of a steady clock (the test clock when set), for the salts' age.
    int64_t SaltClock() const;
    uint32_t m_ClientIp = 0, m_ServerIp = 0;
    int32_t m_ClientPort = 0, m_ServerPort = 0;
};
