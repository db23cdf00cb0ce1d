#pragma once
// Stands for the virtual adapter a Windows intermediate driver shows the host
// stack: a TAP device with the lower adapter's MAC address, which carries the
// host's IP configuration. Frames the host sends are read from it; frames
// written to it are received by the host. Opened without offloads, there is
// no virtio-net header, so the host hands over whole frames with their
// checksums done, at most MTU + 14 bytes. Opened with offloads, every frame
// both ways carries the virtio-net header (IFF_VNET_HDR) and the host may
// hand over segments of up to 64 KB with their checksums left partial
// (TUNSETOFFLOAD), as a virtual machine's network card takes them. The device disappears when it is closed,
// unless it was made persistent: it then stays, with its addresses, and passes nothing while no one holds it;
// opening the name again takes it back.
//
// Whoever holds a device holds the lock of its name too: a lock file of the
// name and network namespace in the run folder, locked (flock) before the
// device is attached to and until it is closed, so that it goes with the
// holding process, however that ends. The kernel lets any number of holders
// add queues to a multi-queue device, and a held device whose wire is down
// has its carrier off like one that no one holds: the lock is what tells the
// two apart.

#include <cstdint>
#include <string>
#include <vector>

class CPlatformTapDevice {
public:
    CPlatformTapDevice() = default;
    ~CPlatformTapDevice();
    CPlatformTapDevice(const CPlatformTapDevice&) = delete;
    CPlatformTapDevice& operator=(const CPlatformTapDevice&) = delete;

    // Creates the device in the calling thread's namespace (or takes back a
    // persistent one of that name) and brings it up. persist: the device
    // outlives Close and the process.
    // queues > 1: a multi-queue device (IFF_MULTI_QUEUE) with that many
    // descriptors, Fd(0) .. Fd(Queues() - 1), each its own queue both ways;
    // the host spreads what it sends over them by flow. A persistent device
    // of an earlier run keeps its kind: one of a single queue gives one.
    bool Open(const std::string& name, const uint8_t mac[6], uint32_t mtu, std::string* error,
              bool persist = false, bool offloads = false, int queues = 1);
    int Queues() const { return m_Fd < 0 ? 0 : 1 + int(m_MoreFds.size()); }
    int Fd(int queue) const { return queue == 0 ? m_Fd : m_MoreFds[size_t(queue - 1)]; }
    // On a device with offloads: whether the host may hand over segments of
    // up to 64 KB (else single packets, their checksums still left partial).
    bool TakeSegments(bool on);
    // Frames carry the virtio-net header (the device was opened with offloads).
    bool HasOffloads() const { return m_Offloads; }
    static constexpr uint32_t kVnetHeader = 10;
    void Close();
    // Closes the device and removes it, persistent or not.
    void Remove();
    // Removes a persistent TAP of that name that no one holds; false when
    // there is none (or it is held).
    static bool RemovePersistent(const std::string& name);
    // The lock file of a TAP name in the calling thread's namespace.
    static std::string LockPath(const std::string& name);
    int Fd() const { return m_Fd; }
    const std::string& Name() const { return m_Name; }

    // One frame; 0 when nothing is waiting, -1 on error.
    int Read(uint8_t* buffer, uint32_t capacity);
    // head: the frame's virtio-net header on a device with offloads (null:
    // a plain frame).
    bool Write(const uint8_t* frame, uint32_t length, const uint8_t* head = nullptr, int queue = 0);
    void SetCarrier(bool on);
    bool SetMac(const uint8_t mac[6]);
    bool SetMtu(uint32_t mtu);

private:
    // Takes the lock of path: the locked descriptor, or -1 (errno EBUSY:
    // another holder has it). Unlocking removes the file, so that names
    // used once leave nothing behind.
    static int LockName(const std::string& path);
    static void UnlockName(int lock, const std::string& path);

    int m_Fd = -1;
    std::string m_Name;
    bool m_Offloads = false;
    std::vector<int> m_MoreFds; // the queues after the first
    int m_Lock = -1;            // the name's lock, held while the device is
    std::string m_LockPath;
};
