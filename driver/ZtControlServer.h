#pragma once
// The control device's server: the Unix-domain socket "Zeltrane.sock" in the
// run folder (mode 0660). Each datagram is one request for the driver core.
// Peers are identified by SO_PEERCRED: root may make every request, other
// users only the read-only ones (the rest answer 87 and no bytes). An event
// descriptor attached to a set-event request is handed to the core, which
// keeps its own reference.
//
// One thread serves every peer and never waits on one: peer sockets are
// non-blocking, a peer whose unread answers fill its socket is dropped (a
// client that waits for each answer never gets there), at most kMaxPeers are
// served at once (more are accepted and closed), and when no descriptor is
// left to accept with, the listening socket rests for a while instead of
// waking the loop again at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"

class CZtDriver;

class CZtControlServer {
public:
    static constexpr size_t kMaxPeers = 64;
    static constexpr int kAcceptRestMs = 100;

    explicit CZtControlServer(CZtDriver& driver);
    ~CZtControlServer();

    bool Listen(const std::string& path, std::string* error);
    // Serves until stopFd becomes readable.
    void Run(int stopFd);
    // One request from a peer of the given user id; the answer's bytes are
    // left in Output().
    uint32_t Handle(const ZTDevRequest& request, long peerUid, uint32_t* returned);
    const uint8_t* Output() const { return m_Buffer.data(); }

    // What the loop did about misbehaving peers and a lack of descriptors.
    uint64_t DroppedPeers() const { return m_DroppedPeers; }
    uint64_t RefusedPeers() const { return m_RefusedPeers; }
    uint64_t AcceptFailures() const { return m_AcceptFailures; }

private:
    struct CPeer {
        int m_Fd;
        long m_Uid;
    };
    void ServePeer(CPeer& peer, bool& closed);
    void AcceptPeer();

    CZtDriver& m_Driver;
    int m_ListenFd = -1;
    std::string m_Path;
    std::vector<CPeer> m_Peers;
    std::vector<uint8_t> m_Buffer;
    std::unique_ptr<ZTDevRequest> m_Request;
    int64_t m_AcceptRestUntil = 0; // microseconds; the listening socket is not watched before
    std::atomic<uint64_t> m_DroppedPeers{0};
    std::atomic<uint64_t> m_RefusedPeers{0};
    std::atomic<uint64_t> m_AcceptFailures{0};
};
