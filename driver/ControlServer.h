#pragma once
// The control device's server: the Unix-domain socket "Zeltrane.sock" in the
// run folder (mode 0660). Each datagram is one request for the driver core.
// Peers are identified by SO_PEERCRED: root may make every request, other
// users only the read-only ones (the rest answer 87 and no bytes). An event
// descriptor attached to a set-event request is handed to the core, which
// keeps its own reference.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"

class CZtDriver;

class CZtControlServer {
public:
    explicit CZtControlServer(CZtDriver& driver);
    ~CZtControlServer();

    bool Listen(const std::string& path, std::string* error);
    // Serves until stopFd becomes readable.
    void Run(int stopFd);
    // One request from a peer of the given user id; the answer's bytes are
    // left in Output().
    uint32_t Handle(const ZTDevRequest& request, long peerUid, uint32_t* returned);
    const uint8_t* Output() const { return m_Buffer.data(); }

private:
    struct CPeer {
        int m_Fd;
        long m_Uid;
    };
    void ServePeer(CPeer& peer, bool& closed);

    CZtDriver& m_Driver;
    int m_ListenFd = -1;
    std::string m_Path;
    std::vector<CPeer> m_Peers;
    std::vector<uint8_t> m_Buffer;
    std::unique_ptr<ZTDevRequest> m_Request;
};
