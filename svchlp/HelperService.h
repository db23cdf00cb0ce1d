#pragma once
// ZTSvcHlp, the helper service that releases and renews adapters' DHCP
// addresses for the firewall service, and the installer and controller of
// its own systemd unit ("/install" ["-opt:reinstall"], "/uninstall",
// "/start", "/stop"; "/noservice" runs the service in the foreground).
//
// The service runs the default work ("/renew2" for "VPN") at each start
// and then takes start requests on "<run folder>/ZTSvcHlp.sock" (see
// platform/ServiceStartPipe.h): two arguments, the command and the
// connection name. One work runs at a time; a request while it runs is
// refused (1056) as the service manager refuses a start of a running
// service. A request with a bad command or name is refused (87), one for an
// adapter this host does not have too (1168); an accepted one is answered
// at once (0), or at the work's end when the caller asked to wait (0, or
// 1627 when the command failed on an adapter). Event records go to syslog
// under "ZTSvcHlp" and, in the foreground, to stderr.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/ServiceStartPipe.h"
#include "service/host/ServiceSkeleton.h"
#include "svchlp/HelperWork.h"

inline constexpr int32_t kZtHelperBusy = kPlatformServiceBusy;
inline constexpr int32_t kZtHelperWorkFailed = 1627; // ERROR_FUNCTION_FAILED
inline constexpr int32_t kZtHelperUnknownAdapter = kPlatformServiceNoAdapter;

// The helper's names and unit.
CZtServiceSkeleton& ZtHelperSkeleton();
void ZtHelperInfo(const std::string& text);
void ZtHelperError(const std::string& text);

// The service itself: the start-request loop around the work.
class CZtHelperService {
public:
    CZtHelperService(IZtDhcpClient& client, ZtAdapterTableSource table);
    ~CZtHelperService();

    // Listens, runs the start's default work, then serves requests until
    // Stop; the work running then ends first. False when it cannot listen.
    bool Run(const std::string& commandLine);
    // From any thread (the signal thread).
    void Stop();
    // True while a work runs.
    bool Busy() const { return m_Busy; }

    // One request as the loop takes it: answers it (now or at the work's
    // end). Public for tests of the refusals.
    void Handle(CPlatformServiceStartRequest request);

private:
    bool StartWork(const ZtHelperRequest& request, CPlatformServiceStartRequest* answerAtEnd);
    void JoinWork();

    CZtHelperWork m_Work;
    std::string m_CommandLine;
    CPlatformServiceStartPipe m_Pipe;
    int m_StopFd = -1;
    std::atomic<bool> m_Busy{false};
    std::thread m_Thread;
};

// The program's entry: the exit code (0 success, 1 a failed switch).
int ZtHelperServiceMain(int argc, char** argv);
