#pragma once
// The service skeleton that ZTSvc and the helper service ZTSvcHlp share:
// install (with the automatic start), uninstall, start and stop of a
// service by its names, the "/install" switch with its "-opt:reinstall"
// retry, the message box of the switches (a line on stderr) and the event
// records (syslog under the service name). Each program keeps one skeleton
// with its own names.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/core/QelString.h"

struct ZtServiceNames {
    std::string m_Name;             // the service name, also the event source
    std::string m_DisplayName;      // the unit's description
    std::string m_EventMessageFile; // kept for the installer; syslog needs none
    std::string m_Description;
    std::string m_Sandbox; // the unit's confinement; empty: the firewall service's
};

class CZtServiceSkeleton {
public:
    explicit CZtServiceSkeleton(ZtServiceNames names) : m_Names(std::move(names)) {}

    const ZtServiceNames& Names() const { return m_Names; }
    // The program the unit starts (default: this program); tests name another.
    void SetBinary(const std::string& path) { m_Binary = path; }
    std::string Binary() const;
    // The waits of the reinstall and uninstall steps in percent (tests: 0).
    void SetWaitScale(int32_t percent) { m_WaitPercent = percent; }
    void Wait(int32_t ms) const;

    // Each throws XVRKLastError naming the failed step and the service.
    // Install with start type 2 (automatic) enables and starts the service.
    void Install(int32_t startType) const;
    // Not installed: nothing to do. Otherwise stops it and removes it.
    void Uninstall() const;
    // Not installed: nothing to do.
    void Stop() const;
    void Start() const;

    // Runs one switch's work: an error shows its message box "Error" and
    // answers 1, else 0.
    int RunSwitch(const std::function<void()>& work) const;
    // The "/install" switch: install runs the installation; when the service
    // exists and the next word is "-opt:reinstall" (any case) it waits 5 s,
    // uninstalls, waits 10 s and installs again. The exit code.
    int InstallSwitch(const std::vector<std::string>& words, size_t& next,
                      const std::function<void()>& install) const;

    void ReportEvent(int32_t type, int32_t category, uint32_t eventId, const std::string& text) const;

private:
    ZtServiceNames m_Names;
    std::string m_Binary;
    int32_t m_WaitPercent = 100;
};

// Writes "caption: text" to stderr; answers 1 (IDOK).
int32_t ZtServiceMessageBox(const CQelString& text, const CQelString& caption);
// The lower-cased copy of a command-line word.
std::string ZtLowerWord(std::string word);
