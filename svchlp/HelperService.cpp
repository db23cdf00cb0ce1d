#include "svchlp/HelperService.h"

#include <cstdio>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "foundation/core/QelString.h"
#include "platform/EventLog.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/ServiceControl.h"
#include "platform/StopSignal.h"
#include "svchlp/Udhcpc.h"

namespace {

// The helper needs the network's administration, raw sockets and port 68
// for its DHCP client, and nothing else.
const char kHelperSandbox[] =
    "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW CAP_NET_BIND_SERVICE\n"
    "NoNewPrivileges=yes\nProtectSystem=strict\nProtectHome=yes\nPrivateTmp=yes\n"
    "ProtectControlGroups=yes\nProtectKernelModules=yes\nProtectKernelLogs=yes\nProtectClock=yes\n"
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_NETLINK AF_PACKET\n"
    "RestrictRealtime=yes\nRestrictSUIDSGID=yes\nLockPersonality=yes\nMemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\nRestrictNamespaces=yes\nProtectHostname=yes\nUMask=0077\n"
    "SystemCallFilter=~@clock @cpu-emulation @debug @module @mount @obsolete @raw-io @reboot @swap\n"
    "SystemCallErrorNumber=EPERM\n";

bool g_Foreground = false;

void Record(bool error, const std::string& text) {
    if (error)
        ZtHelperSkeleton().ReportEvent(ePlatformEventError, 3, 0xC0000103u, text);
    else
        ZtHelperSkeleton().ReportEvent(ePlatformEventInformation, 1, 0x40000101u, text);
    if (g_Foreground) {
        std::fprintf(stderr, "ZTSvcHlp: %s\n", text.c_str());
        std::fflush(stderr);
    }
}

} // namespace

CZtServiceSkeleton& ZtHelperSkeleton() {
    static CZtServiceSkeleton skeleton(
        {"ZTSvcHlp", "Zeltrane helper", "ZTSvcEvent.dll", "Orvenco Zeltrane helper", kHelperSandbox});
    return skeleton;
}

void ZtHelperInfo(const std::string& text) {
    Record(false, text);
}

void ZtHelperError(const std::string& text) {
    Record(true, text);
}

CZtHelperService::CZtHelperService(IZtDhcpClient& client, ZtAdapterTableSource table)
    : m_Work(client, Record, std::move(table)), m_StopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CZtHelperService::~CZtHelperService() {
    JoinWork();
    if (m_StopFd >= 0)
        close(m_StopFd);
}

void CZtHelperService::Stop() {
    uint64_t one = 1;
    if (write(m_StopFd, &one, sizeof one) < 0) {
        // the counter is full: a stop is pending already
    }
}

void CZtHelperService::JoinWork() {
    if (m_Thread.joinable())
        m_Thread.join();
}

bool CZtHelperService::StartWork(const ZtHelperRequest& request, CPlatformServiceStartRequest* answerAtEnd) {
    bool idle = false;
    if (!m_Busy.compare_exchange_strong(idle, true))
        return false;
    JoinWork(); // the last work has ended: its thread only remains to be joined
    auto answer = std::make_shared<CPlatformServiceStartRequest>();
    if (answerAtEnd)
        *answer = std::move(*answerAtEnd);
    m_Thread = std::thread([this, request, answer] {
        int32_t failures = 0;
        m_Work.Run(m_CommandLine.substr(0, m_CommandLine.find(' ')), request, &failures);
        // Idle before the answer: a caller that waited may ask again at once.
        m_Busy = false;
        answer->Answer(failures ? kZtHelperWorkFailed : 0);
    });
    return true;
}

void CZtHelperService::Handle(CPlatformServiceStartRequest request) {
    std::vector<std::string>& args = request.m_Args;
    ZtHelperInfo(CQelString::Format("SvcInit2(%d, %p) %s", int32_t(args.size() + 1),
                                    static_cast<void*>(args.data()), m_CommandLine.c_str())
                     .CStr());
    ZtHelperRequest parsed;
    std::string reason;
    if (!ZtParseHelperRequest(args, parsed, reason)) {
        ZtHelperError("refused: " + reason);
        request.Answer(kPlatformServiceBadArguments);
        return;
    }
    ZtHelperInfo("arguments: " + args[0] + " " + args[1]);
    if (m_Work.KnownAdapter(parsed.m_ConnectionName).empty()) {
        ZtHelperError("refused: no adapter " + parsed.m_ConnectionName);
        request.Answer(kZtHelperUnknownAdapter);
        return;
    }
    // Waiting callers are answered by the work at its end.
    bool wait = request.m_WaitForEnd;
    if (!StartWork(parsed, wait ? &request : nullptr)) {
        ZtHelperError("refused: the helper is busy with an earlier request");
        request.Answer(kZtHelperBusy);
    } else if (!wait) {
        request.Answer(0);
    }
}

bool CZtHelperService::Run(const std::string& commandLine) {
    m_CommandLine = commandLine;
    if (!m_Pipe.Listen("ZTSvcHlp")) {
        ZtHelperError("cannot listen for start requests: " + PlatformErrnoText(PlatformGetLastError()));
        return false;
    }
    // A start without arguments: the default work.
    ZtHelperInfo(
        CQelString::Format("SvcInit2(%d, %p) %s", 1, static_cast<void*>(nullptr), commandLine.c_str())
            .CStr());
    ZtHelperRequest fallback;
    std::string reason;
    ZtParseHelperRequest({"/renew2", "VPN"}, fallback, reason);
    ZtHelperInfo("default arguments: /renew2 VPN");
    StartWork(fallback, nullptr);
    for (;;) {
        pollfd p[2] = {{m_StopFd, POLLIN, 0}, {m_Pipe.Fd(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[0].revents)
            break;
        CPlatformServiceStartRequest request;
        if (p[1].revents && m_Pipe.Accept(request, 1000))
            Handle(std::move(request));
    }
    m_Pipe.Close();
    JoinWork();
    return true;
}

namespace {

CPlatformInstanceLock g_Instance;

std::string CommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; i++)
        line += (i ? " " : "") + std::string(argv[i]);
    return line;
}

int NoService(const std::string& commandLine) {
    const std::string& name = ZtHelperSkeleton().Names().m_Name;
    // A copy run by hand stops the installed service first; the process that
    // the service manager runs is that service and goes on.
    if (!PlatformServiceIsManagerRun(name)) {
        try {
            ZtHelperSkeleton().Stop();
        } catch (...) {
        }
    }
    if (!g_Instance.Take(PlatformServicePidPath(name))) {
        ZtHelperError("ZTSvcHlp is running already: a second copy does not start");
        ZtServiceMessageBox(CQelString("ZTSvcHlp is running already (") +
                                PlatformServicePidPath(name).c_str() + ")",
                            "Error");
        return 1;
    }
    g_Foreground = true;
    PlatformBlockStopSignals();
    CZtUdhcpcClient client;
    CZtHelperService service(client, PlatformAdapterTable);
    std::thread([&service] {
        PlatformWaitStopSignal();
        service.Stop();
    }).detach();
    bool ok = service.Run(commandLine);
    g_Instance.Release();
    // The service always ends with 0 once it ran; a socket it could not
    // listen on is a failed start.
    return ok ? 0 : 1;
}

} // namespace

int ZtHelperServiceMain(int argc, char** argv) {
    const CZtServiceSkeleton& skeleton = ZtHelperSkeleton();
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++)
        words.emplace_back(argv[i]);
    for (size_t i = 0; i < words.size();) {
        std::string w = ZtLowerWord(words[i++]);
        if (w == "/install")
            return skeleton.InstallSwitch(words, i, [&skeleton] { skeleton.Install(2); });
        if (w == "/uninstall")
            return skeleton.RunSwitch([&skeleton] { skeleton.Uninstall(); });
        if (w == "/stop")
            return skeleton.RunSwitch([&skeleton] { skeleton.Stop(); });
        if (w == "/start")
            return skeleton.RunSwitch([&skeleton] { skeleton.Start(); });
        if (w == "/noservice")
            return NoService(CommandLine(argc, argv));
    }
    // No switch: the service manager runs the program with "/noservice", so
    // this copy was not started by it.
    ZtHelperError("StartServiceCtrlDispatcher(): The service process could not connect to the service "
                  "controller. Run ZTSvcHlp /noservice, or install it with ZTSvcHlp /install.");
    return 0;
}
