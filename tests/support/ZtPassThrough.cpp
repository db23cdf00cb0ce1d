// zt_passthrough: gives every frame the daemon queues straight back, as the
// firewall service does with "/PassThrough". Takes frames of any adapter with
// Srv_GetPacket and returns them with Srv_PutPacket, waking on the kind-1
// event. With --drop-tcp-port N it drops the TCP frames of that port instead
// (a test of the fast path then sees whether they bypassed the queue).
// With --status FILE it keeps "frames=<n> dropped=<m>" in that file.
//
//     zt_passthrough [--drop-tcp-port N] [--status FILE]
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/ZeltraneIoctl.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "platform/WaitObjects.h"

namespace {

std::atomic<bool> g_Stop{false};

void OnSignal(int) {
    g_Stop = true;
}

bool IsDroppedTcp(const CZeltrane_Packet0& p, uint32_t port) {
    const uint8_t* f = p.m_Frame;
    if (!port || p.m_Header.m_Length < 38 || f[12] != 0x08 || f[13] != 0 || f[23] != 6)
        return false;
    const uint8_t* tcp = f + 14 + (f[14] & 0x0F) * 4;
    if (tcp + 4 > f + p.m_Header.m_Length)
        return false;
    uint32_t src = uint32_t(tcp[0] << 8 | tcp[1]), dst = uint32_t(tcp[2] << 8 | tcp[3]);
    return src == port || dst == port;
}

void WriteStatus(const std::string& path, uint64_t frames, uint64_t dropped) {
    if (path.empty())
        return;
    std::string tmp = path + ".tmp";
    if (FILE* f = fopen(tmp.c_str(), "w")) {
        fprintf(f, "frames=%llu dropped=%llu\n", (unsigned long long)frames, (unsigned long long)dropped);
        fclose(f);
        std::rename(tmp.c_str(), path.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    uint32_t dropPort = 0;
    std::string status;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--drop-tcp-port"))
            dropPort = uint32_t(atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--status"))
            status = argv[i + 1];
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    int dev = PlatformDeviceOpen(kZeltraneDeviceName);
    if (dev < 0) {
        perror("zt_passthrough: cannot open the device");
        return 1;
    }
    int event = PlatformWaitEventCreate();
    ZTSetEventRequest req{ZT_EVENT_PACKET, uint64_t(event), ZT_ANY_ADAPTER};
    uint32_t answer = 0, returned = 0;
    if (PlatformDeviceIoControl(dev, ZT_IOCTL_SET_EVENT_HANDLE, &req, sizeof req, &answer, 4, &returned,
                                event) != 0 ||
        answer != 1) {
        fprintf(stderr, "zt_passthrough: the device refused the event\n");
        return 1;
    }
    CZeltrane_Packet0 packet;
    uint64_t frames = 0, dropped = 0;
    int64_t lastStatus = 0;
    while (!g_Stop) {
        packet.m_Header.m_Adapter = ZT_ANY_ADAPTER;
        uint32_t st =
            PlatformDeviceIoControl(dev, ZT_IOCTL_GET_PACKET, &packet, 4, &packet, sizeof packet, &returned);
        if (st != 0) {
            fprintf(stderr, "zt_passthrough: the device answered %u\n", st);
            return 1;
        }
        if (returned > sizeof(ZTPacketHeader)) {
            if (IsDroppedTcp(packet, dropPort)) {
                ++dropped;
            } else {
                uint32_t in = uint32_t(sizeof(ZTPacketHeader)) + packet.m_Header.m_Length;
                PlatformDeviceIoControl(dev, ZT_IOCTL_PUT_PACKET, &packet, in, &answer, 4, &returned);
                ++frames;
            }
        } else {
            bool ready;
            PlatformWaitReadable(&event, 1, 100, &ready);
            PlatformWaitEventReset(event);
        }
        int64_t now = PlatformMicroseconds();
        if (now - lastStatus > 200000) {
            WriteStatus(status, frames, dropped);
            lastStatus = now;
        }
    }
    WriteStatus(status, frames, dropped);
    fprintf(stderr, "zt_passthrough: %llu frames passed, %llu dropped\n", (unsigned long long)frames,
            (unsigned long long)dropped);
    return 0;
}
