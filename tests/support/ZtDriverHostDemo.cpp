// zt_driver_host_demo: the driver hosted in a program of its own, as the
// firewall service hosts it, with a pass-through loop that gives every
// queued frame straight back through the driver wrapper's device "Zeltrane"
// (the in-process device: no socket between them). The control socket is
// served for the tools all the while. SIGTERM stops the host: the bindings
// persist, and the next start takes them over. --release gives back what a
// host of the list left behind and exits.
//
// --mode ioctl (the default) makes a get and a put request per frame, as the
// service does over the socket; --mode batch drains the queue in batches
// with the in-process batch form.
//
//     zt_driver_host_demo [--netns NAME] [--status FILE] [--mode ioctl|batch] [--release] <binding-list>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "driver/ZeltraneIoctl.h"
#include "driver/ZtDriverHost.h"
#include "foundation/net/QelDrvApi.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/StopSignal.h"

namespace {

std::atomic<bool> g_Stop{false};

void WriteStatus(const std::string& path, uint64_t frames) {
    if (path.empty())
        return;
    std::string tmp = path + ".tmp";
    if (FILE* f = fopen(tmp.c_str(), "w")) {
        fprintf(f, "frames=%llu\n", (unsigned long long)frames);
        fclose(f);
        std::rename(tmp.c_str(), path.c_str());
    }
}

// Takes every queued frame and puts it back unchanged, until told to stop.
int PassThrough(const std::string& status) {
    CQelDrvApi api(kZeltraneDeviceName);
    CPlatformEvent event(true, false);
    ZTSetEventRequest set{ZT_EVENT_PACKET, uint64_t(event.Fd()), ZT_ANY_ADAPTER};
    uint32_t answer = 0, returned = 0;
    if (!api.IsOpen() || !api.IoControl(ZT_IOCTL_SET_EVENT_HANDLE, &set, sizeof set, &answer, 4) ||
        answer != 1) {
        fprintf(stderr, "zt_driver_host_demo: the device refused the event\n");
        return 1;
    }
    CZeltrane_Packet0 packet;
    uint64_t frames = 0;
    int64_t lastStatus = 0;
    WriteStatus(status, 0);
    while (!g_Stop) {
        packet.m_Header.m_Adapter = ZT_ANY_ADAPTER;
        if (!api.IoControl(ZT_IOCTL_GET_PACKET, &packet, 4, &packet, sizeof packet, &returned))
            return 1;
        if (returned > sizeof(ZTPacketHeader)) {
            uint32_t in = uint32_t(sizeof(ZTPacketHeader)) + packet.m_Header.m_Length;
            api.IoControl(ZT_IOCTL_PUT_PACKET, &packet, in, &packet, 4, &returned);
            ++frames;
        } else {
            event.Wait(100);
            event.Reset();
        }
        int64_t now = PlatformMicroseconds();
        if (now - lastStatus > 200000) {
            WriteStatus(status, frames);
            lastStatus = now;
        }
    }
    WriteStatus(status, frames);
    ZTSetEventRequest release{ZT_EVENT_PACKET, 0, ZT_ANY_ADAPTER};
    api.IoControl(ZT_IOCTL_SET_EVENT_HANDLE, &release, sizeof release, &answer, 4);
    return 0;
}

// The same with the batch form: whole batches taken, passed in place and
// given back. Waking a sleeping thread costs more than many frames, so after
// traffic the loop keeps looking for a while before it sleeps.
constexpr int64_t kBusyMicroseconds = 200;

int PassThroughBatches(CZtDriverHost& host, const std::string& status) {
    CZtBatchFrame frames[64];
    uint64_t count = 0;
    int64_t lastStatus = 0;
    WriteStatus(status, 0);
    int64_t busyUntil = 0;
    while (!g_Stop) {
        uint32_t n = host.TakeFrames(frames, 64);
        int64_t now = PlatformMicroseconds();
        if (n) {
            host.GiveFrames(frames, n);
            busyUntil = now + kBusyMicroseconds;
        } else if (now >= busyUntil) {
            host.WaitForFrames(100);
        }
        count += n;
        if (now - lastStatus > 200000) {
            WriteStatus(status, count);
            lastStatus = now;
        }
    }
    WriteStatus(status, count);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CZtDriverHost::COptions options;
    std::string status, list;
    bool release = false;
    std::string mode = "ioctl";
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--netns") && i + 1 < argc)
            options.m_LowerNetns = argv[++i];
        else if (!strcmp(argv[i], "--status") && i + 1 < argc)
            status = argv[++i];
        else if (!strcmp(argv[i], "--mode") && i + 1 < argc)
            mode = argv[++i];
        else if (!strcmp(argv[i], "--release"))
            release = true;
        else if (list.empty() && argv[i][0] != '-')
            list = argv[i];
        else
            list.clear(), i = argc;
    }
    if (list.empty()) {
        fprintf(stderr,
                "usage: zt_driver_host_demo [--netns NAME] [--status FILE] [--mode ioctl|batch] [--release] "
                "<binding-list>\n");
        return 2;
    }
    std::vector<CZtBindingEntry> entries;
    std::string error, warnings;
    if (!ZtReadBindingList(list, entries, &error)) {
        fprintf(stderr, "zt_driver_host_demo: %s\n", error.c_str());
        return 1;
    }
    if (release) {
        bool ok = CZtDriverHost::ReleaseLeftOver(entries, options, &error);
        fprintf(stderr, "zt_driver_host_demo: %s", ok ? "released\n" : error.c_str());
        return ok ? 0 : 1;
    }
    PlatformBlockStopSignals();
    CZtDriverHost host;
    if (!host.Start(entries, options, &error, &warnings)) {
        fprintf(stderr, "%szt_driver_host_demo: %s\n", warnings.c_str(), error.c_str());
        return 1;
    }
    fprintf(stderr, "%szt_driver_host_demo: %zu of %zu adapters bound, %zu taken over\n", warnings.c_str(),
            host.BoundCount(), entries.size(), host.AdoptedCount());
    int result = 0;
    std::thread loop(
        [&] { result = mode == "batch" ? PassThroughBatches(host, status) : PassThrough(status); });
    int sig = PlatformWaitStopSignal();
    fprintf(stderr, "zt_driver_host_demo: signal %d, stopping\n", sig);
    g_Stop = true;
    loop.join();
    fputs(host.DropReport().c_str(), stderr);
    host.Stop();
    return result;
}
