#pragma once
// Stands for opening a driver's control device and DeviceIoControl.
//
// A device "Name" (opened as "\\.\Name") is a Unix-domain SOCK_SEQPACKET
// socket "<run folder>/Name.sock". One request is one datagram, one answer is
// one datagram:
//   request: ZTDevRequestHeader, then inLength input bytes
//   answer:  ZTDevReplyHeader, then returned output bytes (at most outSize)
// A request may carry one file descriptor as SCM_RIGHTS: the event handle of
// the set-event request travels so, as an eventfd, and the device keeps it.
// The status is a Win32 error number: 0 success, 87 invalid parameter,
// 50 not supported.
//
// Both the client (the driver-device wrapper) and the server (the driver
// daemon) include this header; it is the whole contract of the transport.
//
// A device may also be served inside the calling process (the firewall
// service hosting its driver): the host installs it under its name, and the
// wrapper then calls it directly, with the same codes, records and statuses
// and no socket between them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

struct ZTDevRequestHeader {
    uint32_t code;     // control code
    uint32_t inLength; // input bytes that follow
    uint32_t outSize;  // room of the caller's output buffer
    uint32_t flags;    // bit 0: a descriptor is attached
};
static_assert(sizeof(ZTDevRequestHeader) == 16);
static_assert(offsetof(ZTDevRequestHeader, outSize) == 8);

struct ZTDevReplyHeader {
    uint32_t status;   // Win32 error number, 0 on success
    uint32_t returned; // output bytes that follow
    uint32_t reserved[2];
};
static_assert(sizeof(ZTDevReplyHeader) == 16);

constexpr uint32_t kZTDevFdAttached = 1;
constexpr size_t kMaxReceivedFds = 8;            // descriptors read from one request
constexpr uint32_t kZTDevMaxPayload = 64 * 1024; // larger than any record of the device
constexpr uint32_t kZTDevStatusSuccess = 0;
constexpr uint32_t kZTDevStatusNotSupported = 50;     // ERROR_NOT_SUPPORTED
constexpr uint32_t kZTDevStatusInvalidParameter = 87; // ERROR_INVALID_PARAMETER
constexpr uint32_t kZTDevStatusGenFailure = 31;       // ERROR_GEN_FAILURE: the transport broke

// A device served in this process. IoControl is one request as the socket
// would carry it: in and out may be one buffer; eventFd is the descriptor
// the request hands over (-1 none), of which the device takes its own
// reference. Called from any thread at once.
class IPlatformDevice {
public:
    virtual ~IPlatformDevice() = default;
    virtual uint32_t IoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outSize,
                               uint32_t* returned, int eventFd) = 0;
};

// Installs device under name (null removes it). The host installs its device
// before any wrapper opens the name and removes it after the last is gone.
void PlatformDeviceInstall(const std::string& name, IPlatformDevice* device);
// The device installed under name, or null.
IPlatformDevice* PlatformDeviceFind(const std::string& name);

// The socket path of a device name: "<run folder>/<name>.sock".
std::string PlatformDevicePath(const std::string& name);

// Client side. Connects to the device; -1 with errno set when there is none.
int PlatformDeviceOpen(const std::string& name);
void PlatformDeviceClose(int fd);

// Sends one request and waits for its answer. passFd >= 0 is attached as
// SCM_RIGHTS. Answers the status; *returned gets the output byte count.
// A broken transport answers kZTDevStatusGenFailure with errno set; so does
// a request whose send and answer take more than timeoutMs together (-1: no
// limit; errno ETIMEDOUT). After a time-out the connection is out of step (a
// late answer may still arrive): the caller closes it.
uint32_t PlatformDeviceIoControl(int fd, uint32_t code, const void* in, uint32_t inLength, void* out,
                                 uint32_t outSize, uint32_t* returned, int passFd = -1, int timeoutMs = -1);

// Server side helpers.
// A request as received: the header, the input bytes and an attached
// descriptor (-1 when none; the receiver owns it).
struct ZTDevRequest {
    ZTDevRequestHeader header{};
    uint8_t input[kZTDevMaxPayload];
    int fd = -1;
};

// Creates the listening socket at path (replacing a stale one) with the mode
// given; -1 with errno on failure. A missing folder of the path (the run
// folder) is made first, with mode 0755.
int PlatformDeviceListen(const std::string& path, mode_t mode);
// Reads one request from a connected peer. 1: a request; 0: the peer
// closed; -1: error, nothing waiting on a non-blocking socket (EAGAIN) or a
// malformed datagram (EBADMSG). Of the descriptors a datagram carries, only
// the first is kept, and only when the header says one is attached; the
// others are closed (the kernel drops those beyond kMaxReceivedFds).
int PlatformDeviceReceive(int fd, ZTDevRequest& request);
// Sends the answer to a request without waiting. false when the peer is
// gone, or (errno EAGAIN) when its unread answers fill the socket.
bool PlatformDeviceReply(int fd, uint32_t status, const void* out, uint32_t returned);
// The user id of the connected peer (SO_PEERCRED); -1 when unknown.
long PlatformDevicePeerUid(int fd);
// Accepts one peer on a listening device socket, non-blocking; -1 with errno
// when none (EMFILE/ENFILE: no descriptor left for it).
int PlatformDeviceAccept(int listenFd);
