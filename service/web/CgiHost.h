#pragma once
// The CGI host: runs a program of a CGI folder through the CGI bridge
// (runscript, beside ZTSvc) and turns its output into the answer.
//
// Route of a CGI request:
//  1. WebRequest.cpp: the mapped file is in a CGI folder; ZwMakeCgiRequest
//     checks that the program stays inside that folder and builds the
//     CGI/1.1 environment (SZwCgiRequest).
//  2. MyHttpConn.cpp: the connection starts a CZwCgiRun and stops reading;
//     its poll timer sends "100 Continue" to HTTP/1.1 clients while the
//     program runs, and is made due at once when it ends.
//  3. CZwCgiRun (here): four pipes and the bridge started by argument
//     vector; one thread writes the body, collects the output, answers the
//     control channel (CgiControl.h) and waits for the bridge. A body with
//     a Content-Length starts its program once the head is in: the
//     connection hands on the rest as it arrives (Feed), and reads no
//     further while kFeedMost bytes wait for the program.
//  4. runscript/: the bridge drops to the CGI account, closes every other
//     descriptor, sets the limits and runs the program with the pipes as
//     its input and output.
//  5. ZwCgiAnswer: the program's head and body as the answer; a failed
//     start, a non-zero exit or unusable output gives 500 with "/500.html".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class IZwWebUsers;

// How CGI programs run: the bridge, the account and the limits it applies.
struct SZwCgiSettings {
    std::string m_Bridge;              // the bridge program; empty: "runscript" beside this program
    std::string m_Account = "nobody";  // the unprivileged account programs run under (when root)
    int64_t m_CpuSeconds = 60;         // processor time of the program
    int64_t m_MemoryBytes = 512 << 20; // address space of the program
    int64_t m_OpenFiles = 64;          // descriptors the program may hold
    int64_t m_RunMs = 120000;          // the bridge ends a program that runs longer
    int64_t m_Processes = 32;          // processes of the CGI account at once
    int64_t m_LogMost = 1 << 20;       // bytes of a program's error output one run adds to the log
    std::string m_ControlPassword;     // empty: the control channel refuses every password
    int64_t m_PollMs = 30000;          // the interim answer's period while a program runs
    std::string m_Log;                 // the bridge's log; empty: Logs/cgi_log.txt in the program folder
};

// What one CGI request needs after the request handler is done with it.
struct SZwCgiRequest {
    std::vector<std::string> m_Env; // "NAME=value" entries, without the pipe names
    std::string m_Script;           // the mapped file path of the program
    std::string m_Folder;           // the folder it runs in
    std::string m_Body;             // a POST's body, or its first part when the rest is fed
    int64_t m_BodyToCome = 0;       // bytes of the body the connection feeds after the start
    bool m_Post = false;
    std::string m_Version, m_Status = "200 OK", m_Date;
    bool m_HeadOnly = false;
    std::string m_Page500; // the site's "/500.html", read when the request was made
    int32_t m_UserId = -1;
    std::string m_UserName;
};

// What the request handler knows of a CGI request.
struct SZwCgiInputs {
    std::string m_Head;   // the request head, ended by its blank line
    std::string m_Method; // "HEAD" for a HEAD request, else as the client wrote it
    std::string m_Uri;    // the raw URI with its query
    std::string m_Query;  // the raw query without a POST body
    std::string m_Body;
    int64_t m_BodyLength = -1; // the declared length when the body comes after m_Body; -1: m_Body is whole
    bool m_Post = false;       // a POST with its body
    std::string m_DocumentRoot, m_Script, m_Folder, m_CgiRoot;
    std::string m_Version = "HTTP/1.1"; // the request's protocol, as answered
    std::string m_ServerName;           // the host the request names, without its port
    uint32_t m_ClientIp = 0, m_ServerIp = 0;
    int32_t m_ClientPort = 0, m_ServerPort = 0;
};
// The request with its CGI/1.1 environment.
std::shared_ptr<SZwCgiRequest> ZwMakeCgiRequest(const SZwCgiInputs& in);

// The CGI folder of a request path: the mapped folder of the first path
// component that an access file marks as CGI (empty when none).
std::string ZwCgiFolder(const std::string& root, const std::string& path);
// Whether the program is a regular file whose real path lies inside the
// real path of the folder (no symbolic link leads out of it).
bool ZwCgiInside(const std::string& folder, const std::string& program);

// The value of a request header (name in lower case, without ": ");
// *present tells whether the head has it.
std::string ZwCgiHeader(const std::string& head, const std::string& name, bool* present = nullptr);

// The answer from the program's end: exitCode is its exit code (-1 when it
// did not end by itself or did not start). *keepAlive is updated.
std::string ZwCgiAnswer(const SZwCgiRequest& req, int32_t exitCode, const std::string& output,
                        bool* keepAlive);
// The 500 answer.
std::string ZwCgiFailure(const SZwCgiRequest& req, bool* keepAlive);

// One running CGI request: the bridge and the thread that serves its pipes.
class CZwCgiRun {
public:
    // onEnd is called from the run's thread once the program has ended.
    CZwCgiRun(std::shared_ptr<SZwCgiRequest> req, const SZwCgiSettings& settings, IZwWebUsers* users,
              std::function<void()> onEnd);
    // Ends a bridge still running (terminated) and waits for the thread.
    ~CZwCgiRun();
    CZwCgiRun(const CZwCgiRun&) = delete;
    CZwCgiRun& operator=(const CZwCgiRun&) = delete;

    // False (with *error) when the pipes or the bridge could not be made.
    bool Start(std::string* error);
    bool Ended() const { return m_bEnded.load(); }
    // After Ended: the bridge's exit code, or -1 when it ended by a signal or
    // its output passed the limit.
    int32_t ExitCode() const { return m_ExitCode; }
    const std::string& Output() const { return m_Output; }
    // The body's next bytes (from the connection's thread). Bytes the
    // program no longer takes (it closed its input or ended) are dropped.
    void Feed(const char* data, size_t size);
    // Whether the fed bytes waiting for the program reached kFeedMost; once
    // they fall to half of it, onRoom (set before Start) is called from the
    // run's thread.
    bool FeedFull() const;
    void SetOnRoom(std::function<void()> onRoom) { m_OnRoom = std::move(onRoom); }
    static constexpr size_t kFeedMost = 262144;
    const SZwCgiRequest& Request() const { return *m_pReq; }
    int32_t Pid() const { return m_Pid; }

    static constexpr size_t kOutputMost = 20971520;

private:
    void Run();
    std::shared_ptr<SZwCgiRequest> m_pReq;
    SZwCgiSettings m_Settings;
    IZwWebUsers* m_pUsers;
    std::function<void()> m_OnEnd;
    std::function<void()> m_OnRoom;
    mutable std::mutex m_FeedLock; // guards the three below
    std::string m_Fed;             // fed bytes the run's thread has not taken yet
    int64_t m_ToCome = 0;          // bytes of the body not fed yet
    bool m_FeedClosed = false;     // the program's input is closed: feeds are dropped
    bool m_FeedWaits = false;      // the connection stopped reading: onRoom is due
    int m_Wake = -1;               // eventfd: fed bytes wait
    int m_Body = -1, m_Out = -1, m_CtlIn = -1, m_CtlOut = -1, m_PidFd = -1, m_Stop = -1;
    int32_t m_Pid = -1;
    int32_t m_ExitCode = -1;
    std::string m_Output;
    std::atomic<bool> m_bEnded{false};
    std::thread m_Thread;
};

// Makes the CGI account when it is missing and this process is root (a
// system account without a home or a login shell); false when it is
// missing still. The name must be a plain account name.
bool ZwEnsureCgiAccount(const std::string& name);

// The path of the bridge program beside the running one.
std::string ZwCgiBridgePath(const SZwCgiSettings& settings);
