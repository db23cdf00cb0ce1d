#include "service/host/ServiceSkeleton.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "foundation/core/XVRKError.h"
#include "platform/EventLog.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/ServiceControl.h"

namespace {

[[noreturn]] void Throw(const std::string& place) {
    throw XVRKLastError(place.c_str(), PlatformGetLastError());
}

CQelString ErrorText(const XVRKError& e) {
    return CQelString(e.GetMsg() ? e.GetMsg() : "unknown error");
}

} // namespace

std::string CZtServiceSkeleton::Binary() const {
    return m_Binary.empty() ? PlatformExecutablePath() : m_Binary;
}

void CZtServiceSkeleton::Wait(int32_t ms) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(ms) * m_WaitPercent / 100));
}

void CZtServiceSkeleton::Install(int32_t startType) const {
    PlatformServiceSpec spec;
    spec.m_Name = m_Names.m_Name;
    spec.m_DisplayName = m_Names.m_DisplayName;
    spec.m_Description = m_Names.m_Description;
    spec.m_BinaryPath = Binary();
    spec.m_Sandbox = m_Names.m_Sandbox;
    if (!PlatformServiceInstall(spec, startType == 2))
        Throw("CreateService(" + m_Names.m_Name + ")");
}

void CZtServiceSkeleton::Uninstall() const {
    const std::string& name = m_Names.m_Name;
    if (!PlatformServiceIsInstalled(name))
        return; // "OpenService()" fails: the call ends quietly
    PlatformServiceStop(name, 10000);
    if (!PlatformServiceIsInstalled(name))
        return;
    if (!PlatformServiceDelete(name))
        Throw("DeleteService(" + name + ")");
}

void CZtServiceSkeleton::Stop() const {
    const std::string& name = m_Names.m_Name;
    if (!PlatformServiceIsInstalled(name))
        return;
    if (!PlatformServiceStop(name, 10000))
        Throw("ControlService(" + name + ", SERVICE_CONTROL_STOP)");
}

void CZtServiceSkeleton::Start() const {
    const std::string& name = m_Names.m_Name;
    if (!PlatformServiceIsInstalled(name)) {
        PlatformSetLastError(kPlatformServiceMissing);
        Throw("OpenService(" + name + ")");
    }
    if (!PlatformServiceStart(name, Binary()))
        Throw("StartService(" + name + ")");
}

int CZtServiceSkeleton::RunSwitch(const std::function<void()>& work) const {
    try {
        work();
    } catch (const XVRKError& e) {
        ZtServiceMessageBox(ErrorText(e), "Error");
        return 1;
    }
    return 0;
}

int CZtServiceSkeleton::InstallSwitch(const std::vector<std::string>& words, size_t& next,
                                      const std::function<void()>& install) const {
    try {
        install();
        return 0;
    } catch (const XVRKLastError& e) {
        std::string option = next < words.size() ? ZtLowerWord(words[next++]) : std::string();
        if (e.GetCode() != kPlatformServiceExists || option != "-opt:reinstall") {
            ZtServiceMessageBox(ErrorText(e), "Error");
            return 1;
        }
    } catch (const XVRKError& e) {
        ZtServiceMessageBox(ErrorText(e), "Error");
        return 1;
    }
    Wait(5000);
    try {
        Uninstall();
    } catch (const XVRKError& e) {
        ZtServiceMessageBox(ErrorText(e), "Error");
    }
    Wait(10000);
    return RunSwitch(install);
}

void CZtServiceSkeleton::ReportEvent(int32_t type, int32_t category, uint32_t eventId,
                                     const std::string& text) const {
    PlatformReportEvent(m_Names.m_Name, type, category, eventId, m_Names.m_Name + ": " + text);
}

int32_t ZtServiceMessageBox(const CQelString& text, const CQelString& caption) {
    std::fprintf(stderr, "%s: %s\n", caption.CStr(), text.CStr());
    std::fflush(stderr);
    return 1;
}

std::string ZtLowerWord(std::string word) {
    for (char& c : word)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return word;
}
