#pragma once
// Stands for starting a service with start arguments (StartService with an
// argument vector) where the service already runs as a daemon: the service
// listens on the Unix SOCK_SEQPACKET socket "<run folder>/<name>.sock"
// (mode 0600) in the framing of platform/DeviceIo.h, and one start is one
// request whose input is the arguments, each ended by a zero byte. The
// answer's status is the start's result: 0 when the service took the
// arguments, otherwise the Windows error of the refusal. With the code
// kPlatformServiceStartAndWait the answer comes when the work has ended and
// carries its result.
//
// The service runs as root: only root and the service's own user may start
// it, by the peer's credentials (SO_PEERCRED); others get access denied
// and their request is not acted on. Requests are small (a handful of short
// texts): a longer one, or one that is not a list of zero-ended texts, is
// refused as an invalid parameter.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kPlatformServiceStart = 0x5A545301;        // answer at once
inline constexpr uint32_t kPlatformServiceStartAndWait = 0x5A545302; // answer at the work's end
inline constexpr int32_t kPlatformServiceAccessDenied = 5;           // ERROR_ACCESS_DENIED
inline constexpr int32_t kPlatformServiceBadArguments = 87;          // ERROR_INVALID_PARAMETER
inline constexpr int32_t kPlatformServiceBusy = 1056;                // ERROR_SERVICE_ALREADY_RUNNING
inline constexpr int32_t kPlatformServiceNoAdapter = 1168;           // ERROR_NOT_FOUND
inline constexpr size_t kPlatformServiceMaxArgs = 8;
inline constexpr size_t kPlatformServiceMaxArgBytes = 1024; // the whole input

// Client side: hands the arguments to the running service and waits up to
// timeoutMs for its answer. False with the last error set to the refusal's
// status, or to the errno of a service that cannot be reached (ENOENT,
// ECONNREFUSED: it does not run) or did not answer in time (ETIMEDOUT).
bool PlatformServiceStartWithArgs(const std::string& name, const std::vector<std::string>& args,
                                  bool waitForEnd, int timeoutMs);

// The input of a start request as texts; false when it is longer than
// kPlatformServiceMaxArgBytes, holds more than kPlatformServiceMaxArgs texts,
// or does not end with a zero byte.
bool PlatformParseServiceStartArgs(const uint8_t* in, size_t length, std::vector<std::string>& args);

// One start request taken by the service: the arguments and the connection
// to answer on. Answering (or the end of the object) closes the connection.
class CPlatformServiceStartRequest {
public:
    CPlatformServiceStartRequest() = default;
    ~CPlatformServiceStartRequest() { Close(); }
    CPlatformServiceStartRequest(const CPlatformServiceStartRequest&) = delete;
    CPlatformServiceStartRequest& operator=(const CPlatformServiceStartRequest&) = delete;
    CPlatformServiceStartRequest(CPlatformServiceStartRequest&& other) noexcept { *this = std::move(other); }
    CPlatformServiceStartRequest& operator=(CPlatformServiceStartRequest&& other) noexcept;

    void Answer(uint32_t status);
    void Close();

    std::vector<std::string> m_Args;
    bool m_WaitForEnd = false;
    long m_PeerUid = -1;
    int m_Fd = -1;
};

// The service's side: the listening socket.
class CPlatformServiceStartPipe {
public:
    CPlatformServiceStartPipe() = default;
    ~CPlatformServiceStartPipe() { Close(); }
    CPlatformServiceStartPipe(const CPlatformServiceStartPipe&) = delete;
    CPlatformServiceStartPipe& operator=(const CPlatformServiceStartPipe&) = delete;

    // Listens on "<run folder>/<name>.sock" (a stale socket is replaced).
    bool Listen(const std::string& name);
    void Close();
    // The listening descriptor, to poll for readability.
    int Fd() const { return m_Fd; }
    // Accepts one waiting peer and reads its request, waiting up to
    // readTimeoutMs for it. True with a request to act on; false when none
    // waits or the peer was refused (answered here: not allowed, malformed,
    // silent past the time).
    bool Accept(CPlatformServiceStartRequest& request, int readTimeoutMs);

private:
    int m_Fd = -1;
    std::string m_Path;
};
