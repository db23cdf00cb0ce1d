#pragma once
// Stands for the service control manager: a service is a systemd unit file
// "<name>.service" under the system root's "etc/systemd/system". The root is
// "/" or the folder named by ZELTRANE_SYSTEM_ROOT (tests point it at a
// scratch folder). Starting and stopping go through systemctl (found on
// PATH) when systemd runs in that root, that is when its "run/systemd/system"
// exists (a test makes one in its scratch root, with a systemctl of its
// own); otherwise the service is the program run in the foreground
// ("/noservice") with its pid file "<name>.pid" in the run folder: start
// launches it detached, stop sends SIGTERM to the pid in the file and waits
// for it to end. Failures answer false and set the last error to the
// Windows service error numbers below (or an errno value).
//
// The unit runs the program with "/noservice" too, and names the service in
// the environment variable ZELTRANE_SERVICE, so that the process systemd
// runs knows it is the service and does not stop it as a copy run by hand.

#include <cstdint>
#include <string>

inline constexpr int32_t kPlatformServiceExists = 1073;    // ERROR_SERVICE_EXISTS
inline constexpr int32_t kPlatformServiceMissing = 1060;   // ERROR_SERVICE_DOES_NOT_EXIST
inline constexpr int32_t kPlatformServiceNotActive = 1062; // ERROR_SERVICE_NOT_ACTIVE
inline constexpr int32_t kPlatformServiceRunning = 1056;   // ERROR_SERVICE_ALREADY_RUNNING
inline constexpr int32_t kPlatformServiceTimeout = 1053;   // ERROR_SERVICE_REQUEST_TIMEOUT

struct PlatformServiceSpec {
    std::string m_Name;        // "ZTSvc"
    std::string m_DisplayName; // the unit's Description
    std::string m_Description; // a comment line of the unit
    std::string m_BinaryPath;  // the program, started with "/noservice"
    // The unit's confinement lines (capabilities, protections), each ended by
    // a line feed; empty: the firewall service's.
    std::string m_Sandbox;
};

std::string PlatformSystemRoot();
std::string PlatformServiceUnitPath(const std::string& name);
std::string PlatformServicePidPath(const std::string& name);
// True when systemctl drives services (systemd runs in the system root).
bool PlatformServiceUsesSystemd();
// True in the process that the service manager runs as the service name.
bool PlatformServiceIsManagerRun(const std::string& name);

bool PlatformServiceIsInstalled(const std::string& name);
// Writes the unit (mode 0644); fails with kPlatformServiceExists when it
// exists. With autoStart the unit is enabled and started.
bool PlatformServiceInstall(const PlatformServiceSpec& spec, bool autoStart);
// Removes the unit; fails with kPlatformServiceMissing when there is none.
bool PlatformServiceDelete(const std::string& name);
// Starts the installed service (kPlatformServiceMissing when not installed,
// kPlatformServiceRunning when it runs already).
bool PlatformServiceStart(const std::string& name, const std::string& binaryPath);
// Asks the running service to stop and waits up to waitMs for its end
// (kPlatformServiceNotActive when it does not run, kPlatformServiceTimeout
// when it did not end in time).
bool PlatformServiceStop(const std::string& name, int32_t waitMs);
// The pid in the service's pid file when that process lives, else 0.
int32_t PlatformServiceRunningPid(const std::string& name);

// The one running instance: holds a lock on the pid file and the pid in it
// for as long as the object lives; the file is removed at the end.
class CPlatformInstanceLock {
public:
    CPlatformInstanceLock() = default;
    ~CPlatformInstanceLock() { Release(); }
    CPlatformInstanceLock(const CPlatformInstanceLock&) = delete;
    CPlatformInstanceLock& operator=(const CPlatformInstanceLock&) = delete;
    // False (last error kPlatformServiceRunning) while another process holds it.
    bool Take(const std::string& pidPath);
    void Release();

private:
    int m_Fd = -1;
    std::string m_Path;
};
