#pragma once
// The datagram side of the VPN: each server and the client own one UDP
// socket beside their TCP side. The two servers hand every datagram that
// holds one whole record to their cipher pool; the client hands it to its
// own reader. A UDP server and its owner end together: whichever goes
// first, under the VPN lock, clears the other's pointer to it and deletes
// the other, so a datagram that comes after the owner left is ignored.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/net/QelUdpSocket.h"
#include "service/vpn/Vpn.h"

class CQelWin32Lock;
class CVpnCipherPool;
class IVpnPrimaryRouting;
class CVpnUdpServer;

// kVpnServerPort (Vpn.h): TCP and UDP of the servers
constexpr int32_t kVpnClientUdpPort = 10004;

// A UDP server's socket for a sender that sends without the VPN lock: a
// descriptor of its own on the server's socket, so that it stays open while
// the sender holds it, even after the server went. Taken from the server
// under the VPN lock; sends from any thread.
class CVpnDatagramOut {
public:
    explicit CVpnDatagramOut(int fd); // its own duplicate of fd (-1 when none could be had)
    ~CVpnDatagramOut();
    CVpnDatagramOut(const CVpnDatagramOut&) = delete;
    CVpnDatagramOut& operator=(const CVpnDatagramOut&) = delete;
    // One datagram to ip:port (host order); false when the system refused it.
    bool Send(const uint8_t* data, size_t size, uint32_t ip, int32_t port) const;

private:
    int m_Fd;
};

// Where a sender without the VPN lock sends a datagram: the socket and the
// peer's address, as the link gave them under the lock.
struct sVpnDatagramTarget {
    std::shared_ptr<const CVpnDatagramOut> m_pOut;
    uint32_t m_Ip = 0;
    int32_t m_Port = 0;
    bool Send(const uint8_t* begin, const uint8_t* end) const {
        return m_pOut && m_pOut->Send(begin, size_t(end - begin), m_Ip, m_Port);
    }
};

// The owner of a UDP server: told, under the VPN lock, that the server is
// going; it forgets the server and ends itself.
class IVpnUdpOwner {
public:
    virtual ~IVpnUdpOwner() = default;
    virtual void OnUdpServerGone(CVpnUdpServer* server) = 0;
};

class CVpnUdpServer : public CQelUdpServer {
public:
    // Binds ip:port (host order; 0 lets the system choose) with
    // SO_REUSEADDR. Throws XVRKSockErr "bind()".
    CVpnUdpServer(CQelFdSockets* set, int32_t port, uint32_t ip, CQelWin32Lock* lock);
    ~CVpnUdpServer() override;

    // Receives one datagram into a 66560-byte buffer and hands it on, then
    // the others already waiting (up to 32, in one system call): one burst.
    int32_t Notify_Read() override;
    // A socket error ends only the datagram in hand: the refusals that a
    // send to a closed port brings back are no reason to stop serving.
    int32_t Notify_Error() override { return 0; }

    // Sends one datagram from any thread, with the VPN lock held (it keeps
    // no peer of its own, unlike SendTo). False when the system refused it.
    bool SendDatagram(const uint8_t* data, size_t size, uint32_t ip, int32_t port);
    // Under the VPN lock: the socket for sends without the lock (made at
    // the first call).
    std::shared_ptr<const CVpnDatagramOut> DatagramOut();
    int32_t GetLocalPort();

    // Under the VPN lock.
    void SetOwner(IVpnUdpOwner* owner) { m_pOwner = owner; }
    IVpnUdpOwner* GetOwner() const { return m_pOwner; }

    // Datagrams received, and of them those not handed on; any thread.
    uint64_t Received() const { return m_nReceived.load(std::memory_order_relaxed); }
    uint64_t Ignored() const { return m_nIgnored.load(std::memory_order_relaxed); }

protected:
    // One received datagram, on the server's socket thread, no lock held.
    virtual void OnDatagram(const uint8_t* data, size_t size, uint32_t ip, int32_t port) = 0;
    // Before the first datagram of a burst and after its last (same thread):
    // what was queued for the cipher threads without a wake-up goes now.
    virtual void OnBurst(bool /*begin*/) {}

    CQelWin32Lock* m_pLock;
    IVpnUdpOwner* m_pOwner = nullptr;
    std::atomic<uint64_t> m_nReceived{0}, m_nIgnored{0};

private:
    // The datagrams waiting after the first of a read notification.
    void ReadBatch();
    std::unique_ptr<uint8_t[]> m_Buffer;
    std::unique_ptr<uint8_t[]> m_Batch;
    std::shared_ptr<const CVpnDatagramOut> m_pOut; // under the VPN lock
};

// A server's UDP socket: whole records go to the cipher pool that the VPN
// keeps for this server (read through the slot, under the VPN lock, since
// the pool is made and deleted by the VPN, not by the server).
class CVpnServerUdp : public CVpnUdpServer {
public:
    CVpnServerUdp(CQelFdSockets* set, int32_t port, uint32_t ip, CQelWin32Lock* lock,
                  CVpnCipherPool* const* pool);

protected:
    void OnDatagram(const uint8_t* data, size_t size, uint32_t ip, int32_t port) override;
    void OnBurst(bool begin) override;

private:
    CVpnCipherPool* const* m_ppPool;
};

// On UDP port 10005 of the primary server; datagrams go to its cipher pool,
// except the data records when routing is given: those carry no cipher work
// here (they go on sealed as they came) and are passed on at once, on the
// socket thread, in the order they came (routing: read under the VPN lock).
class CPrimaryUdpVpnServer : public CVpnServerUdp {
public:
    CPrimaryUdpVpnServer(CQelFdSockets* set, int32_t port, uint32_t ip, CQelWin32Lock* lock,
                         CVpnCipherPool* const* pool, IVpnPrimaryRouting* const* routing = nullptr)
        : CVpnServerUdp(set, port, ip, lock, pool), m_ppRouting(routing) {}

protected:
    void OnDatagram(const uint8_t* data, size_t size, uint32_t ip, int32_t port) override;

private:
    IVpnPrimaryRouting* const* m_ppRouting;
};

// On UDP port 10005 of a secondary server, for its direct members.
class CSecondaryUdpVpnServer : public CVpnServerUdp {
public:
    using CVpnServerUdp::CVpnServerUdp;
};

// Queues a datagram for a pool under the VPN lock: ignored when it is not
// one whole record, or when there is no pool. True when queued.
bool EnqueuePrimaryDatagram(CQelWin32Lock* lock, CVpnCipherPool* pool, const uint8_t* data, size_t size,
                            uint32_t address, uint32_t port);
bool EnqueueSecondaryDatagram(CQelWin32Lock* lock, CVpnCipherPool* pool, const uint8_t* data, size_t size,
                              uint32_t address, uint32_t port);

// Reads the datagrams of a VPN client.
class IVpnDatagramReader {
public:
    virtual ~IVpnDatagramReader() = default;
    // One whole record, on the UDP server's socket thread, no lock held.
    virtual void OnVpnDatagram(uint8_t* data, size_t size, uint32_t ip, int32_t port) = 0;
    // Around the records of one burst (CVpnUdpServer::OnBurst), same thread.
    virtual void OnVpnBurst(bool /*begin*/) {}
};

// The client's UDP socket on port 10004 of its TCP connection's local
// address; whole records go to the client's reader.
class CVpnClientUdpServer : public CVpnUdpServer {
public:
    CVpnClientUdpServer(CQelFdSockets* set, int32_t port, uint32_t ip, CQelWin32Lock* lock);
    // Under the VPN lock.
    void SetReader(IVpnDatagramReader* reader) { m_pReader = reader; }

protected:
    void OnDatagram(const uint8_t* data, size_t size, uint32_t ip, int32_t port) override;
    void OnBurst(bool begin) override;

private:
    IVpnDatagramReader* m_pReader = nullptr;
};
